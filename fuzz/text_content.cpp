// Watermark texts as a profile holds them: any UTF-16 text expands and splits into lines
// within bounds, and the editor's validators and number readers take any text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvcontrols/kv_number_text.h"
#include "kvcontrols/kv_validating_edits.h"
#include "kveditor/kv_text_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 14) {
        return 0;
    }
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    // The first line of the text, when there is one, stands in for the author.
    const size_t cut = text.find(u"\r\n");
    const std::u16string author = cut == std::u16string::npos ? std::u16string() : text.substr(0, cut);
    const CTextContentParse parse(text, KV_SystemTime{9999, 12, 31, 23, 59, 59}, author.c_str(), nullptr,
                                  nullptr);
    if (parse.GetLineCount() != CTextContentParse::CountLines(text)) {
        std::abort();
    }
    size_t total = 0;
    for (int i = 0; i <= parse.GetLineCount(); ++i) {
        if (const std::optional<std::u16string> line = parse.GetLine(i)) {
            if (line->empty() || i == parse.GetLineCount()) {
                std::abort();
            }
            total += line->size();
        }
    }
    if (total > parse.GetText().size()) {
        std::abort();
    }
    (void)CFloatEdit::ValidateText(text);
    (void)CIntegerEdit::ValidateText(text);
    (void)CUIntegerEdit::ValidateText(text);
    (void)CPageNoInputEdit::ValidateText(text);
    (void)KV_ReadInteger(text);
    if (const std::optional<float> value = KV_ReadFloat(text)) {
        (void)CFloatEdit::RoundValue(*value);
        (void)KV_Fixed2Text(*value);
    }
    return 0;
}
