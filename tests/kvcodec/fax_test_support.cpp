/*
 * Makes fax test pages and carries them through the module's codec and through ghostscript. A page
 * is one bit per pixel, leftmost pixel in the top bit, 1 for white, in rows padded to whole bytes.
 * The module's decoder answers rows padded to 32 bits instead, so its output goes through the line
 * converter before it is compared with a page. Ghostscript work is queued as filter jobs that run
 * in one process and get their outputs filled in afterwards.
 */
#include "fax_test_support.h"

#include "codec/fax_module.h"
#include "codec_test_util.h"

#include <memory>

namespace {

// The low 8 bits are dropped because in a generator modulo 2^32 they repeat after short periods;
// callers take small remainders of the result.
uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Pages start all white, so drawing only clears bits: x = 10 clears 0x20 in the row's second byte.
void SetBlack(FaxPage& page, int x, int y) {
    page.bits[static_cast<size_t>(y) * page.Pitch() + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
}

}  // namespace

// The same arguments give the same page, so the order of the draws matters. maxRun must not be 0,
// as it is a divisor.
FaxPage KV_FaxRandomPage(int width, int height, uint32_t seed, int maxRun) {
    FaxPage page{width, height, Bytes(static_cast<size_t>(width + 7) / 8 * height, 0xFF)};
    for (int y = 0; y < height; ++y) {
        int x = 0;
        bool black = Next(seed) % 2;
        while (x < width) {
            int run = 1 + static_cast<int>(Next(seed) % maxRun);
            // About one run in 16 ignores maxRun and may reach 7680 pixels, so that wide pages get
            // runs needing extended make-up codes.
            if (Next(seed) % 16 == 0) {
                run = 1 + static_cast<int>(Next(seed) % (3 * 2560));
            }
            for (int i = x; i < std::min(width, x + run); ++i) {
                if (black) {
                    SetBlack(page, i, y);
                }
            }
            x += run;
            black = !black;
        }
    }
    return page;
}

FaxPage KV_FaxTextPage(int width, int height, const std::string& text) {
    FaxPage page{width, height, Bytes(static_cast<size_t>(width + 7) / 8 * height, 0xFF)};
    CKV_OracleRun run;
    // At 72 dpi one point is one pixel. Height 64 gives baselines 50, 34, 18, 2 and -14. The text
    // lands inside a PostScript string, so unbalanced parentheses or backslashes in it would
    // change the program.
    run.Put("page.ps", "/Times-Roman findfont 14 scalefont setfont\n"
                       "0 1 " + std::to_string(height / 16) + " { 16 mul " + std::to_string(height - 14) +
                           " exch sub 4 exch moveto (" + text + ") show } for showpage\n");
    if (!run.Run(std::string(kGhostscript) + " -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pbmraw -r72 -g" +
                 std::to_string(width) + "x" + std::to_string(height) + " -sOutputFile=page.pbm page.ps")) {
        return page;
    }
    // A P4 header (with comment lines), then rows of (width + 7) / 8 bytes, 1 black.
    Bytes pbm = run.Get("page.pbm");
    if (pbm.size() <= page.bits.size() || pbm[0] != 'P' || pbm[1] != '4') {
        ADD_FAILURE() << "gs wrote no page";
        return page;
    }
    // Counting back from the end finds the pixels without parsing a header of varying length.
    const size_t at = pbm.size() - page.bits.size();
    for (size_t i = 0; i < page.bits.size(); ++i) {
        page.bits[i] = static_cast<uint8_t>(~pbm[at + i]);
    }
    // Width 300 leaves 4 pixels in the last byte, so 0x0F is set; whole-byte comparisons need the
    // same padding everywhere.
    if (width % 8) {  // padding white
        const uint8_t pad = static_cast<uint8_t>(0xFF >> (width % 8));
        for (int y = 0; y < height; ++y) {
            page.bits[static_cast<size_t>(y + 1) * page.Pitch() - 1] |= pad;
        }
    }
    return page;
}

// Width 17 keeps 3 of each 4 bytes. Missing or incomplete lines are left out, not filled with
// white, so a short decode yields fewer bytes than the full page.
FaxPage KV_FaxPageFromLines(const Bytes& lines, int width, int height, bool blackIs1) {
    FaxPage page{width, height, {}};
    const size_t linePitch = static_cast<size_t>(width + 31) / 32 * 4;
    for (int y = 0; y < height && (y + 1) * linePitch <= lines.size(); ++y) {
        for (int i = 0; i < page.Pitch(); ++i) {
            page.bits.push_back(blackIs1 ? static_cast<uint8_t>(~lines[y * linePitch + i]) : lines[y * linePitch + i]);
        }
    }
    return page;
}

Bytes KV_FaxPageBits(const FaxPage& page, bool blackIs1) {
    Bytes bits = page.bits;
    if (blackIs1) {
        for (uint8_t& b : bits) {
            b = static_cast<uint8_t>(~b);
        }
    }
    return bits;
}

Bytes KV_FaxDecode(const Bytes& source, const FaxParams& params, int width, int height) {
    CCodec_FaxModule module;
    std::unique_ptr<ICodec_ScanlineDecoder> decoder(
        module.CreateDecoder(source.data(), static_cast<KV_DWORD>(source.size()), width, height, params.K,
                             params.endOfLine, params.byteAlign, params.blackIs1, params.columns, params.rows));
    Bytes all;
    if (!decoder) {
        ADD_FAILURE() << "no decoder";
        return all;
    }
    // Taken from the decoder, since params.columns may be 0 and the width argument then applies.
    const int pitch = (decoder->GetWidth() + 31) / 32 * 4;
    for (int line = 0; line < decoder->GetHeight(); ++line) {
        const KV_BYTE* bytes = decoder->GetScanline(line);
        // The first refused line ends the image, so the result's length tells how many lines were
        // answered.
        if (!bytes) {
            break;
        }
        all.insert(all.end(), bytes, bytes + pitch);
        EXPECT_LE(decoder->GetSrcOffset(), static_cast<int>(source.size()));
    }
    return all;
}

Bytes KV_FaxEncodeG4(const FaxPage& page) {
    CCodec_FaxModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    if (!module.EncodeG4(page.bits.data(), page.width, page.height, page.Pitch(), out, size)) {
        // A failure looks the same as the empty output of a page without rows.
        return {};
    }
    return KV_TakeBuffer(out, size);
}

std::string KV_FaxPostScriptParams(const FaxParams& params, bool endOfBlock) {
    auto flag = [](bool on) { return on ? std::string(" true") : std::string(" false"); };
    return "<< /K " + std::to_string(params.K) + " /EndOfLine" + flag(params.endOfLine) + " /EncodedByteAlign" +
           flag(params.byteAlign) + " /BlackIs1" + flag(params.blackIs1) + " /Columns " +
           std::to_string(params.columns) + " /Rows " + std::to_string(params.rows) + " /EndOfBlock" +
           flag(endOfBlock) + " >>";
}

bool KV_FaxGhostscriptRun(std::vector<FaxFilterJob>& jobs) {
    CKV_OracleRun run;
    std::string program;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string in = "in" + std::to_string(i) + ".bin";
        const std::string out = "out" + std::to_string(i) + ".bin";
        run.Put(in, jobs[i].input);
        // An encode filter wraps the output file, a decode filter the input file; any other filter
        // name is treated as a decode.
        const bool encode = jobs[i].filter == "/CCITTFaxEncode";
        const std::string source = "(" + in + ") (r) file" + (encode ? "" : " " + jobs[i].params + " " + jobs[i].filter + " filter");
        const std::string target = "(" + out + ") (w) file" + (encode ? " " + jobs[i].params + " " + jobs[i].filter + " filter" : "");
        // The last, partial block is written before the end-of-file flag is tested. Closing the
        // output makes an encode filter flush its remaining codes.
        program += "/in " + source + " def /out " + target + " def\n"
                   "{ in 65536 string readstring exch out exch writestring not {exit} if } loop\n"
                   "out closefile in closefile\n";
    }
    run.Put("jobs.ps", program);
    if (!run.Run(std::string(kGhostscript) + " -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER jobs.ps")) {
        return false;
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].output = run.Get("out" + std::to_string(i) + ".bin");
    }
    return true;
}
