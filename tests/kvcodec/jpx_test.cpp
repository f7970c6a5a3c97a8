/*
 * Checks the JPEG 2000 decoder against pictures whose pixels can be worked out independently.
 * Pattern makes samples, Compress has opj_compress encode them, DecodeJpx runs the decoder under
 * test, and the output is compared with Interleaved, computed straight from the source, or with
 * ReferenceDecode when compression has lost data. WrapWithGlymur puts a code-stream inside JP2
 * header boxes of a case's choosing, to exercise palettes, channel order and colour spaces. The
 * last tests damage or resize encoded files, or pass bad arguments, and check what opens and which
 * output bytes change. Output buffers start out filled with 0x5A, so bytes the decoder leaves
 * alone stay recognisable.
 */
#include "codec/jpx_module.h"
#include "codec_test_util.h"
#include "kvcodec/codec_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kOpjCompress = "/usr/bin/opj_compress";
constexpr const char* kOpjDecompress = "/usr/bin/opj_decompress";

// Expands to two statements and leaves the last semicolon to the caller, so it cannot serve as the
// body of an unbraced if.
#define KV_REQUIRE_OPENJPEG_TOOLS()  \
    KV_REQUIRE_TOOL(kOpjCompress);   \
    KV_REQUIRE_TOOL(kOpjDecompress)

using Sampling = std::vector<std::pair<int, int>>;

// One component: the samples at the multiples of dx and dy on the reference grid that fall in
// the image area, rows from the top.
struct Plane {
    int dx = 1;
    int dy = 1;
    std::vector<int32_t> samples;
};

// Pattern fills this by position, so the order of the fields matters. Width and height are the
// size of the image area, not its far edge: on the grid it spans x0 to x0 + width - 1. The samples
// of each plane are stored with a row length of PlaneWidth, which is smaller than width for a
// coarser plane.
struct Picture {
    int width = 0;
    int height = 0;
    int bits = 8;
    bool sgnd = false;
    std::vector<Plane> planes;
    int x0 = 0;  // the image area's origin on the reference grid
    int y0 = 0;

    // Division rounded up, for a from 0 and b from 1: Ceil(27, 2) is 14.
    static int Ceil(int a, int b) { return (a + b - 1) / b; }
    // Counts the multiples of dx in the image area, which depends on the origin as well as the
    // width. With x0 = 3, width = 24 and dx = 2 it is 14 - 2 = 12, for the grid positions 4, 6,
    // ... 26.
    int PlaneWidth(const Plane& plane) const { return Ceil(x0 + width, plane.dx) - Ceil(x0, plane.dx); }
    int PlaneHeight(const Plane& plane) const { return Ceil(y0 + height, plane.dy) - Ceil(y0, plane.dy); }
    // The sample of the plane at or before grid position `pos`; the first one for positions
    // before it.
    static int Covering(int pos, int origin, int step) { return std::max(pos / step - Ceil(origin, step), 0); }
    // The shifts are done in 64 bits so that the range arithmetic has room to spare. Signed 8-bit
    // samples run from -128 to -128 + 256 - 1 = 127.
    int64_t Lowest() const { return sgnd ? -(int64_t{1} << (bits - 1)) : 0; }
    int64_t Highest() const { return Lowest() + (int64_t{1} << bits) - 1; }
};

// Samples over the whole range of the depth, both ends included: a ramp with noise on it.
Picture Pattern(int width, int height, int bits, bool sgnd, const Sampling& sampling, int x0 = 0, int y0 = 0) {
    Picture picture{width, height, bits, sgnd, {}, x0, y0};
    // The fixed seed gives the same picture on every run. It carries on from plane to plane
    // instead of restarting, so planes of equal size get different noise and a mix-up between them
    // shows.
    uint32_t seed = 5;
    const int64_t span = picture.Highest() - picture.Lowest();
    for (const auto& [dx, dy] : sampling) {
        Plane plane{dx, dy, {}};
        const int count = picture.PlaneWidth(plane) * picture.PlaneHeight(plane);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The product is 64-bit because a 16-bit span times the index can outgrow 32 bits. The
            // lower bound of 1 on the divisor covers a plane of a single sample.
            const int64_t ramp = span * i / std::max(count - 1, 1);
            const int64_t noise = static_cast<int64_t>(seed >> 8) % (span / 8 + 1);
            // The first two samples are pinned to the ends of the range, since the noisy ramp need
            // not hit them. The rest wrap round at the top: at 8 bits the span is 255 and the
            // noise 0 to 31, so 250 + 10 becomes 260 % 256 = 4.
            int64_t value = i == 0 ? 0 : i == 1 ? span : (ramp + noise) % (span + 1);
            plane.samples.push_back(static_cast<int32_t>(picture.Lowest() + value));
        }
        picture.planes.push_back(std::move(plane));
    }
    return picture;
}

