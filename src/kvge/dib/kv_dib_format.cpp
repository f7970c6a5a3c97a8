// Format changes of in-memory bitmaps: whole bitmaps, rectangles and single channels.
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"
#include "kv_dib_kernels.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The default pitch of a format, 0 when the size is out of the bitmaps' limits.
int64_t PitchFor(int width, int height, int bpp) {
    // Dividing instead of multiplying keeps the test itself from overflowing; it bounds width *
    // bpp to 0x7FFFFFE0 bits.
    if (width <= 0 || height <= 0 || bpp <= 0 || 0x7FFFFFE0 / width < bpp) {
        return 0;
    }
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes.
    const int64_t pitch = (static_cast<int64_t>(width) * bpp + 31) / 32 * 4;
    // The pixel bytes stay within 0x40000000, which leaves room for the four spare bytes when
    // ChangeFormat narrows the size to int.
    return 0x40000000 / pitch < height ? 0 : pitch;
}

// Zeroes what lies past the pixels of each row and the four spare bytes after the last row.
void ZeroPadding(uint8_t* buffer, int64_t pitch, int width, int height, int bpp) {
    // Rounded up to whole bytes, so unused bits inside the last used byte of a row are not cleared
    // here.
    const int64_t used = (static_cast<int64_t>(width) * bpp + 7) / 8;
    for (int y = 0; y < height; ++y) {
        std::memset(buffer + y * pitch + used, 0, static_cast<size_t>(pitch - used));
    }
    std::memset(buffer + height * pitch, 0, 4);
}

// A new bitmap whose bytes are all set: zero, except alpha bytes which the caller sets.
CKV_DIBitmap* NewClearedBitmap(int width, int height, int format) {
    auto* bitmap = new CKV_DIBitmap;
    if (!bitmap || !bitmap->Create(width, height, format)) {
        delete bitmap;
        return nullptr;
    }
    std::memset(bitmap->m_pBuffer, 0, static_cast<size_t>(bitmap->m_Pitch) * bitmap->m_Height + 4);
    return bitmap;
}

// PrepareChannelTarget and LoadChannel index KV_ChannelOffsetTable without a check of their own,
// so channel numbers have to pass through here first.
bool IsValidChannel(int channel) {
    return channel >= KV_DIB_CHANNEL_RED && channel <= KV_DIB_CHANNEL_ALPHA;
}

using BitmapPtr = std::unique_ptr<CKV_DIBitmap>;

}  // namespace

// Answers a new bitmap that the caller owns, or null on failure; this bitmap stays as it is.
// Without a format change or transform it is a plain CopyRegion. With a clip the cut-out copy is
// converted in place by ChangeFormat. Otherwise an empty bitmap gets its alpha first and its
// colours second.
CKV_DIBitmap* CKV_DIBitmap::CopyAsFormat(int format, const CKV_IntRect* clip, CCodec_IccTransform* transform) const {
    if (!m_pBuffer) {
        return nullptr;
    }
    // The call gets the address of transform and so can replace it; the tests of transform below
    // have to come after it.
    KV_IccModuleFor(&transform);
    if (format == GetFormat() && !transform) {
        return CopyRegion(clip);
    }
    if (clip) {
        BitmapPtr copy(CopyRegion(clip));
        if (!copy || !copy->ChangeFormat(format, transform)) {
            return nullptr;
        }
        return copy.release();
    }
    BitmapPtr copy(NewClearedBitmap(m_Width, m_Height, format));
    if (!copy) {
        return nullptr;
    }
    // Alpha goes in before the colours, so the row conversion has to leave the fourth byte of Argb
    // pixels alone.
    if (copy->HasAlpha()) {
        BitmapPtr extracted;
        const CKV_DIBitmap* alpha = nullptr;
        // Argb keeps alpha between the colours, so it is pulled out into a temporary mask, which
        // has to live until the copy has taken it. Other formats with alpha lend their separate
        // mask.
        if (GetFormat() == KV_DIB_Argb) {
            extracted.reset(ExtractAlphaMask(nullptr));
            if (!extracted) {
                return nullptr;
            }
            alpha = extracted.get();
        } else if (HasAlpha()) {
            if (!m_pAlphaMask) {
                return nullptr;
            }
            alpha = m_pAlphaMask;
        }
        // Argb takes the alpha into its fourth bytes, or 255 everywhere when this bitmap has none.
        // Other alpha formats get a separate mask.
        const int ok = format == KV_DIB_Argb
                           ? (alpha ? copy->LoadChannel(KV_DIB_CHANNEL_ALPHA, alpha, KV_DIB_CHANNEL_ALPHA)
                                    : copy->SetChannelValue(KV_DIB_CHANNEL_ALPHA, 255))
                           : copy->SetAlphaMask(alpha, nullptr);
        if (!ok) {
            return nullptr;
        }
    }
    uint32_t* palette = nullptr;
    const int ok = KV_ConvertRows(format, copy->m_pBuffer, static_cast<int>(copy->m_Pitch), m_Width, m_Height, this, 0,
                                  0, &palette, transform);
    if (ok && palette) {
        copy->SetPalette(palette, 256);
    }
    // The palette remains this function's to free on both outcomes, unlike in ChangeFormat, where
    // the bitmap takes it over.
    Mem_Free(palette, 0);
    return ok ? copy.release() : nullptr;
}

