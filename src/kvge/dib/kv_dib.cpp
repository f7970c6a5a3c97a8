/*
 * Keeps bitmaps in memory as rows of 1, 8, 24 or 32 bits a pixel, with an optional palette and an
 * 8-bit alpha mask that is itself a bitmap. CKV_DIBSource reads rows through ScanlineAt, so its
 * copying also serves sources without a buffer; CKV_DIBitmap adds the buffer. Create must succeed
 * before a bitmap is filled, and the copying methods then bring over palette, mask and rows.
 * KV_BitmapFromSource supplies a real bitmap and avoids copying pixels where it can, while
 * CKV_BitmapStorer gathers a producer's rows into a bitmap that can be handed on.
 */
#include "kvge/kv_dib.h"

#include "kvcodec/codec_cmyk.h"
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_clip_region.h"
#include "kvplatform/kv_wintypes.h"

#include <algorithm>
#include <cstring>

namespace {

// Buffers from this size on are allocated quietly: the caller copes with a null result.
constexpr int64_t kQuietAllocationBytes = 12000000;

int AllocationFlags(int64_t bytes) {
    return bytes >= kQuietAllocationBytes ? KV_ALLOC_MAY_FAIL : 0;
}

bool IsSupportedBpp(int bpp) {
    return bpp == 1 || bpp == 8 || bpp == 24 || bpp == 32;
}

// Bytes of a row that hold pixels.
int64_t RowBytes(int width, int bpp) {
    // Rounded up to whole bytes: ten pixels of one bit take (10 + 7) / 8 = 2. The 64-bit product
    // cannot overflow.
    return (static_cast<int64_t>(width) * bpp + 7) / 8;
}

// Gray from RGB, truncating.
uint8_t Gray(int r, int g, int b) {
    // The weights add up to 100, so white stays 255 and the result fits a byte.
    return static_cast<uint8_t>((r * 30 + g * 59 + b * 11) / 100);
}

// The Windows rectangle rule on core rectangles: an empty overlap is all zeros.
bool IntersectWindowsStyle(const CKV_IntRect& a, const CKV_IntRect& b, CKV_IntRect* out) {
    KV_RECT r;
    bool nonEmpty = KV_IntersectRect(&r, KV_RECT{a.left, a.top, a.right, a.bottom},
                                     KV_RECT{b.left, b.top, b.right, b.bottom});
    *out = CKV_IntRect(r.left, r.top, r.right, r.bottom);
    return nonEmpty;
}

// Copies the pixel bytes of one row into the bitmap and clears the row's padding after them.
void StoreRow(CKV_DIBitmap& bitmap, int row, const uint8_t* pixels) {
    const size_t rowBytes = static_cast<size_t>(RowBytes(bitmap.m_Width, bitmap.m_bpp));
    uint8_t* dest = bitmap.m_pBuffer + static_cast<size_t>(row) * bitmap.m_Pitch;
    std::memcpy(dest, pixels, rowBytes);
    std::memset(dest + rowBytes, 0, bitmap.m_Pitch - rowBytes);
}

}  // namespace

// ---- CKV_DIBSource -------------------------------------------------------------------------

CKV_DIBSource::~CKV_DIBSource() {
    // Palette and mask are owned by the source object; copies get their own, as SetPalette and
    // SetAlphaMask copy the contents.
    Mem_Free(m_pPalette, 0);
    delete m_pAlphaMask;
}

bool CKV_DIBSource::SkipToScanline(int, IKV_PauseCheck*) const {
    return false;
}

uint32_t CKV_DIBSource::PaletteArgb(int index) const {
    // Indexes come from pixel data: they are held to the entries the depth has.
    const int count = GetPaletteSize();
    // Depths without a palette size are held to 255, so the formulas below stay within a byte.
    index = std::clamp(index, 0, count > 0 ? count - 1 : 255);
    if (m_pPalette) {
        return m_pPalette[index];
    }
    // Without a palette, CMYK indexes count lightness while the word holds ink in its low byte,
    // the K of the layout in FillColor: index 200 gives 55, and at one bit index 0 gives full K.
    if (IsCmykImage()) {
        if (m_bpp == 1) {
            return index == 0 ? 255 : 0;
        }
        return static_cast<uint32_t>(255 - index);
    }
    if (m_bpp == 1) {
        return index == 0 ? 0xFF000000 : 0xFFFFFFFF;
    }
    // The multiplication repeats the gray in three bytes: index 0x80 gives 0xFF808080.
    return static_cast<uint32_t>(index) * 0x010101 | 0xFF000000;
}

