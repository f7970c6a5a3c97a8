/*
 * Tests the TIFF module in both directions against independent tools. For decoding, Python and
 * command-line tools write a file, the Decoder helper opens it from memory, loads a frame and
 * turns its bitmap into R, G, B, A bytes, and these are compared with reference pixels for the
 * same picture. For encoding, bitmaps with a known byte pattern are written to a memory stream,
 * and Python reads back the tags and pixels. Files pass between the steps by plain name through a
 * CKV_OracleRun, whose Put and Get move the bytes.
 */
#include "codec/tiff_module.h"
#include "codec_test_util.h"
#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_cmyk.h"
#include "kvcodec/codec_streams.h"
#include "kvge/kv_dib.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kTiff2rgba = "/usr/bin/tiff2rgba";
constexpr const char* kTiffdump = "/usr/bin/tiffdump";
constexpr const char* kTificc = "/usr/bin/tificc";

#define KV_REQUIRE_TIFF_TOOLS()              \
    KV_REQUIRE_TOOL(kTiffcp);                \
    KV_REQUIRE_TOOL(kTiff2rgba);             \
    KV_REQUIRE_PYTHON_MODULE("tifffile");    \
    KV_REQUIRE_PYTHON_MODULE("PIL")

// Python that writes the test pictures: base.tif (RGB), gray.tif, gray16.tif, bilevel.tif,
// palette.tif, all strips without compression.
const char* kPictures = R"PY(
import numpy as np, tifffile
y, x = np.mgrid[0:37, 0:53]
rgb = np.stack([(x * 5) % 256, (y * 7) % 256, (x * y) % 256], -1).astype(np.uint8)
tifffile.imwrite('base.tif', rgb, photometric='rgb', rowsperstrip=8)
tifffile.imwrite('gray.tif', rgb[..., 0], photometric='minisblack')
tifffile.imwrite('gray16.tif', (rgb[..., 1].astype(np.uint16) * 257 + x.astype(np.uint16)), photometric='minisblack')
tifffile.imwrite('bilevel.tif', ((x + y) % 3 == 0), photometric='minisblack')
lut = np.zeros((3, 256), np.uint16); lut[0] = np.arange(256) * 256; lut[1] = (255 - np.arange(256)) * 256; lut[2] = 40000
tifffile.imwrite('palette.tif', (x * 3 % 256).astype(np.uint8), photometric='palette', colormap=lut)
)PY";

// The frame's pixels as libtiff's own tool converts them: R, G, B, A rows from the top.
Bytes Tiff2Rgba(CKV_OracleRun& run, const std::string& file) {
    // The tool's output name is the input name behind a prefix, so file must be a bare name
    // without a folder. Writing it uncompressed lets tifffile dump the raw samples, and no code of
    // the decoder under test takes part in the expected bytes.
    EXPECT_TRUE(run.Run(std::string(kTiff2rgba) + " -c none " + file + " rgba_" + file));
    EXPECT_TRUE(run.RunPython("import tifffile\nopen('rgba.bin', 'wb').write(tifffile.imread('rgba_" + file +
                              "').tobytes())\n"));
    return run.Get("rgba.bin");
}

// Result of one load. When ok is false, rgba is empty, whether the frame could not be loaded or
// its pixels could not be decoded.
struct Frame {
    bool ok = false;
    KV_DWORD width = 0, height = 0, comps = 0, bpc = 0;
    Bytes rgba;  // R, G, B, A
};

