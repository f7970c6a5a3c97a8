/*
 * Checks PNG decoding, encoding and block-by-block reading against results computed outside the
 * codec. Input files come from a small Python writer, which also saves the unfiltered rows that a
 * decoder without transformations must return; converted output is compared with Pillow's. A
 * typical test makes a file, opens it through a module, sets options, applies them and compares
 * bytes. Failures are told apart by the module's last-error text, so each text is read straight
 * after the call that set it. Tests that need Python or Pillow state that requirement first.
 */
#include "codec/png_module.h"
#include "codec_test_util.h"
#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_streams.h"
#include "kvge/kv_dib.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Encoded files also go through this tool when it is installed; without it that one check is left
// out and the test still runs.
constexpr const char* kPngcheck = "/usr/bin/pngcheck";

// A PNG writer of the tests' own (zlib and struct): any colour type and depth, Adam7 or not,
// with chosen extra chunks. It writes the image's rows packed as the file stores them to
// raw.bin, the expected output of a decoder without transformations.
const char* kPngWriter = R"PY(
import struct, zlib, random
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
def pack(rows, depth, channels):
    out = b''
    for row in rows:
        bits, n, line = 0, 0, bytearray()
        for pixel in row:
            for value in pixel[:channels]:
                if depth == 16:
                    line += struct.pack('>H', value)
                    continue
                bits = (bits << depth) | value; n += depth
                while n >= 8:
                    line.append((bits >> (n - 8)) & 0xff); n -= 8
        if n:
            line.append((bits << (8 - n)) & 0xff)
        out += bytes(line)
    return out
def write(name, width, height, color_type, depth, interlace=False, extra=b'', seed=1):
    random.seed(seed)
    channels = CHANNELS[color_type]
    top = (1 << depth) - 1
    if color_type == 3:
        top = min(top, 15)
    image = [[tuple(random.randint(0, top) for _ in range(4)) for _ in range(width)] for _ in range(height)]
    ihdr = struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 1 if interlace else 0)
    data = b''
    if interlace:
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
            rows = [image[y][x0::dx] for y in range(y0, height, dy)]
            if rows and rows[0]:
                packed = pack(rows, depth, channels)
                stride = len(packed) // len(rows)
                data += b''.join(b'\0' + packed[i * stride:(i + 1) * stride] for i in range(len(rows)))
    else:
        packed = pack(image, depth, channels)
        stride = len(packed) // height
        data = b''.join(b'\0' + packed[i * stride:(i + 1) * stride] for i in range(height))
    body = chunk(b'IHDR', ihdr)
    if color_type == 3:
        body += chunk(b'PLTE', bytes((i * 16) % 256 if c == 0 else (255 - i * 9) % 256 if c == 1 else (i * 37) % 256
                                     for i in range(16) for c in range(3)))
    body += extra + chunk(b'IDAT', zlib.compress(data)) + chunk(b'IEND', b'')
    open(name, 'wb').write(b'\x89PNG\r\n\x1a\n' + body)
    open(name + '.raw', 'wb').write(pack(image, depth, channels))
)PY";

// One generated image in two forms: the file, and the pixels it must decode to.
struct PngFile {
    Bytes png;
    // Rows from top to bottom without filter bytes, 16-bit samples high byte first. An interlaced
    // file has its rows in this order too, because the writer packs the image here and not its
    // passes.
    Bytes raw;
};

// Appends one write() call to the writer script, runs it and collects both results. extra is a
// Python expression, not data: its bytes land after the header and any palette, before IDAT. The
// writer seeds its random numbers with 1 by default, so equal arguments give equal pixels.
PngFile MakePng(int width, int height, int color_type, int depth, bool interlace, const std::string& extra = "b''") {
    CKV_OracleRun run;
    const std::string script = std::string(kPngWriter) + "write('t.png', " + std::to_string(width) + ", " +
                               std::to_string(height) + ", " + std::to_string(color_type) + ", " +
                               std::to_string(depth) + ", " + (interlace ? "True" : "False") + ", " + extra + ")\n";
    // EXPECT and not ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value. A failed script is recorded and the caller goes on with what Get returns.
    EXPECT_TRUE(run.RunPython(script));
    return {run.Get("t.png"), run.Get("t.png.raw")};
}