// Converts in place. The new pixels and mask are built beside the old ones and the members are
// switched only after the conversion has succeeded, so a 0 leaves the bitmap as it was. Pointers
// into the old buffer, palette or a replaced mask are dead after a full conversion.
int CKV_DIBitmap::ChangeFormat(int format, CCodec_IccTransform* transform) {
    if (!m_pBuffer) {
        return 0;
    }
    KV_IccModuleFor(&transform);
    const int oldFormat = GetFormat();
    if (format == oldFormat && !transform) {
        return 1;
    }
    // Without a palette the bytes can serve as mask values directly, so only the flag changes.
    // With a palette they are indices and need the full conversion.
    if (oldFormat == KV_DIB_8bppRgb && format == KV_DIB_8bppMask && !m_pPalette) {
        m_AlphaFlag = KV_DIB_FLAG_MASK;
        return 1;
    }
    // Both formats have four bytes a pixel and the same pitch, so the buffer is kept. The fourth
    // byte carries no alpha before, and has to become 0xFF or the picture could turn transparent.
    // A transform rules this out because it changes the colours.
    if (oldFormat == KV_DIB_Rgb32 && format == KV_DIB_Argb && !transform) {
        m_AlphaFlag = KV_DIB_FLAG_ALPHA;
        for (int y = 0; y < m_Height; ++y) {
            KV_DIBKernels().opaqueFourth(m_pBuffer + static_cast<int64_t>(y) * m_Pitch, m_Width);
        }
        return 1;
    }
    // A format holds the depth in its low byte and the flags in the next one: 0x220 gives 32 bits
    // and flags 2.
    const int bpp = format & 0xFF;
    const int flags = (format >> 8) & 0xFF;
    const int64_t pitch = PitchFor(m_Width, m_Height, bpp);
    // Only whole-byte depths can be a result; a change to 1 bit a pixel fails here.
    if (pitch == 0 || (bpp != 8 && bpp != 24 && bpp != 32)) {
        return 0;
    }
    const int64_t size = m_Height * pitch + 4;
    auto* buffer = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(size), 1, KV_ALLOC_MAY_FAIL));
    if (!buffer) {
        return 0;
    }
    // Only the padding is cleared, as the pixel bytes are filled by the steps below.
    ZeroPadding(buffer, pitch, m_Width, m_Height, bpp);

    // The alpha of the result.
    CKV_DIBitmap* newMask = nullptr;
    // Tells a mask made here from the bitmap's own one. If the conversion fails, only the former
    // may be deleted.
    bool maskIsNew = false;
    if (format == KV_DIB_Argb) {
        for (int y = 0; y < m_Height; ++y) {
            uint8_t* row = buffer + y * pitch;
            // Every pixel starts opaque, and the separate mask, if there is one, then overwrites
            // the fourth bytes. newMask stays null, so the old mask is deleted at the end, once
            // its values are in the pixels.
            std::memset(row, 0xFF, static_cast<size_t>(m_Width) * 4);
            if (m_pAlphaMask) {
                const uint8_t* alpha = m_pAlphaMask->m_pBuffer + static_cast<int64_t>(y) * m_pAlphaMask->m_Pitch;
                for (int x = 0; x < m_Width; ++x) {
                    row[x * 4 + 3] = alpha[x];
                }
            }
        }
    } else if (flags & KV_DIB_FLAG_ALPHA) {
        // There are three sources for a separate mask: alpha extracted from Argb pixels, the
        // existing mask kept as it is, or a new one that is fully opaque.
        if (oldFormat == KV_DIB_Argb) {
            newMask = ExtractAlphaMask(nullptr);
            if (newMask) {
                ZeroPadding(newMask->m_pBuffer, newMask->m_Pitch, m_Width, m_Height, 8);
            }
            maskIsNew = true;
        } else if (m_pAlphaMask) {
            newMask = m_pAlphaMask;
        } else {
            newMask = NewClearedBitmap(m_Width, m_Height, KV_DIB_8bppMask);
            if (newMask) {
                std::memset(newMask->m_pBuffer, 0xFF, static_cast<size_t>(newMask->m_Pitch) * m_Height);
            }
            maskIsNew = true;
        }
        if (!newMask) {
            Mem_Free(buffer, 0);
            return 0;
        }
    }

    uint32_t* palette = nullptr;
    // The rows are read from this bitmap, so its old buffer and palette have to stay alive until
    // this call is over.
    if (!KV_ConvertRows(format, buffer, static_cast<int>(pitch), m_Width, m_Height, this, 0, 0, &palette,
                        transform)) {
        Mem_Free(palette, 0);
        Mem_Free(buffer, 0);
        if (maskIsNew) {
            delete newMask;
        }
        return 0;
    }
    // A mask that was kept is the same pointer and must survive. In the other cases the old one is
    // replaced, or dropped when the new format has no separate mask.
    if (m_pAlphaMask != newMask) {
        delete m_pAlphaMask;
    }
    m_pAlphaMask = newMask;
    Mem_Free(m_pPalette, 0);
    m_pPalette = palette;
    // An external buffer is not this bitmap's to free. The new buffer is, so the flag is cleared
    // with the switch.
    if (!m_bExtBuf) {
        Mem_Free(m_pBuffer, 0);
    }
    m_bExtBuf = 0;
    m_pBuffer = buffer;
    m_bpp = bpp;
    m_AlphaFlag = flags;
    m_Pitch = static_cast<uint32_t>(pitch);
    return 1;
}

