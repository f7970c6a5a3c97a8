// printf-style formatting in the core's dialect, for byte (char) and wide (KV_WChar) output.
//
// The dialect, per conversion "%[flags][width][.precision][prefix]conversion":
// - flags '-', '+', ' ', '0', '#'; width and precision as decimal digits or '*' (the next int
//   argument). A width or a precision below 0 or above KV_FORMAT_MAX_FIELD fails the whole
//   format: the caller shows KV_FormatStatusText instead ("Bad width", "Bad precision").
// - prefixes "I64" and "ll" (64-bit integers), 'h' (short integers; narrow text), 'l' (32-bit
//   integers, as long is on the system's home platform; wide text); 'F', 'L' and 'N' are skipped.
// - d i o u x X (int, or as the prefix says), p (pointer), e E f g G a A (double), n (stores
//   the units produced so far through an int pointer, short with 'h', 64-bit with "I64"),
//   "%%" (one '%').
// - c and s take a character or text of the output's own width, C and S of the other width;
//   'h' forces narrow (char) and 'l' wide (KV_WChar) text. A null text pointer reads "(null)".
//   Narrow text is widened byte by byte; wide text is narrowed unit by unit, '?' standing for
//   units above 0xFF.
// - Any other conversion character is written as it stands and takes no argument.
// Numbers are formatted as in the "C" locale, whatever the process locale.
#ifndef KVCRT_KV_BASIC_FORMAT_H
#define KVCRT_KV_BASIC_FORMAT_H

#include "kv_system.h"

#include <cstdarg>

constexpr int KV_FORMAT_MAX_FIELD = 0x20000;

enum KV_FormatStatus {
    KV_FORMAT_OK = 0,
    KV_FORMAT_BAD_WIDTH,
    KV_FORMAT_BAD_PRECISION,
    KV_FORMAT_FAILED,  // out of memory, or the text would exceed 2147483647 units
};

// "Bad width" and "Bad precision" for those statuses, null otherwise.
const char* KV_FormatStatusText(KV_FormatStatus status);

// Asked once for room of exactly `length` units plus a terminator (length >= 1);
// answers null to refuse.
template <typename Unit>
using KV_FormatReserve = Unit* (*)(void* context, int length);

// Formats `format` with `args` (not consumed: the engine works on copies). It measures the
// text, asks `reserve` for room, writes it with its terminator and sets *length to the length
// up to the first zero unit. An empty result calls no reserve and gives length 0.
template <typename Unit>
KV_FormatStatus KV_FormatV(const Unit* format, va_list args, KV_FormatReserve<Unit> reserve, void* context,
                           int* length);

extern template KV_FormatStatus KV_FormatV<char>(const char*, va_list, KV_FormatReserve<char>, void*, int*);
extern template KV_FormatStatus KV_FormatV<KV_WChar>(const KV_WChar*, va_list, KV_FormatReserve<KV_WChar>, void*,
                                                     int*);

#endif