// Wraps the memory form of CreateDecoder. A refused file gives an empty pointer, which callers
// test before use or expect.
std::unique_ptr<ICodec_PngDecoder> Open(CCodec_PngModule& module, const Bytes& png,
                                        CKV_ImageAttributes* attributes = nullptr) {
    return std::unique_ptr<ICodec_PngDecoder>(
        module.CreateDecoder(png.data(), static_cast<KV_DWORD>(png.size()), attributes));
}

// Copies pitch times height bytes, so any spare bits or bytes at a row's end take part in the
// comparison. A failed read gives an empty result, which can't equal the pixels of a real image.
Bytes WholeImage(ICodec_PngDecoder& decoder) {
    KV_BYTE* image = decoder.ReadImage();
    return image ? Bytes(image, image + static_cast<size_t>(decoder.GetPitch()) * decoder.GetHeight()) : Bytes();
}

// Pillow's reading of the same file, converted to a mode, as raw bytes.
Bytes PillowBytes(const Bytes& png, const std::string& conversion) {
    CKV_OracleRun run;
    run.Put("in.png", png);
    // The conversion is an expression over im and its result replaces im. tobytes() has no padding
    // between rows, so the decoder's pitch must be tight for the two to match.
    EXPECT_TRUE(run.RunPython("from PIL import Image\nim = Image.open('in.png')\nim = " + conversion +
                              "\nopen('out.bin', 'wb').write(im.tobytes())\n"));
    return run.Get("out.bin");
}

// Counts the times a reader starts again at the signature.
class CountingRead final : public IKV_FileRead {
public:
    // Takes its own copy of the bytes, so the stream doesn't depend on the caller's buffer.
    explicit CountingRead(const Bytes& bytes) : m_Bytes(bytes) {}
    void Release() override { delete this; }
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_Bytes.size()); }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override {
        // The sum is made in 64 bits; in 32 bits a large offset plus size could wrap round and
        // pass the check. A refused read leaves the buffer and the count alone.
        if (static_cast<uint64_t>(offset) + size > m_Bytes.size()) {
            return false;
        }
        // The signature is at offset 0, so a read there marks a fresh start, while reads further
        // on are ordinary progress.
        if (offset == 0) {
            ++*m_pOpens;
        }
        std::memcpy(buffer, m_Bytes.data() + offset, size);
        return true;
    }
    // Must be set before the stream is given to a decoder: the first read at offset 0 writes
    // through it.
    int* m_pOpens = nullptr;

private:
    // Private, so the object can only live on the heap and ends through Release().
    ~CountingRead() = default;
    Bytes m_Bytes;
};

}  // namespace

