// Code page conversions between byte text and UTF-16, standing in for the system's
// ANSI code page services.
//
// The ANSI code page is Windows-1252, whatever the host locale: stored texts must not change
// with the machine they are read on. The platform setting KV_ANSI_CODEPAGE names another one
// (one of the code pages below, as a decimal number), as a Windows machine set up for that
// language would have it; any other value keeps 1252. The CJK code pages 932, 936, 949 and 950,
// Thai 874 and the Windows pages 1250, 1251 and 1253-1257 go through the C library's
// converters; 1200 is UTF-16LE itself.
//
// Both conversions follow one protocol: a count below 0 converts up to and including the
// terminating zero; a null output or a capacity of 0 asks for the size of the result; the
// result is the number of units (or bytes) written, and 0 reports a failure (empty or null
// input, unknown code page, output too small).
#ifndef KVPLATFORM_KV_CODEPAGE_H
#define KVPLATFORM_KV_CODEPAGE_H

// The ANSI code page, whichever it is.
constexpr unsigned KV_CP_ACP = 0;
constexpr unsigned KV_CP_WINDOWS_1252 = 1252;
constexpr unsigned KV_CP_UTF16LE = 1200;

// The ANSI code page: KV_ANSI_CODEPAGE when it names a code page converted here, else 1252.
unsigned KV_GetACP();

// Decodes bytes of a code page into UTF-16 units. Bytes that form no character of the code
// page become U+FFFD and the conversion goes on.
int KV_MultiByteToWideChar(unsigned codePage, const char* bytes, int byteCount, char16_t* units,
                           int unitCapacity);

// Encodes UTF-16 units into bytes of a code page. A unit with no byte in the code page
// becomes '?' (a surrogate pair outside the code page becomes "??").
int KV_WideCharToMultiByte(unsigned codePage, const char16_t* units, int unitCount, char* bytes,
                           int byteCapacity);

#endif
