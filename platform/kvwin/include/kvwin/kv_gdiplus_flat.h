// The GDI+ flat API as the graphics engine loads it at run time from "GDIPLUS.DLL"
// (kv_winbase.h): its types, status codes and constants with GDI+'s values, and the entries
// with their signatures, listed in the engine's table order by KV_GDIPLUS_ENTRIES.
#ifndef KVWIN_KV_GDIPLUS_FLAT_H
#define KVWIN_KV_GDIPLUS_FLAT_H

#include "kvwin/kv_winbase.h"
#include "kvwin/kv_wingdi.h"

#include <cstdint>

using REAL = float;
using ARGB = DWORD;
using PixelFormat = INT;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using ULONG_PTR = uintptr_t;
using WCHAR = char16_t;

// These types are only declared, so callers hold them by pointer and never see a size or member.
// No inheritance is declared either: the GpSolidFill* that GdipCreateSolidFill hands out, or the
// GpBitmap* from GdipCreateBitmapFromScan0, needs an explicit cast before it can go to an entry
// taking GpBrush* or GpImage*.
struct GpGraphics;
struct GpPath;
struct GpPen;
struct GpBrush;
struct GpSolidFill;
struct GpMatrix;
struct GpImage;
struct GpBitmap;
struct GpRegion;
struct GpFont;
struct GpFontFamily;
struct GpFontCollection;
struct GpStringFormat;
struct IStream;

// Result type of all the entries in KV_GDIPLUS_ENTRIES. Success is zero, so a plain truth test on
// a status reads as "failed". The enum is unscoped, so short names such as Ok and Aborted land in
// the global namespace of whatever includes this header.
enum GpStatus : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    // Answered, for example, when a graphics object is used between GdipGetDC and GdipReleaseDC,
    // while its device context is lent out.
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    // The answer of entries called before GdiplusStartup has succeeded.
    GdiplusNotInitialized = 18,
};