// The reverse of PaletteArgb. With a palette the whole word must match and the first equal entry
// wins; without one just the low byte is looked at, so a colour that is not gray still gets an
// index.
int CKV_DIBSource::FindPaletteIndex(uint32_t color) const {
    if (m_pPalette) {
        int count = GetPaletteSize();
        for (int i = 0; i < count; ++i) {
            if (m_pPalette[i] == color) {
                return i;
            }
        }
        return -1;
    }
    int b = static_cast<int>(color & 0xFF);
    if (IsCmykImage()) {
        if (m_bpp == 1) {
            return b == 255 ? 0 : 1;
        }
        return 255 - b;
    }
    if (m_bpp == 1) {
        return b == 255 ? 1 : 0;
    }
    return b;
}

void CKV_DIBSource::SetPalette(const uint32_t* entries, int count) {
    // Null entries drop the palette, after which the built-in gray or ink values apply.
    if (!entries) {
        Mem_Free(m_pPalette, 0);
        m_pPalette = nullptr;
        return;
    }
    // Only indexed depths have a palette.
    int size = GetPaletteSize();
    if (size == 0) {
        return;
    }
    if (!m_pPalette) {
        m_pPalette = Mem_AllocateTyped<uint32_t>(size);
        if (!m_pPalette) {
            return;
        }
    }
    // Some callers pass 256 whatever the depth; the clamp keeps the copy to the entries this depth
    // has.
    std::memcpy(m_pPalette, entries, sizeof(uint32_t) * static_cast<size_t>(std::clamp(count, 0, size)));
}

int CKV_DIBSource::BuildAlphaMask() {
    // A mask that exists keeps its contents; a new one starts at 0xFF, fully opaque.
    if (m_pAlphaMask) {
        return 1;
    }
    auto* mask = new CKV_DIBitmap;
    if (!mask || !mask->Create(m_Width, m_Height, KV_DIB_8bppMask)) {
        delete mask;
        return 0;
    }
    std::memset(mask->m_pBuffer, 0xFF, static_cast<size_t>(mask->m_Pitch) * static_cast<size_t>(mask->m_Height));
    m_pAlphaMask = mask;
    return 1;
}

bool CKV_DIBSource::GetClippedRegion(const CKV_IntRect* clip, CKV_IntRect* region) const {
    *region = CKV_IntRect(0, 0, m_Width, m_Height);
    if (!clip) {
        return m_Width > 0 && m_Height > 0;
    }
    // The region is both input and output here, which works because the result is written after
    // both rectangles have been read.
    return IntersectWindowsStyle(*region, *clip, region);
}

// Copies coverage into the separate mask of a format that has one; Argb is refused because its
// alpha is in the pixel. The clipped part of the given mask must have exactly this bitmap's size;
// nothing is scaled.
int CKV_DIBSource::SetAlphaMask(const CKV_DIBSource* mask, const CKV_IntRect* clip) {
    if (!HasAlpha() || GetFormat() == KV_DIB_Argb) {
        return 0;
    }
    if (!BuildAlphaMask()) {
        return 0;
    }
    if (!mask) {
        // For an 8-bit mask the fill keeps just the top byte of the colour, so this makes the mask
        // opaque.
        m_pAlphaMask->FillColor(0xFF000000);
        return 1;
    }
    CKV_IntRect region;
    if (!mask->GetClippedRegion(clip, &region) || region.right - region.left != m_Width ||
        region.bottom - region.top != m_Height || mask->GetBPP() != 8) {
        return 0;
    }
    // Only the pixel bytes of the source rows are read: a row may end right after them.
    for (int row = 0; row < m_Height; ++row) {
        const uint8_t* src = mask->ScanlineAt(region.top + row);
        // A missing row ends the copy; rows done before it keep their new values.
        if (!src) {
            return 0;
        }
        std::memcpy(m_pAlphaMask->m_pBuffer + static_cast<size_t>(row) * m_pAlphaMask->m_Pitch, src + region.left,
                    static_cast<size_t>(m_Width));
    }
    return 1;
}