class Decoder {
public:
    // Keeps its own copy of the file because the memory stream reads the bytes in place, so they
    // must live as long as the context does. Callers can therefore pass a temporary, such as the
    // result of run.Get.
    explicit Decoder(const Bytes& file) : m_File(file) {
        auto* stream = new CCodec_MemAccess(m_File.data(), static_cast<uint32_t>(m_File.size()));
        m_pStream = stream;
        m_pContext = m_Module.CreateDecoder(stream);
    }
    ~Decoder() {
        // The context was created over the stream, so it goes first; the stream's own Release
        // follows.
        m_Module.DestroyDecoder(m_pContext);
        m_pStream->Release();
    }
    bool Opened() const { return m_pContext != nullptr; }
    int Frames() {
        int frames = 0;
        m_Module.GetFrames(m_pContext, frames);
        return frames;
    }
    // Selects the frame, then decodes it into a bitmap of exactly the reported size, since Decode
    // turns down other sizes. Decode takes no index: it works on the frame loaded last, so
    // DecodeInto also needs a Load before it.
    Frame Load(int index, CKV_ImageAttributes* attributes = nullptr) {
        Frame frame;
        frame.ok = m_Module.LoadFrameInfo(m_pContext, index, frame.width, frame.height, frame.comps, frame.bpc,
                                          attributes);
        if (!frame.ok) {
            return frame;
        }
        CKV_DIBitmap bitmap;
        EXPECT_TRUE(bitmap.Create(static_cast<int>(frame.width), static_cast<int>(frame.height), KV_DIB_Argb));
        frame.ok = m_Module.Decode(m_pContext, &bitmap);
        for (int y = 0; frame.ok && y < bitmap.GetHeight(); ++y) {
            const uint8_t* row = bitmap.GetBuffer() + static_cast<size_t>(y) * bitmap.GetPitch();
            for (int x = 0; x < bitmap.GetWidth(); ++x) {
                // The bitmap stores B, G, R, A, so bytes 2, 1, 0, 3 of a pixel give R, G, B, A.
                frame.rgba.insert(frame.rgba.end(), {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]});
            }
        }
        return frame;
    }
    bool DecodeInto(CKV_DIBitmap* bitmap) { return m_Module.Decode(m_pContext, bitmap); }

private:
    Bytes m_File;
    CCodec_TiffModule m_Module;
    IKV_FileRead* m_pStream = nullptr;
    void* m_pContext = nullptr;
};

// Largest difference between two byte strings of one length.
int MaxDifference(const Bytes& a, const Bytes& b) {
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Both bytes are promoted to int first: 3 - 5 gives -2 and counts as 2, not as 254.
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

}  // namespace

