/*
 * Stores one-bit images packed eight pixels to a byte, leftmost pixel in the top bit, and cuts,
 * grows and combines them. Cutting and combining work on 32-bit words: BitsAt fetches source bits
 * from any offset, SpanMask limits the change to the wanted columns, and StoreWord writes the
 * result back. A bitmap without a buffer is a valid state, left by a failed allocation or an empty
 * size, and the methods check for it.
 */
#include "codec/jbig2/jbig2_bitmap.h"

#include <algorithm>
#include <cstring>

namespace {

// Rows are read and written as big-endian 32-bit words; bytes past the row's stride read as 0
// and are never written, whatever the stride.
uint32_t LoadWord(const uint8_t* row, int64_t stride, int64_t index) {
    if (index < 0) {
        return 0;
    }
    uint32_t word = 0;
    for (int64_t i = index * 4; i < index * 4 + 4; ++i) {
        word = (word << 8) | (i < stride ? row[i] : 0);
    }
    return word;
}

void StoreWord(uint8_t* row, int64_t stride, int64_t index, uint32_t word) {
    for (int64_t i = index * 4, shift = 24; i < index * 4 + 4; ++i, shift -= 8) {
        if (i < stride) {
            row[i] = static_cast<uint8_t>(word >> shift);
        }
    }
}

// The 32 bits of a row starting at bit position start (which may be negative); bits outside
// the row's stride read as 0.
uint32_t BitsAt(const uint8_t* row, int64_t stride, int64_t start) {
    // Rounds down for negative positions too, so that shift stays within 0..31. For start = -3 the
    // index is -1 and the shift 29: the result is three zero bits followed by the row's first 29.
    const int64_t index = start >= 0 ? start / 32 : -((-start + 31) / 32);
    const int shift = static_cast<int>(start - index * 32);
    const uint32_t high = LoadWord(row, stride, index);
    // An aligned start returns early, since shifting a 32-bit word right by 32 is undefined.
    if (shift == 0) {
        return high;
    }
    return (high << shift) | (LoadWord(row, stride, index + 1) >> (32 - shift));
}

uint32_t Combine(uint32_t d, uint32_t s, int op) {
    switch (op) {
        case JBIG2_COMPOSE_OR:
            return d | s;
        case JBIG2_COMPOSE_AND:
            return d & s;
        case JBIG2_COMPOSE_XOR:
            return d ^ s;
        case JBIG2_COMPOSE_XNOR:
            return ~(d ^ s);
        default:
            return s;
    }
}

// Bits first..last (inclusive, 0 the most significant) of a word.
uint32_t SpanMask(int first, int last) {
    // For first = 4 and last = 11 this is 0x0FFFFFFF & 0xFFF00000 = 0x0FF00000. The case last = 31
    // is separate because it would shift by 32.
    const uint32_t from_first = 0xFFFFFFFFu >> first;
    const uint32_t to_last = last == 31 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> (last + 1));
    return from_first & to_last;
}

}  // namespace

// Rounds up to whole 32-bit words, in bytes: widths 1 to 32 give 4, and 33 gives 8.
int64_t CJBig2_Bitmap::StrideFor(int64_t width) {
    return width < 1 ? 0 : ((width + 31) >> 3) & ~int64_t{3};
}

CJBig2_Bitmap::CJBig2_Bitmap(CJBig2_Module* module, int32_t width, int32_t height)
    : CJBig2_Object(module), m_nWidth(width), m_nHeight(height), m_nStride(0), m_pData(nullptr), m_bOwns(0) {
    const int64_t stride = StrideFor(width);
    if (stride > INT32_MAX) {
        return;
    }
    m_nStride = static_cast<int32_t>(stride);
    if (width >= 1 && height >= 1) {
        m_bOwns = 1;
        AllocateBuffer();
    }
}

// Wraps memory that stays the caller's: the destructor does not free it, and Expand leaves such a
// bitmap alone.
CJBig2_Bitmap::CJBig2_Bitmap(CJBig2_Module* module, int32_t width, int32_t height, int32_t stride,
                             uint8_t* buffer)
    : CJBig2_Object(module), m_nWidth(width), m_nHeight(height), m_nStride(stride), m_pData(buffer), m_bOwns(0) {}

