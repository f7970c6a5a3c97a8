// Profile documents: any file bytes are refused or read; every watermark of a readable
// profile can be selected, edited and removed, and what the edits store reads again. The
// names read at once are those read one by one and those the core's own UTF-8 conversion and
// XML reader give; a document put back reads as before.
#include "kvcrt/kv_basic_utf.h"
#include "kvcrt/kv_xml.h"
#include "kvmodel/kv_profile_files.h"
#include "kvmodel/kv_watermark_markup.h"

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool Same(const CKV_WString& a, const CKV_WString& b) {
    return a.GetLength() == b.GetLength() &&
           std::memcmp(a.CStr(), b.CStr(), sizeof(KV_WChar) * static_cast<size_t>(a.GetLength())) == 0;
}

// The names of the first TextMarkup children as the core reads the text.
std::vector<CKV_WString> CoreNames(const CKV_WString& text, size_t limit) {
    std::vector<CKV_WString> names;
    const CKV_BString utf8 = UTF8_EncodeWide(text.CStr(), text.GetLength());
    CXML_ElementNode* root = CXML_ElementNode::Parse(utf8.GetPtr(), static_cast<uint32_t>(utf8.GetLength()));
    for (int i = 0; root && names.size() < limit; ++i) {
        const CXML_ElementNode* markup = root->GetElement(CKV_BStringView(), "TextMarkup", i);
        if (!markup) {
            break;
        }
        CKV_WString name;
        markup->GetAttrValue(CKV_BStringView(), "name", name);
        names.push_back(name);
    }
    delete root;
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    const CKV_WString text = ProfileTextFromFile(std::vector<uint8_t>(data, data + size));
    CKVWatermarkMarkupParse markup(text);
    if (!markup.IsValid()) {
        return 0;
    }
    const int count = markup.GetCount();
    const std::vector<CKV_WString> names = markup.GetNames();
    if (static_cast<int>(names.size()) != count) {
        std::abort();
    }
    const std::vector<CKV_WString> coreNames = CoreNames(text, 8);
    if (coreNames.size() != std::min<size_t>(names.size(), 8)) {
        std::abort();
    }
    for (int i = 0; i < count && i < 8; ++i) {
        markup.SetCurrent(i);
        if (!Same(markup.GetName(), names[i]) || !Same(names[i], coreNames[i])) {
            std::abort();
        }
        (void)markup.GetText();
        (void)markup.GetCurrentMarkupText();
    }
    const CKV_WString before = markup.GetDocumentText();
    const int current = markup.GetCurrent();
    markup.SelectByName(markup.GetName());
    if (count > 0 && !markup.ReplaceCurrent()) {
        std::abort();
    }
    if (!markup.AppendCurrent() || markup.GetCount() != count + 1) {
        std::abort();
    }
    CKVWatermarkMarkupParse stored(markup.GetDocumentText());
    if (!stored.IsValid() || stored.GetCount() != count + 1) {
        std::abort();
    }
    markup.RestoreDocument(before, current);
    if (markup.GetCount() != count || markup.GetCurrent() != current || !Same(markup.GetDocumentText(), before)) {
        std::abort();
    }
    while (markup.GetCount() > 0) {
        if (!markup.RemoveCurrent()) {
            std::abort();
        }
    }
    return 0;
}
