// Glyph names and font names as PDF files give them: any bytes.
#include "kvge/kv_glyph_names.h"
#include "kvge/kv_standard_fonts.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t length = size > 4096 ? 4096 : size;
    const std::string name(reinterpret_cast<const char*>(data), length);  // may hold zero bytes

    // A name the glyph list gives a value to comes back from that value's first name.
    const uint32_t value = ps_unicode_value(name.c_str());
    char buffer[64];
    const int found = AdobeGlyphNameFromUnicode(buffer, sizeof buffer, value & 0xFFFF);
    if (found && (ps_unicode_value(buffer) != (value & 0xFFFF) || strlen(buffer) >= sizeof buffer)) {
        std::abort();
    }

    CKV_BString font(data, static_cast<int>(length));
    const int index = KV_LookupStandardFont(font);
    if (index < -1 || index >= KV_STANDARD_FONT_COUNT) {
        std::abort();
    }
    if (index >= 0 ? !(font == KV_StandardFontName(index)) : !(font == CKV_BString(data, static_cast<int>(length)))) {
        std::abort();
    }
    return 0;
}