CKV_DIBitmap* CKV_DIBSource::CopyRegion(const CKV_IntRect* clip) const {
    CKV_IntRect region;
    if (!GetClippedRegion(clip, &region)) {
        return nullptr;
    }
    auto* copy = new CKV_DIBitmap;
    if (!copy || !copy->Create(region.right - region.left, region.bottom - region.top, GetFormat())) {
        delete copy;
        return nullptr;
    }
    copy->SetPalette(m_pPalette, GetPaletteSize());
    // The same clip is used, so mask and pixels stay aligned. For a format without a separate mask
    // the call changes nothing.
    copy->SetAlphaMask(m_pAlphaMask, clip);

    const size_t destPitch = copy->m_Pitch;
    const int64_t srcPitch = m_Pitch;
    for (int row = 0; row < copy->m_Height; ++row) {
        const uint8_t* src = ScanlineAt(region.top + row);
        uint8_t* dest = copy->m_pBuffer + static_cast<size_t>(row) * destPitch;
        std::memset(dest, 0, destPitch);
        if (!src) {
            continue;
        }
        // A one-bit region that starts inside a byte is shifted into place. For left 10, first is
        // 1 and shift is 2, so dest[0] joins the low six bits of src[1] with the top two of
        // src[2].
        if (m_bpp == 1 && region.left % 8 != 0) {
            const int shift = region.left % 8;
            const int64_t first = region.left / 8;
            // Bytes past the source row read as 0.
            auto at = [&](int64_t i) -> int { return i < srcPitch ? src[i] : 0; };
            for (size_t j = 0; j < destPitch; ++j) {
                int64_t i = first + static_cast<int64_t>(j);
                dest[j] = static_cast<uint8_t>((at(i) << shift) | (at(i + 1) >> (8 - shift)));
            }
        } else {
            int64_t offset = static_cast<int64_t>(region.left) * m_bpp / 8;
            // The two pitches may differ, so the copy stops at whichever row ends first; the rest
            // of the destination stays zero.
            int64_t count = std::min<int64_t>(static_cast<int64_t>(destPitch), srcPitch - offset);
            if (count > 0) {
                std::memcpy(dest, src + offset, static_cast<size_t>(count));
            }
        }
    }
    return copy;
}

// Trims a copy so that it stays inside the source, this bitmap and the clip box, and moves both
// origins together. A source from -5, 20 wide, going to 10, becomes a source from 0, 15 wide,
// going to 15.
void CKV_DIBSource::ClipCopyRects(int& destLeft, int& destTop, int& width, int& height, int srcWidth,
                                  int srcHeight, int& srcLeft, int& srcTop, const CKV_ClipRegion* clip) const {
    if (width == 0 || height == 0) {
        return;
    }
    if (destLeft > m_Width || destTop > m_Height) {
        width = 0;
        height = 0;
        return;
    }
    // Worked in 64 bits: origins and sizes come from callers and may be far apart.
    struct Box {
        int64_t left, top, right, bottom;
    };
    auto intersect = [](Box a, Box b) {
        Box r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
        // An overlap of no width or height keeps its place; boxes that are apart become all zeros,
        // which ends as a size of 0.
        if (r.right < r.left || r.bottom < r.top) {
            return Box{0, 0, 0, 0};
        }
        return r;
    };
    auto normalized = [](Box b) {
        if (b.right < b.left) std::swap(b.left, b.right);
        if (b.bottom < b.top) std::swap(b.top, b.bottom);
        return b;
    };
    Box src = intersect(normalized(Box{srcLeft, srcTop, static_cast<int64_t>(srcLeft) + width,
                                       static_cast<int64_t>(srcTop) + height}),
                        Box{0, 0, srcWidth, srcHeight});
    const int64_t dx = static_cast<int64_t>(destLeft) - srcLeft;
    const int64_t dy = static_cast<int64_t>(destTop) - srcTop;
    Box dest = intersect(Box{src.left + dx, src.top + dy, src.right + dx, src.bottom + dy},
                         Box{0, 0, m_Width, m_Height});
    if (clip) {
        const CKV_IntRect& box = clip->GetBox();
        dest = intersect(dest, normalized(Box{box.left, box.top, box.right, box.bottom}));
    }
    // What was cut off at the destination's start is skipped in the source as well; this needs
    // destLeft and destTop still unchanged.
    const int64_t movedX = dest.left - destLeft;
    const int64_t movedY = dest.top - destTop;
    destLeft = static_cast<int>(dest.left);
    destTop = static_cast<int>(dest.top);
    srcLeft = static_cast<int>(srcLeft + movedX);
    srcTop = static_cast<int>(srcTop + movedY);
    width = static_cast<int>(dest.right - dest.left);
    height = static_cast<int>(dest.bottom - dest.top);
}

