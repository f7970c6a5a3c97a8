/*
 * Tests the BMP decoder with files built in memory by WriteBmp and with files made by Pillow and
 * ImageMagick. Decode takes a file through the module's whole cycle of Start, feeding, ReadHeader,
 * LoadImage and Finish, while the SeekTo and RowDone callbacks record into a Decoded what the
 * decoder asks for and delivers. The oracle tests compare these pixels with Pillow's, and the
 * table tests pin down row sizes, error messages and run-length rules. The feeding tests repeat
 * decodes with the input cut up or an allocation failing, and compare whole Decoded values, so a
 * field added there is compared too.
 */
#include "codec/bmp_module.h"
#include "codec_test_util.h"
#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_registry.h"
#include "progressive_host.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The file specs below name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

// Appends the low bytes of the value, lowest first, and drops the rest: 0x0102 in 2 bytes gives 02
// 01. A negative width or height cast to unsigned keeps its two's complement form this way.
void PutLE(Bytes& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A BMP file as the tests want it, right or wrong.
struct BmpSpec {
    // The size selects the layout: 12 is the core header with 16-bit sizes, 40 the common one, 108
    // and 124 are V4 and V5.
    uint32_t info_size = 40;
    int32_t width = 4;
    // A negative height marks a file whose rows are stored from the top down.
    int32_t height = 3;
    int bits = 8;
    // 0 is uncompressed, 1 is 8-bit run-length, 2 is 4-bit run-length and 3 is bit fields.
    uint32_t compression = 0;
    // 0 stands for the full table of the bit depth, such as 256 entries at 8 bits.
    uint32_t colors_used = 0;
    int planes = 1;
    std::vector<uint32_t> palette;  // written as 3 bytes each for the 12-byte header
    std::vector<uint32_t> masks;    // red, green, blue after the header
    // WriteBmp adds no padding, so uncompressed rows must already be filled up to a multiple of 4
    // bytes.
    Bytes pixels;                   // the pixel data as stored
    int64_t data_offset = -1;       // -1: right behind the table
    // Pixels per metre, about 72 and 96 dpi. The two differ so that a swap of the axes shows.
    int32_t x_resolution = 2835;
    int32_t y_resolution = 3780;
};

// Builds the info header, masks and colour table first, because the file header in front of them
// needs their total size for the pixel offset. Nothing is checked, so a spec can describe a broken
// file.
Bytes WriteBmp(const BmpSpec& spec) {
    Bytes info;
    PutLE(info, spec.info_size, 4);
    if (spec.info_size == 12) {
        PutLE(info, static_cast<uint32_t>(spec.width), 2);
        PutLE(info, static_cast<uint32_t>(spec.height), 2);
        PutLE(info, spec.planes, 2);
        PutLE(info, spec.bits, 2);
    } else {
        PutLE(info, static_cast<uint32_t>(spec.width), 4);
        PutLE(info, static_cast<uint32_t>(spec.height), 4);
        PutLE(info, spec.planes, 2);
        PutLE(info, spec.bits, 2);
        PutLE(info, spec.compression, 4);
        PutLE(info, static_cast<uint32_t>(spec.pixels.size()), 4);
        PutLE(info, static_cast<uint32_t>(spec.x_resolution), 4);
        PutLE(info, static_cast<uint32_t>(spec.y_resolution), 4);
        PutLE(info, spec.colors_used, 4);
        PutLE(info, 0, 4);
        // The fields above fill exactly 40 bytes. A larger header gets zeros for the rest, and the
        // odd size of 20 cuts the fields short, so that the header is as long as it claims.
        info.resize(spec.info_size, 0);
    }
    for (uint32_t mask : spec.masks) {
        PutLE(info, mask, 4);
    }
    for (uint32_t entry : spec.palette) {
        // Three bytes drop the top byte of the entry, which leaves blue, green and red.
        PutLE(info, entry, spec.info_size == 12 ? 3 : 4);
    }
    const size_t offset = spec.data_offset < 0 ? 14 + info.size() : static_cast<size_t>(spec.data_offset);
    Bytes out = {'B', 'M'};
    PutLE(out, static_cast<uint32_t>(offset + spec.pixels.size()), 4);
    PutLE(out, 0, 4);
    PutLE(out, static_cast<uint32_t>(offset), 4);
    out.insert(out.end(), info.begin(), info.end());
    // Zeros fill a gap before the pixels when the offset lies further back. The maximum keeps an
    // offset inside the headers from cutting them off; then just the offset field is low.
    out.resize(std::max(out.size(), offset), 0);
    out.insert(out.end(), spec.pixels.begin(), spec.pixels.end());
    return out;
}

// The colours are not gray: blue rises, green falls and red is scrambled, so swapped channels
// show. With 4 entries, entry 1 has blue 85, green 170 and red 595 % 256 = 83. The inner maximum
// avoids a division by zero for a single entry.
std::vector<uint32_t> GrayPalette(int entries) {
    std::vector<uint32_t> palette;
    for (int i = 0; i < entries; ++i) {
        const uint32_t v = static_cast<uint32_t>(i * 255 / std::max(entries - 1, 1));
        palette.push_back(v | (255 - v) << 8 | (v * 7 % 256) << 16);
    }
    return palette;
}

// ---- decoding through the module ------------------------------------------------------------

struct Decoded {
    // Here and in load, -1 means that the call gave no result: load keeps it when the header is
    // refused.
    int header = -1;
    int width = 0, height = 0, comps = 0, entries = 0;
    bool top_down = false;
    std::vector<uint32_t> palette;
    int x_dpi = 0, y_dpi = 0, unit = 0, compression = -1;
    int load = -1;
    // The last offset the decoder asked for, recorded even if the request was refused.
    KV_DWORD seek = 0;
    std::map<int, Bytes> rows;  // width × comps bytes of each delivered row
    // Row numbers in the order of delivery. Unlike the map above, this also shows a row that is
    // delivered twice.
    std::vector<int> order;
    std::string error;
    bool operator==(const Decoded&) const = default;
};

// The value handed to Start, which comes back as the host argument of both callbacks. It just
// points at the feeder and the result, so both must live until the context is finished.
struct BmpHost {
    CKV_FeedingHost* feeder = nullptr;
    Decoded* out = nullptr;
    bool refuse_seek = false;
};

bool SeekTo(void* host, KV_DWORD offset) {
    auto* bmp = static_cast<BmpHost*>(host);
    bmp->out->seek = offset;
    return !bmp->refuse_seek && bmp->feeder->SeekTo(offset);
}

// Copies the row, so the result does not depend on the decoder's buffer after Finish. The length
// comes from the width and comps that ReadHeader has stored in the same Decoded, so the header
// must be read into it before rows arrive.
void RowDone(void* host, int row, const KV_BYTE* buffer) {
    auto* bmp = static_cast<BmpHost*>(host);
    bmp->out->rows[row] = Bytes(buffer, buffer + bmp->out->width * bmp->out->comps);
    bmp->out->order.push_back(row);
}

// One module serves all calls of Decode. The static flag runs SetCallbacks once, on the first
// call, since Start gives no context until both callbacks are set.
CCodec_BmpModule& Module() {
    static CCodec_BmpModule module;
    static bool set = (module.SetCallbacks(SeekTo, RowDone), true);
    (void)set;
    return module;
}

Decoded Decode(const Bytes& file, CKV_FeedPlan plan = {}, bool refuse_seek = false) {
    CCodec_BmpModule& module = Module();
    // The shared module keeps its message from one decode to the next. Without this reset a good
    // decode could report the error of an earlier file, and the comparisons of Decoded values
    // would fail.
    std::strcpy(const_cast<char*>(module.GetLastError()), "");
    Decoded out;
    CKV_FeedingHost feeder(file, plan);
    BmpHost host{&feeder, &out, refuse_seek};
    void* context = module.Start(&host);
    if (!context) {
        out.error = "no context";
        return out;
    }
    // The feeder needs the context, and the context needs the host that points at the feeder. So
    // the feeder is built first and bound to the context only after Start.
    feeder.Bind(module, context);
    feeder.Feed();
    KV_DWORD* palette = nullptr;
    CKV_ImageAttributes attributes;
    // The call is passed as a lambda so that it can be repeated when the decoder runs out of
    // input. The outputs are captured by reference and keep their place between the calls.
    out.header = feeder.Drive([&] {
        return module.ReadHeader(context, &out.width, &out.height, &out.top_down, &out.comps, &out.entries, &palette,
                                 &attributes);
    });
    if (out.header == 1) {
        // The palette pointer comes from the decoder, so its entries are copied out before Finish.
        out.palette.assign(palette, palette + out.entries);
        out.x_dpi = attributes.m_nXDPI;
        out.y_dpi = attributes.m_nYDPI;
        out.unit = attributes.m_wDPIUnit;
        out.compression = attributes.m_nBmpCompressType;
        out.load = feeder.Drive([&] { return module.LoadImage(context); });
    }
    out.error = module.GetLastError();
    module.Finish(context);
    return out;
}

// The image as RGB rows top-down, through the colour table for indexed pixels; rows never
// delivered stay 0xEE.
Bytes ToRgb(const Decoded& decoded) {
    // The fill value makes a missing row differ from Pillow's pixels instead of passing as black.
    Bytes rgb(static_cast<size_t>(decoded.width) * decoded.height * 3, 0xEE);
    for (const auto& [row, bytes] : decoded.rows) {
        for (int x = 0; x < decoded.width; ++x) {
            // Row numbers already count from the top in both storage orders, so no flip is needed.
            // In a width of 5, pixel 2 of row 1 starts at byte (5 + 2) * 3 = 21.
            uint8_t* pixel = &rgb[(static_cast<size_t>(row) * decoded.width + x) * 3];
            if (decoded.comps == 1) {
                // An index past the end of the table gives black.
                const uint32_t entry = bytes[x] < decoded.palette.size() ? decoded.palette[bytes[x]] : 0;
                pixel[0] = static_cast<uint8_t>(entry >> 16);
                pixel[1] = static_cast<uint8_t>(entry >> 8);
                pixel[2] = static_cast<uint8_t>(entry);
            } else {
                // Pixels of 3 or 4 bytes are delivered as blue, green, red, so the order is turned
                // round here; a fourth byte is left out.
                const uint8_t* source = &bytes[static_cast<size_t>(x) * decoded.comps];
                pixel[0] = source[2];
                pixel[1] = source[1];
                pixel[2] = source[0];
            }
        }
    }
    return rgb;
}

// Pillow's RGB pixels of a BMP file (its own decoder).
Bytes PillowRgb(const Bytes& bmp) {
    CKV_OracleRun run;
    run.Put("in.bmp", bmp);
    EXPECT_TRUE(run.RunPython("from PIL import Image\n"
                              "open('out.bin', 'wb').write(Image.open('in.bmp').convert('RGB').tobytes())\n"));
    return run.Get("out.bin");
}

// ---- the oracle files ------------------------------------------------------------------------

// Run-length data for Pillow to check: runs, absolute runs with their pad byte, ends of line.
// (Pillow drops the last pixel of odd 4-bit absolute runs, loses its place after a delta and
// refuses an early end of bitmap; those are checked on their own below.)
Bytes Rle4Data() {
    // A pair is a pixel count and a byte whose two nibbles alternate. A count of 0 introduces a
    // code: 0 ends the line, 1 ends the bitmap, 3 or more copies that many pixels. Such a copy is
    // padded to an even number of bytes, so 6 pixels take 3 bytes and one of padding, while 4
    // pixels need none.
    return {4, 0x12, 3, 0x34, 0, 0,              // 1 2 1 2 3 4 3
            0, 6, 0x56, 0x78, 0x9A, 0, 2, 0x11,  // 5 6 7 8 9 10, then 1 1
            0, 0, 1, 0xF0, 0, 0,                 // 15
            10, 0xAB, 0, 0,                      // a run across the row
            0, 4, 0x12, 0x34, 0, 0,              // 1 2 3 4
            0, 1};
}

Bytes Rle8Data() {
    // Here one byte is one pixel, so a copy of 3 needs a pad byte and a copy of 4 does not. The
    // four rows each fill the full width of 6.
    return {3, 7, 0, 3, 1, 2, 3, 0, 0, 0,  // 7 7 7, then 1 2 3 and a pad byte
            2, 9, 0, 4, 1, 2, 3, 4, 0, 0,  // 9 9 1 2 3 4
            6, 4, 0, 0, 6, 5, 0, 0, 0, 1};
}

// Builds the files once, on first use, since starting the outside tools is slow. The hand-made
// files are there on any machine; the others join them only if both Pillow and ImageMagick are
// installed.
const std::map<std::string, Bytes>& OracleFiles() {
    static const std::map<std::string, Bytes> files = [] {
        std::map<std::string, Bytes> made;
        made["rle4"] = WriteBmp({.width = 10, .height = 5, .bits = 4, .compression = 2,
                                 .palette = GrayPalette(16), .pixels = Rle4Data()});
        made["rle8"] = WriteBmp({.width = 6, .height = -4, .bits = 8, .compression = 1,
                                 .colors_used = 10, .palette = GrayPalette(10), .pixels = Rle8Data()});
        // Three rows of 3 pixels take 9 bytes each, padded to 12. The V4 and V5 files share these
        // bytes and differ in header size and row direction.
        Bytes rgb(12 * 3);
        for (size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = static_cast<uint8_t>(i * 13);
        }
        made["v4"] = WriteBmp({.info_size = 108, .width = 3, .height = 3, .bits = 24, .pixels = rgb});
        made["v5"] = WriteBmp({.info_size = 124, .width = 3, .height = -3, .bits = 24, .pixels = rgb});
        made["core"] = WriteBmp({.info_size = 12, .width = 5, .height = 2, .bits = 4, .palette = GrayPalette(16),
                                 .pixels = {0x01, 0x23, 0x40, 0, 0xFE, 0xDC, 0xB0, 0}});
        if (!KV_HavePythonModule("PIL") || !KV_HaveTool(kConvert)) {
            return made;
        }
        CKV_OracleRun run;
        const bool ok = run.RunPython(R"(
from PIL import Image
def pattern(mode, size, colors):
    im = Image.new(mode, size)
    im.putdata([((x * 7 + y * 3) * (x + 1)) % colors for y in range(size[1]) for x in range(size[0])])
    return im
pattern('1', (13, 5), 2).save('pillow1.bmp')
pattern('L', (7, 6), 256).save('pillow8.bmp')
p = pattern('P', (9, 4), 200)
p.putpalette([(j * 31) % 256 for j in range(768)])
p.save('pillowp.bmp')
rgb = Image.new('RGB', (5, 3))
rgb.putdata([(x * 50, y * 80, (x * y * 40) % 256) for y in range(3) for x in range(5)])
rgb.save('pillow24.bmp')
rgba = Image.new('RGBA', (4, 3))
rgba.putdata([(x * 60, y * 90, 7, 128) for y in range(3) for x in range(4)])
rgba.save('pillow32.bmp')
rgb.resize((11, 7)).save('source.png')
)") && run.Run(std::string(kConvert) + " source.png -colors 4 BMP2:im2.bmp") &&
                        run.Run(std::string(kConvert) + " source.png -colors 16 BMP3:im3.bmp") &&
                        run.Run(std::string(kConvert) + " source.png -colors 40 -compress RLE BMP3:imrle8.bmp") &&
                        run.Run(std::string(kConvert) + " source.png -colors 2 -compress RLE BMP3:imrle1.bmp");
        EXPECT_TRUE(ok);
        for (const char* name : {"pillow1.bmp", "pillow8.bmp", "pillowp.bmp", "pillow24.bmp", "pillow32.bmp",
                                 "im2.bmp", "im3.bmp", "imrle8.bmp", "imrle1.bmp"}) {
            const std::string key = name;
            // The key is the file name up to the dot, so pillow1.bmp is found as pillow1. The
            // names in the test suite's list below must match these keys.
            made[key.substr(0, key.find('.'))] = run.Get(name);
        }
        return made;
    }();
    return files;
}

// The parameter is a key of OracleFiles.
class BmpOracleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BmpOracleTest, PixelsMatchPillow) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    KV_REQUIRE_TOOL(kConvert);
    const Bytes& file = OracleFiles().at(GetParam());
    // A file that a tool did not produce would be empty, so this separates a failed tool from a
    // decoder error.
    ASSERT_FALSE(file.empty());
    const Decoded decoded = Decode(file);
    ASSERT_EQ(decoded.load, 1) << decoded.error;
    EXPECT_EQ(ToRgb(decoded), PillowRgb(file));
}