// Copies pixels without changing this bitmap's format; the source is converted to it if needed. An
// empty or fully clipped rectangle counts as success. On a failure midway, the rows already
// written stay changed.
int CKV_DIBitmap::CopyRectFrom(int destLeft, int destTop, int width, int height, const CKV_DIBSource* source,
                               int srcLeft, int srcTop, CCodec_IccTransform* transform) {
    if (!m_pBuffer) {
        return 0;
    }
    if (!source || width == 0 || height == 0 || destLeft > m_Width || destTop > m_Height) {
        return 1;
    }
    ClipCopyRects(destLeft, destTop, width, height, source->GetWidth(), source->GetHeight(), srcLeft, srcTop,
                  nullptr);
    // Clipping can leave nothing to copy, so the size is tested again.
    if (width <= 0 || height <= 0) {
        return 1;
    }
    KV_IccModuleFor(&transform);
    const int format = GetFormat();
    uint8_t* dest = m_pBuffer + static_cast<int64_t>(destTop) * m_Pitch;
    if (format != source->GetFormat() || transform) {
        // Pixels already here are indices into m_pPalette, and converted ones would not match its
        // entries, so the copy is refused.
        if (m_pPalette) {
            return 0;
        }
        uint32_t* palette = nullptr;
        // An 8-bit destination is passed as a mask whatever its flags are. A palette that comes
        // back is thrown away, because this bitmap does not take it.
        const int ok = KV_ConvertRows(m_bpp == 8 ? KV_DIB_8bppMask : format, dest + destLeft * (m_bpp / 8),
                                      static_cast<int>(m_Pitch), width, height, source, srcLeft, srcTop, &palette,
                                      transform);
        Mem_Free(palette, 0);
        return ok;
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = source->ScanlineAt(srcTop + y);
        uint8_t* row = dest + static_cast<int64_t>(y) * m_Pitch;
        if (!src) {
            return 0;
        }
        // Source and destination may start at different bits of a byte, so bits are moved singly,
        // the highest bit being the leftmost pixel. Column 10 lies in byte 1 under the mask 0x80
        // >> 2 = 0x20.
        if (m_bpp == 1) {
            for (int x = 0; x < width; ++x) {
                const int64_t from = static_cast<int64_t>(srcLeft) + x, to = static_cast<int64_t>(destLeft) + x;
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (to & 7));
                if ((src[from >> 3] >> (7 - (from & 7))) & 1) {
                    row[to >> 3] |= bit;
                } else {
                    row[to >> 3] &= static_cast<uint8_t>(~bit);
                }
            }
        } else {
            // The source may be this bitmap.
            const int bytes = m_bpp / 8;
            std::memmove(row + static_cast<int64_t>(destLeft) * bytes, src + static_cast<int64_t>(srcLeft) * bytes,
                         static_cast<size_t>(width) * bytes);
        }
    }
    return 1;
}

