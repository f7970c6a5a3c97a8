/*
 * Checks the JPEG codec module against independent tools: cjpeg, djpeg, jpegtran, ImageMagick and
 * Pillow make or decode the same pictures, and the module's results are compared with theirs.
 * Synthetic pictures travel as packed Image values, are turned into PNM for the tools or into
 * bitmaps for the encoder, and come back as packed rows for comparison. JpegFixtures builds the
 * shared JPEG files on first use and keeps them for later tests, so a test that needs them first
 * requires the tools. Damaged or hand-made inputs come from splicing marker segments into those
 * files or patching bytes in a copy. The last test drives the block-fed interface and uses the
 * line decoder's rows as its reference.
 */
#include "codec/jpeg_module.h"
#include "codec_test_util.h"
#include "kvcodec/codec_attributes.h"
#include "kvge/kv_dib.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr const char* kCjpeg = "/usr/bin/cjpeg";
constexpr const char* kDjpeg = "/usr/bin/djpeg";
constexpr const char* kJpegtran = "/usr/bin/jpegtran";
constexpr const char* kConvert = "/usr/bin/convert";

struct Image {
    int width = 0;
    int height = 0;
    int comps = 0;
    Bytes pixels;  // rows packed, comps bytes a pixel
};

// A photo-like picture: smooth gradients with a hard edge and some noise.
Image PhotoLike(int width, int height, int comps, uint32_t seed = 7) {
    // The three dimensions are multiplied as size_t, and the rows carry no padding, so pixel (x,
    // y) starts at (y * width + x) * comps. Code below relies on this layout when it compares
    // whole pixel buffers.
    Image image{width, height, comps, Bytes(static_cast<size_t>(width) * height * comps)};
    uint32_t state = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps by definition, so a given seed produces the same sequence
            // on every run.
            state = state * 1103515245u + 12345u;
            // The upper bits are used because the low bits of such a generator repeat quickly. The
            // remainder 0 to 16 becomes noise from -8 to 8, drawn once per pixel and shared by its
            // components.
            const int noise = static_cast<int>((state >> 16) % 17) - 8;
            for (int c = 0; c < comps; ++c) {
                // The hard edge is a jump of 60 just past the middle column: with width 101, x =
                // 50 still gets -30 and x = 51 gets +30. At x = 0, y = 0 the sine is 0, so the
                // value is 98 before noise.
                double v = 128 + 90 * std::sin((x * (c + 1) + y * 2) / 23.0) + (x > width / 2 ? 30 : -30);
                // The extremes need the clamp: 128 + 90 + 30 + 8 is 256, which would wrap to 0 in
                // a byte.
                image.pixels[(static_cast<size_t>(y) * width + x) * comps + c] =
                    static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
            }
        }
    }
    return image;
}

