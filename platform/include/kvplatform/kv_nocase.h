// Comparing names without regard to case, as Windows compares file names and registry key
// and value names: code unit by code unit after simple upper-casing (one-to-one mappings of
// the Basic Multilingual Plane; "ß" stays "ß", surrogates stay as they are).
#ifndef KVPLATFORM_KV_NOCASE_H
#define KVPLATFORM_KV_NOCASE_H

#include <string_view>

char16_t KV_UpperChar(char16_t c);

bool KV_EqualNoCase(std::u16string_view a, std::u16string_view b);

// Orders by the upper-cased code units, then (for names equal without case) by the code
// units themselves, so that a sort is total and stable across runs.
int KV_CompareNoCase(std::u16string_view a, std::u16string_view b);

#endif