TEST(PngDecoder, EveryColourTypeAndDepthDecodesToTheWrittenRows) {
    KV_REQUIRE_TOOL(kPython);
    // These are the 15 pairs of colour type and depth that the PNG standard allows.
    struct Case {
        int color_type, depth;
    } cases[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                 {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    CCodec_PngModule module;
    for (const Case& c : cases) {
        for (bool interlace : {false, true}) {
            SCOPED_TRACE("colour type " + std::to_string(c.color_type) + " depth " + std::to_string(c.depth) +
                         (interlace ? " interlaced" : ""));
            // An odd size exercises partial bytes and uneven passes: 13 one-bit pixels take 2
            // bytes with 3 bits over, which the writer fills with 0. 13 by 11 is also large enough
            // for all seven Adam7 passes to hold pixels.
            const PngFile file = MakePng(13, 11, c.color_type, c.depth, interlace);
            auto decoder = Open(module, file.png);
            ASSERT_TRUE(decoder) << module.GetLastError();
            EXPECT_EQ(decoder->GetWidth(), 13);
            EXPECT_EQ(decoder->GetHeight(), 11);
            EXPECT_EQ(decoder->GetBPC(), c.depth);
            EXPECT_EQ(decoder->GetColorType(), c.color_type);
            // Adam7 splits an image into seven passes; a plain file counts as one.
            EXPECT_EQ(decoder->GetPassNumber(), interlace ? 7 : 1);
            EXPECT_TRUE(WholeImage(*decoder) == file.raw);
        }
    }
}

TEST(PngDecoder, OptionsGiveWhatPillowsConversionsGive) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    // Sixteen alpha values, 0, 16, 32 up to 240, one for each entry of the writer's 16-colour
    // palette. Entry 0 is fully transparent and entry 15 has alpha 240, so no entry is fully
    // opaque.
    const std::string trns_palette = "chunk(b'tRNS', bytes(range(0, 256, 16)))";
    struct Case {
        const char* what;
        int color_type, depth;
        std::string extra;
        // Sets the options under test on an opened decoder. Lambdas without captures convert to
        // this plain function pointer.
        void (*options)(ICodec_PngDecoder&);
        // The Pillow expression that must give the same bytes as those options.
        std::string conversion;
    } cases[] = {
        {"palette to RGB", 3, 4, "b''", [](ICodec_PngDecoder& d) { d.SetPaletteToRgb(); }, "im.convert('RGB')"},
        {"palette with tRNS to RGBA", 3, 8, trns_palette,
         [](ICodec_PngDecoder& d) {
             d.SetPaletteToRgb();
             d.SetTransToAlpha();
         },
         "im.convert('RGBA')"},
        {"strip 16", 2, 16, "b''", [](ICodec_PngDecoder& d) { d.SetStrip16(); }, "im.convert('RGB')"},
        {"strip alpha", 6, 8, "b''", [](ICodec_PngDecoder& d) { d.SetStripAlpha(); }, "im.convert('RGB')"},
        {"BGR order", 6, 8, "b''", [](ICodec_PngDecoder& d) { d.SetBgr(); },
         "Image.merge('RGBA', [im.getchannel(c) for c in 'BGRA'])"},
        {"swap alpha", 6, 8, "b''", [](ICodec_PngDecoder& d) { d.SetSwapAlpha(); },
         "Image.merge('RGBA', [im.getchannel(c) for c in 'ARGB'])"},
        {"gray to RGB", 0, 8, "b''", [](ICodec_PngDecoder& d) { d.SetGrayToRgb(); }, "im.convert('RGB')"},
        {"expand gray", 0, 4, "b''", [](ICodec_PngDecoder& d) { d.SetExpandGray(); }, "im.convert('L')"},
        {"filler after", 2, 8, "b''", [](ICodec_PngDecoder& d) { d.SetFiller(1, 0xFF); }, "im.convert('RGBX')"},
    };
    CCodec_PngModule module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PngFile file = MakePng(9, 7, c.color_type, c.depth, false, c.extra);
        auto decoder = Open(module, file.png);
        ASSERT_TRUE(decoder);
        // At screen gamma 2.2 the gamma step does nothing for files without gAMA.
        decoder->SetGamma(2.2);
        // Options come before ApplyTransforms(), which puts them into effect and settles the pitch
        // that WholeImage() then reads.
        c.options(*decoder);
        ASSERT_TRUE(decoder->ApplyTransforms()) << module.GetLastError();
        // For a case with RGB output the 9 by 7 image is 27 bytes a row and 189 in all on both
        // sides.
        EXPECT_EQ(WholeImage(*decoder), PillowBytes(file.png, c.conversion));
        // A second application starts the decoder over and gives the same.
        ASSERT_TRUE(decoder->ApplyTransforms());
        EXPECT_EQ(WholeImage(*decoder).size(), static_cast<size_t>(decoder->GetPitch()) * 7);
    }
}