// Writes one byte up to 8 bits and two above that. The narrowing casts keep the two's complement
// of a negative sample, extended to the full one or two bytes: -2 at 12 bits goes out as FF FE in
// big-endian order.
void PutSample(Bytes& out, int64_t value, int bits, bool big_endian) {
    const auto bits16 = static_cast<uint16_t>(value);
    if (bits <= 8) {
        out.push_back(static_cast<uint8_t>(value));
    } else if (big_endian) {
        out.insert(out.end(), {static_cast<uint8_t>(bits16 >> 8), static_cast<uint8_t>(bits16)});
    } else {
        out.insert(out.end(), {static_cast<uint8_t>(bits16), static_cast<uint8_t>(bits16 >> 8)});
    }
}

// opj_compress's raw input: the planes one after another, big-endian above 8 bits.
Bytes ToRaw(const Picture& picture) {
    Bytes out;
    for (const Plane& plane : picture.planes) {
        for (int32_t sample : plane.samples) {
            PutSample(out, sample, picture.bits, true);
        }
    }
    return out;
}

// Raw samples carry no header, so opj_compress has to be told their layout. A 32 by 18 picture in
// 4:2:0 gives "-F 32,18,3,8,u@1x1:2x2:2x2", with one subsampling pair for each plane in order.
std::string RawFormat(const Picture& picture) {
    std::string format = "-F " + std::to_string(picture.width) + "," + std::to_string(picture.height) + "," +
                         std::to_string(picture.planes.size()) + "," + std::to_string(picture.bits) +
                         (picture.sgnd ? ",s@" : ",u@");
    for (size_t i = 0; i < picture.planes.size(); ++i) {
        format += (i ? ":" : "") + std::to_string(picture.planes[i].dx) + "x" + std::to_string(picture.planes[i].dy);
    }
    return format;
}

// A binary PGM or PPM of an unsigned picture with one or three full planes.
Bytes ToPnm(const Picture& picture) {
    // The third header line is the largest sample value, which is how a PNM reader learns the
    // depth: 4095 for 12 bits. Above 255 the format takes two bytes a sample, high byte first,
    // matching what PutSample writes here.
    const std::string header = std::string(picture.planes.size() == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n" +
                               std::to_string(picture.Highest()) + "\n";
    Bytes out = KV_Bytes(header);
    // One index serves all the planes, so they must have equal sample counts; a subsampled picture
    // has to go through ToRaw instead.
    for (size_t i = 0; i < picture.planes[0].samples.size(); ++i) {
        for (const Plane& plane : picture.planes) {
            PutSample(out, plane.samples[i], picture.bits, true);
        }
    }
    return out;
}

// The 8-bit level a sample stands for: its place above the lowest value of its range, rounded
// to 8 bits (halves up, the top clamped), or stretched over 0..255 for shallower depths.
uint8_t Level8(int64_t sample, int bits, bool sgnd) {
    // A signed sample is first shifted up so that its lowest value becomes 0. At 12 bits 2047 / 16
    // = 127.94 gives 128, while 4095 / 16 = 255.94 would round to 256 and is clamped to 255. At 4
    // bits 5 becomes 5 * 255 / 15 = 85, and at 1 bit the two levels are 0 and 255.
    const double place = static_cast<double>(sample + (sgnd ? int64_t{1} << (bits - 1) : 0));
    const double level = bits >= 8 ? place / std::ldexp(1.0, bits - 8) : place * 255 / (std::ldexp(1.0, bits) - 1);
    return static_cast<uint8_t>(std::clamp(std::floor(level + 0.5), 0.0, 255.0));
}

// The picture as 8-bit interleaved pixels, coarser planes repeated over the pixels they cover.
Bytes Interleaved(const Picture& picture) {
    Bytes out;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            for (const Plane& plane : picture.planes) {
                // Grid positions, not offsets into the image, decide which sample covers a pixel.
                // With x0 = 3 and dx = 2 the pixels at 3, 4, 5 and 6 use columns 0, 0, 0 and 1:
                // position 3 lies before the first sample at 4 and borrows it.
                const int row = Picture::Covering(picture.y0 + y, picture.y0, plane.dy);
                const int column = Picture::Covering(picture.x0 + x, picture.x0, plane.dx);
                const int32_t sample = plane.samples[row * picture.PlaneWidth(plane) + column];
                out.push_back(Level8(sample, picture.bits, picture.sgnd));
            }
        }
    }
    return out;
}

