// The one raster of the JBIG2 decoder: 1 bit a pixel, most significant bit first, 1 black, rows
// padded to a multiple of 32 bits. A bitmap may exist without a buffer (too large, or sizes
// below 1); every operation then treats it as empty.
#ifndef KVCODEC_JBIG2_BITMAP_H
#define KVCODEC_JBIG2_BITMAP_H

#include "codec/jbig2/jbig2_object.h"

enum JBig2ComposeOp {
    JBIG2_COMPOSE_OR = 0,
    JBIG2_COMPOSE_AND = 1,
    JBIG2_COMPOSE_XOR = 2,
    JBIG2_COMPOSE_XNOR = 3,
    JBIG2_COMPOSE_REPLACE = 4,
};

// Bytes a buffer may take: a bitmap at or above this size has none.
constexpr int64_t kJBig2MaxBitmapBytes = 0x6400000;
// Placements further out than this are refused.
constexpr int64_t kJBig2MaxPlacement = 0x100000;

class CJBig2_Bitmap : public CJBig2_Object {
public:
    // A new buffer is not cleared.
    CJBig2_Bitmap(CJBig2_Module* module, int32_t width, int32_t height);
    // Over a caller's buffer, taken as given and never freed.
    CJBig2_Bitmap(CJBig2_Module* module, int32_t width, int32_t height, int32_t stride, uint8_t* buffer);
    // A copy of the source, buffer included when it has one.
    CJBig2_Bitmap(CJBig2_Module* module, const CJBig2_Bitmap& source);
    CJBig2_Bitmap(const CJBig2_Bitmap&) = delete;
    CJBig2_Bitmap& operator=(const CJBig2_Bitmap&) = delete;
    ~CJBig2_Bitmap();

    // ((width + 31) >> 3) & ~3, in 64 bits; 0 for widths below 1.
    static int64_t StrideFor(int64_t width);

    int GetPixel(int32_t x, int32_t y) const;
    // 1 when written, 0 without a buffer or outside the bitmap.
    int SetPixel(int32_t x, int32_t y, int value);
    // A source row outside the bitmap clears the destination row (the row above the top is white).
    void CopyRow(int32_t dest_row, int32_t src_row);
    void Fill(int value);
    // A new w x h bitmap cut out at (x, y); null for an empty size. Pixels outside this bitmap
    // read as 0.
    CJBig2_Bitmap* SubImage(int32_t x, int32_t y, int32_t w, int32_t h) const;
    // Grows (new rows filled with the value) or shrinks the height. A height past the size limit
    // or a failed reallocation leaves no buffer.
    void Expand(int32_t new_height, int value);
    // Combines this bitmap onto dest with its top-left pixel at (x, y); 1 when anything changed.
    int ComposeOnto(CJBig2_Bitmap* dest, int64_t x, int64_t y, int op) const;
    // The same with this bitmap as destination.
    int ComposeFrom(int64_t x, int64_t y, const CJBig2_Bitmap* source, int op);

    bool HasBuffer() const { return m_pData != nullptr; }
    uint8_t* Row(int32_t y) const { return m_pData + static_cast<int64_t>(y) * m_nStride; }

    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nStride;
    uint8_t* m_pData;
    int32_t m_bOwns;

private:
    // Allocates stride x height bytes when the size limit allows.
    void AllocateBuffer();
};

#endif