TEST(PngDecoder, TheGammaStepFollowsItsFormula) {
    KV_REQUIRE_TOOL(kPython);
    // A stored gAMA of 1/2.2 shown at screen gamma 1: out = 255 (v / 255)^2.2.
    const PngFile file = MakePng(16, 4, 0, 8, false, "chunk(b'gAMA', struct.pack('>I', 45455))");
    CCodec_PngModule module;
    auto decoder = Open(module, file.png);
    ASSERT_TRUE(decoder);
    // SetGamma() is not called here, so the decoder's initial screen gamma applies, which the
    // formula below takes as 1.0.
    ASSERT_TRUE(decoder->ApplyTransforms());
    const Bytes ours = WholeImage(*decoder);
    // Fatal, because the loop indexes file.raw by the length of the decoded image.
    ASSERT_EQ(ours.size(), file.raw.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        // gAMA stores the gamma times 100000, so 45455 means 0.45455 and the exponent is about
        // 2.2. A stored 128 gives 255 * (128 / 255)^2.2, about 56. The tolerance of 1 accepts
        // either rounding or cutting off the fraction.
        const double expected = 255.0 * std::pow(file.raw[i] / 255.0, 1.0 / (0.45455 * 1.0));
        EXPECT_NEAR(ours[i], expected, 1.0) << "value " << int(file.raw[i]);
    }
}

TEST(PngDecoder, RowsAreDecodedOnceInOrderAndRestartWhenAskedForEarlierOnes) {
    KV_REQUIRE_TOOL(kPython);
    const PngFile file = MakePng(8, 6, 0, 8, false);
    CCodec_PngModule module;
    // Declared before the decoder so that it outlives it; the stream keeps a pointer to this
    // counter.
    int opens = 0;
    auto* stream = new CountingRead(file.png);
    stream->m_pOpens = &opens;
    std::unique_ptr<ICodec_PngDecoder> decoder(module.CreateDecoder(stream, true, nullptr));
    ASSERT_TRUE(decoder);
    // Creating the decoder already reads the signature once, so restarts show as counts above 1.
    EXPECT_EQ(opens, 1);
    Bytes row(8);
    // Eight gray pixels of 8 bits make an 8-byte row, so row y starts at y * 8 in raw. Going
    // forward must not touch the signature again, which the count after the loop confirms.
    for (int y = 0; y < 3; ++y) {
        ASSERT_TRUE(decoder->ReadScanline(0, y, row.data()));
        EXPECT_EQ(row, Bytes(file.raw.begin() + y * 8, file.raw.begin() + y * 8 + 8));
    }
    EXPECT_EQ(opens, 1);
    // Row 2 was the last one read, so row 1 lies behind the decoder and can only be reached from
    // the beginning of the file.
    ASSERT_TRUE(decoder->ReadScanline(0, 1, row.data()));
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(row, Bytes(file.raw.begin() + 8, file.raw.begin() + 16));
    // The same row twice: refused with its text, and the next request starts over.
    EXPECT_FALSE(decoder->ReadScanline(0, 1, row.data()));
    EXPECT_STREQ(module.GetLastError(), "The Same Scanline You Read Last Time");
    ASSERT_TRUE(decoder->ReadScanline(0, 1, row.data()));
    EXPECT_EQ(opens, 3);
    struct Bad {
        int pass, row;
        bool null_dest;
        const char* text;
    } bad[] = {{0, 0, true, "Input Buffer Should Not Null"},
               {1, 0, false, "Error Input Pass Number"},
               {-1, 0, false, "Error Input Pass Number"},
               {0, 6, false, "Error Input Line Number"}};
    // Bad arguments against an image with one pass and six rows: pass 1 and row 6 are each the
    // first value out of range. A null destination is refused although its pass and row are valid.
    for (const Bad& b : bad) {
        EXPECT_FALSE(decoder->ReadScanline(b.pass, b.row, b.null_dest ? nullptr : row.data()));
        EXPECT_STREQ(module.GetLastError(), b.text);
    }
    // The whole image after rows were read starts over too.
    EXPECT_EQ(WholeImage(*decoder), file.raw);
}