// The cases vary compression, strip or tile layout, orientation and sample format. With -r 1000 a
// strip could hold more rows than the picture's 37, so the whole picture becomes one strip.
TEST(TiffDecode, StripsTilesCompressionsAndOrientationsAsLibtiffsToolGivesThem) {
    KV_REQUIRE_TIFF_TOOLS();
    CKV_OracleRun run;
    ASSERT_TRUE(run.RunPython(kPictures));
    struct Case {
        const char* source;
        const char* tiffcp;  // options; empty keeps the file as it is
        const char* orientation;  // a value for tag 274, or empty
    } cases[] = {
        {"base.tif", "", ""},
        {"base.tif", "-c lzw:2", ""},
        {"base.tif", "-c zip", ""},
        {"base.tif", "-c packbits", ""},
        {"base.tif", "-c jpeg:r", ""},
        // Uncompressed tiles are left out: libtiff itself refuses them when it reads through
        // client procedures rather than a memory map ("Invalid tile byte count").
        {"base.tif", "-t -w 16 -l 16 -c zip", ""},
        {"base.tif", "-t -w 32 -l 16 -c lzw", ""},
        {"base.tif", "", "3"},
        {"base.tif", "", "5"},
        {"base.tif", "-r 1000", ""},
        {"gray.tif", "-c lzw", ""},
        {"gray16.tif", "", ""},
        {"bilevel.tif", "-c packbits", ""},
        {"palette.tif", "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.tiffcp + " orientation " + c.orientation);
        const std::string name = "case" + std::to_string(n++) + ".tif";
        // Even with empty options tiffcp writes a new file, so each case has its own copy. The
        // next step relies on this: tiffset changes its file in place and would otherwise alter
        // the source for later cases.
        ASSERT_TRUE(run.Run(std::string(kTiffcp) + " " + c.tiffcp + " " + c.source + " " + name));
        if (*c.orientation) {
            ASSERT_TRUE(run.Run(std::string("tiffset -s 274 ") + c.orientation + " " + name));
        }
        Decoder decoder(run.Get(name));
        ASSERT_TRUE(decoder.Opened());
        EXPECT_EQ(decoder.Frames(), 1);
        const Frame frame = decoder.Load(0);
        ASSERT_TRUE(frame.ok);
        // The match must be exact even for the JPEG case: the loss happened when tiffcp wrote the
        // file, and both sides decode that same file.
        EXPECT_TRUE(frame.rgba == Tiff2Rgba(run, name));
    }
}

TEST(TiffDecode, FramesTagsAndTheBitmapsItRefuses) {
    KV_REQUIRE_TIFF_TOOLS();
    CKV_OracleRun run;
    ASSERT_TRUE(run.RunPython(kPictures));
    ASSERT_TRUE(run.Run(std::string(kTiffcp) + " base.tif gray.tif palette.tif three.tif"));
    // Tag 296 is the resolution unit, where 3 means centimetre; 282 and 283 are the horizontal and
    // vertical resolution. Without a directory option tiffset changes the first frame, the one
    // whose attributes are read below.
    ASSERT_TRUE(run.Run("tiffset -s 296 3 three.tif && tiffset -s 282 118.0 three.tif && tiffset -s 283 59.5 three.tif"));
    Decoder decoder(run.Get("three.tif"));
    ASSERT_TRUE(decoder.Opened());
    EXPECT_EQ(decoder.Frames(), 3);
    CKV_ImageAttributes attributes;
    // GetExif is called before the load because the tags are afterwards read straight from
    // m_pExif.
    ASSERT_NE(attributes.GetExif(), nullptr);
    const Frame first = decoder.Load(0, &attributes);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.width, 53u);
    EXPECT_EQ(first.height, 37u);
    EXPECT_EQ(first.comps, 3u);
    EXPECT_EQ(first.bpc, 8u);
    uint16_t unit = 0;
    float x = 0, y = 0;
    EXPECT_TRUE(attributes.m_pExif->GetTiffTag(296, unit));
    EXPECT_EQ(unit, 3);
    EXPECT_TRUE(attributes.m_pExif->GetTiffTag(282, x));
    EXPECT_FLOAT_EQ(x, 118.0f);
    EXPECT_TRUE(attributes.m_pExif->GetTiffTag(283, y));
    EXPECT_FLOAT_EQ(y, 59.5f);
    const Frame second = decoder.Load(1);
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.comps, 1u);
    EXPECT_TRUE(decoder.Load(2).ok);
    EXPECT_FALSE(decoder.Load(3).ok);
    EXPECT_FALSE(decoder.Load(-1).ok);

    // Frame 0 is selected again because other loads came in between. The three bitmaps below each
    // miss it in one point: the format, the width (52 for 53) or the height (36 for 37).
    ASSERT_TRUE(decoder.Load(0).ok);
    struct Refused {
        int width, height, format;
    } refused[] = {{53, 37, KV_DIB_Rgb}, {52, 37, KV_DIB_Argb}, {53, 36, KV_DIB_Argb}};
    for (const Refused& r : refused) {
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(r.width, r.height, r.format));
        EXPECT_FALSE(decoder.DecodeInto(&bitmap)) << r.width << "x" << r.height << " " << r.format;
    }
    // A wider pitch than the packed raster libtiff writes is refused too.
    std::vector<uint8_t> wide(static_cast<size_t>(53 * 4 + 16) * 37);
    CKV_DIBitmap padded;
    // Size and format are right here, but a packed row takes 53 * 4 = 212 bytes and this one 228.
    // The pixels belong to the vector, which is declared first and so outlives the bitmap.
    ASSERT_TRUE(padded.Create(53, 37, KV_DIB_Argb, wide.data(), 53 * 4 + 16));
    EXPECT_FALSE(decoder.DecodeInto(&padded));
}

