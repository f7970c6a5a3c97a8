// The Windows device-context and font calls the graphics engine makes, with Windows' types,
// layouts and failure rules: fonts over the installed fonts fontconfig knows, device contexts
// over bitmaps in memory (kv_wingdi_draw.h).
//
// Handles live in one table under one lock: a deleted handle or one of another kind fails as
// Windows fails it and is never dereferenced. Names are bytes of the ANSI code page (1252).
// KV_FONT_ALIASES=0 in the environment turns off the table that gives the common Windows
// faces ("Arial", "MS Mincho", ...) the installed faces that stand in for them.
#ifndef KVWIN_KV_WINGDI_H
#define KVWIN_KV_WINGDI_H

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using LPARAM = intptr_t;
using CHAR = char;

struct KV_HDC__;
struct KV_HFONT__;
using HDC = KV_HDC__*;
using HFONT = KV_HFONT__*;
using HGDIOBJ = void*;

constexpr DWORD GDI_ERROR = 0xFFFFFFFFu;
constexpr int LF_FACESIZE = 32;
constexpr int LF_FULLFACESIZE = 64;

// Font types of the enumeration callback.
constexpr DWORD RASTER_FONTTYPE = 0x0001;
constexpr DWORD DEVICE_FONTTYPE = 0x0002;
constexpr DWORD TRUETYPE_FONTTYPE = 0x0004;

// Character sets.
constexpr BYTE ANSI_CHARSET = 0;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE SYMBOL_CHARSET = 2;
constexpr BYTE SHIFTJIS_CHARSET = 128;
constexpr BYTE HANGUL_CHARSET = 129;
constexpr BYTE GB2312_CHARSET = 134;
constexpr BYTE CHINESEBIG5_CHARSET = 136;
constexpr BYTE GREEK_CHARSET = 161;
constexpr BYTE TURKISH_CHARSET = 162;
constexpr BYTE VIETNAMESE_CHARSET = 163;
constexpr BYTE HEBREW_CHARSET = 177;
constexpr BYTE ARABIC_CHARSET = 178;
constexpr BYTE BALTIC_CHARSET = 186;
constexpr BYTE RUSSIAN_CHARSET = 204;
constexpr BYTE THAI_CHARSET = 222;
constexpr BYTE EASTEUROPE_CHARSET = 238;

// Pitch and family.
constexpr BYTE DEFAULT_PITCH = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE VARIABLE_PITCH = 2;
constexpr BYTE FF_DONTCARE = 0x00;
constexpr BYTE FF_ROMAN = 0x10;
constexpr BYTE FF_SWISS = 0x20;
constexpr BYTE FF_MODERN = 0x30;
constexpr BYTE FF_SCRIPT = 0x40;
constexpr BYTE FF_DECORATIVE = 0x50;
// tmPitchAndFamily bits (TMPF_FIXED_PITCH set means a variable pitch, as in Windows).
constexpr BYTE TMPF_FIXED_PITCH = 0x01;
constexpr BYTE TMPF_VECTOR = 0x02;
constexpr BYTE TMPF_TRUETYPE = 0x04;
constexpr BYTE TMPF_DEVICE = 0x08;

constexpr BYTE OUT_DEFAULT_PRECIS = 0;
constexpr BYTE OUT_TT_ONLY_PRECIS = 7;
constexpr BYTE CLIP_DEFAULT_PRECIS = 0;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;

struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};

