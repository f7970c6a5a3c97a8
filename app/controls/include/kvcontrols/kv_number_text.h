// Numbers as the editor's boxes show and read them, always with '.' whatever the locale.
#ifndef KVCONTROLS_KV_NUMBER_TEXT_H
#define KVCONTROLS_KV_NUMBER_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The degree sign the rotation box carries (the masculine ordinal, as the stored texts have it).
inline constexpr char16_t KV_DEGREE_SIGN = u'\u00BA';

// "%d" of the value followed by the suffix (0: none).
std::u16string KV_IntegerText(int32_t value, char16_t suffix = 0);
// "%.2f" of the value.
std::u16string KV_Fixed2Text(float value);

// The leading integer of the text as "%d" reads it: optional blanks and sign, then digits;
// saturated at the 32-bit limits. None when no digit follows.
std::optional<int32_t> KV_ReadInteger(std::u16string_view text);
// The leading decimal number of the text as "%f" reads it (no exponent); none when there is
// none. Out-of-range values become infinities.
std::optional<float> KV_ReadFloat(std::u16string_view text);

#endif