namespace {

// Brings the destination of a channel operation into a format that holds the channel and
// answers the channel's byte offset, or -1.
int PrepareChannelTarget(CKV_DIBitmap& bitmap, int channel) {
    // May convert the bitmap, so callers have to fetch buffer, pitch, depth and mask pointers
    // afterwards.
    const bool cmyk = bitmap.IsCmykImage();
    if (channel == KV_DIB_CHANNEL_ALPHA) {
        if (bitmap.IsAlphaMask()) {
            return bitmap.ChangeFormat(KV_DIB_8bppMask, nullptr) ? 0 : -1;
        }
        // Argb has its alpha in byte 3 of the pixel. Cmyka has it in the separate mask, at byte 0,
        // which is why the offset only makes sense together with ChannelBitmap.
        const int format = cmyk ? KV_DIB_Cmyka : KV_DIB_Argb;
        if (!bitmap.ChangeFormat(format, nullptr)) {
            return -1;
        }
        return format == KV_DIB_Argb ? 3 : 0;
    }
    if (bitmap.IsAlphaMask()) {
        return -1;
    }
    // Below 24 bits a channel has no byte of its own. The wider format is chosen so that CMYK
    // stays CMYK and existing alpha is kept.
    if (bitmap.GetBPP() < 24) {
        const bool alpha = bitmap.HasAlpha();
        const int format = cmyk ? (alpha ? KV_DIB_Cmyka : KV_DIB_Cmyk) : (alpha ? KV_DIB_Argb : KV_DIB_Rgb);
        if (!bitmap.ChangeFormat(format, nullptr)) {
            return -1;
        }
    }
    return KV_ChannelOffsetTable[channel];
}

// The bitmap a channel lives in: the separate mask for alpha beside the colours.
CKV_DIBitmap* ChannelBitmap(CKV_DIBitmap& bitmap, int channel) {
    // Call it after PrepareChannelTarget, since that conversion can create or remove the separate
    // mask.
    return channel == KV_DIB_CHANNEL_ALPHA && bitmap.m_pAlphaMask ? bitmap.m_pAlphaMask : &bitmap;
}

}  // namespace

int CKV_DIBitmap::SetChannelValue(int channel, int value) {
    if (!m_pBuffer || !IsValidChannel(channel)) {
        return 0;
    }
    const int offset = PrepareChannelTarget(*this, channel);
    if (offset < 0) {
        return 0;
    }
    const uint8_t byte = static_cast<uint8_t>(std::clamp(value, 0, 255));
    CKV_DIBitmap* target = ChannelBitmap(*this, channel);
    // In an 8-bit target the channel is the whole pixel, so one fill covers everything, row
    // padding included.
    if (target->m_bpp == 8) {
        std::memset(target->m_pBuffer, byte, static_cast<size_t>(target->m_Pitch) * target->m_Height);
        return 1;
    }
    const int step = target->m_bpp / 8;
    for (int y = 0; y < target->m_Height; ++y) {
        uint8_t* row = target->m_pBuffer + static_cast<int64_t>(y) * target->m_Pitch + offset;
        for (int x = 0; x < target->m_Width; ++x) {
            row[x * step] = byte;
        }
    }
    return 1;
}