// Only one- and three-component images have a matching PNM type here, P5 for grey and P6 for RGB.
// The 255 is the maximum sample value, which means one byte per sample.
Bytes ToPnm(const Image& image) {
    std::string header = std::string(image.comps == 1 ? "P5" : "P6") + "\n" + std::to_string(image.width) + " " +
                         std::to_string(image.height) + "\n255\n";
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

// Reads a binary PGM or PPM as djpeg and ImageMagick write them.
Image FromPnm(const Bytes& pnm) {
    Image image;
    // Input that is not a binary PGM or PPM, including an empty file from a failed tool run, gives
    // an image with zero sizes and no pixels, so a later comparison fails instead of reading out
    // of range.
    if (pnm.size() < 2 || pnm[0] != 'P' || (pnm[1] != '5' && pnm[1] != '6')) {
        return image;
    }
    image.comps = pnm[1] == '5' ? 1 : 3;
    size_t pos = 2;
    int values[3] = {};
    // The three numbers are width, height and maximum value, in that order; the last is parsed
    // only to get past it.
    for (int& value : values) {
        while (pos < pnm.size() && std::isspace(pnm[pos])) {
            ++pos;
        }
        while (pos < pnm.size() && std::isdigit(pnm[pos])) {
            value = value * 10 + (pnm[pos++] - '0');
        }
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
    // pixel bytes whose values happen to be whitespace, such as 10 or 32.
    ++pos;
    image.width = values[0];
    image.height = values[1];
    // The min keeps the start iterator within the buffer when the header is cut short, since the
    // step above may have moved pos past the end.
    image.pixels.assign(pnm.begin() + static_cast<std::ptrdiff_t>(std::min(pos, pnm.size())), pnm.end());
    return image;
}

// The module is a local that is gone when this returns, so the decoder has to work without it. The
// result is null when the module refuses the data, which callers check before use.
std::unique_ptr<ICodec_ScanlineDecoder> MakeDecoder(const Bytes& jpeg, bool color_transform = true) {
    CCodec_JpegModule module;
    return std::unique_ptr<ICodec_ScanlineDecoder>(module.CreateDecoder(
        jpeg.data(), static_cast<KV_DWORD>(jpeg.size()), 1, 1, 1, color_transform));
}

// Every output line of the decoder, packed without padding; stops at the first missing line.
Image DecodeAll(ICodec_ScanlineDecoder& decoder) {
    Image image{decoder.GetWidth(), decoder.GetHeight(), decoder.CountComps(), {}};
    // Decoder lines may be padded to a pitch, so only the used bytes are copied. A width of 13
    // with 3 components uses 39 bytes.
    const size_t row_bytes = static_cast<size_t>(image.width) * image.comps;
    for (int y = 0; y < image.height; ++y) {
        const KV_BYTE* line = decoder.GetScanline(y);
        // A missing line leaves pixels shorter than width * height * comps while the sizes stay as
        // declared; the truncation test depends on this.
        if (!line) {
            break;
        }
        image.pixels.insert(image.pixels.end(), line, line + row_bytes);
    }
    return image;
}

// The test images, encoded once per run by the IJG tools.
class JpegFixtures {
public:
    static JpegFixtures& Get() {
        static JpegFixtures fixtures;
        return fixtures;
    }
    // An unknown name, or a file that could not be built, yields an empty entry instead of an
    // error. References stay valid because a std::map does not move its elements when others are
    // inserted.
    const Bytes& File(const std::string& name) { return m_Files[name]; }
    Bytes Djpeg(const Bytes& jpeg, const std::string& options) {
        CKV_OracleRun run;
        run.Put("in.jpg", jpeg);
        // A failed run is recorded as a test failure but does not stop the caller, which then
        // carries on with whatever output there is.
        EXPECT_TRUE(run.Run(std::string(kDjpeg) + " " + options + " -pnm -outfile out.pnm in.jpg"));
        return run.Get("out.pnm");
    }
    Bytes Cjpeg(const Image& image, const std::string& options) {
        CKV_OracleRun run;
        run.Put("in.pnm", ToPnm(image));
        EXPECT_TRUE(run.Run(std::string(kCjpeg) + " " + options + " -outfile out.jpg in.pnm"));
        return run.Get("out.jpg");
    }

private:
    JpegFixtures() {
        // Without these tools the map stays empty, which is why tests call KV_REQUIRE_JPEG_TOOLS
        // before asking for a file.
        if (!KV_HaveTool(kCjpeg) || !KV_HaveTool(kJpegtran)) {
            return;
        }
        // Neither 101 nor 67 is a multiple of 8, so the right and bottom blocks are partly filled
        // and the scaled sizes have to be rounded.
        const Image color = PhotoLike(101, 67, 3);
        m_Files["baseline"] = Cjpeg(color, "-quality 85");
        m_Files["gray"] = Cjpeg(PhotoLike(64, 45, 1), "-quality 80");
        m_Files["restart"] = Cjpeg(color, "-quality 85 -restart 1");
        m_Files["arithmetic"] = Cjpeg(color, "-arithmetic");
        m_Files["square100"] = Cjpeg(PhotoLike(100, 100, 3), "");
        CKV_OracleRun run;
        // jpegtran rearranges the stored coefficients without decoding to pixels, so the
        // progressive file holds the same picture data as the baseline one.
        run.Put("in.jpg", m_Files["baseline"]);
        if (run.Run(std::string(kJpegtran) + " -progressive -outfile out.jpg in.jpg")) {
            m_Files["progressive"] = run.Get("out.jpg");
        }
    }
    std::map<std::string, Bytes> m_Files;
};

#define KV_REQUIRE_JPEG_TOOLS()   \
    KV_REQUIRE_TOOL(kCjpeg);      \
    KV_REQUIRE_TOOL(kDjpeg);      \
    KV_REQUIRE_TOOL(kJpegtran)

// Splices marker segments in right after the start-of-image marker.
Bytes WithMarkers(const Bytes& jpeg, const Bytes& markers) {
    // The start-of-image marker is two bytes long, so the input must hold at least that much; an
    // empty fixture would make these iterators invalid.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), markers.begin(), markers.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The big-endian length counts its own two bytes but not the 0xFF and the code, so data may hold
// at most 65533 bytes. For 5000 bytes the length is 5002, or 0x138A, written as 0x13 0x8A.
Bytes Marker(int code, const Bytes& data) {
    const size_t length = data.size() + 2;
    Bytes out = {0xFF, static_cast<uint8_t>(code), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A 12-byte signature, including its zero byte, is followed by the piece number and the piece
// count, one byte each. These 14 bytes leave at most 65533 - 14 = 65519 profile bytes in one
// segment. The numbers are not checked, so tests can build inconsistent sets.
Bytes IccPiece(int sequence, int count, const Bytes& bytes) {
    Bytes data = KV_Bytes(std::string("ICC_PROFILE") + '\0');
    data.push_back(static_cast<uint8_t>(sequence));
    data.push_back(static_cast<uint8_t>(count));
    data.insert(data.end(), bytes.begin(), bytes.end());
    return Marker(0xE2, data);
}

struct Segment {
    int code;
    Bytes data;
};

// The marker segments before the first start-of-scan.
std::vector<Segment> WalkMarkers(const Bytes& jpeg) {
    std::vector<Segment> segments;
    size_t pos = 2;
    // The walk starts after the start-of-image marker and needs four bytes for marker and length.
    // It ends at start-of-scan (0xDA), because entropy-coded data follows and can no longer be
    // stepped over by length.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
        const size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
        // A length below 2 cannot cover its own field, and one running past the file would put the
        // copy out of range, so either ends the walk with the segments found so far.
        if (length < 2 || pos + 2 + length > jpeg.size()) {
            break;
        }
        // The payload runs from pos + 4 to pos + 2 + length, so a length of 2 gives an empty
        // payload.
        segments.push_back({jpeg[pos + 1], Bytes(jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length)});
        pos += 2 + length;
    }
    return segments;
}

struct InfoResult {
    bool ok = false;
    int width = 0, height = 0, comps = 0, bpc = 0;
    bool transform = false;
    Bytes icc;
    bool has_icc = false;
};

InfoResult LoadInfo(const Bytes& jpeg, CKV_ImageAttributes* attributes = nullptr) {
    CCodec_JpegModule module;
    InfoResult result;
    KV_BYTE* icc = nullptr;
    KV_DWORD icc_size = 0;
    result.ok = module.LoadInfo(jpeg.data(), static_cast<KV_DWORD>(jpeg.size()), result.width, result.height,
                                result.comps, result.bpc, result.transform, &icc, &icc_size, attributes);
    // The pointer is tested before the buffer is handed over, because an empty icc alone could not
    // tell a missing profile from one without bytes.
    result.has_icc = icc != nullptr;
    result.icc = KV_TakeBuffer(icc, icc_size);
    return result;
}

// A bitmap of the given format holding the image (BGR order for colour formats, inverted
// channels for CMYK so that the encoder's inversion gives the image back).
std::unique_ptr<CKV_DIBitmap> MakeBitmap(const Image& image, int format) {
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    EXPECT_TRUE(bitmap->Create(image.width, image.height, format));
    const int bpp = bitmap->GetBPP() / 8;
    for (int y = 0; y < image.height; ++y) {
        // Rows are addressed through the pitch, which can be larger than width times bytes per
        // pixel.
        uint8_t* row = bitmap->GetBuffer() + static_cast<size_t>(y) * bitmap->GetPitch();
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* pixel = &image.pixels[(static_cast<size_t>(y) * image.width + x) * image.comps];
            if (image.comps == 1) {
                row[x] = pixel[0];
            } else if (image.comps == 3) {
                row[x * bpp] = pixel[2];
                row[x * bpp + 1] = pixel[1];
                row[x * bpp + 2] = pixel[0];
                // The fourth byte gets a recognisable nonzero value. The encode test compares
                // against cjpeg output made from the three colour bytes alone, so this byte must
                // not influence the result.
                if (bpp == 4) {
                    row[x * bpp + 3] = 0x5A;
                }
            } else {
                // The four components are copied unchanged; the CMYK test accounts for the
                // encoder's inversion on the decoded side. This branch assumes a four-byte pixel
                // format.
                for (int c = 0; c < 4; ++c) {
                    row[x * 4 + c] = pixel[c];
                }
            }
        }
    }
    return bitmap;
}

Bytes Encode(const CKV_DIBSource& bitmap, int quality, const Bytes& icc = {},
             const CKV_ImageAttributes* attributes = nullptr) {
    CCodec_JpegModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    // An empty profile is passed as a null pointer with size 0, meaning that none is to be
    // written.
    const bool ok = module.Encode(&bitmap, out, size, quality, icc.empty() ? nullptr : icc.data(),
                                  static_cast<KV_DWORD>(icc.size()), attributes);
    EXPECT_TRUE(ok);
    return KV_TakeBuffer(out, size);
}

}  // namespace

TEST(JpegDecoder, EveryLineAtEveryScaleEqualsDjpeg) {
    KV_REQUIRE_JPEG_TOOLS();
    JpegFixtures& fixtures = JpegFixtures::Get();
    for (const char* name : {"baseline", "gray", "progressive", "restart", "arithmetic"}) {
        const Bytes& jpeg = fixtures.File(name);
        ASSERT_FALSE(jpeg.empty()) << name;
        for (int scale : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(name) + " at 1/" + std::to_string(scale));
            const Image expected = FromPnm(fixtures.Djpeg(jpeg, "-scale 1/" + std::to_string(scale)));
            auto decoder = MakeDecoder(jpeg);
            ASSERT_TRUE(decoder);
            // Integer division rounds the request down while the decoder's output size rounds up.
            // For the 101 x 67 files at 1/8 the request is 12 x 8, and djpeg's output is 13 x 9.
            decoder->DownScale(decoder->GetWidth() / scale, decoder->GetHeight() / scale);
            const Image ours = DecodeAll(*decoder);
            EXPECT_EQ(ours.width, expected.width);
            EXPECT_EQ(ours.height, expected.height);
            EXPECT_EQ(ours.comps, expected.comps);
            EXPECT_TRUE(ours.pixels == expected.pixels);
            // Rewinding after the last line starts over with the same rows.
            EXPECT_EQ(DecodeAll(*decoder).pixels, ours.pixels);
        }
    }
}

TEST(JpegDecoder, DownScaleChoosesTheLargestFittingPowerOfTwo) {
    KV_REQUIRE_JPEG_TOOLS();
    auto decoder = MakeDecoder(JpegFixtures::Get().File("square100"));
    ASSERT_TRUE(decoder);
    struct Case {
        int width, height, out_width, out_lines;
    } cases[] = {{12, 12, 13, 13}, {50, 50, 50, 50}, {30, 100, 100, 100}, {25, 26, 50, 50}, {0, 12, 100, 100}, {100, 0, 100, 100},
                 {200, 200, 100, 100}};
    for (const Case& c : cases) {
        // The same decoder is rescaled after lines have been read from it, so DownScale must also
        // work in the middle of a decode.
        decoder->DownScale(c.width, c.height);
        EXPECT_EQ(decoder->GetWidth(), c.out_width) << c.width << "x" << c.height;
        EXPECT_EQ(decoder->GetHeight(), c.out_lines);
        EXPECT_NE(decoder->GetScanline(c.out_lines - 1), nullptr);
        EXPECT_EQ(decoder->GetScanline(c.out_lines), nullptr);
    }
    decoder->DownScale(12, 12);
    EXPECT_EQ(DecodeAll(*decoder).pixels.size(), 13u * 13 * 3);  // 13 lines of 40-byte pitch, 39 used
}

TEST(JpegDecoder, BytesBeforeTheStartMarkerAreSkippedAndCounted) {
    KV_REQUIRE_JPEG_TOOLS();
    const Bytes& jpeg = JpegFixtures::Get().File("baseline");
    // The prefix is 11 bytes long. It holds 0xFF 0x00, which is not a start marker, and ends in a
    // lone 0xFF directly before the real 0xFF 0xD8, so a search that steps over bytes in pairs
    // would miss the start.
    Bytes junk = {'j', 'u', 'n', 'k', 0xFF, 0x00, ' ', 'x', 'y', 'z', 0xFF};
    junk.insert(junk.end(), jpeg.begin(), jpeg.end());
    auto plain = MakeDecoder(jpeg);
    auto prefixed = MakeDecoder(junk);
    ASSERT_TRUE(plain && prefixed);
    EXPECT_EQ(DecodeAll(*prefixed).pixels, DecodeAll(*plain).pixels);
    const int offset = prefixed->GetSrcOffset();
    EXPECT_LE(offset, static_cast<int>(junk.size()));
    // Both decoders have read all their lines by now, so their offsets differ only by the 11
    // prefix bytes.
    EXPECT_EQ(offset - plain->GetSrcOffset(), 11);
}

TEST(JpegDecoder, TruncatedDataInReadOnlyMemoryFinishesWithoutWritingIt) {
    KV_REQUIRE_JPEG_TOOLS();
    const long page = sysconf(_SC_PAGESIZE);
    for (const char* name : {"baseline", "progressive"}) {
        const Bytes& jpeg = JpegFixtures::Get().File(name);
        // Rounds up to whole pages, since protection applies per page: with 4096-byte pages, 5000
        // bytes become 8192.
        const size_t mapped = (jpeg.size() + page - 1) / page * page;
        // About a hundred cut points are spread over the file, beginning with no data at all; the
        // max keeps the step from being 0.
        for (size_t cut = 0; cut <= jpeg.size(); cut += std::max<size_t>(1, jpeg.size() / 97)) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            // The data ends exactly at the end of a read-only mapping.
            auto* area = static_cast<uint8_t*>(
                mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(area, MAP_FAILED);
            // Placing the data against the end of the mapping means that a read past it leaves the
            // mapping. With a cut of 0 the pointer is already one past the end.
            uint8_t* data = area + mapped - cut;
            std::memcpy(data, jpeg.data(), cut);
            // The area must be writable for the copy and is sealed only afterwards; from here on,
            // a write by the decoder into its input faults.
            ASSERT_EQ(mprotect(area, mapped, PROT_READ), 0);
            CCodec_JpegModule module;
            std::unique_ptr<ICodec_ScanlineDecoder> decoder(
                module.CreateDecoder(data, static_cast<KV_DWORD>(cut), 1, 1, 1, true));
            // Either outcome is accepted, as a very short cut may not contain a whole header. What
            // is checked is that the lines and the source offset stay within their bounds.
            if (decoder) {
                const Image image = DecodeAll(*decoder);
                EXPECT_LE(image.pixels.size(), static_cast<size_t>(image.width) * image.height * image.comps);
                EXPECT_LE(decoder->GetSrcOffset(), static_cast<int>(cut));
            }
            // The decoder is destroyed at the end of the iteration, after this unmapping, so its
            // destructor must not touch the source data.
            munmap(area, mapped);
        }
    }
}

TEST(JpegDecoder, AProgressiveHeaderDeclaringAHugeImageFailsWithoutTakingTheMemory) {
    KV_REQUIRE_JPEG_TOOLS();
    Bytes jpeg = JpegFixtures::Get().File("progressive");
    const uint8_t kStartOfProgressiveFrame[] = {0xFF, 0xC2};
    const auto sof = std::search(jpeg.begin(), jpeg.end(), kStartOfProgressiveFrame, kStartOfProgressiveFrame + 2);
    ASSERT_NE(sof, jpeg.end());
    // Height and width of 60000 each: 3.6 gigapixels of coefficients.
    const size_t at = static_cast<size_t>(sof - jpeg.begin()) + 5;
    jpeg[at] = jpeg[at + 2] = 0xEA;
    jpeg[at + 1] = jpeg[at + 3] = 0x60;
    auto decoder = MakeDecoder(jpeg);
    // Creation only has to accept the header. The failure is expected at the first line, when the
    // coefficients of the whole picture would have to be held in memory.
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->GetWidth(), 60000);
    EXPECT_EQ(decoder->GetScanline(0), nullptr);
}