// Each depth is checked first as a plain file against the conversion function, then with an
// embedded profile against a colour-managed conversion. The second check is left out when the
// profile is not installed.
TEST(TiffDecode, CmykFramesThroughTheirProfileOrTheTable) {
    KV_REQUIRE_TIFF_TOOLS();
    KV_REQUIRE_TOOL(kTificc);
    KV_REQUIRE_TOOL("/usr/bin/convert");
    const std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    CKV_OracleRun run;
    ASSERT_TRUE(run.RunPython(kPictures));
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const std::string plain = "plain" + std::to_string(depth) + ".tif";
        ASSERT_TRUE(run.Run("convert base.tif -colorspace CMYK -depth " + std::to_string(depth) + " -compress none " +
                            plain));
        // Without a profile: the table over the samples as tifffile reads them.
        ASSERT_TRUE(run.RunPython("import tifffile, numpy as np\na = tifffile.imread('" + plain +
                                  "')\nif a.dtype == np.uint16: a = (a >> 8).astype(np.uint8)\n"
                                  "open('cmyk.bin', 'wb').write(a.tobytes())\n"));
        // Four samples a pixel, cut to their high byte at depth 16, so 0xABCD counts as 0xAB. CMYK
        // and RGBA both take four bytes a pixel, which is why the two sizes can be compared below.
        const Bytes cmyk = run.Get("cmyk.bin");
        Decoder decoder(run.Get(plain));
        const Frame frame = decoder.Load(0);
        ASSERT_TRUE(frame.ok);
        EXPECT_EQ(frame.comps, 4u);
        ASSERT_EQ(frame.rgba.size(), cmyk.size());
        Bytes expected;
        for (size_t i = 0; i + 3 < cmyk.size(); i += 4) {
            uint8_t r, g, b;
            Codec_CmykToRgb(cmyk[i], cmyk[i + 1], cmyk[i + 2], cmyk[i + 3], r, g, b);
            expected.insert(expected.end(), {r, g, b, 255});
        }
        EXPECT_TRUE(frame.rgba == expected);
        if (access(profile.c_str(), R_OK) != 0) {
            continue;
        }
        // With an embedded profile: within 2 of libtiff's own colour-managed conversion.
        const std::string managed = "icc" + std::to_string(depth) + ".tif";
        ASSERT_TRUE(run.Run("convert " + plain + " -profile " + profile + " -compress none " + managed));
        // tificc's default output is Little CMS's built-in sRGB, as the decoder's is.
        ASSERT_TRUE(run.Run(std::string(kTificc) + " " + managed + " srgb.tif"));
        ASSERT_TRUE(run.RunPython("import tifffile, numpy as np\na = tifffile.imread('srgb.tif')\n"
                                  "if a.dtype == np.uint16: a = (a >> 8).astype(np.uint8)\n"
                                  "a = np.concatenate([a[..., :3], np.full(a.shape[:2] + (1,), 255, np.uint8)], -1)\n"
                                  "open('srgb.bin', 'wb').write(a.tobytes())\n"));
        Decoder icc_decoder(run.Get(managed));
        const Frame icc_frame = icc_decoder.Load(0);
        ASSERT_TRUE(icc_frame.ok);
        EXPECT_LE(MaxDifference(icc_frame.rgba, run.Get("srgb.bin")), 2);
    }
}

// The same picture is stored twice, once with plain colours and once with colours multiplied by
// alpha, and both must decode to the plain one. For the second the multiplication has to be
// undone: 200 at alpha 128 is stored as (200 * 128 + 127) / 255 = 100, and 100 * 255 / 128 gives
// 199.
TEST(TiffDecode, AssociatedAndUnassociatedAlphaComeOutStraight) {
    KV_REQUIRE_TIFF_TOOLS();
    CKV_OracleRun run;
    ASSERT_TRUE(run.RunPython(
        "import numpy as np, tifffile\n"
        "y, x = np.mgrid[0:16, 0:20]\n"
        "rgba = np.stack([(x * 12) % 256, (y * 15) % 256, np.full(x.shape, 200), (x * 13 + y * 3) % 256], -1).astype(np.uint8)\n"
        "tifffile.imwrite('straight.tif', rgba, photometric='rgb', extrasamples=['unassalpha'])\n"
        "pre = rgba.astype(np.uint32); pre[..., :3] = (pre[..., :3] * pre[..., 3:] + 127) // 255\n"
        "tifffile.imwrite('associated.tif', pre.astype(np.uint8), photometric='rgb', extrasamples=['assocalpha'])\n"
        "open('straight.bin', 'wb').write(rgba.tobytes())\n"));
    const Bytes straight = run.Get("straight.bin");
    for (const char* name : {"straight.tif", "associated.tif"}) {
        SCOPED_TRACE(name);
        Decoder decoder(run.Get(name));
        const Frame frame = decoder.Load(0);
        ASSERT_TRUE(frame.ok);
        ASSERT_EQ(frame.rgba.size(), straight.size());
        // Alpha exactly; colours within 1 where the alpha leaves enough precision to tell.
        for (size_t i = 0; i < straight.size(); i += 4) {
            const int alpha = straight[i + 3];
            EXPECT_EQ(frame.rgba[i + 3], alpha);
            // At alpha 13 one stored step covers about 255 / 13 = 20 colour levels, so low alphas
            // say little about the colour.
            if (alpha >= 128) {
                for (int c = 0; c < 3; ++c) {
                    // From alpha 128 up, the integer quotient 255 / alpha is 1, so the tolerance
                    // comes to 2.
                    EXPECT_NEAR(frame.rgba[i + c], straight[i + c], 1 + 255 / alpha) << i / 4 << " alpha " << alpha;
                }
            }
        }
    }
}

