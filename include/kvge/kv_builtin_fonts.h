// The built-in font programs that stand in for fonts without a face of their own.
#ifndef KVGE_KV_BUILTIN_FONTS_H
#define KVGE_KV_BUILTIN_FONTS_H

#include <cstdint>

enum KV_BuiltinFontId : int {
    KV_BUILTIN_SYMBOL = 0,    // bare CFF font: the Symbol glyphs ("Kelvore Symbol")
    KV_BUILTIN_DINGBATS = 1,  // bare CFF font: the ZapfDingbats glyphs ("Kelvore Dingbats")
    KV_BUILTIN_SANS = 2,      // variable font, axes 'wght' and 'wdth' ("Kelvore Sans")
    KV_BUILTIN_SERIF = 3,     // variable font, axes 'wght' and 'wdth' ("Kelvore Serif")
    KV_BUILTIN_FONT_COUNT = 4,
};

// The file of a built-in font program, found in the running program's folder.
const char* KV_BuiltinFontFileName(int id);

// The bytes of a built-in font program, read from its file once and kept for the life of the
// process. False (data null, size 0) when the id is unknown or the file is missing or
// unreadable; a later call tries the file again.
bool KV_GetBuiltinFont(int id, const uint8_t*& data, uint32_t& size);

#endif
