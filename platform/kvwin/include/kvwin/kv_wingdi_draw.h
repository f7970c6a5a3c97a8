// The Windows device-context calls for drawing, over bitmaps held in memory.
//
// Contexts: memory contexts (CreateCompatibleDC: a 1 x 1 monochrome bitmap selected at first,
// DT_RASDISPLAY), the screen (GetDC(null): 32 bits per pixel), surfaces over a 32-bit buffer
// their creator owns (KV_CreateSurfaceDC: what a dialog control's GetDC answers) and a printer
// stand-in that answers the printer escapes as configured (KV_CreatePrinterDC).
//
// Drawing is aliased, as GDI's: a pixel is painted when a fill covers at least half of it;
// cosmetic lines leave out their last pixel and FillRect the right and bottom edges. Rows of
// every bitmap are padded to 4 bytes; 32-bit pixels are blue, green, red and a fourth byte GDI
// writes as 0 (255 on surfaces and the screen).
#ifndef KVWIN_KV_WINGDI_DRAW_H
#define KVWIN_KV_WINGDI_DRAW_H

#include "kvwin/kv_wingdi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using COLORREF = DWORD;
using FLOAT = float;
using INT = int;
using LPVOID = void*;
using RECT = KV_GDI_RECT;
using POINT = KV_POINT;

struct KV_HBITMAP__;
struct KV_HPEN__;
struct KV_HBRUSH__;
struct KV_HRGN__;
struct KV_HWND__;
using HBITMAP = KV_HBITMAP__*;
using HPEN = KV_HPEN__*;
using HBRUSH = KV_HBRUSH__*;
using HRGN = KV_HRGN__*;
using HWND = KV_HWND__*;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16); }
constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct SIZE {
    LONG cx;
    LONG cy;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // negative: rows top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// The header and its colour table (bmiColors holds as many entries as the header says).
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    void* dshSection;
    DWORD dsOffset;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    uintptr_t lbHatch;
};

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;
    COLORREF lopnColor;
};

struct RGNDATAHEADER {
    DWORD dwSize;
    DWORD iType;
    DWORD nCount;
    DWORD nRgnSize;
    RECT rcBound;
};

// The header and nCount rectangles after it.
struct RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];
};

static_assert(sizeof(BITMAP) == 32, "Windows layout");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "Windows layout");
static_assert(sizeof(RGBQUAD) == 4, "Windows layout");
static_assert(sizeof(BITMAPINFO) == 44, "Windows layout");
static_assert(sizeof(DIBSECTION) == 104, "Windows layout");
static_assert(sizeof(RGNDATAHEADER) == 32, "Windows layout");
static_assert(sizeof(LOGBRUSH) == 16, "Windows layout");
static_assert(sizeof(LOGPEN) == 16, "Windows layout");

// GetObjectType.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_REGION = 8;
constexpr DWORD OBJ_MEMDC = 10;
constexpr DWORD OBJ_EXTPEN = 11;
constexpr DWORD OBJ_ENHMETADC = 12;

// GetDeviceCaps indices and answers.
constexpr int TECHNOLOGY = 2;
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int NUMCOLORS = 24;
constexpr int RASTERCAPS = 38;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int PHYSICALWIDTH = 110;
constexpr int PHYSICALHEIGHT = 111;
constexpr int PHYSICALOFFSETX = 112;
constexpr int PHYSICALOFFSETY = 113;
constexpr int SHADEBLENDCAPS = 120;
constexpr int DT_PLOTTER = 0;
constexpr int DT_RASDISPLAY = 1;
constexpr int DT_RASPRINTER = 2;
constexpr int RC_BITBLT = 0x0001;
constexpr int RC_BITMAP64 = 0x0008;
constexpr int RC_DI_BITMAP = 0x0080;
constexpr int RC_DIBTODEV = 0x0200;
constexpr int RC_STRETCHBLT = 0x0800;
constexpr int RC_STRETCHDIB = 0x2000;

// Bitmaps.
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

