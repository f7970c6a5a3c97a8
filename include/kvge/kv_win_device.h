// Drawing devices over Windows device contexts: the GDI device and display drivers and the
// device that picks its driver by the kind of context.
#ifndef KVGE_KV_WIN_DEVICE_H
#define KVGE_KV_WIN_DEVICE_H

#include "kvcrt/kv_basic.h"
#include "kvge/kv_render_device.h"
#include "kvwin/kv_wingdi.h"

// A drawing device over a device context it does not own; without a driver when none could be
// made for the context.
class CKV_WinDCDevice : public CKV_DrawingDevice {
public:
    CKV_WinDCDevice(HDC dc, int postScriptColor);
};

// The driver for the context: the display driver for screens and memory contexts; null for
// printers (their drivers are not part of this engine yet) and on failure.
IKV_RenderDeviceDriver* KV_CreateDriverForDC(HDC dc, int postScriptColor);
// The PostScript language level a printer context reports, 0 for none.
int KV_PostScriptLevel(HDC dc);

// What the GDI display and printer drivers share.
class CGdiDeviceDriver : public IKV_RenderDeviceDriver {
public:
    CGdiDeviceDriver(HDC dc, int deviceClass);

    int QueryCaps(int capsId) const override;
    void PushState() override;
    int PopState(int keepSaved) override;
    int ClipToFilledPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, int fillMode) override;
    int ClipToStrokedPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix,
                          const CKV_StrokeStyle* stroke) override;
    int RenderPath(const CKV_PathPoints* path, const CKV_AffineMatrix* matrix, const CKV_StrokeStyle* stroke,
                   uint32_t fillColor, uint32_t strokeColor, int fillMode, int alphaFlag,
                   void* iccTransform) override;
    int FillRectangle(const CKV_IntRect* rect, uint32_t color, int alphaFlag, void* iccTransform) override;
    int DrawHairline(float x1, float y1, float x2, float y2, uint32_t color, int alphaFlag,
                     void* iccTransform) override;
    int QueryClipBox(CKV_IntRect* rect) override;
    void* NativeSurface() override { return m_hDC; }

    // The context's clip region (the caller deletes it), or null when it has none.
    virtual HRGN GetClipRegionHandle();
    virtual int SelectClipRegionHandle(HRGN region);
    virtual int DeleteGdiObject(HGDIOBJ object);
    // The segment, clipped to the device, with the pen already selected.
    virtual void DrawClippedSegment(float x1, float y1, float x2, float y2);

    // Bitmap blits shared with the printer driver: 1, or 0 when a copy or conversion fails.
    int BlitBitmap(const CKV_DIBitmap* bitmap, const CKV_IntRect* srcRect, int left, int top, void* iccTransform);
    int StretchBlitBitmap(const CKV_DIBitmap* bitmap, int left, int top, int width, int height, uint32_t flags,
                          void* iccTransform);
    int StretchBlitMask(const CKV_DIBitmap* mask, int left, int top, int width, int height, uint32_t color,
                        int alphaFlag, void* iccTransform);

    HDC m_hDC;
    int m_Width = 0;
    int m_Height = 0;
    int m_nBitsPerPixel = 0;
    int m_DeviceClass;
    int m_RenderCaps = 0;
};

// The driver of screens and memory contexts: pixels can be read back.
class CGdiDisplayDriver : public CGdiDeviceDriver {
public:
    explicit CGdiDisplayDriver(HDC dc) : CGdiDeviceDriver(dc, KV_DEVICE_DISPLAY) {}

    int ReadPixels(CKV_DIBitmap* bitmap, int left, int top, void* iccTransform) override;
    int PutBitmap(const CKV_DIBSource* bitmap, uint32_t color, const CKV_IntRect* srcRect, int left, int top,
                  int blendType, int alphaFlag, void* iccTransform) override;
    int StretchBitmap(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop, int destWidth,
                      int destHeight, const CKV_IntRect* clipRect, uint32_t flags, int alphaFlag,
                      void* iccTransform) override;
    int BeginTransformedBitmap(const CKV_DIBSource*, int, uint32_t, const CKV_AffineMatrix*, uint32_t, void*&, int,
                               void*) override {
        return 0;
    }
    int StretchThroughScaledCopy(const CKV_DIBSource* bitmap, uint32_t color, int destLeft, int destTop,
                                 int destWidth, int destHeight, const CKV_IntRect* clipRect, uint32_t flags,
                                 int alphaFlag, void* iccTransform);
};

// Builds the path in the context (BeginPath ... EndPath), the points mapped and rounded.
void KV_GdiPathFromPoints(HDC dc, const CKV_PathPoints* path, const CKV_AffineMatrix* matrix);
// A geometric pen for the stroke style in the ARGB's colour.
HPEN KV_GdiPenFromStyle(const CKV_StrokeStyle* stroke, const CKV_AffineMatrix* matrix, uint32_t argb);
// One edge step of polygon clipping against the box (xmin, ymin, xmax, ymax): the points the
// segment contributes (0 to 3).
int KV_ClipSegmentToBox(float x1, float y1, float x2, float y2, const float box[4], float* xs, float* ys);
// The BITMAPINFO (top-down) of the bitmap, with the colour table of 1- and 8-bit bitmaps.
CKV_BString KV_BitmapInfoFromDIB(const CKV_DIBSource* bitmap);

#endif