TEST(JpegDecoder, WithoutColorTransformThreeComponentsStayInTheirOwnSpace) {
    KV_REQUIRE_JPEG_TOOLS();
    KV_REQUIRE_PYTHON_MODULE("PIL");
    const Bytes& jpeg = JpegFixtures::Get().File("baseline");
    CKV_OracleRun run;
    run.Put("in.jpg", jpeg);
    // Draft mode makes Pillow deliver the YCbCr samples without converting them to RGB, which is
    // what the decoder should return when its colour transform is off.
    ASSERT_TRUE(run.RunPython(
        "from PIL import Image\n"
        "im = Image.open('in.jpg'); im.draft('YCbCr', im.size)\n"
        "open('raw.bin', 'wb').write(im.tobytes())\n"));
    auto decoder = MakeDecoder(jpeg, false);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(DecodeAll(*decoder).pixels, run.Get("raw.bin"));
}

TEST(JpegDecoder, AdobeCmykIsDeliveredAsStoredWhateverTheFlag) {
    KV_REQUIRE_JPEG_TOOLS();
    KV_REQUIRE_TOOL(kConvert);
    KV_REQUIRE_PYTHON_MODULE("PIL");
    CKV_OracleRun run;
    run.Put("in.ppm", ToPnm(PhotoLike(40, 30, 3)));
    ASSERT_TRUE(run.Run(std::string(kConvert) + " in.ppm -colorspace CMYK -quality 90 cmyk.jpg"));
    // Pillow undoes the Adobe inversion; the decoder hands the stored bytes on.
    ASSERT_TRUE(run.RunPython(
        "from PIL import Image\n"
        "im = Image.open('cmyk.jpg'); assert im.mode == 'CMYK'\n"
        "open('raw.bin', 'wb').write(bytes(255 - b for b in im.tobytes()))\n"));
    const Bytes jpeg = run.Get("cmyk.jpg");
    for (bool flag : {false, true}) {
        auto decoder = MakeDecoder(jpeg, flag);
        ASSERT_TRUE(decoder);
        EXPECT_EQ(decoder->CountComps(), 4);
        EXPECT_EQ(DecodeAll(*decoder).pixels, run.Get("raw.bin"));
    }
}