namespace {

// Makes a bitmap with a repeatable pattern that also fills any padding at the end of a row, so
// padding taken for pixels would show. Creation is checked with EXPECT, as ASSERT cannot be used
// in a function that returns a value.
std::unique_ptr<CKV_DIBitmap> Picture(int width, int height, int format, int seed) {
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    EXPECT_TRUE(bitmap->Create(width, height, format));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch();
        for (uint32_t i = 0; i < bitmap->GetPitch(); ++i) {
            row[i] = static_cast<uint8_t>(i * 13 + y * 7 + seed * 31);
        }
    }
    return bitmap;
}

// A write stream that fails every write.
class FailingWrite final : public IKV_FileWrite {
public:
    void Release() override { delete this; }
    bool WriteBlock(const void*, uint32_t) override { return false; }
    int32_t GetSize() override { return 0; }
    bool Flush() override { return false; }
    bool WriteBlock(const void*, uint32_t, uint32_t) override { return false; }

private:
    ~FailingWrite() = default;
};

}  // namespace

TEST(TiffEncode, PagesCompressionOrderAndResolutionAsTheToolsReadThem) {
    KV_REQUIRE_TIFF_TOOLS();
    KV_REQUIRE_TOOL(kTiffdump);
    CCodec_TiffModule module;
    auto rgb = Picture(21, 9, KV_DIB_Rgb, 1);
    auto argb = Picture(21, 9, KV_DIB_Argb, 2);
    // 21 pixels do not fill whole bytes: the third byte of a row ends in three unused bits, which
    // must not come back as pixels.
    auto bilevel = Picture(21, 9, KV_DIB_1bppRgb, 3);
    CKV_DIBitmap* bitmaps[3] = {rgb.get(), argb.get(), bilevel.get()};
    CKV_ImageAttributes first;
    ASSERT_TRUE(first.GetExif()->SetTiffTag(296, uint16_t{3}));
    ASSERT_TRUE(first.m_pExif->SetTiffTag(282, 118.0f));
    ASSERT_TRUE(first.m_pExif->SetTiffTag(283, 59.0f));
    first.m_strAuthor = CKV_BString("An author");
    std::strcpy(first.m_strTime, "2026:12:19 09:00:00");
    CKV_ImageAttributes* attributes[3] = {&first, nullptr, nullptr};
    auto* memory = new CCodec_MemAccess(0, 4096);
    ASSERT_TRUE(module.Encode(memory, bitmaps, 3, attributes));
    // The bytes are copied before Release, because the buffer goes away with the stream.
    const Bytes file(memory->GetData().GetBuffer(), memory->GetData().GetBuffer() + memory->GetData().GetSize());
    memory->Release();

    CKV_OracleRun run;
    run.Put("out.tif", file);
    // Tags are read from the encoder's own file and pixels from this uncompressed copy. The script
    // expects tag 254 to be 2 (a page of several), 297 to hold page number and total, (1, 3)
    // first, and 259 to be 5 (LZW) for colour pages or 32773 (PackBits) for the 1-bit page. Colour
    // pages also need predictor 2 in tag 317.
    ASSERT_TRUE(run.Run(std::string(kTiffcp) + " -c none out.tif plain.tif"));
    // tifffile reads the tags and the pixels (LZW decoded by libtiff first).
    ASSERT_TRUE(run.RunPython(
        "import tifffile\n"
        "with tifffile.TiffFile('out.tif') as t:\n"
        "    assert len(t.pages) == 3, len(t.pages)\n"
        "    for i, p in enumerate(t.pages):\n"
        "        tags = {tag.code: tag.value for tag in p.tags}\n"
        "        assert tags[254] == 2, tags[254]\n"
        "        assert tuple(tags[297]) == (i + 1, 3), tags[297]\n"
        "        assert tags[259] == (32773 if i == 2 else 5), tags[259]\n"
        "        assert i == 2 or tags[317] == 2\n"
        "    t0 = {tag.code: tag.value for tag in t.pages[0].tags}\n"
        "    assert int(t0[296]) == 3 and t0[282] == (118, 1) and t0[283] == (59, 1), (t0[296], t0[282])\n"
        "    assert t0[305] == 'An author' and t0[306] == '2026:12:19 09:00:00'\n"
        "    assert t.pages[1].tags[338].value in (2, (2,)), t.pages[1].tags[338].value\n"
        "    assert t.pages[2].tags[258].value == 1 and int(t.pages[2].tags[262].value) == 1\n"
        "with tifffile.TiffFile('plain.tif') as t:\n"
        "    for i, p in enumerate(t.pages):\n"
        "        open('page%d.bin' % i, 'wb').write(p.asarray().tobytes())\n"))
        << run.Get("oracle.log").data();
    // R, G, B order on disk from the bitmaps' B, G, R; the 1-bit page as it stands.
    for (int page = 0; page < 3; ++page) {
        const CKV_DIBitmap* bitmap = bitmaps[page];
        // Gives 3, 4 or, for the 1-bit page, 0 by integer division; 0 selects the bit branch.
        const int bytes = bitmap->GetBPP() / 8;
        Bytes expected;
        for (int y = 0; y < bitmap->GetHeight(); ++y) {
            const uint8_t* row = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch();
            if (bytes == 0) {
                // tifffile unpacks bits to one boolean a pixel.
                for (int x = 0; x < bitmap->GetWidth(); ++x) {
                    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by
                    // 7 - 2 = 5.
                    expected.push_back((row[x / 8] >> (7 - x % 8)) & 1);
                }
                continue;
            }
            for (int x = 0; x < bitmap->GetWidth(); ++x) {
                expected.insert(expected.end(), {row[x * bytes + 2], row[x * bytes + 1], row[x * bytes]});
                if (bytes == 4) {
                    expected.push_back(row[x * bytes + 3]);
                }
            }
        }
        EXPECT_TRUE(run.Get("page" + std::to_string(page) + ".bin") == expected) << "page " << page;
    }
    // The resolution unit survives a round trip.
    Decoder decoder(file);
    CKV_ImageAttributes read;
    // The result is dropped on purpose: the call prepares m_pExif, which is read directly after
    // the load.
    read.GetExif();
    ASSERT_TRUE(decoder.Load(0, &read).ok);
    uint16_t unit = 0;
    EXPECT_TRUE(read.m_pExif->GetTiffTag(296, unit));
    EXPECT_EQ(unit, 3);
}

