// Profile documents: any file bytes are refused or read; every watermark of a readable
// profile can be selected, edited and removed, and what the edits store reads again.
#include "kvmodel/kv_profile_files.h"
#include "kvmodel/kv_watermark_markup.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    CKVWatermarkMarkupParse markup(ProfileTextFromFile(std::vector<uint8_t>(data, data + size)));
    if (!markup.IsValid()) {
        return 0;
    }
    const int count = markup.GetCount();
    for (int i = 0; i < count && i < 8; ++i) {
        markup.SetCurrent(i);
        (void)markup.GetText();
        (void)markup.GetCurrentMarkupText();
    }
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
    while (markup.GetCount() > 0) {
        if (!markup.RemoveCurrent()) {
            std::abort();
        }
    }
    return 0;
}