// Encodes with opj_compress, from PGM/PPM when `pnm`, otherwise from raw samples.
Bytes Compress(const Picture& picture, bool pnm, const std::string& output, const std::string& options) {
    CKV_OracleRun run;
    // The file extension tells opj_compress how to read the input, so it has to match the writer
    // used on the next line.
    std::string input = pnm ? (picture.planes.size() == 1 ? "in.pgm" : "in.ppm") : "in.raw";
    run.Put(input, pnm ? ToPnm(picture) : ToRaw(picture));
    std::string command = std::string(kOpjCompress) + " -i " + input + " -o out." + output + " " + options +
                          (pnm ? "" : " " + RawFormat(picture));
    if (picture.x0 || picture.y0) {
        command += " -d " + std::to_string(picture.x0) + "," + std::to_string(picture.y0);
    }
    // A failed run is recorded with its command but does not stop the function, which cannot use a
    // fatal assertion because it returns a value.
    EXPECT_TRUE(run.Run(command)) << command;
    return run.Get("out." + output);
}

// opj_decompress's samples of every component, upsampled to the image size, at 8 bits.
Bytes ReferenceDecode(const Bytes& file, const std::string& extension, const Picture& like) {
    CKV_OracleRun run;
    run.Put("in." + extension, file);
    EXPECT_TRUE(run.Run(std::string(kOpjDecompress) + " -upsample -i in." + extension + " -o out.rawl"));
    const Bytes raw = run.Get("out.rawl");
    const size_t pixels = static_cast<size_t>(like.width) * like.height;
    const size_t size = like.bits > 8 ? 2 : 1;
    // With -upsample each component has width × height samples, so the size is known in advance:
    // 30 by 20 at 12 bits in one component is 1200 bytes. The indexing below relies on it, hence
    // the early return on a mismatch.
    if (raw.size() != pixels * like.planes.size() * size) {
        ADD_FAILURE() << "opj_decompress wrote " << raw.size() << " bytes";
        return {};
    }
    Bytes out(pixels * like.planes.size());
    for (size_t c = 0; c < like.planes.size(); ++c) {
        for (size_t i = 0; i < pixels; ++i) {
            // Little-endian, signed samples as two's complement of their own depth.
            const uint8_t* p = &raw[(c * pixels + i) * size];
            int64_t sample = size == 2 ? p[0] | p[1] << 8 : p[0];
            // Restores the sign at the sample's own depth. At 10 bits the stored 1023 is not below
            // 512, so it becomes 1023 - 1024 = -1, which Level8 turns into 511 / 4 = 127.75,
            // rounded to 128.
            if (like.sgnd && sample >= int64_t{1} << (like.bits - 1)) {
                sample -= int64_t{1} << like.bits;
            }
            // The file holds the components one after another; this index interleaves them to
            // match the layout of Interleaved and of the decoder.
            out[i * like.planes.size() + c] = Level8(sample, like.bits, like.sgnd);
        }
    }
    return out;
}

// The -1 defaults are not valid results, so a test can tell a value the decoder reported from one
// it never wrote. If the data does not open, everything keeps its default and pixels stays empty.
struct Decoded {
    bool opened = false;
    KV_DWORD width = 0, height = 0, comps = 0;
    int color_space = -1;
    int palette_entries = -1;
    bool decoded = false;
    Bytes pixels;  // rows of width × channels bytes
};

// Opens the data and decodes it into packed rows of `channels` channels in their own order.
Decoded DecodeJpx(ICodec_JpxModule& module, const Bytes& file, int channels, bool mapping) {
    Decoded result;
    void* context = module.CreateDecoder(file.data(), static_cast<KV_DWORD>(file.size()));
    result.opened = context != nullptr;
    if (!context) {
        return result;
    }
    module.GetImageInfo(context, result.width, result.height, result.comps, result.color_space,
                        &result.palette_entries);
    // Offsets 0, 1, 2 and so on leave each channel in its own place, so no reordering hides in the
    // result.
    std::vector<KV_BYTE> offsets(static_cast<size_t>(channels));
    std::iota(offsets.begin(), offsets.end(), 0);
    // Sized from the dimensions the decoder reports and from the channel count the caller asks
    // for, which may differ from the file's component count. The rows are packed, so the pitch
    // below is exactly width × channels.
    result.pixels.assign(static_cast<size_t>(result.width) * result.height * channels, 0x5A);
    result.decoded = module.Decode(context, result.pixels.data(), static_cast<int>(result.width) * channels, mapping,
                                   offsets.data());
    module.DestroyDecoder(context);
    return result;
}

Decoded DecodeJpx(const Bytes& file, int channels, bool mapping) {
    CCodec_JpxModule module;
    return DecodeJpx(module, file, channels, mapping);
}