// The same numeric fields with a UTF-16 face name.
struct LOGFONTW {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char16_t lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

struct NEWTEXTMETRICA : TEXTMETRICA {
    DWORD ntmFlags;
    UINT ntmSizeEM;
    UINT ntmCellHeight;
    UINT ntmAvgWidth;
};

struct FONTSIGNATURE {
    DWORD fsUsb[4];
    DWORD fsCsb[2];
};

struct NEWTEXTMETRICEXA {
    NEWTEXTMETRICA ntmTm;
    FONTSIGNATURE ntmFontSig;
};

struct ENUMLOGFONTEXA {
    LOGFONTA elfLogFont;
    BYTE elfFullName[LF_FULLFACESIZE];
    BYTE elfStyle[LF_FACESIZE];
    BYTE elfScript[LF_FACESIZE];
};

struct KV_POINT {
    LONG x;
    LONG y;
};

struct KV_GDI_RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct PANOSE {
    BYTE bFamilyType;
    BYTE bSerifStyle;
    BYTE bWeight;
    BYTE bProportion;
    BYTE bContrast;
    BYTE bStrokeVariation;
    BYTE bArmStyle;
    BYTE bLetterform;
    BYTE bMidline;
    BYTE bXHeight;
};

// The four name fields hold offsets from the structure's start to zero-terminated names that
// follow it in the same buffer, as Windows stores them.
struct OUTLINETEXTMETRICA {
    UINT otmSize;
    TEXTMETRICA otmTextMetrics;
    BYTE otmFiller;
    PANOSE otmPanoseNumber;
    UINT otmfsSelection;
    UINT otmfsType;
    int otmsCharSlopeRise;
    int otmsCharSlopeRun;
    int otmItalicAngle;  // tenths of a degree, negative for a slant to the right
    UINT otmEMSquare;
    int otmAscent;
    int otmDescent;
    UINT otmLineGap;
    UINT otmsCapEmHeight;
    UINT otmsXHeight;
    KV_GDI_RECT otmrcFontBox;
    int otmMacAscent;
    int otmMacDescent;
    UINT otmMacLineGap;
    UINT otmusMinimumPPEM;
    KV_POINT otmptSubscriptSize;
    KV_POINT otmptSubscriptOffset;
    KV_POINT otmptSuperscriptSize;
    KV_POINT otmptSuperscriptOffset;
    UINT otmsStrikeoutSize;
    int otmsStrikeoutPosition;
    int otmsUnderscoreSize;
    int otmsUnderscorePosition;
    char* otmpFamilyName;
    char* otmpFaceName;
    char* otmpStyleName;
    char* otmpFullName;
};

static_assert(sizeof(LOGFONTA) == 60, "Windows layout");
static_assert(sizeof(LOGFONTW) == 92, "Windows layout");
static_assert(sizeof(TEXTMETRICA) == 56, "Windows layout");
static_assert(sizeof(NEWTEXTMETRICA) == 72, "Windows layout");
static_assert(sizeof(NEWTEXTMETRICEXA) == 96, "Windows layout");
static_assert(sizeof(ENUMLOGFONTEXA) == 188, "Windows layout");
static_assert(offsetof(OUTLINETEXTMETRICA, otmPanoseNumber) == 61, "Windows layout");
static_assert(offsetof(OUTLINETEXTMETRICA, otmfsSelection) == 72, "Windows layout");
static_assert(offsetof(OUTLINETEXTMETRICA, otmrcFontBox) == 116, "Windows layout");
static_assert(offsetof(OUTLINETEXTMETRICA, otmpFamilyName) == 200, "Windows layout");
static_assert(sizeof(OUTLINETEXTMETRICA) == 232, "Windows layout");

// The enumeration callback: an ENUMLOGFONTEXA and a NEWTEXTMETRICEXA behind the pointers;
// 0 stops the enumeration.
using FONTENUMPROCA = int (*)(const LOGFONTA* logFont, const TEXTMETRICA* metrics, DWORD fontType, LPARAM data);

// A memory device context (kv_wingdi_draw.h); the reference context is ignored. Null when out
// of memory.
HDC CreateCompatibleDC(HDC reference);
BOOL DeleteDC(HDC dc);
// Selects a font, bitmap, pen, brush or region into the context: the object of that kind
// selected before, null for a bad handle. Fonts: null selects the stock font back and the
// stock font is answered as null. Regions: the region type, as Windows answers it.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

HFONT CreateFontIndirectA(const LOGFONTA* logFont);
HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, const char* faceName);

// One callback per family and character set, a family's character sets in a row, families in
// byte order; logFont's lfCharSet (DEFAULT_CHARSET: all) and lfFaceName (empty: all) filter.
// The last callback's answer, or 1 when there was none.
int EnumFontFamiliesExA(HDC dc, const LOGFONTA* logFont, FONTENUMPROCA proc, LPARAM data, DWORD flags);

// The selected font's family name, cut to size - 1 bytes: the count copied without the zero
// (the size needed with it when the buffer is null); 0 on failure.
int GetTextFaceA(HDC dc, int size, char* name);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
// The size the structure and its names need (buffer null), else fills size bytes of it.
UINT GetOutlineTextMetricsA(HDC dc, UINT size, OUTLINETEXTMETRICA* metrics);
// Advances of the codes first..last in the font's character set.
BOOL GetCharWidthA(HDC dc, UINT first, UINT last, int* widths);
// Bytes of the selected font: table 0 the font (a collection member from its table directory
// to the end of the file), 'ttcf' the whole collection, another tag that table; tags in
// Windows byte order (first letter in the low byte). A null buffer or a size of 0 asks for
// the size; a short buffer gets what fits. GDI_ERROR on failure.
DWORD GetFontData(HDC dc, DWORD table, DWORD offset, void* buffer, DWORD size);

#include "kvwin/kv_wingdi_draw.h"

#endif