// ---- CKV_DIBitmap --------------------------------------------------------------------------

CKV_DIBitmap::~CKV_DIBitmap() {
    // An external buffer belongs to whoever passed it to Create. The palette and mask are freed by
    // the base destructor.
    if (!m_bExtBuf) {
        Mem_Free(m_pBuffer, 0);
    }
}

// The pointers are cleared after freeing, so that Create accepts the bitmap again and the
// destructor does not free twice. Size and format fields keep their old values.
void CKV_DIBitmap::FreeContents() {
    if (!m_bExtBuf) {
        Mem_Free(m_pBuffer, 0);
    }
    m_pBuffer = nullptr;
    Mem_Free(m_pPalette, 0);
    m_pPalette = nullptr;
    delete m_pAlphaMask;
    m_pAlphaMask = nullptr;
}

const uint8_t* CKV_DIBitmap::ScanlineAt(int row) const {
    // Null answers both a missing buffer and a row out of range; callers must test for it or stay
    // in range.
    if (!m_pBuffer || row < 0 || row >= m_Height) {
        return nullptr;
    }
    return m_pBuffer + static_cast<size_t>(row) * m_Pitch;
}

int CKV_DIBitmap::Create(int width, int height, int format, uint8_t* externalBuffer, int pitch) {
    // A bitmap is created once: its buffer, palette and mask are sized for what it has.
    if (m_pBuffer) {
        return 0;
    }
    m_bpp = format & 0xFF;
    m_AlphaFlag = (format >> 8) & 0xFF;
    // The division bounds width * bpp by 0x7FFFFFE0, so adding 31 for the pitch below reaches
    // INT_MAX at most.
    if (width <= 0 || height <= 0 || !IsSupportedBpp(m_bpp) || 0x7FFFFFE0 / width < m_bpp) {
        return 0;
    }
    m_Width = width;
    m_Height = height;
    if (pitch == 0) {
        // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
        // words, so 16 bytes.
        pitch = (width * m_bpp + 31) / 32 * 4;
    }
    // A row must hold its pixels.
    if (pitch < 0 || pitch < RowBytes(width, m_bpp)) {
        return 0;
    }
    m_Pitch = static_cast<uint32_t>(pitch);
    // Keeps pitch * height within 0x40000000, so that the size with four extra bytes still fits
    // the int passed to the allocator.
    if (0x40000000 / pitch < height) {
        return 0;
    }
    if (externalBuffer) {
        // The caller keeps ownership of this buffer and must keep it alive as long as the bitmap
        // uses it.
        m_pBuffer = externalBuffer;
        m_bExtBuf = 1;
    } else {
        int64_t size = static_cast<int64_t>(height) * pitch + 4;
        m_pBuffer = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(size), 1, AllocationFlags(size)));
        m_bExtBuf = 0;
        if (!m_pBuffer) {
            return 0;
        }
    }
    if (HasAlpha() && format != KV_DIB_Argb) {
        return BuildAlphaMask();
    }
    return 1;
}