// The output string becomes the extension of the compressed file, which selects a bare code-stream
// or a JP2 file, and ReferenceDecode uses it again to name its input. Cases are filled by
// position, and those with the origin at 0, 0 leave out the last two fields.
struct EncodedCase {
    const char* name;
    int width, height, bits;
    bool sgnd;
    Sampling sampling;
    bool pnm;             // opj_compress reads PGM/PPM, otherwise raw samples
    const char* output;   // j2k or jp2
    const char* options;  // further opj_compress options
    int x0 = 0;           // image area origin
    int y0 = 0;
};

// Encodes the pattern of each case, decodes it without colour mapping and compares the pixels
// with expected(case, source, file).
template <typename Expected>
void CheckEncodedCases(const std::vector<EncodedCase>& cases, Expected expected) {
    for (const EncodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture source = Pattern(c.width, c.height, c.bits, c.sgnd, c.sampling, c.x0, c.y0);
        const int channels = static_cast<int>(source.planes.size());
        const Bytes file = Compress(source, c.pnm, c.output, c.options);
        const Decoded decoded = DecodeJpx(file, channels, false);
        // A fatal failure returns from this function, so the remaining cases of the table are not
        // run. The other checks are non-fatal and let the loop go on.
        ASSERT_TRUE(decoded.opened);
        EXPECT_EQ(decoded.width, static_cast<KV_DWORD>(c.width));
        EXPECT_EQ(decoded.height, static_cast<KV_DWORD>(c.height));
        EXPECT_EQ(decoded.comps, static_cast<KV_DWORD>(channels));
        EXPECT_TRUE(decoded.decoded);
        EXPECT_EQ(decoded.pixels, expected(c, source, file));
    }
}

const Sampling kGray = {{1, 1}}, kRgb = {{1, 1}, {1, 1}, {1, 1}};

TEST(JpxDecode, LosslessFilesGiveTheSourceSamplesAtEightBits) {
    KV_REQUIRE_OPENJPEG_TOOLS();
    // No option string has -r or -I, so the encoding is reversible and the source itself is the
    // expected result. The cases vary depth, sign and subsampling, and also the stream structure:
    // tiles, progression order, SOP and EPH markers, code-block and precinct sizes, and code-block
    // modes.
    const std::vector<EncodedCase> cases = {
        {"gray 8 from PGM", 37, 23, 8, false, kGray, true, "jp2", "-n 3"},
        {"rgb 8 from PPM", 37, 23, 8, false, kRgb, true, "j2k", "-n 3 -t 16,16 -p RPCL"},
        {"gray 12 from PGM", 20, 15, 12, false, kGray, true, "jp2", "-n 2 -SOP -EPH"},
        {"rgb 16 from PPM", 20, 15, 16, false, kRgb, true, "j2k", "-n 2 -b 16,16 -c [8,8]"},
        {"1 bit", 33, 16, 1, false, kGray, false, "j2k", "-n 2"},
        {"4 bits", 33, 17, 4, false, kGray, false, "jp2", "-n 2"},
        {"7 bits signed", 33, 16, 7, true, kGray, false, "j2k", "-n 2 -M 63"},
        {"8 bits signed, two components", 24, 9, 8, true, {{1, 1}, {1, 1}}, false, "jp2", "-n 2"},
        {"12 bits signed", 19, 11, 12, true, kGray, false, "j2k", "-n 2"},
        {"16 bits signed", 19, 11, 16, true, kGray, false, "j2k", "-n 2"},
        {"16 bits", 19, 11, 16, false, kGray, false, "jp2", "-n 2"},
        {"4:2:0", 32, 18, 8, false, {{1, 1}, {2, 2}, {2, 2}}, false, "j2k", "-n 2"},
        {"4:2:2 at 10 bits", 32, 18, 10, false, {{1, 1}, {2, 1}, {2, 1}}, false, "jp2", "-n 2"},
        {"second plane 3 by 2", 30, 16, 8, false, {{1, 1}, {3, 2}}, false, "j2k", "-n 2"},
        {"4:2:0 with the image area at 3, 1", 24, 14, 8, false, {{1, 1}, {2, 2}, {2, 2}}, false, "jp2", "-n 2", 3, 1},
    };
    CheckEncodedCases(cases,
                      [](const EncodedCase&, const Picture& source, const Bytes&) { return Interleaved(source); });
}