TEST(PngDecoder, AnInterlacedRowOfTheLastPassHoldsEveryPass) {
    KV_REQUIRE_TOOL(kPython);
    const PngFile file = MakePng(13, 11, 2, 8, true);
    CCodec_PngModule module;
    auto decoder = Open(module, file.png);
    ASSERT_TRUE(decoder);
    Bytes row(13 * 3, 0);
    // Passes count from 0, so 6 is the seventh and last. Row 5 at 13 * 3 = 39 bytes a row covers
    // bytes 195 to 233 of raw.
    ASSERT_TRUE(decoder->ReadScanline(6, 5, row.data()));
    EXPECT_EQ(row, Bytes(file.raw.begin() + 5 * 39, file.raw.begin() + 6 * 39));
}

TEST(PngDecoder, AttributesFromTheChunks) {
    KV_REQUIRE_TOOL(kPython);
    struct Case {
        const char* what;
        // Python source joined into the writer's call. The doubled backslash leaves an escape for
        // Python, which turns it into the zero byte between keyword and text.
        std::string chunks;
        // For a metre pHYs the horizontal value is kept as stored, 3780, with unit 3. A pHYs
        // without a unit leaves both at 0, as does a file without the chunk.
        int dpi, unit;
        // Text of at most 19 characters, the length of a date and time. Parts of a tIME below 10
        // are padded with a blank, so 8:05:09 reads " 8: 5: 9". Longer text is cut, and year 65535
        // becomes 9999 because five digits would not fit.
        const char* time;
        // Also filled from the keyword Authority, which begins with Author; empty when no such
        // text is present.
        const char* author;
    } cases[] = {
        {"metre pHYs, tIME, Author", "chunk(b'pHYs', struct.pack('>IIB', 3780, 7559, 1)) + "
                                     "chunk(b'tIME', struct.pack('>HBBBBB', 2026, 12, 19, 8, 5, 9)) + "
                                     "chunk(b'tEXt', b'Author\\0Someone')",
         3780, 3, "2026:12:19  8: 5: 9", "Someone"},
        {"unit-less pHYs, keywords Tim and Authority",
         "chunk(b'pHYs', struct.pack('>IIB', 300, 300, 0)) + chunk(b'tEXt', b'Tim\\0a time text that is long') + "
         "chunk(b'tEXt', b'Authority\\0Office')",
         0, 0, "a time text that is", "Office"},
        {"a tIME year of 65535", "chunk(b'tIME', struct.pack('>HBBBBB', 65535, 12, 31, 23, 59, 59))", 0, 0,
         "9999:12:31 23:59:59", ""},
    };
    CCodec_PngModule module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PngFile file = MakePng(4, 4, 0, 8, false, c.chunks);
        CKV_ImageAttributes attributes;
        auto decoder = Open(module, file.png, &attributes);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(attributes.m_nXDPI, c.dpi);
        EXPECT_EQ(attributes.m_wDPIUnit, c.unit);
        EXPECT_STREQ(attributes.m_strTime, c.time);
        // Built from pointer and length, so the comparison doesn't rely on a terminating zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(attributes.m_strAuthor.AsView().GetPtr()),
                              static_cast<size_t>(attributes.m_strAuthor.GetLength())),
                  c.author);
    }
}