INSTANTIATE_TEST_SUITE_P(Files, BmpOracleTest,
                         ::testing::Values("rle4", "rle8", "v4", "v5", "core", "pillow1", "pillow8", "pillowp",
                                           "pillow24", "pillow32", "im2", "im3", "imrle8", "imrle1"));

// Makes sure that ImageMagick really wrote the header sizes and codings asked for; otherwise the
// pixel comparison could pass without touching the run-length code.
TEST(BmpOracle, ImageMagickFilesUseTheCodingsAsked) {
    KV_REQUIRE_TOOL(kConvert);
    struct Case {
        const char* name;
        uint32_t info_size;
        int bits;
        int compression;
    } cases[] = {
        {"im2", 12, 2, 0}, {"im3", 40, 4, 0}, {"imrle8", 40, 8, 1}, {"imrle1", 40, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& file = OracleFiles().at(c.name);
        ASSERT_GT(file.size(), 30u);
        EXPECT_EQ(Codec_GetLE32(&file[14]), c.info_size);
        // The offsets below belong to the 40-byte header. The core header has its bit count at
        // another place and no compression field, so only its size is compared.
        if (c.info_size == 40) {
            EXPECT_EQ(Codec_GetLE16(&file[28]), c.bits);
            EXPECT_EQ(static_cast<int>(Codec_GetLE32(&file[30])), c.compression);
        }
    }
}

// 16-bit pixels by the mask rule: each channel ((v & mask) >> its lowest bit), moved to 8 bits.
// Pillow scales to the full range instead, so it only has to agree within the lost bits.
TEST(BmpOracle, SixteenBitPixelsFollowTheMaskRule) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    struct Case {
        uint32_t compression;
        std::vector<uint32_t> masks;
        int red_bits, green_bits;
    } cases[] = {{0, {}, 5, 5}, {3, {0xF800, 0x07E0, 0x001F}, 5, 6}, {3, {0x7C00, 0x03E0, 0x001F}, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.green_bits);
        // Seven pixels of 2 bytes make 14, padded to a stride of 16.
        const int width = 7, height = 5, stride = 16;
        Bytes pixels(static_cast<size_t>(stride) * height);
        std::vector<uint32_t> values;
        for (int i = 0; i < width * height; ++i) {
            // The multiplication wraps at 32 bits and spreads the values over the channels. The
            // top bit is cleared for the layouts with 5 bits of green, which leave it unused.
            const uint32_t v = (static_cast<uint32_t>(i) * 2654435761u >> 7) & (c.green_bits == 6 ? 0xFFFF : 0x7FFF);
            const int x = i % width, y = i / width;
            pixels[static_cast<size_t>(y) * stride + x * 2] = static_cast<uint8_t>(v);
            pixels[static_cast<size_t>(y) * stride + x * 2 + 1] = static_cast<uint8_t>(v >> 8);
            values.push_back(v);
        }
        // The negative height makes stored row y the delivered row y, so values[i] can be compared
        // without a flip.
        const Bytes file = WriteBmp({.width = width, .height = -height, .bits = 16, .compression = c.compression,
                                     .masks = c.masks, .pixels = pixels});
        const Decoded decoded = Decode(file);
        ASSERT_EQ(decoded.load, 1) << decoded.error;
        const Bytes pillow = PillowRgb(file);
        ASSERT_EQ(pillow.size(), static_cast<size_t>(width) * height * 3);
        for (int i = 0; i < width * height; ++i) {
            const uint32_t v = values[i];
            const uint8_t* ours = &decoded.rows.at(i / width)[(i % width) * 3];
            // Shifting leaves the low bits zero: a full 5-bit channel becomes 0x1F << 3 = 248,
            // where scaling to the full range gives 255. That difference of 7 is the tolerance
            // below.
            const uint32_t blue = (v & 0x1F) << 3;
            const uint32_t green = c.green_bits == 6 ? ((v >> 5) & 0x3F) << 2 : ((v >> 5) & 0x1F) << 3;
            const uint32_t red = c.green_bits == 6 ? ((v >> 11) & 0x1F) << 3 : ((v >> 10) & 0x1F) << 3;
            ASSERT_EQ(ours[0], blue) << i;
            ASSERT_EQ(ours[1], green) << i;
            ASSERT_EQ(ours[2], red) << i;
            EXPECT_NEAR(pillow[i * 3], red, 7) << i;
            EXPECT_NEAR(pillow[i * 3 + 1], green, 7) << i;
            EXPECT_NEAR(pillow[i * 3 + 2], blue, 7) << i;
        }
    }
}