TEST(JpegLoadInfo, IccProfilesOfEverySizeJoinBackByteForByte) {
    KV_REQUIRE_PYTHON_MODULE("PIL");
    // A segment holds at most 65519 profile bytes, so 65519 fills one piece, 65520 spills a single
    // byte into a second, and 1 << 20 needs 17 pieces.
    for (int size : {1, 65519, 65520, 1 << 20}) {
        SCOPED_TRACE(size);
        const Bytes profile = KV_NoiseBytes(static_cast<size_t>(size), static_cast<uint32_t>(size));
        CKV_OracleRun run;
        run.Put("icc.bin", profile);
        ASSERT_TRUE(run.RunPython(
            "from PIL import Image\n"
            "Image.new('RGB', (16, 8), (10, 200, 30)).save('out.jpg', icc_profile=open('icc.bin','rb').read(),"
            " dpi=(300, 150))\n"));
        const InfoResult info = LoadInfo(run.Get("out.jpg"));
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.width, 16);
        EXPECT_EQ(info.height, 8);
        EXPECT_EQ(info.comps, 3);
        EXPECT_EQ(info.bpc, 8);
        EXPECT_TRUE(info.transform);
        EXPECT_TRUE(info.icc == profile);
    }
}

TEST(JpegLoadInfo, InconsistentIccPieceSetsGiveNoProfile) {
    KV_REQUIRE_JPEG_TOOLS();
    const Bytes& jpeg = JpegFixtures::Get().File("gray");
    // The pieces are labelled so that the joined profile must read "firstsecond", whatever order
    // the segments have in the file.
    const Bytes a = KV_Bytes("first"), b = KV_Bytes("second");
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    struct Case {
        const char* what;
        Bytes markers;
        bool has_profile;
    } cases[] = {
        {"two pieces out of order", join({IccPiece(2, 2, b), IccPiece(1, 2, a)}), true},
        {"a repeated number", join({IccPiece(1, 2, a), IccPiece(1, 2, b)}), false},
        {"number 0", join({IccPiece(0, 2, a), IccPiece(1, 2, b)}), false},
        {"counts that differ", join({IccPiece(1, 2, a), IccPiece(2, 3, b)}), false},
        {"a missing piece", join({IccPiece(1, 3, a), IccPiece(3, 3, b)}), false},
        {"count 0", join({IccPiece(0, 0, a)}), false},
        {"a signature without piece bytes", Marker(0xE2, KV_Bytes(std::string("ICC_PROFILE") + '\0')), false},
    };
    for (const Case& c : cases) {
        const InfoResult info = LoadInfo(WithMarkers(jpeg, c.markers));
        // A broken set of pieces costs only the profile; the picture's information must still
        // load.
        EXPECT_TRUE(info.ok) << c.what;
        EXPECT_EQ(info.has_icc, c.has_profile) << c.what;
        if (c.has_profile) {
            EXPECT_EQ(info.icc, join({a, b}));
        }
    }
}

