// Bitmap sources, in-memory bitmaps and the row-by-row bitmap receiver.
#ifndef KVGE_KV_DIB_H
#define KVGE_KV_DIB_H

#include "kvcrt/kv_basic.h"

class CKV_DIBitmap;
struct CKV_IntRect;
class CKV_ClipRegion;
struct CCodec_IccTransform;

// Format code = flags * 256 + bits per pixel.
enum KV_DIBFlag : int {
    KV_DIB_FLAG_MASK = 0x01,   // coverage or alpha only, no colour
    KV_DIB_FLAG_ALPHA = 0x02,  // the bitmap carries alpha
    KV_DIB_FLAG_CMYK = 0x04,   // pixels and colour words are C, M, Y, K
};

enum KV_DIBFormat : int {
    KV_DIB_1bppRgb = 0x001,
    KV_DIB_8bppRgb = 0x008,
    KV_DIB_Rgb = 0x018,
    KV_DIB_Rgb32 = 0x020,
    KV_DIB_1bppMask = 0x101,
    KV_DIB_8bppMask = 0x108,
    KV_DIB_8bppRgba = 0x208,
    KV_DIB_Rgba = 0x218,
    KV_DIB_Argb = 0x220,
    KV_DIB_1bppCmyk = 0x401,
    KV_DIB_8bppCmyk = 0x408,
    KV_DIB_Cmyk = 0x420,
    KV_DIB_8bppCmyka = 0x608,
    KV_DIB_Cmyka = 0x620,
};

// Any source of bitmap rows.
class CKV_DIBSource : public CKV_Object {
public:
    virtual ~CKV_DIBSource();

    // The pixel buffer, or null for a source that has none.
    virtual uint8_t* GetBuffer() const { return nullptr; }
    // The bytes of one row, 0 being the top row.
    virtual const uint8_t* ScanlineAt(int row) const = 0;
    // Answers true when it stopped because the pause object asked it to.
    virtual bool SkipToScanline(int row, IKV_PauseCheck* pause) const;
    // One nearest-neighbour row of clipWidth pixels for a destination destWidth wide.
    virtual void DownSampleScanline(int row, uint8_t* dest, int destBpp, int destWidth, bool flipX, int clipLeft,
                                    int clipWidth) const = 0;
    virtual void SetDownSampleSize(int, int) const {}

    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetBPP() const { return m_bpp; }
    int GetFormat() const { return m_AlphaFlag * 256 + m_bpp; }
    uint32_t GetPitch() const { return m_Pitch; }
    uint32_t* GetPalette() const { return m_pPalette; }
    CKV_DIBitmap* GetAlphaMask() const { return m_pAlphaMask; }

    bool IsAlphaMask() const { return m_AlphaFlag == KV_DIB_FLAG_MASK; }
    bool HasAlpha() const { return (m_AlphaFlag & KV_DIB_FLAG_ALPHA) != 0; }
    bool IsCmykImage() const { return (m_AlphaFlag & KV_DIB_FLAG_CMYK) != 0; }
    // Palette entries a bitmap of this depth has (0 above 8 bits per pixel).
    int GetPaletteSize() const { return m_bpp == 1 ? 2 : (m_bpp == 8 ? 256 : 0); }

    // The format a stretch of this source delivers: 1-bpp as 8-bit levels, palette sources as colour.
    int StretchOutputFormat() const;

    // The colour word of a palette index: the entry, or the default palette's. An index
    // outside the depth's entries is held to the nearest one.
    uint32_t PaletteArgb(int index) const;
    // The first index holding the colour word, or -1.
    int FindPaletteIndex(uint32_t color) const;
    void SetPalette(const uint32_t* entries, int count);
    // Fills the alpha mask with opaque coverage when the format has one and none exists yet.
    int BuildAlphaMask();
    // Copies the source mask's rows into this bitmap's mask (null: fully opaque).
    int SetAlphaMask(const CKV_DIBSource* mask, const CKV_IntRect* clip);
    CKV_DIBitmap* CopyRegion(const CKV_IntRect* clip) const;

    // Cuts a copy rectangle to what both bitmaps and an optional clip region allow.
    void ClipCopyRects(int& destLeft, int& destTop, int& width, int& height, int srcWidth, int srcHeight,
                       int& srcLeft, int& srcTop, const CKV_ClipRegion* clip) const;

protected:
    CKV_DIBSource() = default;
    CKV_DIBSource(const CKV_DIBSource&) = delete;
    CKV_DIBSource& operator=(const CKV_DIBSource&) = delete;

    // The region (0, 0, width, height) cut by the clip; false when it is empty.
    bool GetClippedRegion(const CKV_IntRect* clip, CKV_IntRect* region) const;

public:
    CKV_DIBitmap* m_pAlphaMask = nullptr;
    int m_Width = 0;
    int m_Height = 0;
    int m_bpp = 0;
    int m_AlphaFlag = 0;
    uint32_t m_Pitch = 0;
    uint32_t* m_pPalette = nullptr;
};

// A bitmap held in memory.
class CKV_DIBitmap : public CKV_DIBSource {
public:
    CKV_DIBitmap() = default;
    ~CKV_DIBitmap() override;

    uint8_t* GetBuffer() const override { return m_pBuffer; }
    const uint8_t* ScanlineAt(int row) const override;
    void DownSampleScanline(int row, uint8_t* dest, int destBpp, int destWidth, bool flipX, int clipLeft,
                            int clipWidth) const override;

