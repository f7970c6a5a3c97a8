/*
 * Runs the Flate module's encoder, one-shot decoder, line decoder and predictors against Python's
 * zlib, ghostscript, Pillow and libtiff, and against short byte arrays worked out by hand. Encode,
 * Decode and DecodeLines each make their own module, call it once and hand the result back as
 * Bytes, so a test compares plain vectors. FlateDecodeTest shares one original and two compressed
 * forms of it, built once per suite, and skips its tests when Python gave no stream. Allocation
 * failures are injected by scope objects, which act on the calls made while they live.
 */
#include "codec/flate_module.h"
#include "codec_test_util.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

namespace {

// What one FlateOrLZWDecode call gave back. consumed is its return value, which for a whole stream
// is expected to equal the stream's size.
struct Decoded {
    KV_DWORD consumed;
    Bytes data;
};

// Tests fill this by position, as in {15, 1, 8, 3}, so the field order is part of its use. With
// the defaults the decoded data passes through unchanged.
struct PredictorParams {
    int predictor = 0;
    int colors = 1;
    int bpc = 8;
    int columns = 1;
};

// An estimate of 0 gives no size hint and a limit of 0 sets no bound on the output: tests that
// leave both at 0 expect the whole data.
Decoded Decode(bool lzw, const Bytes& source, PredictorParams p = {}, KV_DWORD estimate = 0, bool early = true,
               KV_DWORD limit = 0) {
    CCodec_FlateModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    // out and size are filled by reference, so KV_TakeBuffer may read them only after this call
    // has returned.
    KV_DWORD consumed = module.FlateOrLZWDecode(lzw, source.data(), static_cast<KV_DWORD>(source.size()), early,
                                                p.predictor, p.colors, p.bpc, p.columns, estimate, out, size, limit);
    return {consumed, KV_TakeBuffer(out, size)};
}

Bytes Encode(const Bytes& source) {
    CCodec_FlateModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns Bytes.
    EXPECT_TRUE(module.Encode(source.data(), static_cast<KV_DWORD>(source.size()), out, size));
    return KV_TakeBuffer(out, size);
}

// All lines of a line decoder, concatenated.
Bytes DecodeLines(const Bytes& source, int width, int height, int comps, int bpc, PredictorParams p = {}) {
    // CreateDecoder takes the image's own layout (width, height, comps, bpc) apart from the
    // predictor's, and the two may differ: the Pillow test cuts predictor rows into lines of other
    // lengths.
    CCodec_FlateModule module;
    ICodec_ScanlineDecoder* decoder = module.CreateDecoder(source.data(), static_cast<KV_DWORD>(source.size()),
                                                           width, height, comps, bpc, p.predictor, p.colors, p.bpc,
                                                           p.columns);
    EXPECT_NE(decoder, nullptr);
    Bytes all;
    if (!decoder) {
        return all;
    }
    // Bits are rounded up to whole bytes: 61 pixels of 1 bit give (61 + 7) / 8 = 8. Only these
    // bytes of a line are compared.
    int pitch = (width * comps * bpc + 7) / 8;
    for (int line = 0; line < height; ++line) {
        const KV_BYTE* bytes = decoder->GetScanline(line);
        EXPECT_NE(bytes, nullptr) << "line " << line;
        // A null line adds nothing, so the result comes out short and the caller's comparison
        // fails too, besides the expectation above.
        if (bytes) {
            all.insert(all.end(), bytes, bytes + pitch);
        }
    }
    // The cast is unchecked and relies on CreateDecoder answering a CCodec_FlateScanlineDecoder.
    // The lines were copied into all beforehand, so nothing points into the decoder any more.
    static_cast<CCodec_FlateScanlineDecoder*>(decoder)->Release();
    return all;
}

// The count is clamped to the size, so asking for more than there is gives all of it instead of an
// iterator past the end.
Bytes Prefix(const Bytes& bytes, size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(std::min(count, bytes.size())));
}

// Repetitive markup with small changes from entry to entry, which gives the encoder many long
// matches. It is built on first use and shared by reference afterwards.
const Bytes& SampleText() {
    static const Bytes text = [] {
        std::string xml;
        for (int i = 0; i < 400; ++i) {
            xml += "<Watermark Name=\"mark " + std::to_string(i) + "\" Size=\"" + std::to_string(i % 72) +
                   "\"><Text>Confidential $DATE$</Text></Watermark>\r\n";
        }
        Bytes utf16;
        // A zero byte after each character turns the ASCII text into little-endian UTF-16.
        for (char c : xml) {
            utf16.push_back(static_cast<uint8_t>(c));
            utf16.push_back(0);
        }
        return utf16;
    }();
    return text;
}