TEST(JpegLoadInfo, DensityExifAndTheAttributeMarker) {
    KV_REQUIRE_JPEG_TOOLS();
    KV_REQUIRE_PYTHON_MODULE("PIL");
    CKV_OracleRun run;
    ASSERT_TRUE(run.RunPython(
        "from PIL import Image\n"
        "im = Image.new('L', (8, 8), 99)\n"
        "exif = Image.Exif(); exif[0x010F] = 'Maker'; exif[0x0131] = 'Software name'\n"
        "im.save('out.jpg', dpi=(300, 72), exif=exif.tobytes())\n"
        "open('exif.bin', 'wb').write(Image.open('out.jpg').info['exif'])\n"));
    CKV_ImageAttributes attributes;
    ASSERT_TRUE(LoadInfo(run.Get("out.jpg"), &attributes).ok);
    EXPECT_EQ(attributes.m_nXDPI, 300);
    EXPECT_EQ(attributes.m_nYDPI, 72);
    EXPECT_EQ(attributes.m_wDPIUnit, 1);
    const Bytes exif = run.Get("exif.bin");
    ASSERT_GT(exif.size(), 6u);
    ASSERT_TRUE(attributes.m_pExif && attributes.m_pExif->m_pData);
    // The stored data omits the six-byte "Exif" prefix with its two zero bytes, which Pillow
    // includes in what it returns.
    EXPECT_EQ(Bytes(attributes.m_pExif->m_pData, attributes.m_pExif->m_pData + attributes.m_pExif->m_dwSize),
              Bytes(exif.begin() + 6, exif.end()));

    // APP3: author and date-time; a text length that runs past the marker is ignored.
    Bytes app3 = {6};
    for (uint8_t c : KV_Bytes("Author")) app3.push_back(c);
    app3.push_back(20);
    for (uint8_t c : KV_Bytes("2026:12:19 08:30:00")) app3.push_back(c);
    app3.push_back(0);
    Bytes long_length = app3;
    // Only 27 bytes follow the first length, so 200 runs past the end. The time after it cannot be
    // located either, and both fields must stay empty while the load still succeeds.
    long_length[0] = 200;
    const Bytes& gray = JpegFixtures::Get().File("gray");
    CKV_ImageAttributes good, bad;
    ASSERT_TRUE(LoadInfo(WithMarkers(gray, Marker(0xE3, app3)), &good).ok);
    EXPECT_EQ(std::string(good.m_strAuthor.AsView().GetPtr(), good.m_strAuthor.AsView().GetPtr() + 6), "Author");
    EXPECT_STREQ(good.m_strTime, "2026:12:19 08:30:00");
    ASSERT_TRUE(LoadInfo(WithMarkers(gray, Marker(0xE3, long_length)), &bad).ok);
    EXPECT_TRUE(bad.m_strAuthor.IsEmpty());
    EXPECT_STREQ(bad.m_strTime, "");
}