int CKV_DIBitmap::CopyFromSource(const CKV_DIBSource* source) {
    if (m_pBuffer || !source || !Create(source->GetWidth(), source->GetHeight(), source->GetFormat())) {
        return 0;
    }
    SetPalette(source->GetPalette(), 256);
    // A source without a mask leaves this one opaque where the format has one.
    SetAlphaMask(source->GetAlphaMask(), nullptr);
    // Only the pixel bytes of a source row are read; the padding is cleared.
    const size_t rowBytes = static_cast<size_t>(RowBytes(m_Width, m_bpp));
    for (int row = 0; row < m_Height; ++row) {
        const uint8_t* src = source->ScanlineAt(row);
        uint8_t* dest = m_pBuffer + static_cast<size_t>(row) * m_Pitch;
        std::memset(dest, 0, m_Pitch);
        if (src) {
            std::memcpy(dest, src, rowBytes);
        }
    }
    return 1;
}

CKV_DIBitmap* CKV_DIBitmap::MirrorCopy(bool flipX, bool flipY) const {
    if (!m_pBuffer) {
        return nullptr;
    }
    auto* copy = new CKV_DIBitmap;
    if (!copy || !copy->Create(m_Width, m_Height, GetFormat())) {
        delete copy;
        return nullptr;
    }
    copy->SetPalette(m_pPalette, GetPaletteSize());

    auto mirrorRows = [&](const CKV_DIBitmap& from, CKV_DIBitmap& to) {
        const int bytesPerPixel = from.m_bpp / 8;
        for (int row = 0; row < from.m_Height; ++row) {
            const uint8_t* src = from.m_pBuffer + static_cast<size_t>(row) * from.m_Pitch;
            int destRow = flipY ? from.m_Height - 1 - row : row;
            uint8_t* dest = to.m_pBuffer + static_cast<size_t>(destRow) * to.m_Pitch;
            if (!flipX) {
                // The pitches can differ when the original lies in an external buffer; the shorter
                // one bounds the copy.
                std::memcpy(dest, src, std::min(from.m_Pitch, to.m_Pitch));
                continue;
            }
            // Mirrored rows are built on cleared ones, so that no padding is left undefined.
            std::memset(dest, 0, to.m_Pitch);
            if (from.m_bpp == 1) {
                for (int x = 0; x < from.m_Width; ++x) {
                    // Just the set bits are written, since the row was cleared. In a row 10 wide,
                    // pixel 0 goes to 9, which is bit 0x40 of byte 1.
                    if (src[x / 8] & (0x80 >> (x % 8))) {
                        int mirrored = from.m_Width - 1 - x;
                        dest[mirrored / 8] |= static_cast<uint8_t>(0x80 >> (mirrored % 8));
                    }
                }
            } else {
                for (int x = 0; x < from.m_Width; ++x) {
                    std::memcpy(dest + static_cast<size_t>(from.m_Width - 1 - x) * bytesPerPixel,
                                src + static_cast<size_t>(x) * bytesPerPixel, static_cast<size_t>(bytesPerPixel));
                }
            }
        }
    };
    mirrorRows(*this, *copy);
    // The mask is mirrored the same way, or the alpha would lie over the wrong pixels.
    if (m_pAlphaMask && copy->m_pAlphaMask) {
        mirrorRows(*m_pAlphaMask, *copy->m_pAlphaMask);
    }
    return copy;
}

// Takes over the other bitmap's memory without copying pixels. The other one is left without
// buffers, so that just one of them frees the memory, and m_bExtBuf moves along, so an external
// buffer is still not freed.
void CKV_DIBitmap::AdoptBuffers(CKV_DIBitmap* other) {
    FreeContents();
    m_pBuffer = other->m_pBuffer;
    m_pPalette = other->m_pPalette;
    m_pAlphaMask = other->m_pAlphaMask;
    other->m_pBuffer = nullptr;
    other->m_pPalette = nullptr;
    other->m_pAlphaMask = nullptr;
    m_bpp = other->m_bpp;
    m_bExtBuf = other->m_bExtBuf;
    m_AlphaFlag = other->m_AlphaFlag;
    m_Width = other->m_Width;
    m_Height = other->m_Height;
    m_Pitch = other->m_Pitch;
}