TEST(JpxDecode, LossyFilesEqualTheReferenceDecoder) {
    KV_REQUIRE_OPENJPEG_TOOLS();
    const std::vector<EncodedCase> cases = {
        {"rgb 8", 41, 29, 8, false, kRgb, true, "jp2", "-n 3 -r 20"},
        {"rgb 8, three quality layers", 41, 29, 8, false, kRgb, true, "j2k", "-n 3 -r 40,10,2"},
        {"gray 8 irreversible in tiles", 41, 29, 8, false, kGray, true, "j2k", "-n 2 -I -r 10 -t 16,16 -p RPCL"},
        {"gray 12", 30, 20, 12, false, kGray, true, "jp2", "-n 3 -r 8"},
        {"signed 10 bits, coarse second plane", 24, 14, 10, true, {{1, 1}, {2, 2}}, false, "j2k", "-n 2 -r 6"},
    };
    CheckEncodedCases(cases, [](const EncodedCase& c, const Picture& source, const Bytes& file) {
        const Bytes reference = ReferenceDecode(file, c.output, source);
        // Guards the test itself: if the compression had lost nothing, a match with the reference
        // would prove no more than the lossless test does.
        EXPECT_NE(reference, Interleaved(source)) << "the file is not lossy";
        return reference;
    });
}

TEST(JpxDecode, TheRegistryOffersAWorkingModule) {
    KV_REQUIRE_OPENJPEG_TOOLS();
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ASSERT_NE(registry, nullptr);
    const Picture source = Pattern(16, 8, 8, false, kRgb);
    // The module comes from the registry and is used through it, so the registry is destroyed only
    // after decoding.
    const Decoded decoded = DecodeJpx(*registry->GetJpxModule(), Compress(source, true, "jp2", "-n 2"), 3, false);
    EXPECT_TRUE(decoded.decoded);
    EXPECT_EQ(decoded.pixels, Interleaved(source));
    CCodec_ModuleRegistry::Destroy(registry);
}

// A JP2 file made by glymur around a raw code-stream, with header boxes of the case's own.
struct BoxCase {
    const char* name;
    Picture source;                           // the code-stream's components
    std::vector<std::vector<int32_t>> palette;  // rows of entries, `palette_bits` deep, unsigned
    int palette_bits;
    const char* boxes;  // Python list of the boxes after the image header; `pal` is the palette
    std::vector<std::pair<int, int>> mapped;  // the channels with mapping: component, palette column or -1
    // The expected colour space, compared with both glymur's reading and the decoder's: 16 is
    // sRGB, 17 greyscale, 18 sYCC, and 0 stands for a colr box that holds a profile instead.
    int enum_cs;
    int entries;
};

// Wraps the code-stream; `info` receives glymur's reading of the result: EnumCS (0 for a colr
// box of another method) and the number of palette entries. The boxes may use `pal` (the
// case's palette) and `icc` (the header of an RGB display profile without tags).
Bytes WrapWithGlymur(const Bytes& codestream, const BoxCase& c, std::string& info) {
    CKV_OracleRun run;
    run.Put("in.j2k", codestream);
    std::string palette;
    for (const auto& row : c.palette) {
        for (int32_t entry : row) {
            palette += std::to_string(entry) + " ";
        }
        palette += "\n";
    }
    // Written even when the case has no palette, because the script asks for the file's size and
    // takes an empty file to mean none.
    run.Put("palette.txt", palette);
    // The case's values are spliced in between raw string pieces, so a 13 by 7 one-component case
    // yields ImageHeaderBox(7, 13, num_components=1, bits_per_component=8), height first. The info
    // line is read back from the finished out.jp2 and not from the boxes in memory, so it confirms
    // what was really written.
    const std::string script = R"(import os, struct, numpy as np, glymur
from glymur import jp2box as jb
from glymur.core import *
pal = np.loadtxt('palette.txt', dtype=np.uint16, ndmin=2) if os.path.getsize('palette.txt') else None
if pal is not None:  # glymur writes the entries in the array's byte order
    pal = pal.astype(np.uint8 if )" + std::to_string(c.palette_bits) + R"( <= 8 else '>u2')
icc = bytearray(132)
struct.pack_into('>I4xI4s4s4s6H4s', icc, 0, 132, 0x02100000, b'mntr', b'RGB ', b'XYZ ', 2020, 1, 1, 0, 0, 0, b'acsp')
struct.pack_into('>3i', icc, 68, 63190, 65536, 54061)
icc = bytes(icc)
ihdr = jb.ImageHeaderBox()" + std::to_string(c.source.height) + ", " + std::to_string(c.source.width) +
                               ", num_components=" + std::to_string(c.source.planes.size()) +
                               ", bits_per_component=" + std::to_string(c.source.bits) + R"()
jp2h = jb.JP2HeaderBox(box=[ihdr] + )" + c.boxes + R"()
boxes = [jb.JPEG2000SignatureBox(), jb.FileTypeBox(), jp2h, jb.ContiguousCodestreamBox()]
glymur.Jp2k('in.j2k').wrap('out.jp2', boxes=boxes)
header = [b for b in glymur.Jp2k('out.jp2').box if b.box_id == 'jp2h'][0].box
colr = [b for b in header if b.box_id == 'colr'][0]
pclr = [b for b in header if b.box_id == 'pclr']
with open('info.txt', 'w') as f:
    f.write('%d %d' % (colr.colorspace if colr.method == 1 else 0, pclr[0].palette.shape[0] if pclr else 0))
)";
    if (!run.RunPython(script)) {
        const Bytes log = run.Get("oracle.log");
        ADD_FAILURE() << "glymur failed: " << std::string(log.begin(), log.end());
    }
    const Bytes text = run.Get("info.txt");
    info.assign(text.begin(), text.end());
    return run.Get("out.jp2");
}