TEST(PngDecoder, OpeningFailuresSayWhy) {
    CCodec_PngModule module;
    // Long enough to hold the 8 signature bytes, so the reading succeeds and the comparison is
    // what fails.
    const Bytes not_png = KV_Bytes("GIF89a and more bytes");
    EXPECT_EQ(Open(module, not_png), nullptr);
    EXPECT_STREQ(module.GetLastError(), "Not A PNG File");
    // Ends inside the signature, which is a failed read and not a wrong format.
    const Bytes short_file = {0x89, 'P', 'N'};
    EXPECT_EQ(Open(module, short_file), nullptr);
    EXPECT_STREQ(module.GetLastError(), "Read Error");
    EXPECT_EQ(module.CreateDecoder("/nonexistent/file.png", nullptr), nullptr);
    EXPECT_STREQ(module.GetLastError(), "File Open Failed!");
    // A complete signature and chunk length, then only two of the four letters of the chunk type.
    // Running out after the signature has a text of its own.
    Bytes truncated = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H'};
    EXPECT_EQ(Open(module, truncated), nullptr);
    EXPECT_STREQ(module.GetLastError(), "Read Error, Not Enough Buffer");
}

TEST(PngDecoder, AChunkLengthFromTheFileNeverBecomesAHugeAllocation) {
    KV_REQUIRE_TOOL(kPython);
    // A tEXt chunk that claims 1.8 GB in a file of a few hundred bytes.
    const PngFile file = MakePng(4, 4, 0, 8, false, "struct.pack('>I', 1835335704) + b'tEXtAuthor' + bytes(50)");
    CCodec_PngModule module;
    // Begins after the file has been made, so the largest request it reports belongs to the
    // opening.
    CKV_FailingAllocatorScope watch;
    auto decoder = Open(module, file.png);
    // The limit is 2^28 bytes, 256 MB, far below the claimed length. Whether the file opens is
    // left open; only the size of the requests matters.
    EXPECT_LT(watch.LargestSize(), size_t{1} << 28);
}

namespace {

// Fills the whole pitch, padding included, with values that differ between neighbouring bytes and
// rows, so swapped channels or shifted rows show up. Byte 2 of row 1 is 2 * 29 + 71 = 129; larger
// sums wrap at 256.
std::unique_ptr<CKV_DIBitmap> Pattern(int width, int height, int format) {
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    EXPECT_TRUE(bitmap->Create(width, height, format));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch();
        for (uint32_t i = 0; i < bitmap->GetPitch(); ++i) {
            row[i] = static_cast<uint8_t>(i * 29 + y * 71);
        }
    }
    return bitmap;
}

}  // namespace