CKV_DIBitmap* CKV_DIBitmap::ExtractAlphaMask(const CKV_IntRect* clip) const {
    if (GetFormat() != KV_DIB_Argb || !m_pBuffer) {
        return nullptr;
    }
    CKV_IntRect region;
    if (!GetClippedRegion(clip, &region)) {
        return nullptr;
    }
    auto* mask = new CKV_DIBitmap;
    if (!mask || !mask->Create(region.right - region.left, region.bottom - region.top, KV_DIB_8bppMask)) {
        delete mask;
        return nullptr;
    }
    for (int row = 0; row < mask->m_Height; ++row) {
        // The region lies inside the bitmap, so ScanlineAt does not return null here.
        const uint8_t* src = ScanlineAt(region.top + row) + static_cast<size_t>(region.left) * 4;
        uint8_t* dest = mask->m_pBuffer + static_cast<size_t>(row) * mask->m_Pitch;
        for (int x = 0; x < mask->m_Width; ++x) {
            dest[x] = src[x * 4 + 3];
        }
    }
    return mask;
}

void CKV_DIBitmap::FillColor(uint32_t color) {
    if (!m_pBuffer) {
        return;
    }
    // Padding is filled along with the pixels, which lets one memset serve a whole bitmap.
    const size_t total = static_cast<size_t>(m_Pitch) * static_cast<size_t>(m_Height);
    auto copyFirstRow = [&] {
        for (int row = 1; row < m_Height; ++row) {
            std::memcpy(m_pBuffer + static_cast<size_t>(row) * m_Pitch, m_pBuffer, m_Pitch);
        }
    };
    switch (GetFormat()) {
        case KV_DIB_1bppRgb:
        case KV_DIB_1bppCmyk:
            // Eight pixels share a byte, so a nonzero index becomes 0xFF and sets them at once.
            std::memset(m_pBuffer, FindPaletteIndex(color) != 0 ? 0xFF : 0, total);
            break;
        case KV_DIB_8bppRgb:
        case KV_DIB_8bppRgba:
        case KV_DIB_8bppCmyk:
        case KV_DIB_8bppCmyka:
            std::memset(m_pBuffer, FindPaletteIndex(color) & 0xFF, total);
            break;
        case KV_DIB_Rgb:
        case KV_DIB_Rgba: {
            const uint8_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
            if (r == g && g == b) {
                std::memset(m_pBuffer, r, total);
                break;
            }
            for (int x = 0; x < m_Width; ++x) {
                m_pBuffer[x * 3] = b;
                m_pBuffer[x * 3 + 1] = g;
                m_pBuffer[x * 3 + 2] = r;
            }
            copyFirstRow();
            break;
        }
        case KV_DIB_Rgb32:
        case KV_DIB_Argb:
        case KV_DIB_Cmyk:
        case KV_DIB_Cmyka: {
            // RGB words are stored little-endian (B, G, R, A), CMYK words big-endian (C, M, Y, K).
            const bool cmyk = IsCmykImage();
            const uint8_t bytes[4] = {
                static_cast<uint8_t>(cmyk ? color >> 24 : color),
                static_cast<uint8_t>(cmyk ? color >> 16 : color >> 8),
                static_cast<uint8_t>(cmyk ? color >> 8 : color >> 16),
                static_cast<uint8_t>(cmyk ? color : color >> 24),
            };
            for (int x = 0; x < m_Width; ++x) {
                std::memcpy(m_pBuffer + static_cast<size_t>(x) * 4, bytes, 4);
            }
            copyFirstRow();
            break;
        }
        case KV_DIB_1bppMask:
            // A one-bit mask takes a bit of 1 for an alpha above 0, the same rule as in SetPixel.
            std::memset(m_pBuffer, color > 0x00FFFFFF ? 0xFF : 0, total);
            break;
        case KV_DIB_8bppMask:
            std::memset(m_pBuffer, color >> 24, total);
            break;
        default:
            break;
    }
}

