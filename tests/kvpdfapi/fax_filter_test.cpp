/*
 * Checks the fax decoder against an independent one, by running command-line tools on a corpus
 * file and comparing the rows byte by byte. For each image, qpdf supplies the still encoded data
 * and the text of its parameters, which the PDF syntax parser turns back into a dictionary for the
 * decoder. The codec registry is handed to the PDF registry before the first decoder is made, and
 * both stay up until the last image is done.
 */
#include "kvcodec/codec_registry.h"
#include "kvcodec/codec_scanline.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_objects.h"
#include "pdf_test_util.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// The status of the run is dropped, so a failed command shows only as empty or wrong text in the
// checks that follow.
std::string Output(const std::string& command) {
    std::string out;
    KV_TestRunCommand(command, out);
    return out;
}

// The two 2500 x 3250 Group 4 images of the corpus file, one with BlackIs1, read through the
// PDF filter with their DecodeParms, give the rows poppler's pdfimages writes.
TEST(PdfFaxFilter, CorpusImagesMatchPdfimages) {
    const std::string path = KV_TestCorpusPath("pdf/qpdf/qtest/fax-decode-parms.pdf");
    KV_REQUIRE_CORPUS(path);
    if (Output("command -v qpdf pdfimages").empty()) {
        GTEST_SKIP() << "qpdf or pdfimages is not installed";
    }
    CCodec_ModuleRegistry* codecs = CCodec_ModuleRegistry::Create();
    CPDF_ModuleRegistry::Create();
    CPDF_ModuleRegistry::Get()->SetCodecModule(codecs);
    struct Image {
        int object;
        int page;
        bool blackIs1;
    };
    for (const Image& image : {Image{15, 7, true}, Image{16, 8, false}}) {
        SCOPED_TRACE("object " + std::to_string(image.object));
        const std::string object = " --show-object=" + std::to_string(image.object) + " '" + path + "'";
        const std::string raw = Output("qpdf --raw-stream-data" + object);
        const std::string dict = Output("qpdf" + object);
        // The key, its bracket and the spaces take 15 characters, so the copied text runs from
        // "<<" through the first ">>". If the key is missing, from is npos and the search starting
        // there gives npos too, so the one check on to covers both.
        const size_t from = dict.find("/DecodeParms [ <<");
        const size_t to = dict.find(">>", from);
        ASSERT_NE(to, std::string::npos);
        const std::string paramsText = dict.substr(from + 15, to + 2 - (from + 15));
        EXPECT_EQ(paramsText.find("/BlackIs1 true") != std::string::npos, image.blackIs1);
        kvtest::MemoryFileRead file(paramsText);
        CPDF_SyntaxParser parser(512);
        parser.InitParser(&file, 0);
        CPDF_Object* params = parser.GetObject(nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(CPDF_Object::DictOf(params), nullptr);
        std::unique_ptr<ICodec_ScanlineDecoder> decoder(
            PDF_CreateFaxDecoder(reinterpret_cast<const uint8_t*>(raw.data()), static_cast<uint32_t>(raw.size()),
                                 2500, 3250, CPDF_Object::DictOf(params)));
        // The decoder is used long after this release, so it must have read what it needs from the
        // parameters while it was created.
        params->Release();
        ASSERT_NE(decoder, nullptr);
        ASSERT_EQ(decoder->GetWidth(), 2500);
        ASSERT_EQ(decoder->GetHeight(), 3250);
        // pdfimages writes a PBM (1 black) of the image's samples.
        const std::string pbm = Output("d=$(mktemp -d) && pdfimages -f " + std::to_string(image.page) + " -l " +
                                    std::to_string(image.page) + " '" + path + "' \"$d/img\" && cat \"$d\"/img-000.pbm; "
                                    "rm -rf \"$d\"");
        const std::string header = "P4\n2500 3250\n";
        ASSERT_EQ(pbm.compare(0, header.size(), header), 0);
        // 2500 bits fill 312.5 bytes, padded to 313 a row, so the whole file is 13 + 313 * 3250 =
        // 1017263 bytes.
        ASSERT_EQ(pbm.size(), header.size() + 313u * 3250);
        int differing = 0;
        for (int line = 0; line < 3250; ++line) {
            const uint8_t* row = decoder->GetScanline(line);
            ASSERT_NE(row, nullptr) << line;
            for (int i = 0; i < 313; ++i) {
                // Black is 1 in the PBM and 0 in the decoder's rows, so the PBM byte is inverted
                // first.
                const uint8_t expected = static_cast<uint8_t>(~pbm[header.size() + line * 313u + i]);
                const uint8_t mask = i == 312 ? 0xF0 : 0xFF;  // 2500 = 312 bytes and 4 bits
                differing += ((row[i] ^ expected) & mask) != 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
    // The PDF registry holds a pointer to the codecs, so it goes first.
    CPDF_ModuleRegistry::Destroy();
    CCodec_ModuleRegistry::Destroy(codecs);
}

}  // namespace