TEST(JpegEncode, DecodesToWhatCjpegsOutputDecodesTo) {
    KV_REQUIRE_JPEG_TOOLS();
    JpegFixtures& fixtures = JpegFixtures::Get();
    const Image color = PhotoLike(45, 33, 3, 11);
    const Image gray = PhotoLike(45, 33, 1, 12);
    struct Case {
        const Image* image;
        int format;
        int quality;
    } cases[] = {{&color, KV_DIB_Rgb, 75}, {&color, KV_DIB_Rgb32, 50}, {&color, KV_DIB_Argb, 95},
                 {&gray, KV_DIB_8bppMask, 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const Bytes ours = Encode(*MakeBitmap(*c.image, c.format), c.quality);
        const Bytes theirs = fixtures.Cjpeg(*c.image, "-quality " + std::to_string(c.quality));
        // Both JPEG files are decoded by djpeg and the PNM output is compared byte for byte. The
        // files themselves may differ, but the coded picture must match cjpeg's at the same
        // quality.
        EXPECT_EQ(fixtures.Djpeg(ours, ""), fixtures.Djpeg(theirs, ""));
    }
}

TEST(JpegEncode, CmykBitmapsAreWrittenInvertedWithTheAdobeMarker) {
    const Image cmyk = PhotoLike(16, 16, 4, 5);
    const Bytes jpeg = Encode(*MakeBitmap(cmyk, KV_DIB_Cmyk), 100);
    auto decoder = MakeDecoder(jpeg);
    ASSERT_TRUE(decoder);
    ASSERT_EQ(decoder->CountComps(), 4);
    const Image decoded = DecodeAll(*decoder);
    ASSERT_EQ(decoded.pixels.size(), cmyk.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < cmyk.pixels.size(); ++i) {
        // The encoder stores 255 minus each sample and the decoder returns the stored bytes, so
        // the inversion is undone here: a sample of 40 is stored as about 215, and 255 - 215 is
        // 40. The tolerance allows for JPEG loss.
        worst = std::max(worst, std::abs((255 - decoded.pixels[i]) - cmyk.pixels[i]));
    }
    EXPECT_LE(worst, 12);
}

TEST(JpegEncode, MarkersCarryTheProfileExifAndAttributes) {
    // A tight case: 200 KB of Exif and a profile of exactly one piece on an 8 x 8 bitmap.
    const Bytes profile = KV_NoiseBytes(65519, 3);
    const Bytes exif = KV_NoiseBytes(200000, 4);
    CKV_ImageAttributes attributes;
    attributes.m_nXDPI = 200;
    attributes.m_nYDPI = 100;
    attributes.m_wDPIUnit = 1;
    attributes.m_strAuthor = CKV_BString(std::string(300, 'a').c_str());
    std::strcpy(attributes.m_strTime, "2026:12:19 08:30:00");
    ASSERT_TRUE(attributes.GetExif()->SetData(exif.data(), static_cast<KV_DWORD>(exif.size())));
    const Bytes jpeg = Encode(*MakeBitmap(PhotoLike(8, 8, 3), KV_DIB_Rgb), 100, profile, &attributes);

    Bytes icc_joined, exif_joined;
    int icc_pieces = 0, exif_pieces = 0, app3 = 0;
    for (const Segment& segment : WalkMarkers(jpeg)) {
        if (segment.code == 0xE2) {
            ++icc_pieces;
            // The size is asserted first because the lines below index the piece number at 12 and
            // the count at 13. Numbers must start at 1 and follow file order, and two pieces are
            // expected even for this size.
            ASSERT_GE(segment.data.size(), 14u);
            EXPECT_EQ(segment.data[12], icc_pieces);
            EXPECT_EQ(segment.data[13], 2);
            icc_joined.insert(icc_joined.end(), segment.data.begin() + 14, segment.data.end());
        } else if (segment.code == 0xE1) {
            // A segment has room for 65533 - 6 = 65527 Exif bytes after the prefix, so 200000
            // bytes need four segments, each repeating the prefix.
            ++exif_pieces;
            EXPECT_EQ(Bytes(segment.data.begin(), segment.data.begin() + 6), KV_Bytes(std::string("Exif\0\0", 6)));
            exif_joined.insert(exif_joined.end(), segment.data.begin() + 6, segment.data.end());
        } else if (segment.code == 0xE3) {
            ++app3;
            // The length is a single byte, so the author's 300 characters are cut to 255. The time
            // follows as its whole array, including the terminating zero.
            Bytes expected = {255};
            expected.insert(expected.end(), 255, 'a');
            expected.push_back(20);
            for (char c : attributes.m_strTime) expected.push_back(static_cast<uint8_t>(c));
            EXPECT_EQ(segment.data, expected);
        }
    }
    EXPECT_EQ(icc_pieces, 2);
    EXPECT_EQ(icc_joined, profile);
    EXPECT_EQ(exif_pieces, 4);
    EXPECT_EQ(exif_joined, exif);
    EXPECT_EQ(app3, 1);

    CKV_ImageAttributes read;
    const InfoResult info = LoadInfo(jpeg, &read);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.icc, profile);
    EXPECT_EQ(read.m_nXDPI, 200);
    EXPECT_EQ(read.m_nYDPI, 100);
    // Pillow is an optional second reader here; without it the test still stands on the segment
    // walk and the module's own LoadInfo.
    if (KV_HavePythonModule("PIL")) {
        CKV_OracleRun run;
        run.Put("out.jpg", jpeg);
        run.Put("icc.bin", profile);
        EXPECT_TRUE(run.RunPython(
            "from PIL import Image\n"
            "assert Image.open('out.jpg').info['icc_profile'] == open('icc.bin','rb').read()\n"));
    }
}