TEST(PngEncode, EveryFormatIsWrittenAsPillowReadsIt) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    struct Case {
        int format;
        bool palette;
        // The mode Pillow must report, which shows the colour type and depth that were written.
        const char* mode;
        // Python expression of the bitmap's bytes (rows of row bytes) as Pillow's mode gives them.
        const char* expected;
    } cases[] = {
        {KV_DIB_Rgb, false, "RGB", "b''.join(bytes(r[x*3+2-c] for x in range(W) for c in range(3)) for r in rows)"},
        {KV_DIB_Rgb32, false, "RGB", "b''.join(bytes(r[x*4+2-c] for x in range(W) for c in range(3)) for r in rows)"},
        {KV_DIB_Argb, false, "RGBA",
         "b''.join(bytes(r[x*4+(2-c if c<3 else 3)] for x in range(W) for c in range(4)) for r in rows)"},
        {KV_DIB_8bppMask, false, "L", "b''.join(bytes(r[:W]) for r in rows)"},
        {KV_DIB_8bppRgb, false, "L", "b''.join(bytes(r[:W]) for r in rows)"},
        {KV_DIB_8bppRgb, true, "P", "b''.join(bytes(r[:W]) for r in rows)"},
        // Pillow gives the bits after the last pixel as 0.
        {KV_DIB_1bppRgb, false, "1", "b''.join(bytes([r[0], r[1] & 0xE0]) for r in rows)"},
        {KV_DIB_1bppMask, false, "1", "b''.join(bytes([r[0], r[1] & 0xE0]) for r in rows)"},
    };
    CCodec_PngModule module;
    for (const Case& c : cases) {
        for (bool interlace : {false, true}) {
            SCOPED_TRACE(std::to_string(c.format) + (c.palette ? " with palette" : "") + (interlace ? " interlaced" : ""));
            // Eleven pixels need 11 bits at one bit each: one full byte and the top three bits of
            // the next, hence the mask 0xE0 in the expected values.
            auto bitmap = Pattern(11, 5, c.format);
            if (c.palette) {
                std::vector<uint32_t> colors(256);
                for (int i = 0; i < 256; ++i) {
                    // Only entry 255 carries out of the low 24 bits: 255 * 0x010203 is 0x010100FD.
                    // The OR with 0xFF000000 absorbs the carry, so the entry becomes 0xFF0100FD
                    // and every alpha stays 0xFF.
                    colors[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
                }
                bitmap->SetPalette(colors.data(), 256);
            }
            CKV_ImageAttributes attributes;
            // Pixels per metre, as unit 3 says: 2835 * 0.0254 is 72.009 dpi, the value the script
            // expects. The vertical value is twice that, so exchanged axes would be noticed.
            attributes.m_nXDPI = 2835;
            attributes.m_nYDPI = 5670;
            attributes.m_wDPIUnit = 3;
            attributes.m_strAuthor = CKV_BString("An Author");
            std::strcpy(attributes.m_strTime, "2026:12:19 08:30:00");
            KV_BYTE* out = nullptr;
            KV_DWORD size = 0;
            ASSERT_TRUE(module.Encode(bitmap.get(), out, size, interlace, &attributes)) << module.GetLastError();
            const Bytes png = KV_TakeBuffer(out, size);
            CKV_OracleRun run;
            run.Put("out.png", png);
            // Rows go over with their padding; the script cuts them by the pitch P and each
            // expression picks out the bytes that hold pixels.
            Bytes rows;
            for (int y = 0; y < 5; ++y) {
                const uint8_t* row = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch();
                rows.insert(rows.end(), row, row + bitmap->GetPitch());
            }
            run.Put("rows.bin", rows);
            // A failed Python assert makes the run fail, and its log is added to the message. For
            // bKGD the script finds the chunk type and takes the length from the 4 bytes before
            // it: palette images must name entry 0, the others white.
            ASSERT_TRUE(run.RunPython(
                "from PIL import Image\n"
                "W, P = 11, " + std::to_string(bitmap->GetPitch()) + "\n"
                "data = open('rows.bin', 'rb').read(); rows = [data[i*P:(i+1)*P] for i in range(5)]\n"
                "im = Image.open('out.png')\n"
                "assert im.mode == '" + c.mode + "', im.mode\n"
                "assert im.info.get('Author') == 'An Author' and im.info.get('Time') == '2026:12:19 08:30:00', im.info\n"
                "assert im.info.get('interlace', 0) == " + (interlace ? "1" : "0") + "\n"
                "assert abs(im.info['dpi'][0] - 72.009) < 0.01, im.info['dpi']\n"
                "png = open('out.png', 'rb').read(); at = png.index(b'bKGD')\n"
                "background = png[at + 4:at + 4 + int.from_bytes(png[at - 4:at], 'big')]\n"
                "assert background == {'P': b'\\0', '1': b'\\0\\1', 'L': b'\\0\\xff'}.get(im.mode, b'\\0\\xff' * 3), background\n"
                "assert im.tobytes() == " + c.expected + "\n"))
                << run.Get("oracle.log").data();
            if (KV_HaveTool(kPngcheck)) {
                EXPECT_TRUE(run.Run(std::string(kPngcheck) + " -v out.png"));
            }
        }
    }
}

