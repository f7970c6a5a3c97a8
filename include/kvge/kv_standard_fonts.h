// The 14 standard PDF fonts and the names by which they are known.
#ifndef KVGE_KV_STANDARD_FONTS_H
#define KVGE_KV_STANDARD_FONTS_H

#include "kvcrt/kv_basic.h"

// Number of standard fonts. Indexes 0-11 are Courier, Helvetica and Times (index mod 4: 0
// regular, 1 bold, 2 bold italic, 3 italic), 12 Symbol and 13 ZapfDingbats.
constexpr int KV_STANDARD_FONT_COUNT = 14;

// The name of standard font 0-13 ("Courier" ... "ZapfDingbats"); null for other indexes.
const char* KV_StandardFontName(int index);

// Looks the name up among the standard fonts' aliases, comparing A-Z without regard to case:
// on a hit the name becomes the standard name and the result is its index, else -1 and the
// name is unchanged.
int KV_LookupStandardFont(CKV_BString& name);

#endif
