// PDF fonts from outside data. The first byte picks the road: 0 parses the rest as a ToUnicode
// CMap and looks every code up; otherwise the rest is the body of a PDF file whose object 1 is
// a font dictionary (its streams are further objects; the catalog and trailer are added here), loaded through the document's font
// cache with every slot called for every code.
#include "kvge/kv_ge_module.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_font.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_parser.h"
#include "pdf_dump.h"

#include <algorithm>
#include <string>

namespace {

struct FontModules {
    FontModules() {
        CKV_GraphicsModule::Create();
        CPDF_ModuleRegistry::Get()->InitPageModule();
    }
    kvtest::PdfModules pdf;
};

void CallEverySlot(CPDF_Font* font, const std::string& text) {
    CKV_IntRect box;
    for (uint32_t code : {0u, 1u, 32u, 65u, 255u, 256u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
        font->GetCharWidthF(code);
        font->GetCharBBox(code, box);
    }
    for (uint32_t code = 0; code < 256; ++code) {
        font->GlyphFromCharCode(code);
        font->GlyphFromCharCodeExt(code);
        font->GetCharWidthF(code);
        font->GetCharTypeWidth(code);
        font->GetCharBBox(code, box);
        font->GetUnicodeFromCharCode(code);
        font->UnicodeFromCharCode(code);
        font->GetCharSize(code);
    }
    const CKV_BString bytes(text.data(), static_cast<int>(text.size()));
    const CKV_WString decoded = font->DecodeString(bytes);
    font->EncodeString(decoded);
    font->CountChar(bytes);
    font->IsUnicodeCompatible();
    font->IsVertWriting();
    font->IsEmbedded();
    for (KV_WChar unit : {KV_WChar(0), KV_WChar(' '), KV_WChar('A'), KV_WChar(0x20AC), KV_WChar(0xFFFF)}) {
        font->CharCodeFromUnicode(unit);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FontModules modules;
    if (size == 0) {
        return 0;
    }
    if (data[0] == 0) {
        CPDF_ToUnicodeMap map;
        map.Parse(data + 1, static_cast<uint32_t>(size - 1));
        for (uint32_t code = 0; code < 0x200; ++code) {
            map.Lookup(code);
        }
        map.ReverseLookup(0x41);
        return 0;
    }
    // Without cross-reference data the parser finds the objects by scanning.
    std::string bytes = "%PDF-1.7\n99 0 obj << /Type /Catalog /Pages 98 0 R >> endobj\n"
                        "98 0 obj << /Type /Pages /Kids [97 0 R] /Count 1 >> endobj\n"
                        "97 0 obj << /Type /Page /Parent 98 0 R >> endobj\n" +
                        std::string(reinterpret_cast<const char*>(data + 1), size - 1) +
                        "\ntrailer << /Root 99 0 R >>\n";
    kvtest::MemoryFileRead file(bytes);
    CPDF_Parser parser;
    if (parser.OpenFromAccess(&file, 0, 0) != PDFPARSE_ERROR_SUCCESS) {
        return 0;
    }
    CPDF_Document* doc = parser.GetDocument();
    CPDF_Dictionary* dict = CPDF_Object::DictOf(doc->GetIndirectObjects().GetIndirectObject(1));
    if (CPDF_Font* font = doc->LoadFont(dict)) {
        CallEverySlot(font, std::string(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 64)));
    }
    return 0;
}