// Header boxes of an sRGB image whose one component indexes a palette of three columns.
std::string PaletteBoxes(int bits) {
    const std::string depth = std::to_string(bits);
    return "[jb.ColourSpecificationBox(colorspace=SRGB), jb.PaletteBox(pal, bits_per_component=(" + depth +
           ",) * 3, signed=(False,) * 3), jb.ComponentMappingBox(component_index=(0, 0, 0), "
           "mapping_type=(1, 1, 1), palette_index=(0, 1, 2))]";
}

TEST(JpxBoxes, PaletteComponentMappingChannelDefinitionsAndColourSpaces) {
    KV_REQUIRE_TOOL(kOpjCompress);
    KV_REQUIRE_PYTHON_MODULE("glymur");
    Picture indices = Pattern(13, 7, 8, false, kGray);
    for (int32_t& index : indices.planes[0].samples) {
        // Keeps each index below the palette's six rows, since the expected pixels are looked up
        // with it directly.
        index %= 6;
    }
    // Indices up to 299 do not fit in 8 bits, so this component is 9 bits deep.
    Picture wide_indices = Pattern(14, 7, 9, false, kGray);
    for (int32_t& index : wide_indices.planes[0].samples) {
        index %= 300;
    }
    std::vector<std::vector<int32_t>> palette8, palette16;
    for (int i = 0; i < 6; ++i) {
        // Each column follows its own rule and stays within 8 bits, so swapped columns show up:
        // row 1 is 51, 215, 97 and row 5 is 255, 55, 229.
        palette8.push_back({i * 51, 255 - i * 40, (i * 97) % 256});
    }
    for (int i = 0; i < 300; ++i) {
        palette16.push_back({i * 218, 65535 - i * 200, (i * 7919) % 65536});
    }
    // These strings must outlive the table below, which keeps only their c_str() pointers.
    const std::string pclr8 = PaletteBoxes(8), pclr16 = PaletteBoxes(16);
    // Associations 3, 2, 1 mark the first three components as blue, green and red, and type 1
    // marks the fourth as opacity. With mapping the test therefore expects components 2, 1, 0 and
    // no opacity: three channels from four components.
    const char* cdef =
        "[jb.ColourSpecificationBox(colorspace=SRGB), "
        "jb.ChannelDefinitionBox(channel_type=(0, 0, 0, 1), association=(3, 2, 1, 0))]";
    const char* icc = "[jb.ColourSpecificationBox(method=RESTRICTED_ICC_PROFILE, icc_profile=icc)]";
    const BoxCase cases[] = {
        {"8-bit palette", indices, palette8, 8, pclr8.c_str(), {{0, 0}, {0, 1}, {0, 2}}, 16, 6},
        {"16-bit palette of 300 entries", wide_indices, palette16, 16, pclr16.c_str(), {{0, 0}, {0, 1}, {0, 2}}, 16,
         300},
        {"channel definitions: blue, green, red, opacity", Pattern(13, 7, 8, false, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}),
         {}, 8, cdef, {{2, -1}, {1, -1}, {0, -1}}, 16, 0},
        {"greyscale", Pattern(13, 7, 8, false, kGray), {}, 8, "[jb.ColourSpecificationBox(colorspace=GREYSCALE)]",
         {{0, -1}}, 17, 0},
        {"sYCC", Pattern(13, 7, 8, false, kRgb), {}, 8, "[jb.ColourSpecificationBox(colorspace=YCC)]",
         {{0, -1}, {1, -1}, {2, -1}}, 18, 0},
        {"restricted ICC profile", Pattern(13, 7, 8, false, kRgb), {}, 8, icc, {{0, -1}, {1, -1}, {2, -1}}, 0,
         0},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string info;
        const Bytes file = WrapWithGlymur(Compress(c.source, false, "j2k", "-n 2"), c, info);
        EXPECT_EQ(info, std::to_string(c.enum_cs) + " " + std::to_string(c.entries));
        const int comps = static_cast<int>(c.source.planes.size());
        // Without mapping the components come out as stored, so a palette image gives its indices
        // as grey levels.
        const Decoded raw = DecodeJpx(file, comps, false);
        ASSERT_TRUE(raw.opened);
        EXPECT_EQ(raw.comps, static_cast<KV_DWORD>(comps));
        EXPECT_EQ(raw.color_space, c.enum_cs);
        EXPECT_EQ(raw.palette_entries, c.entries);
        EXPECT_TRUE(raw.decoded);
        EXPECT_EQ(raw.pixels, Interleaved(c.source));

        const int channels = static_cast<int>(c.mapped.size());
        const Decoded mapped = DecodeJpx(file, channels, true);
        EXPECT_TRUE(mapped.decoded);
        Bytes expected;
        for (int y = 0; y < c.source.height; ++y) {
            for (int x = 0; x < c.source.width; ++x) {
                for (const auto& [comp, column] : c.mapped) {
                    // Indexing by the image width holds because the planes of these cases are all
                    // full size with the origin at 0, 0.
                    const int32_t sample = c.source.planes[comp].samples[y * c.source.width + x];
                    // A palette entry is scaled by the palette's depth, not the component's. Index
                    // 299 of the 16-bit palette has 299 * 218 = 65182 in column 0, and 65182 / 256
                    // = 254.6 gives 255.
                    expected.push_back(column < 0 ? Level8(sample, c.source.bits, false)
                                                  : Level8(c.palette[sample][column], c.palette_bits, false));
                }
            }
        }
        EXPECT_EQ(mapped.pixels, expected);
        if (channels > comps) {
            // Rows sized for the code-stream's components cannot take the mapped channels.
            const Decoded narrow = DecodeJpx(file, comps, true);
            EXPECT_FALSE(narrow.decoded);
            // The refusal has to come before anything is written, so the whole buffer must still
            // hold its fill.
            EXPECT_EQ(narrow.pixels, Bytes(narrow.pixels.size(), 0x5A));
        }
    }
}

