// The core as the application sets it up for font tests: codecs, graphics module, PDF
// registry with the page module; and documents opened from bytes that live as long as the test.
#ifndef TESTS_KVPDFAPI_FONT_TEST_FIXTURE_H
#define TESTS_KVPDFAPI_FONT_TEST_FIXTURE_H

#include "kvcodec/codec_registry.h"
#include "kvge/kv_ge_module.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class PdfFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_codecs = CCodec_ModuleRegistry::Create();
        CKV_GraphicsModule::Create();
        CKV_GraphicsModule::Get()->SetCodecRegistry(m_codecs);
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(m_codecs);
        CPDF_ModuleRegistry::Get()->InitPageModule();
    }
    void TearDown() override {
        m_parsers.clear();
        CPDF_ModuleRegistry::Destroy();
        CKV_GraphicsModule::Destroy();
        CCodec_ModuleRegistry::Destroy(m_codecs);
    }
    // The document of a file; null when it does not open.
    CPDF_Document* Open(const std::string& bytes) {
        m_files.push_back(std::make_unique<std::string>(bytes));
        auto parser = std::make_unique<CPDF_Parser>();
        const std::string& file = *m_files.back();
        if (parser->OpenFromBuffer(reinterpret_cast<const uint8_t*>(file.data()), static_cast<uint32_t>(file.size()),
                                   0) != PDFPARSE_ERROR_SUCCESS) {
            return nullptr;
        }
        m_parsers.push_back(std::move(parser));
        return m_parsers.back()->GetDocument();
    }

    CCodec_ModuleRegistry* m_codecs = nullptr;
    std::vector<std::unique_ptr<std::string>> m_files;
    std::vector<std::unique_ptr<CPDF_Parser>> m_parsers;
};

#endif