// The copy owns its buffer even when the source only borrows one. If allocation fails it keeps the
// dimensions but has no pixels.
CJBig2_Bitmap::CJBig2_Bitmap(CJBig2_Module* module, const CJBig2_Bitmap& source)
    : CJBig2_Object(module),
      m_nWidth(source.m_nWidth),
      m_nHeight(source.m_nHeight),
      m_nStride(source.m_nStride),
      m_pData(nullptr),
      m_bOwns(1) {
    if (source.m_pData) {
        m_pData = JBig2_AllocateArray<uint8_t>(module, static_cast<int64_t>(m_nStride) * m_nHeight);
        if (m_pData) {
            std::memcpy(m_pData, source.m_pData, static_cast<size_t>(m_nStride) * m_nHeight);
        }
    }
}

CJBig2_Bitmap::~CJBig2_Bitmap() {
    if (m_bOwns && m_pData) {
        m_pModule->Free(m_pData);
    }
}

// Dividing the limit by the stride bounds the height without a large product. The test on bytes
// comes first, so the stride is not zero in the division.
void CJBig2_Bitmap::AllocateBuffer() {
    const int64_t bytes = static_cast<int64_t>(m_nStride) * m_nHeight;
    if (bytes > 0 && m_nHeight < kJBig2MaxBitmapBytes / m_nStride) {
        m_pData = JBig2_AllocateArray<uint8_t>(m_pModule, bytes);
    }
}