// A raw code-stream whose image size fields are replaced (the single tile grows with them).
Bytes WithImageSize(Bytes codestream, uint32_t width, uint32_t height) {
    // Stores a field in big-endian order: 23170 becomes 00 00 5A 82. It changes the function's own
    // copy of the code-stream, so the caller can reuse the original for other cases.
    const auto put = [&codestream](size_t pos, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            codestream[pos + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        }
    };
    // SOC, then SIZ: marker, length, capabilities, Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz.
    put(8, width);
    put(12, height);
    put(24, width);
    put(28, height);
    return codestream;
}

TEST(JpxEdgeCases, DataThatDoesNotOpen) {
    KV_REQUIRE_OPENJPEG_TOOLS();
    const Bytes j2k = Compress(Pattern(16, 8, 8, false, kGray), true, "j2k", "-n 2");
    const Bytes jp2 = Compress(Pattern(16, 8, 8, false, kGray), true, "jp2", "-n 2");
    const Bytes signature(jp2.begin(), jp2.begin() + 12);
    Bytes signature_then_codestream = signature;
    signature_then_codestream.insert(signature_then_codestream.end(), j2k.begin(), j2k.end());
    struct Case {
        const char* name;
        Bytes data;
        bool opens;
    };
    // The two sizes near the bound have 536848900 and 536895241 samples, so the limit must fall
    // between them. With the largest size fields, a product kept in 32 bits would wrap to 1 and
    // look tiny. These cases check opening alone, so the resized streams need no matching pixel
    // data.
    const Case cases[] = {
        {"eleven bytes of a code-stream", Bytes(j2k.begin(), j2k.begin() + 11), false},
        {"twelve bytes of a code-stream", Bytes(j2k.begin(), j2k.begin() + 12), false},
        {"the JP2 signature with its header cut short", Bytes(jp2.begin(), jp2.begin() + 48), false},
        {"the JP2 signature followed by a bare code-stream", signature_then_codestream, false},
        {"neither signature nor start of code-stream", KV_NoiseBytes(200, 3), false},
        {"a raw code-stream", j2k, true},
        {"a JP2 file", jp2, true},
        {"23170 × 23170 samples: within the sample bound", WithImageSize(j2k, 23170, 23170), true},
        {"23171 × 23171 samples: beyond it", WithImageSize(j2k, 23171, 23171), false},
        {"the largest size fields", WithImageSize(j2k, 0xFFFFFFFF, 0xFFFFFFFF), false},
    };
    CCodec_JpxModule module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* context = module.CreateDecoder(c.data.data(), static_cast<KV_DWORD>(c.data.size()));
        EXPECT_EQ(context != nullptr, c.opens);
        // This also runs for data that was refused, so DestroyDecoder has to accept a null
        // context.
        module.DestroyDecoder(context);
    }
    EXPECT_EQ(module.CreateDecoder(nullptr, 100), nullptr);

    // What a raw code-stream reports: no colour space, and the palette record left alone.
    void* context = module.CreateDecoder(j2k.data(), static_cast<KV_DWORD>(j2k.size()));
    KV_DWORD width = 0, height = 0, comps = 0;
    int color_space = -1, entries = -1;
    module.GetImageInfo(context, width, height, comps, color_space, &entries);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 8u);
    EXPECT_EQ(comps, 1u);
    EXPECT_EQ(color_space, 0);
    EXPECT_EQ(entries, -1);
    module.DestroyDecoder(context);
    // The sizes still hold 16, 8 and 1 from the call above, so zeros show that a null context
    // clears them.
    module.GetImageInfo(nullptr, width, height, comps, color_space, &entries);
    EXPECT_EQ(width + height + comps, 0u);
}

