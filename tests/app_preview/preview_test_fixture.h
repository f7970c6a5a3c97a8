// The core as the tool brings it up (codecs, graphics module, PDF registry with the page
// module) over the pinned font set, with the built-in page opened from the resources.
#ifndef TESTS_APP_PREVIEW_PREVIEW_TEST_FIXTURE_H
#define TESTS_APP_PREVIEW_PREVIEW_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvdialog/kv_resources.h"
#include "kvmodel/kv_watermark_markup.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_parser.h"
#include "preview_core.h"
#include "kvpreview/kv_text_layout.h"
#include "kvresources/kv_resource_ids.h"

class PreviewCoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_core = std::make_unique<KV_PreviewCore>(m_pageModule);
        const auto page = KV_LoadBinaryResource(u"BinaryPDF", IDR_PREVIEW_PAGE);
        m_parser = std::make_unique<CPDF_Parser>();
        m_parser->OpenFromBuffer(page.data(), static_cast<uint32_t>(page.size()), 0);
        m_doc = m_parser->GetDocument();
    }
    void TearDown() override
    {
        m_parser.reset();
        m_core.reset();
    }

    bool m_pageModule = true;
    std::unique_ptr<KV_PreviewCore> m_core;
    std::unique_ptr<CPDF_Parser> m_parser;
    CPDF_Document* m_doc = nullptr;
};

// One watermark in a scratch markup (no document), with the values a test sets.
struct KV_TestWatermark {
    std::u16string text = u"Confidential";
    std::u16string font = u"DejaVu Sans";
    float size = 24;
    int underline = 0;
    uint32_t color = 0x0000FF;  // COLORREF
    int align = 0;
    int rotation = 0;
    int opacity = 100;
    int scale = 0;
    int location = 4;
    int unit = KV_UNIT_POINTS;
    float horizontal = 0;
    float vertical = 0;

    void Into(CKVWatermarkMarkupParse& markup) const
    {
        markup.SetText(CKV_WStringView(text.data(), static_cast<int>(text.size())));
        markup.SetFontName(CKV_WStringView(font.data(), static_cast<int>(font.size())));
        markup.SetFontSize(size);
        markup.SetUnderline(underline);
        markup.SetColor(color);
        markup.SetTextAlign(align);
        markup.SetRotation(rotation);
        markup.SetOpacity(opacity);
        markup.SetScale(scale);
        markup.SetLocationType(location);
        markup.SetUnit(unit);
        markup.SetDistances(horizontal, vertical);
    }
};

inline const CKV_RealRect kLetterPage(0, 612, 0, 792);

#endif