int CJBig2_Bitmap::GetPixel(int32_t x, int32_t y) const {
    if (!m_pData || x < 0 || x >= m_nWidth || y < 0 || y >= m_nHeight) {
        return 0;
    }
    // For x = 10 this is byte 1, shifted right by 5.
    return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

int CJBig2_Bitmap::SetPixel(int32_t x, int32_t y, int value) {
    if (!m_pData || x < 0 || x >= m_nWidth || y < 0 || y >= m_nHeight) {
        return 0;
    }
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    uint8_t& byte = Row(y)[x >> 3];
    byte = value ? (byte | bit) : (byte & ~bit);
    return 1;
}

// A source row outside the bitmap counts as blank, so copying row -1 to row 0 clears row 0.
void CJBig2_Bitmap::CopyRow(int32_t dest_row, int32_t src_row) {
    if (!m_pData || dest_row < 0 || dest_row >= m_nHeight) {
        return;
    }
    if (src_row < 0 || src_row >= m_nHeight) {
        std::memset(Row(dest_row), 0, m_nStride);
    } else if (src_row != dest_row) {
        std::memcpy(Row(dest_row), Row(src_row), m_nStride);
    }
}

void CJBig2_Bitmap::Fill(int value) {
    if (m_pData) {
        std::memset(m_pData, value ? 0xFF : 0, static_cast<size_t>(m_nStride) * m_nHeight);
    }
}

// Returns a new bitmap owned by the caller, or null for a zero width or height. The result may
// also lack a buffer, so callers must check its data.
CJBig2_Bitmap* CJBig2_Bitmap::SubImage(int32_t x, int32_t y, int32_t w, int32_t h) const {
    if (w == 0 || h == 0) {
        return nullptr;
    }
    CJBig2_Bitmap* image = JBig2_New<CJBig2_Bitmap>(m_pModule, w, h);
    if (!image || !image->m_pData) {
        return image;
    }
    if (!m_pData) {
        image->Fill(0);
        return image;
    }
    const int64_t start = x;
    for (int32_t i = 0; i < h; ++i) {
        uint8_t* out = image->Row(i);
        const int64_t row = static_cast<int64_t>(y) + i;
        if (row < 0 || row >= m_nHeight) {
            std::memset(out, 0, image->m_nStride);
            continue;
        }
        const uint8_t* in = Row(static_cast<int32_t>(row));
        // A start on a word boundary allows a plain byte copy. With x = 64 and a source stride of
        // 12, from is 8, 4 bytes are copied and the rest of the output row is cleared.
        if (start >= 0 && start % 32 == 0) {
            const int64_t from = start / 8;
            const int64_t bytes = std::clamp<int64_t>(m_nStride - from, 0, image->m_nStride);
            if (bytes > 0) {
                std::memcpy(out, in + from, static_cast<size_t>(bytes));
            }
            std::memset(out + bytes, 0, static_cast<size_t>(image->m_nStride - bytes));
            continue;
        }
        // Output word k takes the 32 source bits from start + 32k: with x = 5, word 0 holds bits 5
        // to 36.
        for (int64_t k = 0; k * 4 < image->m_nStride; ++k) {
            StoreWord(out, image->m_nStride, k, BitsAt(in, m_nStride, start + k * 32));
        }
    }
    return image;
}

// Changes the height in place and fills only added rows with value. If the new size is not
// positive, too large or cannot be allocated, the old pixels are dropped as well and the bitmap
// has no buffer.
void CJBig2_Bitmap::Expand(int32_t new_height, int value) {
    if (!m_pData || !m_bOwns) {
        return;
    }
    const int64_t bytes = static_cast<int64_t>(m_nStride) * new_height;
    void* grown = nullptr;
    if (bytes > 0 && new_height < kJBig2MaxBitmapBytes / m_nStride) {
        grown = m_pModule->Reallocate(m_pData, static_cast<int>(bytes));
    }
    if (!grown) {
        m_pModule->Free(m_pData);
        m_pData = nullptr;
        return;
    }
    m_pData = static_cast<uint8_t*>(grown);
    // m_nHeight must still be the old height here, as it marks the first new row.
    if (new_height > m_nHeight) {
        std::memset(Row(m_nHeight), value ? 0xFF : 0, static_cast<size_t>(m_nStride) * (new_height - m_nHeight));
    }
    m_nHeight = new_height;
}

// Draws this bitmap with its top left corner at (x, y) of dest, clipped to both. Returns 1 if
// pixels were combined and 0 for bad arguments or no overlap.
int CJBig2_Bitmap::ComposeOnto(CJBig2_Bitmap* dest, int64_t x, int64_t y, int op) const {
    if (!m_pData || !dest || !dest->m_pData || op < 0 || op > JBIG2_COMPOSE_REPLACE) {
        return 0;
    }
    if (x < -kJBig2MaxPlacement || x > kJBig2MaxPlacement || y < -kJBig2MaxPlacement || y > kJBig2MaxPlacement) {
        return 0;
    }
    // The visible part in source coordinates, ends excluded. With x = -5, a width of 20 and a wide
    // destination, columns 5 to 19 land on 0 to 14.
    const int64_t r0 = std::max<int64_t>(0, -y);
    const int64_t r1 = std::min<int64_t>(m_nHeight, dest->m_nHeight - y);
    const int64_t c0 = std::max<int64_t>(0, -x);
    const int64_t c1 = std::min<int64_t>(m_nWidth, dest->m_nWidth - x);
    if (r0 >= r1 || c0 >= c1) {
        return 0;
    }
    // Destination columns first..last; source bit s of a row lands on destination bit s + x.
    const int64_t first = x + c0;
    const int64_t last = x + c1 - 1;
    const int64_t first_word = first / 32;
    const int64_t last_word = last / 32;
    for (int64_t r = r0; r < r1; ++r) {
        const uint8_t* src = Row(static_cast<int32_t>(r));
        uint8_t* row = dest->Row(static_cast<int32_t>(y + r));
        for (int64_t w = first_word; w <= last_word; ++w) {
            // Only the outer words are partial. Ten columns at x = 30 cover 30 to 39: bits 30 and
            // 31 of word 0, then bits 0 to 7 of word 1, whose source bits start at 32 - 30 = 2.
            const int lo = w == first_word ? static_cast<int>(first % 32) : 0;
            const int hi = w == last_word ? static_cast<int>(last % 32) : 31;
            const uint32_t mask = SpanMask(lo, hi);
            const uint32_t d = LoadWord(row, dest->m_nStride, w);
            const uint32_t s = BitsAt(src, m_nStride, w * 32 - x);
            // Bits outside the mask are put back as read, so neighbouring pixels survive.
            StoreWord(row, dest->m_nStride, w, (d & ~mask) | (Combine(d, s, op) & mask));
        }
    }
    return 1;
}

int CJBig2_Bitmap::ComposeFrom(int64_t x, int64_t y, const CJBig2_Bitmap* source, int op) {
    if (!m_pData || !source || !source->m_pData) {
        return 0;
    }
    return source->ComposeOnto(this, x, y, op);
}