// Raster operations of the blits.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

// Stretch modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// Polygon fill modes.
constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;

// Pens and brushes.
constexpr DWORD PS_SOLID = 0;
constexpr DWORD PS_DASH = 1;
constexpr DWORD PS_DOT = 2;
constexpr DWORD PS_DASHDOT = 3;
constexpr DWORD PS_DASHDOTDOT = 4;
constexpr DWORD PS_NULL = 5;
constexpr DWORD PS_INSIDEFRAME = 6;
constexpr DWORD PS_USERSTYLE = 7;
constexpr DWORD PS_STYLE_MASK = 0x0000000F;
constexpr DWORD PS_ENDCAP_ROUND = 0x00000000;
constexpr DWORD PS_ENDCAP_SQUARE = 0x00000100;
constexpr DWORD PS_ENDCAP_FLAT = 0x00000200;
constexpr DWORD PS_ENDCAP_MASK = 0x00000F00;
constexpr DWORD PS_JOIN_ROUND = 0x00000000;
constexpr DWORD PS_JOIN_BEVEL = 0x00001000;
constexpr DWORD PS_JOIN_MITER = 0x00002000;
constexpr DWORD PS_JOIN_MASK = 0x0000F000;
constexpr DWORD PS_COSMETIC = 0x00000000;
constexpr DWORD PS_GEOMETRIC = 0x00010000;
constexpr DWORD PS_TYPE_MASK = 0x000F0000;
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int DC_BRUSH = 18;
constexpr int DC_PEN = 19;

// Regions: combine modes and region types.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;
constexpr int RGN_COPY = 5;
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
constexpr DWORD RDH_RECTANGLES = 1;

// Printer escapes (ExtEscape).
constexpr int PASSTHROUGH = 19;
constexpr int QUERYESCSUPPORT = 8;
constexpr int POSTSCRIPT_DATA = 37;
constexpr int POSTSCRIPT_PASSTHROUGH = 4115;
constexpr int POSTSCRIPT_IDENTIFY = 4117;
constexpr int GET_PS_FEATURESETTING = 4121;
constexpr int FEATURESETTING_PSLEVEL = 2;
constexpr DWORD PSIDENT_GDICENTRIC = 0;
constexpr DWORD PSIDENT_PSCENTRIC = 1;

// Contexts.
HDC GetDC(HWND window);  // null: the screen; no windows here, so any other gives null
int ReleaseDC(HWND window, HDC dc);
int GetDeviceCaps(HDC dc, int index);
DWORD GetObjectType(HGDIOBJ object);  // also for a context; 0 for a bad handle
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
HGDIOBJ GetStockObject(int index);
int SaveDC(HDC dc);                  // the new save level, 0 on failure
BOOL RestoreDC(HDC dc, int saved);   // a level, or -n for the n-th state back
int SetStretchBltMode(HDC dc, int mode);  // the mode before, 0 on failure
int GetStretchBltMode(HDC dc);
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
BOOL SetMiterLimit(HDC dc, FLOAT limit, FLOAT* previous);
COLORREF SetTextColor(HDC dc, COLORREF color);  // the text and background colours give
COLORREF SetBkColor(HDC dc, COLORREF color);    // monochrome pixels their colours in blits
int ExtEscape(HDC dc, int escape, int inSize, const char* in, int outSize, char* out);

// Bitmaps.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);
// BITMAP (32 bytes), DIBSECTION, LOGPEN, LOGBRUSH or LOGFONTA by the object's kind: the bytes
// written, or the size needed when buffer is null; 0 on failure.
int GetObjectA(HGDIOBJ object, int size, void* buffer);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int xSource, int ySource, DWORD rop);
int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
// ySource counts from the bottom of the DIB, top-down DIBs included.
int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSource, int ySource, UINT start,
                      UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
int StretchDIBits(HDC dc, int x, int y, int width, int height, int xSource, int ySource, int sourceWidth,
                  int sourceHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);