// Shared by the page unit, pen widths and font sizes. A point is 1/72 inch, so a 36-point length
// is half an inch; UnitWorld leaves the scale to the world transform.
enum GpUnit : int { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4 };
// Alternate fills by the even-odd rule, winding by the nonzero rule. For two nested squares drawn
// in the same direction, the inner one has a crossing count of 2: even, so alternate leaves a
// hole, but nonzero, so winding fills it.
enum GpFillMode : int { FillModeAlternate = 0, FillModeWinding = 1 };
enum SmoothingMode : int {
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};
// Decides where pixel centres lie. With None, centres fall on whole coordinates; with Half they
// are moved by half a pixel, so that a pixel covers 0 to 1 instead of -0.5 to 0.5. This shows as a
// half-pixel shift along the edges of scaled images.
enum PixelOffsetMode : int {
    PixelOffsetModeDefault = 0,
    PixelOffsetModeHighSpeed = 1,
    PixelOffsetModeHighQuality = 2,
    PixelOffsetModeNone = 3,
    PixelOffsetModeHalf = 4,
};
enum InterpolationMode : int {
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};
// Flat ends exactly at the end point; square and round reach half the pen width beyond it, so a
// line of width 4 grows by 2 at each end.
enum GpLineCap : int { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2, LineCapTriangle = 3 };
// Keeps the numbers of GpLineCap, which is why 1 is absent: there is no square dash cap. A line
// cap cast to this type is therefore valid only for flat, round and triangle.
enum GpDashCap : int { DashCapFlat = 0, DashCapRound = 2, DashCapTriangle = 3 };
// The two miter joins differ once a corner exceeds the limit of GdipSetPenMiterLimit:
// LineJoinMiter cuts the point off at the limit, while LineJoinMiterClipped falls back to a bevel.
enum GpLineJoin : int { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
// DashStyleCustom goes with the lengths given to GdipSetPenDashArray. Those lengths are multiples
// of the pen width: {3, 1} on a pen of width 2 draws dashes of 6 and gaps of 2, so absolute
// lengths must be divided by the width first.
enum GpDashStyle : int {
    DashStyleSolid = 0,
    DashStyleDash = 1,
    DashStyleDot = 2,
    DashStyleDashDot = 3,
    DashStyleDashDotDot = 4,
    DashStyleCustom = 5,
};
// The current clip is the first operand and the new shape the second. With a clip spanning 0 to 10
// and a shape spanning 5 to 15, Intersect leaves 5 to 10, Exclude 0 to 5 and Complement 10 to 15;
// the last two are easily swapped.
enum CombineMode : int {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
    CombineModeUnion = 2,
    CombineModeXor = 3,
    CombineModeExclude = 4,
    CombineModeComplement = 5,
};
enum TextRenderingHint : int { TextRenderingHintSystemDefault = 0, TextRenderingHintAntiAlias = 4 };

// Point types of a path.
constexpr BYTE PathPointTypeStart = 0;
constexpr BYTE PathPointTypeLine = 1;
// Bezier points come in threes, two control points and an end point, and the curve starts at the
// point before them. A path of one curve thus has four points with types 0, 3, 3, 3.
constexpr BYTE PathPointTypeBezier = 3;
// Strips the flag bits before a type is compared: a closing curve point 0x83 gives 0x83 & 0x07 =
// 3, a Bezier point.
constexpr BYTE PathPointTypePathTypeMask = 0x07;
// A flag added to the type of a figure's last point, not a point of its own; a line point that
// closes its figure is 0x81.
constexpr BYTE PathPointTypeCloseSubpath = 0x80;

// The second-lowest byte of a format is its bits per pixel, so (format >> 8) & 0xFF gives 1 here,
// 8, 24 (0x18) and 32 (0x20) for the ones below.
constexpr PixelFormat PixelFormat1bppIndexed = 0x00030101;
constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
// Colour channels are already multiplied by alpha: white at alpha 128 is stored as 128, 128, 128,
// 128. Reading such pixels as PixelFormat32bppARGB darkens translucent areas.
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

// Bit flags for the UINT argument of GdipBitmapLockBits; both joined with | ask for reading and
// writing.
constexpr UINT ImageLockModeRead = 1;
constexpr UINT ImageLockModeWrite = 2;

struct GpPointF {
    REAL X;
    REAL Y;
};
struct GpPoint {
    INT X;
    INT Y;
};
// Holds extents, not far edges: a rectangle from 10 to 30 has X = 10 and Width = 20. Edge-based
// rectangles must be converted, not copied field by field.
struct GpRectF {
    REAL X;
    REAL Y;
    REAL Width;
    REAL Height;
};
struct GpRect {
    INT X;
    INT Y;
    INT Width;
    INT Height;
};
// A header followed by a variable number of colours, so sizeof covers just one entry. A 256-colour
// palette needs 8 + 256 * 4 = 1032 bytes; GdipGetImagePaletteSize reports the byte size to
// allocate and to pass on to GdipGetImagePalette.
struct ColorPalette {
    UINT Flags;
    UINT Count;
    ARGB Entries[1];  // Count entries
};
// Describes the pixels between GdipBitmapLockBits and GdipBitmapUnlockBits. The same structure
// goes to both calls, and Scan0 must not be used after the unlock.
struct BitmapData {
    UINT Width;
    UINT Height;
    // Bytes from one row to the next, padding included, and negative for bottom-up rows. Row y
    // starts at Scan0 + y * Stride in bytes, so the multiplication has to stay signed.
    INT Stride;
    // Spelled INT because the member has the same name as the type alias; using the alias here
    // would change that name's meaning within the struct.
    INT PixelFormat;
    void* Scan0;
    uintptr_t Reserved;
};
struct GdiplusStartupInput {
    UINT32 GdiplusVersion;
    void* DebugEventCallback;
    // When set, GdiplusStartup needs a GdiplusStartupOutput, and the caller takes over the
    // background thread's work through the hooks returned there; otherwise the output pointer may
    // be null.
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
};
struct GdiplusStartupOutput {
    void* NotificationHook;
    void* NotificationUnhook;
};

// X(name, parameter list), in table order: the 78 entries of the engine's GDI+ table.
#define KV_GDIPLUS_ENTRIES(X)                                                                              \
    X(GdipCreatePath2, (const GpPointF*, const BYTE*, INT, GpFillMode, GpPath**))                         \
    X(GdipSetPenDashStyle, (GpPen*, GpDashStyle))                                                          \
    X(GdipSetPenDashArray, (GpPen*, const REAL*, INT))                                                     \
    X(GdipSetPenDashCap197819, (GpPen*, GpDashCap))                                                        \
    X(GdipSetPenLineJoin, (GpPen*, GpLineJoin))                                                            \
    X(GdipSetPenWidth, (GpPen*, REAL))                                                                     \
    X(GdipCreateFromHDC, (HDC, GpGraphics**))                                                              \
    X(GdipSetPageUnit, (GpGraphics*, GpUnit))                                                              \
    X(GdipSetSmoothingMode, (GpGraphics*, SmoothingMode))                                                  \
    X(GdipCreateSolidFill, (ARGB, GpSolidFill**))                                                          \
    X(GdipFillPath, (GpGraphics*, GpBrush*, GpPath*))                                                      \
    X(GdipDeleteBrush, (GpBrush*))                                                                         \
    X(GdipCreatePen1, (ARGB, REAL, GpUnit, GpPen**))                                                       \
    X(GdipSetPenMiterLimit, (GpPen*, REAL))                                                                \
    X(GdipDrawPath, (GpGraphics*, GpPen*, GpPath*))                                                        \
    X(GdipDeletePen, (GpPen*))                                                                             \
    X(GdipDeletePath, (GpPath*))                                                                           \
    X(GdipDeleteGraphics, (GpGraphics*))                                                                   \
    X(GdipCreateBitmapFromFileICM, (const WCHAR*, GpBitmap**))                                             \
    X(GdipCreateBitmapFromStreamICM, (IStream*, GpBitmap**))                                               \
    X(GdipGetImageHeight, (GpImage*, UINT*))                                                               \
    X(GdipGetImageWidth, (GpImage*, UINT*))                                                                \
    X(GdipGetImagePixelFormat, (GpImage*, PixelFormat*))                                                   \
    X(GdipBitmapLockBits, (GpBitmap*, const GpRect*, UINT, PixelFormat, BitmapData*))                     \
    X(GdipGetImagePaletteSize, (GpImage*, INT*))                                                           \
    X(GdipGetImagePalette, (GpImage*, ColorPalette*, INT))                                                 \
    X(GdipBitmapUnlockBits, (GpBitmap*, BitmapData*))                                                      \
    X(GdipDisposeImage, (GpImage*))                                                                        \
    X(GdipFillRectangle, (GpGraphics*, GpBrush*, REAL, REAL, REAL, REAL))                                  \
    X(GdipCreateBitmapFromScan0, (INT, INT, INT, PixelFormat, BYTE*, GpBitmap**))                          \
    X(GdipSetImagePalette, (GpImage*, const ColorPalette*))                                                \
    X(GdipSetInterpolationMode, (GpGraphics*, InterpolationMode))                                          \
    X(GdipDrawImagePointsI, (GpGraphics*, GpImage*, const GpPoint*, INT))                                  \
    X(GdipCreateBitmapFromGdiDib, (const BITMAPINFO*, void*, GpBitmap**))                                 \
    X(GdiplusStartup, (ULONG_PTR*, const GdiplusStartupInput*, GdiplusStartupOutput*))                    \
    X(GdipDrawLineI, (GpGraphics*, GpPen*, INT, INT, INT, INT))                                            \
    X(GdipResetClip, (GpGraphics*))                                                                        \
    X(GdipCreatePath, (GpFillMode, GpPath**))                                                              \
    X(GdipAddPathPath, (GpPath*, const GpPath*, BOOL))                                                     \
    X(GdipSetPathFillMode, (GpPath*, GpFillMode))                                                          \
    X(GdipSetClipPath, (GpGraphics*, GpPath*, CombineMode))                                                \
    X(GdipGetClip, (GpGraphics*, GpRegion*))                                                               \
    X(GdipCreateRegion, (GpRegion**))                                                                      \
    X(GdipGetClipBoundsI, (GpGraphics*, GpRect*))                                                          \
    X(GdipSetClipRegion, (GpGraphics*, GpRegion*, CombineMode))                                            \
    X(GdipWidenPath, (GpPath*, GpPen*, GpMatrix*, REAL))                                                   \
    X(GdipAddPathLine, (GpPath*, REAL, REAL, REAL, REAL))                                                  \
    X(GdipAddPathRectangle, (GpPath*, REAL, REAL, REAL, REAL))                                             \
    X(GdipDeleteRegion, (GpRegion*))                                                                       \
    X(GdipGetDC, (GpGraphics*, HDC*))                                                                      \
    X(GdipReleaseDC, (GpGraphics*, HDC))                                                                   \
    X(GdipSetPenLineCap197819, (GpPen*, GpLineCap, GpLineCap, GpDashCap))                                  \
    X(GdipSetPenDashOffset, (GpPen*, REAL))                                                                \
    X(GdipResetPath, (GpPath*))                                                                            \
    X(GdipCreateRegionPath, (GpPath*, GpRegion**))                                                         \
    X(GdipCreateFont, (const GpFontFamily*, REAL, INT, GpUnit, GpFont**))                                  \
    X(GdipGetFontSize, (GpFont*, REAL*))                                                                   \
    X(GdipCreateFontFamilyFromName, (const WCHAR*, GpFontCollection*, GpFontFamily**))                     \
    X(GdipSetTextRenderingHint, (GpGraphics*, TextRenderingHint))                                          \
    X(GdipDrawDriverString,                                                                                \
      (GpGraphics*, const UINT16*, INT, const GpFont*, const GpBrush*, const GpPointF*, INT, const GpMatrix*)) \
    X(GdipCreateMatrix2, (REAL, REAL, REAL, REAL, REAL, REAL, GpMatrix**))                                 \
    X(GdipDeleteMatrix, (GpMatrix*))                                                                       \
    X(GdipSetWorldTransform, (GpGraphics*, GpMatrix*))                                                     \
    X(GdipResetWorldTransform, (GpGraphics*))                                                              \
    X(GdipDeleteFontFamily, (GpFontFamily*))                                                               \
    X(GdipDeleteFont, (GpFont*))                                                                           \
    X(GdipNewPrivateFontCollection, (GpFontCollection**))                                                  \
    X(GdipDeletePrivateFontCollection, (GpFontCollection**))                                               \
    X(GdipPrivateAddMemoryFont, (GpFontCollection*, const void*, INT))                                     \
    X(GdipGetFontCollectionFamilyList, (GpFontCollection*, INT, GpFontFamily**, INT*))                     \
    X(GdipGetFontCollectionFamilyCount, (GpFontCollection*, INT*))                                         \
    X(GdipSetTextContrast, (GpGraphics*, UINT))                                                            \
    X(GdipSetPixelOffsetMode, (GpGraphics*, PixelOffsetMode))                                              \
    X(GdipGetImageGraphicsContext, (GpImage*, GpGraphics**))                                               \
    X(GdipDrawImageI, (GpGraphics*, GpImage*, INT, INT))                                                   \
    X(GdipDrawImageRectI, (GpGraphics*, GpImage*, INT, INT, INT, INT))                                     \
    X(GdipDrawString,                                                                                      \
      (GpGraphics*, const WCHAR*, INT, const GpFont*, const GpRectF*, const GpStringFormat*, const GpBrush*)) \
    X(GdipSetPenTransform, (GpPen*, GpMatrix*))

// KV_GdipCreatePath2Fn and so on: the entry's function pointer type.
#define KV_GDIPLUS_FN_TYPE(name, params) using KV_##name##Fn = GpStatus(*) params;
// Makes one alias per entry; X(GdipSetPenWidth, (GpPen*, REAL)) becomes KV_GdipSetPenWidthFn =
// GpStatus(*)(GpPen*, REAL). The parentheses around each parameter list keep its commas inside a
// single macro argument. Since the list also gives the table order, inserting or moving an entry
// shifts the positions after it, and KV_GDIPLUS_ENTRY_COUNT is a separate number that does not
// follow by itself.
KV_GDIPLUS_ENTRIES(KV_GDIPLUS_FN_TYPE)
#undef KV_GDIPLUS_FN_TYPE

constexpr int KV_GDIPLUS_ENTRY_COUNT = 78;

// The entries this layer adds that libgdiplus lacks or takes differently, by name: the
// adaptor of GdipCreateFromHDC and GdipDeleteGraphics, GdiplusStartup (libgdiplus's, its
// allocations kept out of the leak checker's reports) and the stub of GdipCreateBitmapFromGdiDib
// (answers NotImplemented). Used by "GDIPLUS.DLL"; null for other names.
FARPROC KV_GdiplusAdaptorEntry(const char* name);

#endif