// Copies one channel byte by byte. The source is first brought to byte channels and to this
// bitmap's size, and only then is this bitmap converted, so a failure on the source side leaves it
// untouched.
int CKV_DIBitmap::LoadChannel(int destChannel, const CKV_DIBitmap* source, int srcChannel) {
    if (!m_pBuffer || !source || !source->m_pBuffer || !IsValidChannel(destChannel) || !IsValidChannel(srcChannel)) {
        return 0;
    }
    // Converting this bitmap below would free a source that is this bitmap or its mask.
    BitmapPtr self;
    if (source == this || source == m_pAlphaMask) {
        self.reset(source->CopyRegion(nullptr));
        if (!self) {
            return 0;
        }
        source = self.get();
    }
    BitmapPtr temporary;
    const CKV_DIBitmap* from = source;
    int srcOffset = 0;
    if (srcChannel == KV_DIB_CHANNEL_ALPHA) {
        if (!source->HasAlpha() && !source->IsAlphaMask()) {
            return 0;
        }
        // The copy loop reads whole bytes, so a 1-bit mask is expanded first.
        if (source->GetFormat() == KV_DIB_1bppMask) {
            temporary.reset(source->CopyAsFormat(KV_DIB_8bppMask, nullptr, nullptr));
            if (!temporary) {
                return 0;
            }
            from = temporary.get();
        }
        srcOffset = from->GetFormat() == KV_DIB_Argb ? 3 : 0;
        if (from->m_pAlphaMask) {
            from = from->m_pAlphaMask;
            srcOffset = 0;
        }
    } else {
        if (source->IsAlphaMask()) {
            return 0;
        }
        if (source->m_bpp < 24) {
            // Widens the pixels but keeps the alpha flag: a CMYK source with flag 2 gives 2 * 256
            // + 32 = 0x220.
            const int format = source->m_AlphaFlag * 256 + (source->IsCmykImage() ? 32 : 24);
            temporary.reset(source->CopyAsFormat(format, nullptr, nullptr));
            if (!temporary) {
                return 0;
            }
            from = temporary.get();
        }
        srcOffset = KV_ChannelOffsetTable[srcChannel];
    }
    // A source of another size is scaled to this one first.
    BitmapPtr scaled;
    // From here on only the bitmap holding the channel matters, so for separate alpha just the
    // mask is scaled.
    if (from->m_Width != m_Width || from->m_Height != m_Height) {
        scaled.reset(from->ScaledCopy(m_Width, m_Height, 0, nullptr));
        if (!scaled) {
            return 0;
        }
        from = scaled.get();
    }
    const int destOffset = PrepareChannelTarget(*this, destChannel);
    if (destOffset < 0) {
        return 0;
    }
    CKV_DIBitmap* target = ChannelBitmap(*this, destChannel);
    // The steps may differ: from an 8-bit mask into Argb, pixel 2 goes from byte 2 to byte 2 * 4 +
    // 3 = 11.
    const int destStep = target->m_bpp / 8, srcStep = from->m_bpp / 8;
    for (int y = 0; y < m_Height; ++y) {
        uint8_t* d = target->m_pBuffer + static_cast<int64_t>(y) * target->m_Pitch + destOffset;
        const uint8_t* s = from->m_pBuffer + static_cast<int64_t>(y) * from->m_Pitch + srcOffset;
        for (int x = 0; x < m_Width; ++x) {
            d[x * destStep] = s[x * srcStep];
        }
    }
    return 1;
}

// Scales existing alpha by alpha / 255. A bitmap without alpha is first given an opaque one, so it
// ends up with the clamped value everywhere.
int CKV_DIBitmap::MultiplyAlpha(int alpha) {
    if (!m_pBuffer) {
        return 0;
    }
    const int format = GetFormat();
    int target = format;
    // One bit cannot hold intermediate values, so 1-bit formats move to 8 bits. For CMYK without
    // alpha, 0x200 adds the alpha flag and keeps the depth.
    if (format == KV_DIB_1bppMask) {
        target = KV_DIB_8bppMask;
    } else if (format == KV_DIB_1bppCmyk) {
        target = KV_DIB_8bppCmyka;
    } else if (!HasAlpha() && !IsAlphaMask()) {
        target = IsCmykImage() ? (format | 0x200) : KV_DIB_Argb;
    }
    if (target != format && !ChangeFormat(target, nullptr)) {
        return 0;
    }
    const int a = std::clamp(alpha, 0, 255);
    CKV_DIBitmap* bitmap = m_pAlphaMask ? m_pAlphaMask : this;
    const int step = bitmap->m_bpp / 8;
    const int offset = bitmap->GetFormat() == KV_DIB_Argb ? 3 : 0;
    for (int y = 0; y < bitmap->m_Height; ++y) {
        uint8_t* row = bitmap->m_pBuffer + static_cast<int64_t>(y) * bitmap->m_Pitch + offset;
        for (int x = 0; x < bitmap->m_Width; ++x) {
            // The division rounds down: 128 * 200 / 255 gives 100. A factor of 255 changes
            // nothing.
            row[x * step] = static_cast<uint8_t>(a * row[x * step] / 255);
        }
    }
    return 1;
}