TEST(JpegEncode, RefusesBitmapsItCannotWrite) {
    CCodec_JpegModule module;
    for (int format : {KV_DIB_1bppRgb, KV_DIB_1bppMask}) {
        CKV_DIBitmap bitmap;
        ASSERT_TRUE(bitmap.Create(8, 8, format));
        // The outputs start with a nonzero pointer and size so that the checks below prove a
        // refused call resets them, not merely leaves them alone.
        KV_BYTE* out = reinterpret_cast<KV_BYTE*>(1);
        KV_DWORD size = 1;
        EXPECT_FALSE(module.Encode(&bitmap, out, size, 75, nullptr, 0, nullptr));
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(size, 0u);
    }
    CKV_DIBitmap palette;
    ASSERT_TRUE(palette.Create(8, 8, KV_DIB_8bppRgb));
    uint32_t entries[256] = {};
    // An 8-bit bitmap with its own palette is refused, while the 8-bit mask format is accepted as
    // grey in the other encode tests.
    palette.SetPalette(entries, 256);
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    EXPECT_FALSE(module.Encode(&palette, out, size, 75, nullptr, 0, nullptr));
}

TEST(JpegEncode, AFailedAllocationFailsTheCallAndLeaksNothing) {
    // Noise at quality 100 outgrows the first estimate, so the output buffer grows too.
    Image noise{64, 64, 1, KV_NoiseBytes(64 * 64, 21)};
    auto bitmap = MakeBitmap(noise, KV_DIB_8bppMask);
    CCodec_JpegModule module;
    bool succeeded = false;
    // The failure point moves one step later each round until the encode gets through, so the
    // steps before that are tried in turn. The limit of 40 stops the loop if it never succeeds.
    for (long n = 1; n < 40 && !succeeded; ++n) {
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        {
            // The inner block ends the failing scope before the checks and the free, which then
            // run with normal allocation.
            CKV_FailingAllocatorScope failing(n);
            succeeded = module.Encode(bitmap.get(), out, size, 100, nullptr, 0, nullptr);
        }
        // The outputs must agree with the return value: a buffer and a size on success, a null
        // pointer and 0 on failure.
        EXPECT_EQ(out != nullptr, succeeded) << n;
        EXPECT_EQ(size != 0, succeeded) << n;
        Mem_Free(out, 0);
    }
    EXPECT_TRUE(succeeded);
}