void CKV_DIBitmap::SetPixel(int x, int y, uint32_t color) {
    if (!m_pBuffer || x < 0 || x >= m_Width || y < 0 || y >= m_Height) {
        return;
    }
    uint8_t* row = m_pBuffer + static_cast<size_t>(y) * m_Pitch;
    const uint8_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    auto setBit = [&](bool on) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
        if (on) {
            row[x / 8] |= bit;
        } else {
            row[x / 8] &= static_cast<uint8_t>(~bit);
        }
    };
    auto paletteIndexOr0 = [&]() -> uint8_t {
        // Reached only when there is a palette. Unlike FindPaletteIndex, a colour that is not
        // found gives 0.
        for (int i = 0; i < 256; ++i) {
            if (m_pPalette[i] == color) {
                return static_cast<uint8_t>(i);
            }
        }
        return 0;
    };
    switch (GetFormat()) {
        case KV_DIB_1bppRgb:
            // Two states are left: a colour that is not exactly entry 1, or not opaque white when
            // there is no palette, clears the bit.
            setBit(m_pPalette ? color == m_pPalette[1] : color == 0xFFFFFFFF);
            break;
        case KV_DIB_1bppCmyk:
            setBit(m_pPalette ? color == m_pPalette[1] : color == 0);
            break;
        case KV_DIB_8bppRgb:
        case KV_DIB_8bppRgba:
            row[x] = m_pPalette ? paletteIndexOr0() : Gray(r, g, b);
            break;
        case KV_DIB_8bppCmyk:
            if (m_pPalette) {
                row[x] = paletteIndexOr0();
            } else {
                uint8_t rr, gg, bb;
                Codec_CmykToRgb(color >> 24, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, rr, gg, bb);
                row[x] = Gray(rr, gg, bb);
            }
            break;
        case KV_DIB_Rgb:
        case KV_DIB_Rgb32: {
            // The colour is blended over the pixel by its alpha.
            uint8_t* p = row + static_cast<size_t>(x) * (m_bpp / 8);
            // Opaque colours replace the pixel and alpha 0 keeps it: with 200 at alpha 128 over
            // 100, (25600 + 12700) / 255 = 150. The fourth byte of a 32-bit pixel is not touched.
            p[0] = static_cast<uint8_t>((b * a + p[0] * (255 - a)) / 255);
            p[1] = static_cast<uint8_t>((g * a + p[1] * (255 - a)) / 255);
            p[2] = static_cast<uint8_t>((r * a + p[2] * (255 - a)) / 255);
            break;
        }
        case KV_DIB_Rgba: {
            uint8_t* p = row + static_cast<size_t>(x) * 3;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            break;
        }
        case KV_DIB_Argb: {
            uint8_t* p = row + static_cast<size_t>(x) * 4;
            p[0] = b;
            p[1] = g;
            p[2] = r;
            p[3] = a;
            break;
        }
        case KV_DIB_Cmyk:
        case KV_DIB_Cmyka: {
            uint8_t* p = row + static_cast<size_t>(x) * 4;
            p[0] = color >> 24;
            p[1] = (color >> 16) & 0xFF;
            p[2] = (color >> 8) & 0xFF;
            p[3] = color & 0xFF;
            break;
        }
        case KV_DIB_1bppMask:
            setBit(a != 0);
            break;
        case KV_DIB_8bppMask:
            row[x] = a;
            break;
        default:
            break;
    }
}

// Scales one row by picking source pixels, without averaging. The bytes written for a pixel depend
// on the format: one for one-bit or unpaletted 8-bit rows, three or four for palette colours,
// otherwise the pixel's own size; dest must hold clipWidth of them.
void CKV_DIBitmap::DownSampleScanline(int row, uint8_t* dest, int, int destWidth, bool flipX, int clipLeft,
                                      int clipWidth) const {
    const uint8_t* src = ScanlineAt(row);
    if (!src || destWidth <= 0) {
        return;
    }
    for (int i = 0; i < clipWidth; ++i) {
        // A row of 100 pixels drawn 25 wide reads pixel 12 for output 3, or 87 when flipped.
        int64_t x = (static_cast<int64_t>(clipLeft) + i) * m_Width / destWidth;
        if (flipX) {
            x = m_Width - x - 1;
        }
        // A clip reaching past the destination width still reads inside the row.
        x = std::clamp<int64_t>(x, 0, m_Width - 1);
        switch (m_bpp) {
            case 1:
                *dest++ = (src[x / 8] & (0x80 >> (x % 8))) ? 0xFF : 0;
                break;
            case 8:
                if (!m_pPalette) {
                    *dest++ = src[x];
                } else if (IsCmykImage()) {
                    uint32_t c = m_pPalette[src[x]];
                    *dest++ = c >> 24;
                    *dest++ = (c >> 16) & 0xFF;
                    *dest++ = (c >> 8) & 0xFF;
                    *dest++ = c & 0xFF;
                } else {
                    uint32_t c = m_pPalette[src[x]];
                    *dest++ = c & 0xFF;
                    *dest++ = (c >> 8) & 0xFF;
                    *dest++ = (c >> 16) & 0xFF;
                }
                break;
            default: {
                const int bytes = m_bpp / 8;
                std::memcpy(dest, src + x * bytes, static_cast<size_t>(bytes));
                dest += bytes;
                break;
            }
        }
    }
}

