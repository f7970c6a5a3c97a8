// Numbers written as text, as the PDF syntax writes them: no exponent form.
#ifndef KVCRT_KV_BASIC_NUMBER_H
#define KVCRT_KV_BASIC_NUMBER_H

#include "kv_basic_bstring.h"

// Reads an integer or, when the text holds a '.', a float. number receives 4 bytes: an int32_t
// when isInteger comes back true, else a float. An integer is an optional sign and decimal
// digits, ending at the first other byte or before the digit that would overflow 32 signed bits.
void KV_StringToNumber(CKV_BStringView text, bool& isInteger, void* number);

// Optional sign, integer part, '.', fraction. Every byte before the '.' counts as a digit and
// only the first 11 fraction bytes count; an empty text gives 0.
float KV_StringToFloat(CKV_BStringView text);

#endif
