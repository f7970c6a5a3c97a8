// pdfdump's image streams: a stream whose last filter is an image filter is decoded to its
// samples through the codec modules, as mutool show -b decodes it (bit-exact for fax and
// JBIG2, within 1 per sample for DCT); a lossless JPX code stream gives its picture back.
#include "kvcodec/codec_fax.h"
#include "kvcodec/codec_registry.h"
#include "kvcrt/kv_memory.h"
#include "kvpdfapi/pdf_module.h"
#include "pdf_dump.h"
#include "support/kv_test_oracle.h"
#include "support/pdf_builder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string BE32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A segment header of a small embedded stream: number, type, no references, page, length.
std::string SegmentHeader(uint32_t number, int type, int page, size_t length) {
    return BE32(number) + static_cast<char>(type) + '\0' + static_cast<char>(page) +
           BE32(static_cast<uint32_t>(length));
}

}  // namespace

TEST(PdfDumpImages, SamplesMatchMutool) {
    std::string found;
    if (!KV_TestRunCommand("command -v mutool cjpeg opj_compress", found) || found.empty()) {
        GTEST_SKIP() << "mutool, cjpeg or opj_compress is not installed";
    }
    std::string dir = (std::filesystem::temp_directory_path() / "kv-image-streams-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::filesystem::path folder(dir);

    // A 61 x 23 bi-level picture coded in Group 4 by the fax module; the same rows are the MMR
    // data of a JBIG2 generic region.
    constexpr int kWidth = 61;
    constexpr int kHeight = 23;
    constexpr int kPitch = (kWidth + 7) / 8;
    std::mt19937 random(46);
    std::string rows(kPitch * kHeight, '\0');
    for (char& byte : rows) {
        byte = static_cast<char>(random() & random());
    }
    CCodec_ModuleRegistry* codecs = CCodec_ModuleRegistry::Create();
    KV_BYTE* g4 = nullptr;
    KV_DWORD g4_size = 0;
    ASSERT_TRUE(codecs->GetFaxModule()->EncodeG4(reinterpret_cast<const KV_BYTE*>(rows.data()), kWidth, kHeight, kPitch,
                                                 g4, g4_size));
    const std::string fax(reinterpret_cast<const char*>(g4), g4_size);
    Mem_Free(g4, 0);
    CCodec_ModuleRegistry::Destroy(codecs);

    std::string page = BE32(kWidth) + BE32(kHeight) + BE32(0) + BE32(0) + '\0' + std::string(2, '\0');
    std::string region = BE32(kWidth) + BE32(kHeight) + BE32(0) + BE32(0) + '\0' + '\x01' + fax;
    const std::string jbig2 = SegmentHeader(1, 48, 1, page.size()) + page + SegmentHeader(2, 38, 1, region.size()) +
                              region + SegmentHeader(3, 49, 1, 0);
    // A segment referring to a later one: the stream cannot be decoded.
    const std::string kBadJbig2("\0\0\0\x05\x01\x20\x09\x01\0\0\0\0", 12);
    // Globals holding an extension segment, which both readers skip.
    const std::string extension = std::string(4, '\0') + "data";
    const std::string globals = SegmentHeader(0, 62, 0, extension.size()) + extension;

    // A photograph-like gray and colour picture coded by cjpeg.
    std::string ppm = "P6\n40 30\n255\n";
    std::string pgm = "P5\n40 30\n255\n";
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            ppm += {static_cast<char>(x * 6), static_cast<char>(y * 8), static_cast<char>((x + y) * 3)};
            pgm += static_cast<char>(x * 3 + y * 4);
        }
    }
    std::ofstream(folder / "in.ppm", std::ios::binary) << ppm;
    std::ofstream(folder / "in.pgm", std::ios::binary) << pgm;
    std::string out;
    ASSERT_EQ(KV_TestRunCommandStatus("cd '" + dir +
                                          "' && cjpeg -quality 85 in.ppm > rgb.jpg && cjpeg -quality 85 -grayscale "
                                          "in.pgm > gray.jpg && opj_compress -n 3 -i in.pgm -o gray.j2k > /dev/null",
                                      out),
              0);

    const std::string image = "/Type /XObject /Subtype /Image /BitsPerComponent ";
    const std::string size = " /Width " + std::to_string(kWidth) + " /Height " + std::to_string(kHeight);
    kvtest::PdfBuilder pdf;
    pdf.Object(1, "<< /Type /Catalog /Pages 2 0 R >>")
        .Object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .Stream(3,
                image + "1 /ColorSpace /DeviceGray" + size +
                    " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 61 /Rows 23 >>",
                fax)
        .Stream(4,
                image + "1 /ColorSpace /DeviceGray" + size +
                    " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 61 /Rows 23 /BlackIs1 true >>",
                fax)
        .Stream(
            5,
            image + "1 /ColorSpace /DeviceGray" + size + " /Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>",
            jbig2)
        .Stream(6, "", globals)
        .Stream(7, image + "8 /ColorSpace /DeviceRGB /Width 40 /Height 30 /Filter /DCTDecode",
                ReadAll(folder / "rgb.jpg"))
        .Stream(8, image + "8 /ColorSpace /DeviceGray /Width 40 /Height 30 /Filter /DCTDecode",
                ReadAll(folder / "gray.jpg"))
        .Stream(9, image + "1 /ColorSpace /DeviceGray" + size + " /Filter /JBIG2Decode", kBadJbig2)
        .Stream(10, image + "8 /ColorSpace /DeviceGray /Width 40 /Height 30 /Filter /JPXDecode",
                ReadAll(folder / "gray.j2k"))
        .Trailer("/Root 1 0 R")
        .EndSection();
    std::ofstream(folder / "in.pdf", std::ios::binary) << pdf.Bytes();
    ASSERT_GE(kvtest::PdfDumpStreams(pdf.Bytes(), "", dir), 6);

    struct Case {
        int object;
        size_t length;
        int tolerance;
    };
    for (const Case& c : {Case{3, kPitch * kHeight, 0}, Case{4, kPitch * kHeight, 0}, Case{5, kPitch * kHeight, 0},
                          Case{7, 40 * 30 * 3, 1}, Case{8, 40 * 30, 1}}) {
        SCOPED_TRACE("object " + std::to_string(c.object));
        const std::string ours = ReadAll(folder / (std::to_string(c.object) + ".bin"));
        std::string theirs;
        ASSERT_TRUE(KV_TestRunCommand("mutool show -b '" + dir + "/in.pdf' " + std::to_string(c.object), theirs));
        ASSERT_EQ(ours.size(), c.length);
        ASSERT_EQ(theirs.size(), c.length);
        int worst = 0;
        for (size_t i = 0; i < c.length; ++i) {
            worst = std::max(worst, std::abs(static_cast<uint8_t>(ours[i]) - static_cast<uint8_t>(theirs[i])));
        }
        EXPECT_LE(worst, c.tolerance);
    }
    // JPX: the components as the module gives them; the lossless code stream gives the samples back.
    EXPECT_EQ(ReadAll(folder / "10.bin"), pgm.substr(pgm.size() - 40 * 30));
    // A stream that cannot be decoded writes no file.
    EXPECT_FALSE(std::filesystem::exists(folder / "9.bin"));
    std::filesystem::remove_all(folder);
}