TEST(PngEncode, ThePathFormAndTheFormatsItCannotWrite) {
    CCodec_PngModule module;
    auto bitmap = Pattern(6, 6, KV_DIB_Rgb);
    // The process id keeps test runs at the same time from using one file.
    const std::string path = ::testing::TempDir() + "png_encode." + std::to_string(getpid()) + ".png";
    ASSERT_TRUE(module.Encode(bitmap.get(), path.c_str(), false, nullptr));
    auto decoder = std::unique_ptr<ICodec_PngDecoder>(module.CreateDecoder(path.c_str(), nullptr));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->GetWidth(), 6);
    // Removed while the decoder still exists; POSIX allows this even for an open file.
    std::remove(path.c_str());
    EXPECT_FALSE(module.Encode(bitmap.get(), "/nonexistent/dir/x.png", false, nullptr));
    EXPECT_STREQ(module.GetLastError(), "File Open Failed!");
    for (int format : {KV_DIB_Cmyk, KV_DIB_8bppRgba, KV_DIB_Rgba, KV_DIB_1bppCmyk}) {
        CKV_DIBitmap other;
        ASSERT_TRUE(other.Create(4, 4, format));
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        EXPECT_FALSE(module.Encode(&other, out, size, false, nullptr));
        EXPECT_STREQ(module.GetLastError(), "Source DIB Format Error");
        Mem_Free(out, 0);
    }
}

namespace {

// Receives an image through the module's callbacks. These are static, so the object travels as the
// void pointer given to Start(). Header must come before Ask, since it sizes the buffer that Ask
// hands out.
struct ProgressiveHost {
    int width = 0, height = 0, passes = 0;
    Bytes image;
    int pitch = 0;
    // Asks for colour type 2 and gamma 2.2, which makes three bytes a pixel, and sizes the image
    // to match. Zero filling means that rows never delivered show up as differences.
    static bool Header(void* host, int width, int height, int, int passes, int* color_type, double* gamma) {
        auto* self = static_cast<ProgressiveHost*>(host);
        self->width = width;
        self->height = height;
        self->passes = passes;
        self->pitch = width * 3;
        self->image.assign(static_cast<size_t>(self->pitch) * height, 0);
        *color_type = 2;
        *gamma = 2.2;
        return true;
    }
    // Lends the decoder a row inside image. The same row gets the same address on each request, so
    // later passes of an interlaced file find what earlier ones left.
    static bool Ask(void* host, int row, KV_BYTE** buffer) {
        auto* self = static_cast<ProgressiveHost*>(host);
        *buffer = self->image.data() + static_cast<size_t>(row) * self->pitch;
        return true;
    }
    // Nothing to do: the pixels are already in image.
    static void Done(void*, int, int) {}
};

}  // namespace

TEST(PngIncremental, FedAtEverySplitItGivesTheWholeImage) {
    KV_REQUIRE_TOOL(kPython);
    for (bool interlace : {false, true}) {
        const PngFile file = MakePng(10, 9, 2, 8, interlace);
        CCodec_PngModule module;
        EXPECT_EQ(module.Start(nullptr), nullptr);  // callbacks unset
        module.SetCallbacks(ProgressiveHost::Header, ProgressiveHost::Ask, ProgressiveHost::Done);
        // What the row decoder gives in the same colour order.
        auto decoder = Open(module, file.png);
        decoder->SetGamma(2.2);
        // The progressive path delivers blue first for colour type 2, so the row decoder is set to
        // that order.
        decoder->SetBgr();
        ASSERT_TRUE(decoder->ApplyTransforms());
        const Bytes expected = WholeImage(*decoder);
        // Both ends count: split 0 feeds an empty first block and the full size an empty second
        // one, and Input() must accept both. Each split gets a new host and context on the same
        // module.
        for (size_t split = 0; split <= file.png.size(); ++split) {
            ProgressiveHost host;
            void* context = module.Start(&host);
            ASSERT_NE(context, nullptr);
            EXPECT_TRUE(module.Input(context, file.png.data(), static_cast<KV_DWORD>(split), nullptr));
            EXPECT_TRUE(module.Input(context, file.png.data() + split, static_cast<KV_DWORD>(file.png.size() - split),
                                     nullptr));
            module.Finish(context);
            EXPECT_EQ(host.passes, interlace ? 7 : 1);
            // Fatal, so a fault is reported at its first split and not again for each later one.
            ASSERT_EQ(host.image, expected) << "split " << split;
        }
    }
}