// ---- Free functions and the storer ---------------------------------------------------------

const CKV_DIBitmap* KV_BitmapFromSource(const CKV_DIBSource* source, CKV_DIBitmap** owned) {
    *owned = nullptr;
    if (!source) {
        return nullptr;
    }
    // A bitmap that already has pixels is returned as it is, with *owned left null so that the
    // caller does not delete it.
    if (auto* bitmap = dynamic_cast<const CKV_DIBitmap*>(source); bitmap && bitmap->GetBuffer()) {
        return bitmap;
    }
    CKV_DIBitmap* copy = nullptr;
    if (uint8_t* buffer = source->GetBuffer()) {
        // A source with rows of its own in memory: a bitmap over them, with the source's pitch.
        copy = new CKV_DIBitmap;
        // The new bitmap borrows the source's rows, so it must not outlive them; palette and mask
        // are copied.
        if (!copy || !copy->Create(source->GetWidth(), source->GetHeight(), source->GetFormat(), buffer,
                                   static_cast<int>(source->GetPitch()))) {
            delete copy;
            return nullptr;
        }
        copy->SetPalette(source->GetPalette(), 256);
        copy->SetAlphaMask(source->GetAlphaMask(), nullptr);
    } else {
        // Without a buffer the rows are fetched one by one into a full copy; this gives null if
        // the source is empty.
        copy = source->CopyRegion(nullptr);
    }
    *owned = copy;
    return copy;
}

void KV_DeleteOwnedBitmap(CKV_DIBitmap** bitmap) {
    // Does nothing for null, so callers can run it whether or not a temporary bitmap was made.
    if (bitmap && *bitmap) {
        delete *bitmap;
        *bitmap = nullptr;
    }
}

CKV_BitmapStorer::~CKV_BitmapStorer() {
    delete m_pBitmap;
}

int CKV_BitmapStorer::SetInfo(int width, int height, int format, const uint32_t* palette) {
    // The old bitmap is kept until the new one exists, so a failed call leaves the storer as it
    // was.
    auto* bitmap = new CKV_DIBitmap;
    if (!bitmap || !bitmap->Create(width, height, format)) {
        delete bitmap;
        return 0;
    }
    if (palette) {
        bitmap->SetPalette(palette, 256);
    }
    delete m_pBitmap;
    m_pBitmap = bitmap;
    return 1;
}

void CKV_BitmapStorer::ComposeScanline(int row, const uint8_t* scanline, const uint8_t* extraAlpha) {
    if (!m_pBitmap || row < 0 || row >= m_pBitmap->GetHeight()) {
        return;
    }
    // A producer's row holds its pixel bytes; nothing past them is read.
    StoreRow(*m_pBitmap, row, scanline);
    // The extra row is used just when the format keeps a separate mask; the mask's own width
    // decides how much is read.
    if (m_pBitmap->m_pAlphaMask && extraAlpha) {
        StoreRow(*m_pBitmap->m_pAlphaMask, row, extraAlpha);
    }
}

CKV_DIBitmap* CKV_BitmapStorer::Detach() {
    // Ownership passes to the caller, and the storer drops rows until SetInfo or Replace gives it
    // a bitmap.
    CKV_DIBitmap* bitmap = m_pBitmap;
    m_pBitmap = nullptr;
    return bitmap;
}

void CKV_BitmapStorer::Replace(CKV_DIBitmap* bitmap) {
    delete m_pBitmap;
    m_pBitmap = bitmap;
}
