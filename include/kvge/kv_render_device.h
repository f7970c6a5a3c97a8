// The drawing device every drawing goes through, and the interface of the drivers behind it.
//
// Colour words are ARGB when the colour type of the alpha flag is 0, else CMYK (cyan in the top
// byte). The alpha flag: bits 0-7 fill alpha, 8-15 colour type, 16-23 stroke alpha (both alphas
// used only with a colour type), 24-31 non-zero when a driver converts a fill colour.
// Every int result is 1 when the operation was carried out and 0 when it was not.
#ifndef KVGE_KV_RENDER_DEVICE_H
#define KVGE_KV_RENDER_DEVICE_H

#include "kvcrt/kv_basic.h"

class CKV_DIBSource;
class CKV_DIBitmap;
class CKV_PathPoints;
class CKV_StrokeStyle;
class CKV_Typeface;
class CKV_GlyphCacheTable;
struct KV_TextGlyphPos;

// Fill mode word: bits 0-1 the fill rule, then the flags.
enum KV_FillMode : int {
    KV_FILL_NONE = 0,
    KV_FILL_ALTERNATE = 1,
    KV_FILL_WINDING = 2,
    KV_FILL_RULE_MASK = 3,
    KV_FILL_NO_ANTIALIAS = 0x04,
    KV_FILL_NO_RECT_SHORTCUT = 0x08,
    KV_FILL_STROKE_GROUP = 0x10,
};

// QueryCaps ids.
enum KV_DeviceCapsId : int {
    KV_CAPS_DEVICE_CLASS = 1,  // 1 display, 2 printer
    KV_CAPS_PIXEL_WIDTH = 2,
    KV_CAPS_PIXEL_HEIGHT = 3,
    KV_CAPS_BITS_PIXEL = 4,
    KV_CAPS_HORZ_SIZE = 5,  // paper size in millimetres (printers)
    KV_CAPS_VERT_SIZE = 6,
    KV_CAPS_RENDER_CAPS = 7,
    KV_CAPS_RASTER_VALUE = 8,  // the rasterizing driver's own value
};

// Render caps bits (QueryCaps id 7).
enum KV_RenderCaps : int {
    KV_RENDER_GET_BITS = 0x001,      // pixels can be read back
    KV_RENDER_BIT_MASK = 0x002,
    KV_RENDER_BYTEMASK_OUTPUT = 0x004,  // pixels are an 8-bit mask
    KV_RENDER_ALPHA_PATH = 0x010,    // hairlines with alpha from the flag
    KV_RENDER_ALPHA_IMAGE = 0x020,   // puts bitmaps that carry alpha itself
    KV_RENDER_ALPHA_OUTPUT = 0x040,  // pixels carry alpha
    KV_RENDER_BLEND_MODE = 0x080,    // performs blend modes when putting bitmaps
    KV_RENDER_CMYK_OUTPUT = 0x200,   // pixels are CMYK
};

enum KV_DeviceClass : int { KV_DEVICE_DISPLAY = 1, KV_DEVICE_PRINTER = 2 };

// Text flags of CKV_DrawingDevice::DrawGlyphRun.
enum KV_TextFlag : int {
    KV_TEXT_LCD = 0x1,            // LCD subpixel text is allowed
    KV_TEXT_BGR_PANEL = 0x2,      // subpixels run blue, green, red from left to right
    KV_TEXT_NO_DEVICE_TEXT = 0x4, // the driver's own text output is not offered the run
};

// A colour word with its alpha flag as ARGB: CMYK through the ICC transform when given, else
// through the table conversion. The alpha is the colour's, or with a colour type the flag's
// fill alpha (bit 24 set) or stroke alpha.
void KV_ColorToArgb(uint32_t& argb, uint32_t color, int alphaFlag, void* iccTransform);