TEST(JpxEdgeCases, DecodeArgumentsAndFailures) {
    KV_REQUIRE_OPENJPEG_TOOLS();
    constexpr int kWidth = 7, kHeight = 5, kRowGap = 5;
    const Picture source = Pattern(kWidth, kHeight, 8, false, kRgb);
    const Bytes rgb = Interleaved(source);
    const Bytes j2k = Compress(source, true, "j2k", "-n 2");
    const Bytes jp2 = Compress(source, true, "jp2", "-n 2");
    // The first tile-part claims tile 7 of an image of one tile.
    Bytes bad_tile = j2k;
    // FF 90 is the SOT marker that starts a tile-part. Two marker bytes and two length bytes come
    // before the 16-bit tile index, so offset 5 is the index's low byte.
    bad_tile[std::string(j2k.begin(), j2k.end()).find("\xFF\x90") + 5] = 7;
    // Names what the buffer must hold afterwards: its 0x5A fill, the pixels in blue, green, red
    // order with the row gaps still 0x5A, or 0xFF throughout, gaps included.
    enum Outcome { kUntouched, kBgr, kWhite };
    struct Case {
        const char* name;
        const Bytes* file;
        bool mapping;
        int pitch;
        std::vector<KV_BYTE> offsets;
        bool result;
        Outcome outcome;
    };
    // 7 * 3 + 5 = 26 bytes a row, of which the last five belong to no pixel.
    const int pitch = kWidth * 3 + kRowGap;
    const Case cases[] = {
        {"offsets 2, 1, 0 give blue, green, red; the row gap stays", &jp2, false, pitch, {2, 1, 0}, true, kBgr},
        {"the same through colour mapping", &jp2, true, pitch, {2, 1, 0}, true, kBgr},
        {"a raw code-stream has no colour mapping", &j2k, true, pitch, {2, 1, 0}, false, kUntouched},
        {"a pitch one short of width × channels", &j2k, false, kWidth * 3 - 1, {2, 1, 0}, false, kUntouched},
        {"an offset equal to the channel count", &j2k, false, pitch, {0, 1, 3}, false, kUntouched},
        {"a zero pitch", &j2k, false, 0, {2, 1, 0}, false, kUntouched},
        {"a negative pitch", &j2k, false, -pitch, {2, 1, 0}, false, kUntouched},
        {"pitch × height beyond 2147483647", &j2k, false, INT_MAX / kHeight + 1, {2, 1, 0}, false, kUntouched},
        {"a tile that cannot be after a good header: all white", &bad_tile, false, pitch, {2, 1, 0}, true, kWhite},
    };
    CCodec_JpxModule module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* context = module.CreateDecoder(c.file->data(), static_cast<KV_DWORD>(c.file->size()));
        ASSERT_NE(context, nullptr);
        // Sized with the good pitch and not the case's, which may be zero, negative or huge:
        // INT_MAX / 5 + 1 is 429496730, and five such rows come to 2147483650 bytes.
        Bytes buffer(static_cast<size_t>(pitch) * kHeight, 0x5A);
        EXPECT_EQ(module.Decode(context, buffer.data(), c.pitch, c.mapping, c.offsets.data()), c.result);
        module.DestroyDecoder(context);
        Bytes expected(buffer.size(), c.outcome == kWhite ? 0xFF : 0x5A);
        if (c.outcome == kBgr) {
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    for (int i = 0; i < 3; ++i) {
                        // Offsets 2, 1, 0 put source channel 0 at byte 2 of the pixel, so byte i
                        // takes channel 2 - i. The target steps by pitch and the source by packed
                        // rows, which leaves the gaps at their fill.
                        expected[y * pitch + x * 3 + i] = rgb[(y * kWidth + x) * 3 + 2 - i];
                    }
                }
            }
        }
        EXPECT_EQ(buffer, expected);
    }
}

}  // namespace
