// The file parser over whole files: open (tables, streams, object streams, rebuild), then every
// page (looked up forward, then loaded as a page, with its display matrix) and every object in use, the form-stream
// probe and a re-parse of the same bytes.
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_page.h"
#include "kvpdfapi/pdf_parser.h"
#include "pdf_dump.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kvtest::PdfModules modules;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    kvtest::MemoryFileRead file(bytes);
    CPDF_Parser parser;
    // Through a reader of copied windows, or (odd sizes) in place in memory.
    const int opened = size & 1 ? parser.OpenFromBuffer(data, static_cast<uint32_t>(size), 0)
                                : parser.OpenFromAccess(&file, 0, 0);
    if (opened != PDFPARSE_ERROR_SUCCESS) {
        return 0;
    }
    CPDF_Document* doc = parser.GetDocument();
    // Forward lookups of every third page start from the descents before them; the pages
    // are then loaded from the last one back.
    for (int i = 0; i < doc->GetPageCount(); i += 3) {
        (void)doc->GetPage(i);
    }
    for (int i = doc->GetPageCount() - 1; i >= 0; --i) {
        CPDF_Page page;
        page.Load(doc, doc->GetPage(i), 1);
        CKV_AffineMatrix matrix;
        page.GetDisplayMatrix(matrix, -i, i, 100 + i, 100 - i, i - 2);
    }
    // Every object in use, up to a budget of loads, wherever its number lies.
    int budget = 20000;
    for (uint32_t n = 1; n < parser.GetXRefSize() && budget > 0; ++n) {
        if (parser.GetObjectType(n) == PDF_XREF_FREE) {
            continue;
        }
        --budget;
        int bForm = 0;
        parser.IsFormStream(n, bForm);
        if (CPDF_Object* obj = doc->GetIndirectObjects().GetIndirectObject(n)) {
            (void)kvtest::PdfValueJson(obj);
        }
    }
    parser.OpenFromAccess(&file, 1, 0);
    return 0;
}