// The colour type of an alpha flag, and its two alphas.
inline int KV_AlphaFlagColorType(int alphaFlag) {
    return (alphaFlag >> 8) & 0xFF;
}
inline int KV_AlphaFlagFillAlpha(int alphaFlag) {
    return alphaFlag & 0xFF;
}
inline int KV_AlphaFlagStrokeAlpha(int alphaFlag) {
    return (alphaFlag >> 16) & 0xFF;
}

// A device driver. A driver adds its own operations after these. The ICC transform is an
// opaque handle of the ICC module, null when colours are used as they are.
class IKV_RenderDeviceDriver : public CKV_Object {
public:
    virtual ~IKV_RenderDeviceDriver();

    virtual int QueryCaps(int capsId) const = 0;
    virtual int IsPostScript() const { return 0; }
    virtual int BeginRender() { return 1; }
    virtual void EndRender() {}
    virtual void PushState() = 0;
    // With keepSaved the state is saved again after restoring.
    virtual int PopState(int keepSaved) = 0;
    virtual int ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, int fillMode) = 0;
    virtual int ClipToStrokedPath(const CKV_PathPoints*, const CKV_AffineMatrix*, const CKV_StrokeStyle*) {
        return 0;
    }
    virtual int RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, const CKV_StrokeStyle* stroke,
                           uint32_t fillColor, uint32_t strokeColor, int fillMode, int alphaFlag,
                           void* iccTransform) = 0;
    virtual int PutPixel(int, int, uint32_t, int, void*) { return 0; }
    virtual int FillRectangle(const CKV_IntRect*, uint32_t, int, void*) { return 0; }
    virtual int DrawHairline(float, float, float, float, uint32_t, int, void*) { return 0; }
    virtual int QueryClipBox(CKV_IntRect* rect) = 0;
    virtual int ReadPixels(CKV_DIBitmap*, int, int, void*) { return 0; }
    virtual CKV_DIBitmap* BackdropBitmap() { return nullptr; }
    // Puts the source rectangle of the bitmap at (left, top); color is the colour of masks.
    virtual int PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left, int top,
                          int blendType, int alphaFlag, void* iccTransform) = 0;
    virtual int StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop, int destWidth,
                              int destHeight, const CKV_IntRect* clipRect, uint32_t flags, int alphaFlag,
                              void* iccTransform) = 0;
    virtual int BeginTransformedBitmap(const CKV_DIBSource* bitmap, int bitmapAlpha, uint32_t color,
                                       const CKV_AffineMatrix* matrix, uint32_t flags, void*& handle, int alphaFlag,
                                       void* iccTransform) = 0;
    virtual int ResumeTransformedBitmap(void*, IKV_PauseCheck*) { return 0; }
    virtual void AbortTransformedBitmap(void*) {}
    virtual int RenderDeviceText(int, const KV_TextGlyphPos*, CKV_Typeface*, CKV_GlyphCacheTable*,
                                 const CKV_AffineMatrix*, float, uint32_t, int, void*) {
        return 0;
    }
    // The platform surface behind the driver, or null.
    virtual void* NativeSurface() { return nullptr; }
};

// A drawing surface over one driver, which it owns. Where the driver declines, it reads the
// pixels back, composites them itself and puts them back.
class CKV_DrawingDevice : public CKV_Object {
public:
    CKV_DrawingDevice() = default;
    CKV_DrawingDevice(const CKV_DrawingDevice&) = delete;
    CKV_DrawingDevice& operator=(const CKV_DrawingDevice&) = delete;
    virtual ~CKV_DrawingDevice();

    // Deletes the current driver, takes the new one and reads its size, caps and clip box.
    void AttachDriver(IKV_RenderDeviceDriver* driver);
    void ReadDriverInfo();