// A lone bitmap is written without page marks: tag 254 is 0 and tag 297 absent. Tag 277 shows four
// samples a pixel for the 32-bit format.
TEST(TiffEncode, OneBitmapIsNoPageAndFailuresSayZero) {
    KV_REQUIRE_PYTHON_MODULE("tifffile");
    CCodec_TiffModule module;
    auto rgb = Picture(5, 4, KV_DIB_Rgb32, 4);
    CKV_DIBitmap* one[1] = {rgb.get()};
    auto* memory = new CCodec_MemAccess(0, 4096);
    ASSERT_TRUE(module.Encode(memory, one, 1, nullptr));
    CKV_OracleRun run;
    run.Put("one.tif", Bytes(memory->GetData().GetBuffer(), memory->GetData().GetBuffer() + memory->GetData().GetSize()));
    memory->Release();
    EXPECT_TRUE(run.RunPython("import tifffile\nt = tifffile.TiffFile('one.tif')\np = t.pages[0]\n"
                              "assert p.tags[254].value == 0 and 297 not in p.tags and p.tags[277].value == 4\n"));
    auto* failing = new FailingWrite;
    // The failed writes have to come back as a false result, and the stream still belongs to the
    // caller, who releases it.
    EXPECT_FALSE(module.Encode(failing, one, 1, nullptr));
    failing->Release();
    CKV_DIBitmap mask;
    ASSERT_TRUE(mask.Create(4, 4, KV_DIB_8bppMask));
    CKV_DIBitmap* masks[1] = {&mask};
    auto* sink = new CCodec_MemAccess(0, 4096);
    EXPECT_FALSE(module.Encode(sink, masks, 1, nullptr));
    sink->Release();
}