// Pens, brushes and drawing.
HPEN CreatePen(int style, int width, COLORREF color);
HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles);
HBRUSH CreateSolidBrush(COLORREF color);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL LineTo(HDC dc, int x, int y);
BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count);

// Paths.
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
BOOL CloseFigure(HDC dc);
BOOL StrokePath(HDC dc);
BOOL FillPath(HDC dc);
BOOL StrokeAndFillPath(HDC dc);
BOOL WidenPath(HDC dc);
BOOL SelectClipPath(HDC dc, int mode);
HRGN PathToRegion(HDC dc);

// Regions and clipping.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
int CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode);
int GetRgnBox(HRGN region, RECT* rect);
BOOL PtInRegion(HRGN region, int x, int y);
// The region as rectangles in rows, top to bottom and left to right in a row.
DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data);
int SelectClipRgn(HDC dc, HRGN region);  // null: no clip
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
int GetClipRgn(HDC dc, HRGN region);     // 1 copied, 0 no clip region, -1 error
int GetClipBox(HDC dc, RECT* rect);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);

// Font memory resources (GDI32.DLL's; fonts in memory are not installed here).
void* AddFontMemResourceEx(void* font, DWORD size, void* reserved, DWORD* fonts);
BOOL RemoveFontMemResourceEx(void* handle);

// This layer's own calls.

// A context over a 32-bit top-down buffer of pitch bytes a row that the caller owns and keeps
// alive until the context is deleted (DeleteDC or ReleaseDC). Reports DT_RASDISPLAY, OBJ_DC.
HDC KV_CreateSurfaceDC(int width, int height, int pitch, void* pixels);

// The printer stand-in: a context that reports the technology and object type given and
// answers the printer escapes as configured, drawing into a bitmap of its own.
struct KV_PrinterConfig {
    int width = 850;  // device pixels
    int height = 1100;
    int bitsPerPixel = 24;
    int dpi = 100;
    int technology = DT_RASPRINTER;
    DWORD objectType = OBJ_DC;
    bool featureSetting = false;      // GET_PS_FEATURESETTING supported
    int level = 0;                    // FEATURESETTING_PSLEVEL before POSTSCRIPT_IDENTIFY; <= 0 fails
    bool identify = false;            // POSTSCRIPT_IDENTIFY supported
    int identifyAnswer = 1;           // what POSTSCRIPT_IDENTIFY answers
    int levelAfterIdentify = 0;       // FEATURESETTING_PSLEVEL after it; <= 0 fails
    bool postscriptData = false;      // POSTSCRIPT_DATA supported
    bool passthrough = false;         // PASSTHROUGH (19) supported
};
// GET_PS_FEATURESETTING answers 1 with the level in the 4-byte out value, or -1 when the level
// is not positive; QUERYESCSUPPORT answers 1 for each supported escape, 0 otherwise. The data
// of PASSTHROUGH and POSTSCRIPT_DATA (a 16-bit little-endian length, then the bytes) are kept.
HDC KV_CreatePrinterDC(const KV_PrinterConfig& config);
std::string KV_PrinterOutput(HDC dc);

// The call log of one context: off until turned on; one line a call made on the context, its
// name and its arguments, e.g. "LineTo(10,20)", "SetStretchBltMode(4)".
BOOL KV_SetDCCallLog(HDC dc, BOOL on);
std::vector<std::string> KV_DCCallLog(HDC dc);
void KV_ClearDCCallLog(HDC dc);

// The pixels of the bitmap a context draws into: what GDI+ and the tests work on. False for a
// bad handle or a context without pixels.
struct KV_DCPixels {
    uint8_t* bits = nullptr;  // the top row
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    ptrdiff_t pitch = 0;      // bytes from one row to the next below it (negative bottom-up)
};
BOOL KV_GetDCPixels(HDC dc, KV_DCPixels* pixels);
// The context's clip in device pixels as row-banded rectangles; false when it has none.
BOOL KV_GetDCClipRects(HDC dc, std::vector<RECT>* rects);

#endif