    IKV_RenderDeviceDriver* GetDeviceDriver() const { return m_pDeviceDriver; }
    CKV_DIBitmap* GetBitmap() const { return m_pBitmap; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetBPP() const { return m_bpp; }
    int GetRenderCaps() const { return m_RenderCaps; }
    int GetDeviceClass() const { return m_DeviceClass; }
    const CKV_IntRect& GetClipBox() const { return m_ClipBox; }

    // Sizes the empty bitmap in the format of the device's pixels.
    int MakeDeviceBitmap(CKV_DIBitmap* bitmap, int width, int height) const;
    int FillIntRect(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform);
    int DrawHairlineSegment(float x1, float y1, float x2, float y2, uint32_t color, int alphaFlag,
                            void* iccTransform);
    int CopyOutPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform);
    int PutBitmapBlended(const CKV_DIBSource* bitmap, int left, int top, int blendType, void* iccTransform);
    int PutMask(const CKV_DIBSource* mask, int left, int top, uint32_t color, int alphaFlag, void* iccTransform);
    // Fills the path by the fill mode's rule and strokes it with the style; the matrix maps path
    // coordinates to device pixels.
    int DrawPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, const CKV_StrokeStyle* stroke,
                 uint32_t fillColor, uint32_t strokeColor, int fillMode, int alphaFlag, void* iccTransform);

    // Text (kv_glyph_text.cpp). A null glyph cache table is the graphics module's; a null text
    // matrix the identity. Glyph outlines at the font size are placed at their origins, mapped by
    // the text matrix into user space and drawn through the object-to-device matrix; with a clip
    // path every glyph is also appended to it. 0 at the first drawing that fails.
    int DrawGlyphOutlines(int count, const KV_TextGlyphPos* positions, CKV_Typeface* typeface,
                          CKV_GlyphCacheTable* table, float fontSize, const CKV_AffineMatrix* textMatrix,
                          const CKV_AffineMatrix* objectToDevice, const CKV_StrokeStyle* stroke, uint32_t fillColor,
                          uint32_t strokeColor, CKV_PathPoints* clipPath, int fillMode, int alphaFlag,
                          void* iccTransform);
    // A run in one fill colour, the text matrix mapping text space to device pixels (y down):
    // the driver's own text first (not on displays), else the glyph bitmaps composited on one
    // bitmap of the run's box (1-bit, gray or LCD coverage), or outlines for large sizes and
    // printers without PostScript. Text flags: KV_TEXT_*. 1 when drawn or nothing is visible.
    int DrawGlyphRun(int count, const KV_TextGlyphPos* positions, CKV_Typeface* typeface, CKV_GlyphCacheTable* table,
                     float fontSize, const CKV_AffineMatrix* textMatrix, uint32_t fillColor, int textFlags,
                     int alphaFlag, void* iccTransform);

protected:
    CKV_DIBitmap* m_pBitmap = nullptr;  // set by the bitmap device only
    int m_Width = 0;
    int m_Height = 0;
    int m_bpp = 0;
    int m_RenderCaps = 0;
    int m_DeviceClass = 0;
    CKV_IntRect m_ClipBox;
    IKV_RenderDeviceDriver* m_pDeviceDriver = nullptr;

private:
    // Cuts the rectangle to the clip box; false when nothing is left.
    bool ClipToDevice(CKV_IntRect& rect) const;
    int DrawStrokeGroup(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, const CKV_StrokeStyle* stroke,
                        uint32_t fillColor, uint32_t strokeColor, int fillMode, int alphaFlag, void* iccTransform);
};

// A drawing device over an in-memory bitmap, drawn by the rasterizing driver.
class CKV_BitmapDevice : public CKV_DrawingDevice {
public:
    CKV_BitmapDevice() = default;
    ~CKV_BitmapDevice() override;

    // Draws into the bitmap, with the backdrop (or null) of a knockout group; 0 when the bitmap is
    // null or no driver could be made.
    int Attach(CKV_DIBitmap* bitmap, int rasterValue, int rgbByteOrder, CKV_DIBitmap* backdrop, int groupKnockout);

    int m_bOwnedBitmap = 0;
};

#endif
