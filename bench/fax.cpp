// Fax decoding of a 2500 x 3300 text page rendered by ghostscript at 300 dpi.
// Target: decoding the page's Group 4 data (CreateDecoder and every line) in at most the time
// libtiff's TIFFReadEncodedStrip takes over the same bytes in a one-strip TIFF (counter
// x_libtiff = libtiff's time / ours, at least 1). Group 3 2-D decoding and Group 4 encoding
// are reported without a target.
#include "codec/fax_module.h"
#include "kv_bench_peer.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 2500;
constexpr int kHeight = 3300;
// One bit a pixel, rounded up to whole bytes: (2500 + 7) / 8 = 313, so the last byte of a row
// holds 4 pixels and 4 bits of padding.
constexpr int kPitch = (kWidth + 7) / 8;

using Bytes = std::vector<uint8_t>;

// An empty member means that its step failed; the benchmarks test the one they need before using
// it. g3 can be empty while page and g4 are filled.
struct Streams {
    Bytes page;  // rows of kPitch bytes, 1 white
    Bytes g4;
    Bytes g3;    // K 4 with end-of-line codes
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The page and its codings, made by ghostscript in a scratch folder; empty without gs.
const Streams& PageStreams() {
    // Built on the first call and shared from then on, so ghostscript's runs are not repeated for
    // each benchmark.
    static const Streams streams = [] {
        Streams s;
        std::string dir = (std::filesystem::temp_directory_path() / "kv-bench-fax-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so from here on dir names the real
        // folder.
        if (!mkdtemp(dir.data())) {
            return s;
        }
        // Baselines run from 770 down to 770 - 60 * 12 = 50 points, 61 lines of text. The
        // temporary stream closes at the end of the statement, so the script is complete on disk
        // before ghostscript opens it.
        std::ofstream(dir + "/page.ps") << "/Times-Roman findfont 10 scalefont setfont\n"
                                           "0 1 60 { 12 mul 770 exch sub 40 exch moveto\n"
                                           "(The quick brown fox jumps over the lazy dog. 0123456789 "
                                           "Pack my box with five dozen liquor jugs!) show } for\n"
                                           "showpage\n";
        const std::string gs = "cd '" + dir + "' && gs -q -dBATCH -dNOPAUSE -dSAFER ";
        if (std::system((gs + "-sDEVICE=pbmraw -r300 -g2500x3300 -sOutputFile=page.pbm page.ps").c_str()) != 0) {
            return s;
        }
        const Bytes pbm = ReadFile(dir + "/page.pbm");
        // A P4 header (with comment lines) and the rows, 1 black.
        const size_t bytes = static_cast<size_t>(kPitch) * kHeight;
        // The header is not parsed for its length: the rows are taken as the last 313 * 3300 =
        // 1032900 bytes. The size test keeps the subtraction below from wrapping.
        if (pbm.size() <= bytes || pbm[0] != 'P' || pbm[1] != '4') {
            return s;
        }
        for (size_t i = pbm.size() - bytes; i < pbm.size(); ++i) {
            // The padding bits are inverted too, and they count later, when decoded rows are
            // compared with the page as whole bytes.
            s.page.push_back(static_cast<uint8_t>(~pbm[i]));
        }
        std::ofstream(dir + "/page.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.page.data()), static_cast<std::streamsize>(s.page.size()));
        // Each piece is written before the end-of-file flag is tested, so the short last one
        // (49860 bytes after 15 full reads) is not lost. A failure here leaves g3 empty and the
        // Group 4 coding still goes ahead.
        if (std::system((gs + "-dNODISPLAY --permit-file-read=page.bin --permit-file-write=g3.bin -c \""
                              "/in (page.bin) (r) file def /out (g3.bin) (w) file << /K 4 /EndOfLine true "
                              "/Columns 2500 /Rows 3300 >> /CCITTFaxEncode filter def "
                              "{ in 65536 string readstring exch out exch writestring not {exit} if } loop "
                              "out closefile quit\"").c_str()) == 0) {
            s.g3 = ReadFile(dir + "/g3.bin");
        }
        // The Group 4 data comes from the module's own encoder; libtiff decoding it back to the
        // page in BM_FaxDecodeG4 checks it independently.
        CCodec_FaxModule module;
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        if (module.EncodeG4(s.page.data(), kWidth, kHeight, kPitch, out, size)) {
            s.g4.assign(out, out + size);
        }
        Mem_Free(out, 0);
        std::filesystem::remove_all(dir);
        return s;
    }();
    return streams;
}

// Every line of the module's decoder; the sum of the last bytes keeps the work observable.
unsigned DecodeOurs(const Bytes& stream, int K, bool endOfLine, Bytes* rows = nullptr) {
    // The decoder is created inside the call, so its setup is part of the timed work. Callers pass
    // K -1 for Group 4 and 4 for the mixed Group 3 stream.
    CCodec_FaxModule module;
    std::unique_ptr<ICodec_ScanlineDecoder> decoder(module.CreateDecoder(
        stream.data(), static_cast<KV_DWORD>(stream.size()), kWidth, kHeight, K, endOfLine, false, false, 0, 0));
    unsigned sum = 0;
    for (int line = 0; line < kHeight; ++line) {
        const KV_BYTE* row = decoder->GetScanline(line);
        sum += row[kPitch - 1];
        // The timed passes leave rows null, which keeps the copying out of their time.
        if (rows) {
            rows->insert(rows->end(), row, row + kPitch);
        }
    }
    return sum;
}

// A one-strip Group 4 TIFF in memory, read through libtiff's client interface.
struct MemoryTiff {
    Bytes file;
    // Read position shared by Read and Seek; Open rewinds it, so one object serves many passes.
    toff_t pos = 0;

    explicit MemoryTiff(const Bytes& g4) {
        // Low byte first, as the II mark in the header promises: 2500 (0x09C4) is stored as C4 09.
        auto put16 = [this](uint32_t v) { file.push_back(v & 0xFF); file.push_back(v >> 8); };
        auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
        const uint16_t entries = 9;
        // Header 8, entry count 2, nine entries of 12 and the next-directory offset 4 put the
        // strip at byte 122. The count must match the entry calls below, or this offset points to
        // the wrong place.
        const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
        file = {'I', 'I', 42, 0};
        put32(8);
        put16(entries);
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
            put16(tag);
            put16(type);
            put32(1);
            // A 16-bit value sits in the first two bytes of the four-byte field, and zeros fill
            // the rest.
            if (type == 3) {
                put16(value);
                put16(0);
            } else {
                put32(value);
            }
        };
        // TIFF wants the entries in ascending tag order, so a new one has to go in its numerical
        // place.
        entry(256, 4, kWidth);
        entry(257, 4, kHeight);
        entry(258, 3, 1);
        entry(259, 3, 4);  // Group 4
        entry(262, 3, 0);  // min-is-white
        entry(273, 4, dataOffset);
        // Rows per strip equal to the height makes the whole page strip 0, the one DecodeLibtiff
        // reads.
        entry(278, 4, kHeight);
        entry(279, 4, static_cast<uint32_t>(g4.size()));
        entry(293, 4, 0);
        // A next-directory offset of zero ends the chain after this one page.
        put32(0);
        file.insert(file.end(), g4.begin(), g4.end());
    }

    static tsize_t Read(thandle_t h, tdata_t buf, tsize_t size) {
        auto* t = static_cast<MemoryTiff*>(h);
        // Cut to what is left, so a read at the end of the data returns 0.
        const tsize_t n = std::min<tsize_t>(size, static_cast<tsize_t>(t->file.size() - t->pos));
        std::memcpy(buf, t->file.data() + t->pos, n);
        t->pos += n;
        return n;
    }
    static tsize_t Write(thandle_t, tdata_t, tsize_t) { return 0; }
    static toff_t Seek(thandle_t h, toff_t off, int whence) {
        auto* t = static_cast<MemoryTiff*>(h);
        t->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? t->pos + off : t->file.size() + off;
        return t->pos;
    }
    // Nothing to release: the bytes belong to the object, which is opened again for the next pass.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryTiff*>(h)->file.size(); }

    TIFF* Open() {
        pos = 0;
        // The m in the mode turns memory mapping off, so libtiff fetches the data through Read and
        // the two mapping callbacks can be null.
        return TIFFClientOpen("page", "rm", this, Read, Write, Seek, Close, Size, nullptr, nullptr);
    }
};

unsigned DecodeLibtiff(MemoryTiff& tiff, Bytes& strip) {
    TIFF* t = tiff.Open();
    TIFFReadEncodedStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(t);
    return strip[kPitch - 1];
}

void BM_FaxDecodeG4(benchmark::State& state) {
    const Streams& s = PageStreams();
    if (s.g4.empty()) {
        state.SkipWithError("ghostscript could not render the page");
        return;
    }
    TIFFSetWarningHandler(nullptr);
    MemoryTiff tiff(s.g4);
    Bytes strip(static_cast<size_t>(kPitch) * kHeight);
    Bytes ours;
    // Both decoders are checked against the page before any timing, since a speed ratio means
    // nothing if their output differs.
    DecodeOurs(s.g4, -1, false, &ours);
    DecodeLibtiff(tiff, strip);
    for (uint8_t& b : strip) {  // min-is-white: libtiff's 0 is our 1
        b = static_cast<uint8_t>(~b);
    }
    if (ours != s.page || strip != s.page) {
        state.SkipWithError("the decoders disagree");
        return;
    }
    double best = 0;
    double bestPeer = 0;
    for (auto _ : state) {
        KV_BenchKeep(best, KV_BenchSeconds([&] { benchmark::DoNotOptimize(DecodeOurs(s.g4, -1, false)); }));
        // libtiff's pass runs with the timer paused, so the reported time is ours alone, while
        // alternating the two exposes them to similar load.
        state.PauseTiming();
        KV_BenchKeep(bestPeer, KV_BenchSeconds([&] { benchmark::DoNotOptimize(DecodeLibtiff(tiff, strip)); }));
        state.ResumeTiming();
    }
    state.counters["x_libtiff"] = bestPeer / best;
    // Throughput counts unpacked page bytes, 1032900 a pass, not the compressed size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.page.size()));
}
BENCHMARK(BM_FaxDecodeG4)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FaxDecodeG3TwoDimensional(benchmark::State& state) {
    const Streams& s = PageStreams();
    if (s.g3.empty()) {
        state.SkipWithError("ghostscript could not encode the page");
        return;
    }
    for (auto _ : state) {
        // The rows are not compared with the page here, so this gives speed and says nothing of
        // correctness.
        benchmark::DoNotOptimize(DecodeOurs(s.g3, 4, true));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.page.size()));
}
BENCHMARK(BM_FaxDecodeG3TwoDimensional)->Unit(benchmark::kMillisecond);

void BM_FaxEncodeG4(benchmark::State& state) {
    const Streams& s = PageStreams();
    if (s.page.empty()) {
        state.SkipWithError("ghostscript could not render the page");
        return;
    }
    CCodec_FaxModule module;
    for (auto _ : state) {
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        module.EncodeG4(s.page.data(), kWidth, kHeight, kPitch, out, size);
        benchmark::DoNotOptimize(out);
        // Each pass gets a new buffer, so it is released inside the loop and its release is part
        // of the measured time.
        Mem_Free(out, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.page.size()));
}
BENCHMARK(BM_FaxEncodeG4)->Unit(benchmark::kMillisecond);

}  // namespace