    // Sizes the empty bitmap, over the caller's buffer when one is given (pitch 0 computes it);
    // 0 for a bitmap that already has a buffer.
    int Create(int width, int height, int format, uint8_t* externalBuffer = nullptr, int pitch = 0);
    int CopyFromSource(const CKV_DIBSource* source);
    CKV_DIBitmap* MirrorCopy(bool flipX, bool flipY) const;
    // Takes over another bitmap's buffer, palette and mask.
    void AdoptBuffers(CKV_DIBitmap* other);
    // A new 0x108 bitmap of the alpha bytes of a 0x220 bitmap.
    CKV_DIBitmap* ExtractAlphaMask(const CKV_IntRect* clip) const;
    void FillColor(uint32_t color);
    void SetPixel(int x, int y, uint32_t color);
    // SetPixel of a colour with its alpha flag (see KV_IsCmykColor), through the ICC transform
    // when one is given; the alpha goes into the alpha mask when there is one. 0 for an RGB
    // colour on a CMYK bitmap without a transform.
    int SetPixelWithAlphaFlag(int x, int y, uint32_t color, int alphaFlag, void* iccTransform);
    // Blends a solid colour (with its alpha flag, see KV_IsCmykColor) over the rectangle cut to
    // the bitmap, through the ICC transform when one is given. 0 when the bitmap cannot take the
    // colour, 1 otherwise (also when nothing was drawn).
    int BlendRect(int left, int top, int width, int height, uint32_t color, int alphaFlag,
                  CCodec_IccTransform* transform);
    // Composites a rectangle of a colour or palette source at (srcLeft, srcTop) onto the rectangle
    // at (left, top), cut to both bitmaps and the clip. 0 when nothing can be composited (no
    // buffers, a mask source, a destination under 8 bits, formats no row serves), else 1.
    int BlendBitmap(int left, int top, int width, int height, const CKV_DIBSource* source, int srcLeft, int srcTop,
                    int blendType, const CKV_ClipRegion* clip, int rgbByteOrder, CCodec_IccTransform* transform);
    // The same with a 1- or 8-bit mask source painted in the colour (with its alpha flag, see
    // KV_IsCmykColor); a colour of alpha 0 draws nothing and answers 1.
    int BlendMask(int left, int top, int width, int height, const CKV_DIBSource* mask, uint32_t color, int srcLeft,
                  int srcTop, int blendType, const CKV_ClipRegion* clip, int rgbByteOrder, int alphaFlag,
                  CCodec_IccTransform* transform);

    // Format conversion (kv_dib_convert.cpp).
    // A new bitmap of the clip (or the whole) in another format; null on failure.
    CKV_DIBitmap* CopyAsFormat(int format, const CKV_IntRect* clip, CCodec_IccTransform* transform) const;
    // Converts in place; on failure the bitmap is unchanged.
    int ChangeFormat(int format, CCodec_IccTransform* transform);
    // Converts a source rectangle into this bitmap at the destination origin.
    int CopyRectFrom(int destLeft, int destTop, int width, int height, const CKV_DIBSource* source, int srcLeft,
                     int srcTop, CCodec_IccTransform* transform);
    // One channel of every pixel from a channel of another bitmap of the same size.
    int LoadChannel(int destChannel, const CKV_DIBitmap* source, int srcChannel);
    int SetChannelValue(int channel, int value);
    int MultiplyAlpha(int alpha);

    uint8_t* m_pBuffer = nullptr;
    int m_bExtBuf = 0;

private:
    void FreeContents();
};

// A bitmap for reading any source: the source itself when it is an in-memory bitmap, else a
// copy. A copy is handed over in *owned (null when none was made); release it with
// KV_DeleteOwnedBitmap. Null when no copy could be made.
const CKV_DIBitmap* KV_BitmapFromSource(const CKV_DIBSource* source, CKV_DIBitmap** owned);

// Deletes the bitmap the pointer owns, if any, and clears the pointer.
void KV_DeleteOwnedBitmap(CKV_DIBitmap** bitmap);

// Receiver of a bitmap produced row by row: SetInfo once, then one ComposeScanline per row.
class IKV_ScanlineComposer : public CKV_Object {
public:
    virtual void ComposeScanline(int row, const uint8_t* scanline, const uint8_t* extraAlpha) = 0;
    virtual int SetInfo(int width, int height, int format, const uint32_t* palette) = 0;

protected:
    ~IKV_ScanlineComposer() = default;
};

// Stores the rows it receives into a new bitmap.
class CKV_BitmapStorer : public IKV_ScanlineComposer {
public:
    CKV_BitmapStorer() = default;
    ~CKV_BitmapStorer();
    CKV_BitmapStorer(const CKV_BitmapStorer&) = delete;
    CKV_BitmapStorer& operator=(const CKV_BitmapStorer&) = delete;

    void ComposeScanline(int row, const uint8_t* scanline, const uint8_t* extraAlpha) override;
    int SetInfo(int width, int height, int format, const uint32_t* palette) override;

    CKV_DIBitmap* GetBitmap() const { return m_pBitmap; }
    // The stored bitmap, now owned by the caller.
    CKV_DIBitmap* Detach();
    // Deletes the stored bitmap and keeps the given one.
    void Replace(CKV_DIBitmap* bitmap);

private:
    CKV_DIBitmap* m_pBitmap = nullptr;
};

#endif