TEST(JpegIncremental, BlocksOfAnySizeGiveTheLineDecodersRows) {
    KV_REQUIRE_JPEG_TOOLS();
    // A marker the library skips, longer than a block, exercises the skip accounting.
    const Bytes skipped = Marker(0xE9, KV_NoiseBytes(5000, 9));
    for (const char* name : {"baseline", "progressive", "gray"}) {
        const Bytes jpeg = WithMarkers(JpegFixtures::Get().File(name), skipped);
        auto decoder = MakeDecoder(jpeg);
        ASSERT_TRUE(decoder);
        const Image expected = DecodeAll(*decoder);
        // With one-byte blocks the splits fall inside markers and lengths; even 4096 is smaller
        // than the skipped segment, so a skip has to carry over into later blocks.
        for (size_t block : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(std::string(name) + " in blocks of " + std::to_string(block));
            CCodec_JpegModule module;
            void* context = module.Start();
            ASSERT_NE(context, nullptr);
            Bytes pending;  // bytes the library has not consumed yet, then the next block
            size_t fed = 0;
            // Supplies the next block and returns false once the whole file has been handed over,
            // which ends the waiting loops below.
            auto feed = [&]() {
                if (fed >= jpeg.size()) {
                    return false;
                }
                const KV_BYTE* avail = nullptr;
                const KV_DWORD left = module.GetAvailInput(context, &avail);
                // The unread tail is copied in front of the new block, because Input replaces the
                // previous buffer. With 3 bytes left and a block of 7, the library is given 10.
                Bytes next = left ? Bytes(avail, avail + left) : Bytes();
                const size_t n = std::min(block, jpeg.size() - fed);
                next.insert(next.end(), jpeg.begin() + fed, jpeg.begin() + fed + n);
                fed += n;
                // The old buffer has to outlive the copy above, and the new one must stay alive
                // after the lambda returns because the library goes on reading it. After the swap
                // pending owns the new bytes, and the old ones are released only after Input has
                // switched over.
                pending.swap(next);
                module.Input(context, pending.data(), static_cast<KV_DWORD>(pending.size()));
                return true;
            };
            int width = 0, height = 0, comps = 0, result = 2;
            // A result of 2 means the header needs more input, so the call is repeated after each
            // block; any other value ends the loop and must be 0.
            while ((result = module.ReadHeader(context, &width, &height, &comps, nullptr)) == 2 && feed()) {
            }
            ASSERT_EQ(result, 0);
            EXPECT_EQ(width, expected.width);
            EXPECT_EQ(height, expected.height);
            // A return of 0 means that starting needs more data. If the file runs out here, the
            // row loop below reports the failure.
            while (module.StartScanline(context, 1) == 0 && feed()) {
            }
            Image ours{width, height, comps, {}};
            Bytes row(static_cast<size_t>(width) * comps);
            for (int y = 0; y < height; ++y) {
                // A false return asks for more input and the same row is tried again. Running out
                // of data at this point is a failure, as the file is complete.
                while (!module.ReadScanline(context, row.data())) {
                    ASSERT_TRUE(feed()) << "line " << y;
                }
                ours.pixels.insert(ours.pixels.end(), row.begin(), row.end());
            }
            EXPECT_TRUE(ours.pixels == expected.pixels);
            module.Finish(context);
        }
    }
}