// ImageMagick's 16-bit files: with a V5 header the bit fields are not supported; as BMP3 the
// masks are missing, so pixels are read as masks, and they overlap.
TEST(BmpOracle, ImageMagickSixteenBitFilesAreRefused) {
    KV_REQUIRE_TOOL(kConvert);
    CKV_OracleRun run;
    ASSERT_TRUE(run.Run(std::string(kConvert) + " -size 9x6 gradient:red-blue -define bmp:subtype=RGB565 v5.bmp"));
    ASSERT_TRUE(run.Run(std::string(kConvert) +
                        " -size 9x6 gradient:red-blue -define bmp:subtype=RGB565 BMP3:bmp3.bmp"));
    EXPECT_EQ(Decode(run.Get("v5.bmp")).error, "Unsupported Bmp File");
    EXPECT_EQ(Decode(run.Get("bmp3.bmp")).error, "The Bitfield Bmp File Is Corrupt");
}

// Each channel is moved down to its lowest mask bit and then aligned to the top of a byte. With
// green mask 0x00F0, the value 0x0ABC gives 0xB and then 0xB0. A channel wider than 8 bits loses
// low bits instead: ten bits holding 0x21 become 0x21 >> 2 = 0x08.
TEST(BmpDecoder, OddMasks) {
    struct Case {
        uint32_t red, green, blue;
        uint16_t value;
        uint8_t b, g, r;
    } cases[] = {
        {0x7C00, 0x03E0, 0x001F, 0x7FFF, 0xF8, 0xF8, 0xF8},
        {0xF800, 0x07E0, 0x001F, 0x07E0, 0, 0xFC, 0},
        {0x0F00, 0x00F0, 0x000F, 0x0ABC, 0xC0, 0xB0, 0xA0},
        {0x8000, 0x7FE0, 0x001F, 0x8421, 0x08, 0x08, 0x80},  // 1 bit of red, 10 of green
        {0x0000, 0xFF00, 0x00FF, 0x1234, 0x34, 0x12, 0x00},  // no red at all
        {0x0003, 0x000C, 0x0030, 0x0039, 0xC0, 0x80, 0x40},
        {0x10000, 0x0F00, 0x00FF, 0x0F11, 0x11, 0xF0, 0x00}, // red outside the 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.red);
        const Decoded decoded = Decode(WriteBmp({.width = 1, .height = 1, .bits = 16, .compression = 3,
                                                 .masks = {c.red, c.green, c.blue},
                                                 .pixels = {static_cast<uint8_t>(c.value),
                                                            static_cast<uint8_t>(c.value >> 8), 0, 0}}));
        ASSERT_EQ(decoded.load, 1) << decoded.error;
        EXPECT_EQ(decoded.rows.at(0), (Bytes{c.b, c.g, c.r}));
    }
}