// ---- Flate encoding -------------------------------------------------------------------------

TEST(FlateEncode, EmptyInputGivesTheMinimalStream) {
    // Two bytes of zlib header, then a final fixed-code block holding only its end symbol (03 00),
    // then the Adler-32 checksum of no data, which is 1, high byte first.
    EXPECT_EQ(Encode({}), (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(FlateEncode, MatchesPythonZlibAtTheDefaultLevel) {
    KV_REQUIRE_TOOL(kPython);
    // From one byte to 300000. The third input is longer than 65535 bytes, the most a single
    // stored Deflate block can hold.
    const Bytes inputs[] = {KV_Bytes("a"), SampleText(), KV_NoiseBytes(70000, 11), KV_RunnyBytes(300000, 12)};
    for (const Bytes& input : inputs) {
        CKV_OracleRun python;
        python.Put("in.bin", input);
        ASSERT_TRUE(python.RunPython("import zlib\n"
                                     "open('out.bin', 'wb').write(zlib.compress(open('in.bin', 'rb').read(), 6))\n"));
        // The compressed bytes themselves are compared, not just what they inflate to, so the
        // module has to make the same match and block choices as Python's zlib at level 6.
        EXPECT_EQ(Encode(input), python.Get("out.bin")) << "input of " << input.size() << " bytes";
    }
}

// Each direction pairs one side of the module with ghostscript's other side. A mistake shared by
// the module's own encoder and decoder would survive a plain round trip but not this.
TEST(FlateEncode, GhostscriptInflatesItBackAndItsStreamsInflateHere) {
    KV_REQUIRE_TOOL(kGhostscript);
    CKV_OracleRun decode;
    decode.Put("in.bin", Encode(SampleText()));
    ASSERT_TRUE(decode.Run(KV_GhostscriptCopy("/FlateDecode filter")));
    EXPECT_EQ(decode.Get("out.bin"), SampleText());

    const Bytes original = KV_RunnyBytes(50000, 13);
    CKV_OracleRun encode;
    encode.Put("in.bin", original);
    ASSERT_TRUE(encode.Run(KV_GhostscriptCopy("", "/FlateEncode filter")));
    EXPECT_EQ(Decode(false, encode.Get("out.bin")).data, original);
}

TEST(FlateEncode, FailedAllocationFails) {
    CCodec_FlateModule module;
    // out starts non-null and size non-zero so that the checks below can tell a call that resets
    // both on failure from one that leaves them alone.
    KV_BYTE* out = reinterpret_cast<KV_BYTE*>(&module);
    KV_DWORD size = 5;
    CKV_FailingAllocatorScope failing(1);
    EXPECT_FALSE(module.Encode(SampleText().data(), static_cast<KV_DWORD>(SampleText().size()), out, size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
}

// ---- One-shot Flate decoding ----------------------------------------------------------------

class FlateDecodeTest : public ::testing::Test {
protected:
    // The original is made before the tool check. Without Python the two stream pointers stay
    // null, which is what SetUp looks for.
    static void SetUpTestSuite() {
        original = new Bytes(KV_RunnyBytes(200000, 21));
        if (!KV_HaveTool(kPython)) {
            return;
        }
        CKV_OracleRun python;
        python.Put("in.bin", *original);
        // The script's result is not checked here: a run that leaves no stream shows up as an
        // empty fast, and SetUp then skips. Levels 1 and 9 search for matches differently, so the
        // decoder meets two different codings of the same data.
        python.RunPython("import zlib\n"
                         "data = open('in.bin', 'rb').read()\n"
                         "open('fast.bin', 'wb').write(zlib.compress(data, 1))\n"
                         "open('best.bin', 'wb').write(zlib.compress(data, 9))\n");
        fast = new Bytes(python.Get("fast.bin"));
        best = new Bytes(python.Get("best.bin"));
    }
    static void TearDownTestSuite() {
        delete original;
        delete fast;
        delete best;
        // The statics outlive the suite, so they are cleared after the deletes, and a repeated run
        // in the same process starts from null again. Deleting a null pointer does nothing, which
        // covers the case without Python.
        original = fast = best = nullptr;
    }
    void SetUp() override {
        // The null test has to come first, since fast is dereferenced right after it.
        if (!fast || fast->empty()) {
            GTEST_SKIP() << "Python's zlib is not available";
        }
    }
    static Bytes* original;
    static Bytes* fast;
    static Bytes* best;
};

Bytes* FlateDecodeTest::original = nullptr;
Bytes* FlateDecodeTest::fast = nullptr;
Bytes* FlateDecodeTest::best = nullptr;

TEST_F(FlateDecodeTest, InflatesPythonStreamsWhateverTheEstimate) {
    for (const Bytes* stream : {fast, best}) {
        // No hint, far too small, small, exactly the 200000 bytes of the original, and fifty times
        // too large: the estimate may steer buffer sizes but must not show in the result.
        for (KV_DWORD estimate : {0u, 1u, 4096u, 200000u, 10000000u}) {
            Decoded d = Decode(false, *stream, {}, estimate);
            EXPECT_EQ(d.data, *original) << "estimate " << estimate;
            // The count covers the whole stream, including the checksum behind the last block.
            EXPECT_EQ(d.consumed, stream->size());
        }
    }
}

TEST_F(FlateDecodeTest, TruncatedStreamGivesWhatCameBefore) {
    Bytes half = Prefix(*best, best->size() / 2);
    Decoded d = Decode(false, half);
    // Where half of the compressed bytes ends in the output depends on the coding, so only bounds
    // are given: more than a quarter and less than all. The next check then demands that whatever
    // came out is a true prefix.
    EXPECT_GT(d.data.size(), original->size() / 4);
    EXPECT_LT(d.data.size(), original->size());
    EXPECT_EQ(d.data, Prefix(*original, d.data.size()));
    EXPECT_EQ(d.consumed, half.size());
}

TEST_F(FlateDecodeTest, OutputLimitStopsDecoding) {
    // 199999 is one byte short of the full output. The limit of 500000 further down lies past the
    // end, so it must not cut anything.
    for (KV_DWORD limit : {1u, 1000u, 65536u, 199999u}) {
        Decoded d = Decode(false, *fast, {}, 0, true, limit);
        EXPECT_EQ(d.data, Prefix(*original, limit)) << "limit " << limit;
    }
    EXPECT_EQ(Decode(false, *fast, {}, 0, true, 500000).data, *original);
}

// Whichever allocation fails, decoding stops with a correct prefix and never crashes.
TEST_F(FlateDecodeTest, BufferThatCannotGrowEndsDecodingSafely) {
    // Decodes with no predictor and an estimate of 0, so the output buffer has to grow as data
    // arrives and there are allocations to fail along the way.
    auto decode = [] {
        CCodec_FlateModule module;
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        module.FlateOrLZWDecode(false, fast->data(), static_cast<KV_DWORD>(fast->size()), true, 0, 1, 8, 1, 0, out,
                                size);
        return KV_TakeBuffer(out, size);
    };
    // An undisturbed run first counts how many requests a decode makes, and the loop then fails
    // them one by one.
    long requests;
    {
        CKV_FailingAllocatorScope counting;
        ASSERT_EQ(decode(), *original);
        requests = counting.Requests();
    }
    ASSERT_GT(requests, 3);
    for (long failAt = 1; failAt <= requests; ++failAt) {
        CKV_FailingAllocatorScope failing;
        failing.FailAt(failAt, true);
        Bytes data = decode();
        // Strictly shorter: each request counted above is one that full output depends on. The
        // prefix check below keeps wrong bytes from passing as a merely short result.
        EXPECT_LT(data.size(), original->size()) << "fail at " << failAt;
        EXPECT_EQ(data, Prefix(*original, data.size())) << "fail at " << failAt;
    }
}

TEST_F(FlateDecodeTest, LineDecoderReadsRowsAndReportsItsSourceOffset) {
    CCodec_FlateModule module;
    // 200000 bytes as 400 rows of 500 pixels, 1 byte each.
    ICodec_ScanlineDecoder* decoder =
        module.CreateDecoder(best->data(), static_cast<KV_DWORD>(best->size()), 500, 400, 1, 8, 0, 1, 8, 1);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetSrcOffset(), 0);
    EXPECT_EQ(decoder->GetWidth(), 500);
    EXPECT_EQ(decoder->GetHeight(), 400);
    // Row 7 comes after row 399 on purpose. Deflate data can only be inflated forwards, so the
    // decoder must cope with going back, and the row must still be right.
    for (int line : {0, 1, 399, 7}) {
        const KV_BYTE* bytes = decoder->GetScanline(line);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(Bytes(bytes, bytes + 500), Bytes(original->begin() + line * 500, original->begin() + line * 500 + 500))
            << "line " << line;
    }
    // The exact offset depends on how far the decoder has read ahead, so it is only held between 1
    // and the size of the stream.
    int offset = decoder->GetSrcOffset();
    EXPECT_GT(offset, 0);
    EXPECT_LE(offset, static_cast<int>(best->size()));
    delete decoder;
}

// Line sizes beyond the allocator's limit, or buffers that cannot be had, give no decoder.
TEST(FlateLineDecoder, ImpossibleLinesGiveNoDecoder) {
    CCodec_FlateModule module;
    const KV_BYTE data[8] = {};
    // 0x7FFFFFFF pixels of 4 × 16 bits come to about 16 GiB for a single row.
    EXPECT_EQ(module.CreateDecoder(data, 8, 0x7FFFFFFF, 10, 4, 16, 0, 1, 8, 1), nullptr);
    // Here the image row is only 10 bytes and it is the predictor's row that is far too large, so
    // both sizes have to be checked.
    EXPECT_EQ(module.CreateDecoder(data, 8, 10, 10, 1, 8, 15, 0x7FFFFFFF, 16, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(module.CreateDecoder(data, 8, -1, 10, 1, 8, 0, 1, 8, 1), nullptr);
    // Products that wrap 64 bits, or land just past the limit.
    EXPECT_EQ(module.CreateDecoder(data, 8, INT_MAX, 1, INT_MAX, 8, 0, 1, 8, 1), nullptr);
    // Three factors near 2^31 make a product near 2^93, which 64-bit arithmetic cannot hold, so
    // checking the final product alone would not catch it.
    EXPECT_EQ(module.CreateDecoder(data, 8, INT_MAX, 1, INT_MAX, INT_MAX, 0, 1, 8, 1), nullptr);
    // 2^30 pixels of 16 bits are exactly 2^31 bytes, one more than INT_MAX.
    EXPECT_EQ(module.CreateDecoder(data, 8, INT_MAX / 2 + 1, 1, 1, 16, 0, 1, 8, 1), nullptr);
    // With a PNG predictor, creation has to give null even when only the fifth request fails, so
    // what was acquired before it must not lead to a half-built decoder.
    for (long failAt : {1, 2, 3, 4, 5}) {
        CKV_FailingAllocatorScope failing(failAt);
        EXPECT_EQ(module.CreateDecoder(data, 8, 10, 10, 1, 8, 15, 1, 8, 10), nullptr) << "fail at " << failAt;
    }
}

TEST_F(FlateDecodeTest, LineDecoderOverShortDataStillAnswersEveryLine) {
    Bytes quarter = Prefix(*best, best->size() / 4);
    Bytes lines = DecodeLines(quarter, 500, 400, 1, 8);
    // DecodeLines leaves out null lines, so the full size proves that all 400 rows were answered.
    // What the rows past the end of the data contain is not checked.
    EXPECT_EQ(lines.size(), original->size());
}

// ---- Predictors -----------------------------------------------------------------------------

TEST(FlatePredictors, PredictorNumberSelectsTheFilter) {
    // Two-byte rows: as TIFF rows [1 10] [20 1] [5 6]; as PNG rows tagged Sub: [10 20] [5 6].
    const Bytes raw = {1, 10, 20, 1, 5, 6};
    const Bytes none = raw;
    // Each TIFF row adds the byte to its left: 1, 1 + 10 = 11, then 20, 20 + 1 = 21, then 5, 5 + 6
    // = 11.
    const Bytes tiff = {1, 11, 20, 21, 5, 11};
    // Read as PNG rows, the first byte of every three is the filter tag and drops out: 10, 10 + 20
    // = 30, then 5, 5 + 6 = 11.
    const Bytes png = {10, 30, 5, 11};
    struct Case {
        int predictor;
        const Bytes* expected;
    };
    // Only 2 selects TIFF and anything from 10 up selects PNG, where the row's own tag picks the
    // filter. The other values, negative ones included, leave the data alone.
    const Case cases[] = {{-1, &none}, {0, &none}, {1, &none}, {3, &none}, {9, &none}, {2, &tiff},
                          {10, &png},  {12, &png}, {15, &png}, {99, &png}};
    const Bytes stream = Encode(raw);
    for (const Case& c : cases) {
        PredictorParams p{c.predictor, 1, 8, 2};
        EXPECT_EQ(Decode(false, stream, p).data, *c.expected) << "predictor " << c.predictor;
    }
}

TEST(FlatePredictors, PngRowEdgeCases) {
    struct Case {
        const char* name;
        Bytes raw;
        Bytes expected;
    };
    // Rows are a tag and three bytes. A short last row is filled up with 0. In the last case
    // average gives 10, 20 + 10 / 2 = 25 and 30 + 25 / 2 = 42. Paeth then picks the byte above
    // each time: 1 + 10, 1 + 25 and 1 + 42.
    const Case cases[] = {
        {"two whole rows", {0, 1, 2, 3, 2, 1, 1, 1}, {1, 2, 3, 2, 3, 4}},
        {"last row one byte short", {0, 1, 2, 3, 0, 4, 5}, {1, 2, 3, 4, 5, 0}},
        {"unknown filter copies", {5, 9, 8, 7, 200, 1, 2, 3}, {9, 8, 7, 1, 2, 3}},
        {"average and paeth", {3, 10, 20, 30, 4, 1, 1, 1}, {10, 25, 42, 11, 26, 43}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(false, Encode(c.raw), {15, 1, 8, 3}).data, c.expected) << c.name;
    }
}

TEST(FlatePredictors, TiffSixteenBitSamplesCarryIntoTheHighByte) {
    // Samples are big-endian: 0x00FF + 0x0001 = 0x0100. Adding byte by byte would lose the carry
    // and give 0x0000.
    EXPECT_EQ(Decode(false, Encode({0x00, 0xFF, 0x00, 0x01}), {2, 1, 16, 2}).data,
              (Bytes{0x00, 0xFF, 0x01, 0x00}));
}

// Zero columns or zero colours make a predictor row of no bytes. There is nothing to predict from,
// and both decoders must hand the data through.
TEST(FlatePredictors, ZeroRowTakesTheDataAsItIs) {
    const Bytes raw = {1, 2, 3, 4};
    EXPECT_EQ(Decode(false, Encode(raw), {2, 1, 8, 0}).data, raw);
    EXPECT_EQ(DecodeLines(Encode(raw), 2, 2, 1, 8, {15, 0, 8, 4}), raw);
}

// Pillow decodes a PNG whose IDAT rows use every filter type; the same zlib stream through the
// PNG predictor must give Pillow's pixels, one-shot and line by line.
TEST(FlatePredictors, PngPredictorMatchesPillow) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    struct Case {
        int colors, bpc, width, height;
    };
    // Each height is at least 6, so the script's y % 5 goes through all five filter types. The
    // last case has 61-bit rows, which leaves 3 padding bits in the eighth byte.
    const Case cases[] = {{1, 8, 37, 11}, {3, 8, 20, 12}, {4, 8, 9, 10}, {2, 8, 16, 6}, {1, 1, 61, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colors << "x" << c.bpc << " " << c.width << "x" << c.height);
        CKV_OracleRun python;
        python.Put("params.txt", std::to_string(c.colors) + " " + std::to_string(c.bpc) + " " +
                                     std::to_string(c.width) + " " + std::to_string(c.height));
        ASSERT_TRUE(python.RunPython(R"(
import io, random, struct, zlib
from PIL import Image
colors, bpc, width, height = map(int, open('params.txt').read().split())
rnd = random.Random(colors * 1000 + width)
rowbytes = (colors * bpc * width + 7) // 8
bpp = max(1, (colors * bpc + 7) // 8)
def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
prev = bytes(rowbytes)
filtered = b''
for y in range(height):
    base = rnd.randrange(256)
    row = bytearray((base + i * rnd.randrange(3) + rnd.randrange(9)) & 255 for i in range(rowbytes))
    if colors * bpc * width % 8:
        row[-1] &= (0xFF << (8 - colors * bpc * width % 8)) & 0xFF  # Pillow gives padding bits as 0
    kind = y % 5
    out = bytearray([kind])
    for i in range(rowbytes):
        a = row[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
        out.append((row[i] - pred) & 255)
    filtered += bytes(out)
    prev = row
idat = zlib.compress(filtered)
def chunk(tag, data):
    return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data))
colortype = {1: 0, 2: 4, 3: 2, 4: 6}[colors]
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, bpc, colortype, 0, 0, 0))
       + chunk(b'IDAT', idat) + chunk(b'IEND', b''))
image = Image.open(io.BytesIO(png))
image.load()
open('idat.bin', 'wb').write(idat)
open('pixels.bin', 'wb').write(image.tobytes())
)"));
        const Bytes idat = python.Get("idat.bin");
        const Bytes pixels = python.Get("pixels.bin");
        const int rowBytes = (c.colors * c.bpc * c.width + 7) / 8;
        // Pins down that Pillow packs rows to whole bytes in the same way; the comparisons below
        // would mean nothing otherwise.
        ASSERT_EQ(pixels.size(), static_cast<size_t>(rowBytes * c.height));
        const PredictorParams p{15, c.colors, c.bpc, c.width};
        EXPECT_EQ(Decode(false, idat, p).data, pixels);
        EXPECT_EQ(DecodeLines(idat, c.width, c.height, c.colors, c.bpc, p), pixels);
        // Lines of other lengths are cut from the continuous run of rows.
        const int whole = rowBytes * c.height;
        // For the 37-byte rows of the first case, 407 bytes in all, a pitch of 38 gives 10 lines
        // and compares 380 bytes; the 27 left over fill no line.
        for (int pitch : {rowBytes + 1, 2 * rowBytes - 1, 7, std::max(1, rowBytes / 2)}) {
            EXPECT_EQ(DecodeLines(idat, pitch, whole / pitch, 1, 8, p),
                      Prefix(pixels, static_cast<size_t>(whole / pitch * pitch)))
                << "pitch " << pitch;
        }
    }
}

// libtiff writes strips with predictor 2 under Deflate and LZW; big-endian files keep 16-bit
// samples in the order the predictor expects.
TEST(FlatePredictors, TiffPredictorMatchesLibtiff) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    KV_REQUIRE_TOOL(kTiffcp);
    // Three 8-bit samples, one 8-bit sample and one 16-bit sample per pixel, so the predictor's
    // distance to the left neighbour is 3, 1 and 2 bytes.
    const char* modes[] = {"RGB", "L", "I;16"};
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        CKV_OracleRun run;
        run.Put("mode.txt", std::string(mode));
        ASSERT_TRUE(run.RunPython(R"(
import random
from PIL import Image
mode = open('mode.txt').read()
rnd = random.Random(7)
width, height = 45, 13
image = Image.new(mode, (width, height))
top = 65535 if mode == 'I;16' else 255
for y in range(height):
    for x in range(width):
        v = (x * 37 + y * 11 + rnd.randrange(5)) * (251 if mode == 'I;16' else 1) % (top + 1)
        image.putpixel((x, y), (v, (v * 3) & 255, 255 - v) if mode == 'RGB' else v)
image.save('in.tif')
)"));
        // The very large rows-per-strip value puts the whole image into one strip, which the next
        // script asserts. The uncompressed copy goes through the same tool, so its bytes are the
        // expected output in the same sample order.
        ASSERT_TRUE(run.Run(std::string(kTiffcp) + " -B -r 100000 -c none in.tif raw.tif && " + kTiffcp +
                            " -B -r 100000 -c zip:2 in.tif zip.tif && " + kTiffcp +
                            " -B -r 100000 -c lzw:2 in.tif lzw.tif"));
        ASSERT_TRUE(run.RunPython(R"(
from PIL import Image
for name in ('raw', 'zip', 'lzw'):
    image = Image.open(name + '.tif')
    offsets, counts = image.tag_v2[273], image.tag_v2[279]
    assert len(offsets) == 1
    data = open(name + '.tif', 'rb').read()[offsets[0]:offsets[0] + counts[0]]
    open(name + '.bin', 'wb').write(data)
    samples = image.tag_v2.get(277, 1)
    open(name + '.info', 'w').write('%d %d %d' % (samples, image.tag_v2[258][0], image.size[0]))
)"));
        const Bytes raw = run.Get("raw.bin");
        const Bytes infoBytes = run.Get("zip.info");
        const std::string info(infoBytes.begin(), infoBytes.end());
        PredictorParams p;
        // The script wrote samples per pixel, bits per sample and width, in that order. All three
        // must parse, or the decode would run on defaults.
        ASSERT_EQ(std::sscanf(info.c_str(), "%d %d %d", &p.colors, &p.bpc, &p.columns), 3);
        p.predictor = 2;
        // Guards against empty data on both sides comparing equal.
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(Decode(false, run.Get("zip.bin"), p).data, raw);
        EXPECT_EQ(Decode(true, run.Get("lzw.bin"), p).data, raw);
        // CreateDecoder has no LZW switch, so only the Deflate strip is read line by line. 13 is
        // the image height set in the first script.
        EXPECT_EQ(DecodeLines(run.Get("zip.bin"), p.columns, 13, p.colors, p.bpc, p), raw);
    }
}

}  // namespace