// ---- the decoder's rules as one table --------------------------------------------------------

TEST(BmpDecoder, EdgeCases) {
    // Three 24-bit pixels take 9 bytes, padded to 12.
    const Bytes row24(12, 0x55);
    // Some cases sit right at a limit. A width of 0x30000000 at 16 bits makes source rows of
    // 0x60000000 bytes, which fit a signed 32-bit int, but three delivered bytes per pixel make
    // 0x90000000, which does not. The header above 65535 bytes comes from setting the third byte
    // of the size field, which adds 65536 to 40.
    struct Case {
        const char* name;
        Bytes file;
        int header;
        // -1 where the header is refused, because Decode then does not call LoadImage.
        int load;
        const char* error;
        // Expected bytes of a stored row and of a delivered row, both rounded up to 4; -1 skips
        // the check. Three 16-bit pixels are stored in 6 bytes, padded to 8, but delivered as 3
        // bytes each, 9 padded to 12.
        int source_row = -1;
        int row = -1;
    } cases[] = {
        {"24 bits, width 3", WriteBmp({.width = 3, .height = 1, .bits = 24, .pixels = row24}), 1, 1, "", 12, 12},
        {"1 bit, width 3", WriteBmp({.width = 3, .height = 1, .bits = 1, .palette = GrayPalette(2),
                                     .pixels = {0xA0, 0, 0, 0}}), 1, 1, "", 4, 4},
        {"16 bits, width 3", WriteBmp({.width = 3, .height = 1, .bits = 16, .pixels = Bytes(8)}), 1, 1, "", 8,
         12},
        {"32 bits, width 3", WriteBmp({.width = 3, .height = 1, .bits = 32, .pixels = Bytes(12)}), 1, 1, "", 12,
         12},
        {"not BM", [] { Bytes f = WriteBmp({}); f[1] = 'A'; return f; }(), 0, -1, "Not A Bmp Image"},
        {"V4 with bit fields", WriteBmp({.info_size = 108, .bits = 16, .compression = 3}), 0, -1,
         "Unsupported Bmp File"},
        {"V5 with colours used", WriteBmp({.info_size = 124, .colors_used = 2}), 0, -1, "Unsupported Bmp File"},
        {"V4 with 2 planes", WriteBmp({.info_size = 108, .planes = 2}), 0, -1, "Unsupported Bmp File"},
        {"header of 20 bytes", WriteBmp({.info_size = 20}), 0, -1, "Unsupported Bmp File"},
        {"header above 65535 bytes", [] { Bytes f = WriteBmp({}); f[16] = 1; return f; }(), 0, -1,
         "Unsupported Bmp File"},
        {"8 bits, 300 colours", WriteBmp({.colors_used = 300}), 0, -1, "The Bmp File Is Corrupt"},
        {"bits 2", WriteBmp({.bits = 2}), 0, -1, "The Bmp File Is Corrupt"},
        {"width 0", WriteBmp({.width = 0}), 0, -1, "The Bmp File Is Corrupt"},
        {"width -1", WriteBmp({.width = -1}), 0, -1, "The Bmp File Is Corrupt"},
        {"compression 4", WriteBmp({.compression = 4}), 0, -1, "The Bmp File Is Corrupt"},
        {"height -2147483648", WriteBmp({.height = INT_MIN}), 0, -1, "The Bmp File Is Corrupt"},
        {"rows past 32 bits", WriteBmp({.width = INT_MAX, .bits = 32}), 0, -1, "The Bmp File Is Corrupt"},
        {"delivered rows past 32 bits", WriteBmp({.width = 0x30000000, .bits = 16}), 0, -1,
         "The Bmp File Is Corrupt"},
        {"bit fields at 24 bits", WriteBmp({.bits = 24, .compression = 3, .masks = {1, 2, 4}}), 0, -1,
         "The Bmp File Is Corrupt"},
        {"overlapping masks", WriteBmp({.bits = 16, .compression = 3, .masks = {0xFF00, 0x0FF0, 0x000F}}), 0, -1,
         "The Bitfield Bmp File Is Corrupt"},
        {"run longer than the row", WriteBmp({.width = 4, .height = 1, .compression = 1,
                                              .palette = GrayPalette(256), .pixels = {5, 1, 0, 1}}), 1, 0,
         "The Bmp File Is Corrupt"},
        {"end of line past the last row", WriteBmp({.width = 4, .height = 1, .compression = 1,
                                                    .palette = GrayPalette(256), .pixels = {0, 0, 0, 0}}), 1, 0,
         "The Bmp File Is Corrupt"},
        {"delta past the last row", WriteBmp({.width = 4, .height = 2, .compression = 1,
                                              .palette = GrayPalette(256), .pixels = {0, 2, 0, 2}}), 1, 0,
         "The Bmp File Is Corrupt Or Not Supported"},
        {"delta past the row", WriteBmp({.width = 4, .height = 2, .compression = 1, .palette = GrayPalette(256),
                                         .pixels = {0, 2, 4, 0}}), 1, 0,
         "The Bmp File Is Corrupt Or Not Supported"},
        {"4-bit run with no room left", WriteBmp({.width = 3, .height = 1, .bits = 4, .compression = 2,
                                                  .palette = GrayPalette(16), .pixels = {4, 0x12, 1, 0x34}}),
         1, 0, "The Bmp File Is Corrupt"},
        {"4-bit absolute run with no room left",
         WriteBmp({.width = 3, .height = 1, .bits = 4, .compression = 2, .palette = GrayPalette(16),
                   .pixels = {4, 0x12, 0, 3, 0x12, 0x30}}), 1, 0, "The Bmp File Is Corrupt"},
        {"4-bit run past the source row", WriteBmp({.width = 2, .height = 1, .bits = 4, .compression = 2,
                                                    .palette = GrayPalette(16), .pixels = {0, 2, 3, 0, 20, 1}}),
         1, 0, "The Bmp File Is Corrupt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = Decode(c.file);
        EXPECT_EQ(decoded.header, c.header);
        EXPECT_EQ(decoded.load, c.load);
        EXPECT_EQ(decoded.error, c.error);
        if (c.source_row >= 0) {
            // The row sizes are read from a decoder built directly here. It has no host, and
            // SeekTo and RowDone would use one, so only the header may be read: the seek belongs
            // to LoadImage.
            CBmp_Decoder decoder(const_cast<char*>(Module().GetLastError()), {SeekTo, RowDone, nullptr});
            decoder.GetInput().Set(c.file.data(), static_cast<KV_DWORD>(c.file.size()));
            int w, h, comps, entries;
            bool top_down;
            KV_DWORD* palette;
            ASSERT_EQ(decoder.ReadHeader(&w, &h, &top_down, &comps, &entries, &palette, nullptr), 1);
            EXPECT_EQ(decoder.GetSourceRowSize(), c.source_row);
            EXPECT_EQ(decoder.GetRowSize(), c.row);
        }
    }
}

// Rows are numbered from the top in both directions. A bottom-up file therefore delivers its
// highest row number first, as it is stored first.
TEST(BmpDecoder, RowNumbersTablesOffsetsAndAttributes) {
    const Bytes pixels(40, 1);
    const Decoded top_down = Decode(WriteBmp({.width = 4, .height = -10, .palette = GrayPalette(256),
                                              .pixels = pixels}));
    EXPECT_TRUE(top_down.top_down);
    EXPECT_EQ(top_down.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const Decoded bottom_up = Decode(WriteBmp({.width = 4, .height = 10, .palette = GrayPalette(256),
                                               .pixels = pixels}));
    EXPECT_FALSE(bottom_up.top_down);
    EXPECT_EQ(bottom_up.order.front(), 9);
    EXPECT_EQ(bottom_up.order.back(), 0);
    // The resolution comes back as it stands in the file, in pixels per metre, with unit 3 beside
    // it and no conversion to dpi.
    EXPECT_EQ(bottom_up.unit, 3);
    EXPECT_EQ(bottom_up.x_dpi, 2835);
    EXPECT_EQ(bottom_up.y_dpi, 3780);
    EXPECT_EQ(bottom_up.compression, 0);
    EXPECT_EQ(bottom_up.comps, 1);
    EXPECT_EQ(bottom_up.entries, 256);

    // A core header with 8 bits reads 768 bytes of 3-byte entries.
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i) {
        // The mask keeps what a 3-byte entry can hold. It matters for the last entry only: 255 *
        // 0x010203 is 0x10100FD, which is cut to 0x0100FD.
        palette[i] = static_cast<uint32_t>(i * 0x010203) & 0xFFFFFF;
    }
    const Bytes core = WriteBmp({.info_size = 12, .width = 2, .height = 1, .palette = palette,
                                 .pixels = {255, 7, 0, 0}});
    ASSERT_EQ(core.size(), 14u + 12 + 768 + 4);
    const Decoded read = Decode(core);
    EXPECT_EQ(read.palette, palette);
    EXPECT_EQ(read.seek, 14u + 12 + 768);
    EXPECT_EQ(read.rows.at(0), (Bytes{255, 7}));

    // A pixel data offset inside the headers is raised to just behind the table.
    Bytes low = WriteBmp({.width = 2, .height = 1, .colors_used = 4, .palette = GrayPalette(4),
                          .pixels = {3, 2, 0, 0}});
    // Byte 10 is the low byte of the offset field. The true offset is 14 + 40 + 16 = 70, so
    // changing this one byte gives 20, which lies inside the info header.
    low[10] = 20;
    const Decoded raised = Decode(low);
    EXPECT_EQ(raised.seek, 14u + 40 + 16);
    EXPECT_EQ(raised.rows.at(0), (Bytes{3, 2}));

    // 32 bits keep the file's four bytes; bit fields are read but not applied.
    const Decoded wide = Decode(WriteBmp({.width = 1, .height = 1, .bits = 32, .compression = 3,
                                          .masks = {0xFF, 0xFF00, 0xFF0000}, .pixels = {1, 2, 3, 4}}));
    // If the masks were applied, the first byte would be red and the row would start with 3, 2, 1.
    EXPECT_EQ(wide.rows.at(0), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(wide.seek, 14u + 40 + 12);
}

TEST(BmpDecoder, RunLengthEndsAndDeltas) {
    // End of bitmap after 5 of 10 rows delivers the current row and finishes.
    Bytes data;
    // Each turn writes a run of two pixels and an end of line, which fills rows 9 down to 5.
    for (int row = 0; row < 5; ++row) {
        data.insert(data.end(), {2, static_cast<uint8_t>(row + 1), 0, 0});
    }
    data.insert(data.end(), {1, 9, 0, 1});
    const Decoded ended = Decode(WriteBmp({.width = 2, .height = 10, .compression = 1,
                                           .palette = GrayPalette(256), .pixels = data}));
    EXPECT_EQ(ended.load, 1);
    // The load succeeds although rows 3 to 0 are not delivered, so a caller cannot count on
    // getting as many rows as the height says.
    EXPECT_EQ(ended.order, (std::vector<int>{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(ended.rows.at(4), (Bytes{9, 0}));

    // A delta with dy 2 mid-row delivers that row as decoded, then one cleared row.
    const Decoded delta = Decode(WriteBmp({.width = 4, .height = -4, .compression = 1,
                                           .palette = GrayPalette(256),
                                           .pixels = {2, 5, 0, 2, 1, 2, 1, 6, 0, 1}}));
    EXPECT_EQ(delta.load, 1);
    EXPECT_EQ(delta.order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(delta.rows.at(0), (Bytes{5, 5, 0, 0}));
    EXPECT_EQ(delta.rows.at(1), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(delta.rows.at(2), (Bytes{0, 0, 0, 6}));

    // A 4-bit run longer than the row is cut to the room less one; an odd absolute run keeps
    // its last pixel and its pad byte.
    const Decoded cut = Decode(WriteBmp({.width = 3, .height = 2, .bits = 4, .compression = 2,
                                         .palette = GrayPalette(16),
                                         .pixels = {7, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1}}));
    EXPECT_EQ(cut.load, 1) << cut.error;
    // The file is bottom-up, so the first decoded row is row 1.
    EXPECT_EQ(cut.rows.at(1), (Bytes{1, 2, 1}));
    EXPECT_EQ(cut.rows.at(0), (Bytes{4, 5, 6}));
}

// Walks the module through calls in and out of order: Start without both callbacks gives no
// context, Finish accepts null, and LoadImage fails before the header is read and again after the
// image is complete.
TEST(BmpModule, CallbacksStatesAndRegistry) {
    CCodec_BmpModule bare;
    EXPECT_EQ(bare.Start(nullptr), nullptr);
    bare.SetCallbacks(SeekTo, nullptr);
    EXPECT_EQ(bare.Start(nullptr), nullptr);
    bare.Finish(nullptr);

    const Bytes file = WriteBmp({.width = 2, .height = 2, .palette = GrayPalette(256), .pixels = Bytes(8, 3)});
    // The header is still read here; the refused seek only makes LoadImage fail, with a message of
    // its own.
    const Decoded refused = Decode(file, {}, true);
    EXPECT_EQ(refused.load, 0);
    EXPECT_EQ(refused.error, "The Bmp File Is Corrupt, Unexpected Stream Offset");

    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ASSERT_NE(registry, nullptr);
    ICodec_BmpModule* module = registry->GetBmpModule();
    // This module belongs to the registry and is not the one behind Module(), so it needs its own
    // callbacks before Start.
    module->SetCallbacks(SeekTo, RowDone);
    Decoded out;
    CKV_FeedingHost feeder(file, {});
    BmpHost host{&feeder, &out};
    void* context = module->Start(&host);
    ASSERT_NE(context, nullptr);
    feeder.Bind(*module, context);
    // LoadImage before the header is read.
    EXPECT_EQ(module->LoadImage(context), 0);
    EXPECT_STREQ(module->GetLastError(), "Any Uncontrol Error");
    feeder.Feed();
    KV_DWORD* palette;
    // Reading the header a second time succeeds again and does not disturb the load that follows.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(module->ReadHeader(context, &out.width, &out.height, &out.top_down, &out.comps, &out.entries,
                                     &palette, nullptr), 1);
    }
    // The result 2 asks for more input. This first call moves to the pixel data and leaves no
    // input available, so the feeder has to supply bytes from the new offset before the rows can
    // be decoded.
    EXPECT_EQ(module->LoadImage(context), 2);
    EXPECT_EQ(module->GetAvailInput(context, nullptr), 0u);
    EXPECT_EQ(feeder.Drive([&] { return module->LoadImage(context); }), 1);
    EXPECT_EQ(out.order, (std::vector<int>{1, 0}));
    EXPECT_EQ(module->LoadImage(context), 0);
    EXPECT_STREQ(module->GetLastError(), "Any Uncontrol Error");
    // The context is finished before the registry is destroyed, because the module that made it
    // belongs to that registry.
    module->Finish(context);
    CCodec_ModuleRegistry::Destroy(registry);
}

// ---- feeding ---------------------------------------------------------------------------------

TEST(BmpFeeding, EverySplitAndByteByByteGiveTheSameRows) {
    for (const auto& [name, file] : OracleFiles()) {
        SCOPED_TRACE(name);
        const Decoded whole = Decode(file);
        ASSERT_EQ(whole.load, 1) << whole.error;
        // Cuts the file once at each inner position, so that a header, table, run or pad byte is
        // interrupted at each of its bytes. The comparison covers messages, seek offset and row
        // order as well as the pixels.
        for (size_t split = 1; split < file.size(); ++split) {
            ASSERT_EQ(Decode(file, {split, 0}), whole) << "split " << split;
        }
        EXPECT_EQ(Decode(file, {0, 1}), whole) << "byte by byte";
    }
}

TEST(BmpFeeding, EveryFailedAllocationFailsCleanly) {
    const Bytes& file = OracleFiles().at("rle4");
    const Decoded whole = Decode(file);
    // Fails the first allocation, then the second, and so on. Once a decode makes fewer than n
    // requests, none of them failed, so its result must equal the undisturbed one and the loop
    // ends. With 3 requests, n = 1 to 3 fail and n = 4 is the last turn.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        CKV_FailingAllocatorScope failing(n);
        const Decoded decoded = Decode(file);
        if (failing.Requests() < n) {
            EXPECT_EQ(decoded, whole);
            break;
        }
        // If Start itself cannot allocate, there is no context and Decode reports that in its own
        // words.
        EXPECT_TRUE(decoded.error == "Out Of Memory" || decoded.error == "no context") << decoded.error;
    }
}

TEST(BmpFeeding, NothingIsAllocatedPerRow) {
    for (uint32_t compression : {0u, 1u}) {
        // The run-length data reaches 300 rows with two deltas, since one delta holds at most 255:
        // 255 + 44 = 299 rows, and the end of the bitmap delivers the last. The plain data is 300
        // rows of 8 bytes, which need no padding.
        const Bytes file = WriteBmp({.width = 8, .height = 300, .compression = compression,
                                     .palette = GrayPalette(256),
                                     .pixels = compression ? Bytes{0, 2, 0, 255, 0, 2, 0, 44, 0, 1} : Bytes(2400, 9)});
        Decoded out;
        // Pieces of 7 bytes are shorter than a plain row of 8, so rows have to be put together
        // across pieces.
        CKV_FeedingHost feeder(file, {0, 7});
        BmpHost host{&feeder, &out};
        CCodec_BmpModule& module = Module();
        void* context = module.Start(&host);
        feeder.Bind(module, context);
        feeder.Feed();
        KV_DWORD* palette;
        ASSERT_EQ(feeder.Drive([&] {
            return module.ReadHeader(context, &out.width, &out.height, &out.top_down, &out.comps, &out.entries,
                                     &palette, nullptr);
        }), 1);
        // Counting starts after the header, because Start and ReadHeader may allocate. RowDone's
        // own vectors grow during the load, so the expected 0 holds only for a counter that
        // watches the codec's allocator and not the test's containers.
        CKV_AllocationCounter counter;
        EXPECT_EQ(feeder.Drive([&] { return module.LoadImage(context); }), 1);
        EXPECT_EQ(counter.Count(), 0);
        EXPECT_EQ(out.order.size(), 300u);
        module.Finish(context);
    }
}

}  // namespace
