// Bitmap and mask blending and the bitmap composer over random formats, rectangles (far out and
// negative ones too), source offsets, blend types, flags and clip regions with masks.
#include "bitmap_input.h"
#include "kvge/kv_bitmap_composer.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_dib.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// Negative and far values are wanted here, because callers use them as origins, extents and source
// offsets without checking them first.
struct Reader : KV_FuzzReader {
    // Mostly small, sometimes anything.
    int Coordinate() {
        // Kinds 0 to 223 give -16 to 47, so byte 100 becomes 100 % 64 - 16 = 20. The other 32
        // kinds take four more bytes as a raw int, which can be negative or near either end of the
        // range.
        const int kind = static_cast<int>(Next(1));
        return kind < 224 ? kind % 64 - 16 : static_cast<int>(Next(4));
    }
};

// Returns null when the bitmap cannot be created, and the caller then drops the input. Both sides
// lie between 1 and 40, so a bitmap is never empty.
std::unique_ptr<CKV_DIBitmap> RandomBitmap(Reader& in) {
    const int format = kFuzzBitmapFormats[in.Next(1) % std::size(kFuzzBitmapFormats)];
    auto bitmap = std::make_unique<CKV_DIBitmap>();
    if (!bitmap->Create(static_cast<int>(in.Next(1) % 40) + 1, static_cast<int>(in.Next(1) % 40) + 1, format)) {
        return nullptr;
    }
    // The test short-circuits, so the extra byte is used up only for formats that can take the
    // mask. One byte value in eight leaves such a bitmap without it.
    if ((format & 0x200) && format != 0x220 && (in.Next(1) & 7) != 0) {
        bitmap->BuildAlphaMask();
    }
    // The fill covers the full pitch of each row, padding included, so no byte is left
    // uninitialised. A missing alpha mask is a null entry, which the loop condition skips.
    for (CKV_DIBitmap* b : {bitmap.get(), bitmap->m_pAlphaMask}) {
        for (size_t i = 0; b && i < static_cast<size_t>(b->GetPitch()) * b->GetHeight(); ++i) {
            b->m_pBuffer[i] = static_cast<uint8_t>(in.Next(1));
        }
    }
    // The table is filled to 256 entries whatever the format, enough for any index of up to 8
    // bits. SetPalette is told the bitmap's own palette size.
    if ((format & 0xFF) <= 8 && (in.Next(1) & 1)) {
        uint32_t entries[256];
        for (uint32_t& entry : entries) {
            entry = in.Next(4);
        }
        bitmap->SetPalette(entries, bitmap->GetPaletteSize());
    }
    return bitmap;
}

// The far corner of a rectangle, held inside the int range.
int Corner(int origin, int extent) {
    // The sum is made in 64 bits, since the origin may be any int. An origin of 2147483600 with an
    // extent of 100 would overflow an int, and is held at 2147483647 instead.
    return static_cast<int>(std::clamp<int64_t>(int64_t(origin) + extent, INT32_MIN, INT32_MAX));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{{data, size}};
    const int operation = static_cast<int>(in.Next(1) % 3);
    // The declarators run from left to right, so the destination's bytes always come before the
    // source's.
    std::unique_ptr<CKV_DIBitmap> dest = RandomBitmap(in), source = RandomBitmap(in);
    if (!dest || !source) {
        return 0;
    }
    // A clip region: none, a rectangle, or a mask of its box's size.
    const int clipKind = static_cast<int>(in.Next(1) % 3);
    CKV_ClipRegion clip(dest->GetWidth(), dest->GetHeight());
    const int boxLeft = in.Coordinate(), boxTop = in.Coordinate();
    const int boxWidth = static_cast<int>(in.Next(1) % 48), boxHeight = static_cast<int>(in.Next(1) % 48);
    // The box may lie partly or wholly outside the destination, and a side may be 0.
    clip.m_Box = CKV_IntRect(boxLeft, boxTop, Corner(boxLeft, boxWidth), Corner(boxTop, boxHeight));
    // A mask needs a box with area. With an empty box, kind 2 goes on with the region type the
    // constructor set.
    if (clipKind == 2 && boxWidth > 0 && boxHeight > 0) {
        CKV_DIBitmap* mask = clip.m_Mask.GetWritable();
        if (!mask || !mask->Create(boxWidth, boxHeight, KV_DIB_8bppMask)) {
            return 0;
        }
        for (size_t i = 0; i < static_cast<size_t>(mask->GetPitch()) * boxHeight; ++i) {
            mask->m_pBuffer[i] = static_cast<uint8_t>(in.Next(1));
        }
        // The type changes only once the mask exists with exactly the box's size and all its bytes
        // are set.
        clip.m_Type = CKV_ClipRegion::MaskF;
    }
    // The region is built for kind 0 too, but is not passed on, so that kind tests drawing without
    // a clip.
    const CKV_ClipRegion* region = clipKind ? &clip : nullptr;
    const int left = in.Coordinate(), top = in.Coordinate(), width = in.Coordinate(), height = in.Coordinate();
    const int srcLeft = in.Coordinate(), srcTop = in.Coordinate();
    const int blendType = static_cast<int>(in.Next(1) % 26);
    const int byteOrder = static_cast<int>(in.Next(1) & 1);
    const int alphaFlag = static_cast<int>(in.Next(2));
    const uint32_t color = in.Next(4);
    if (operation == 0) {
        dest->BlendBitmap(left, top, width, height, source.get(), srcLeft, srcTop, blendType, region, byteOrder,
                          nullptr);
    } else if (operation == 1) {
        dest->BlendMask(left, top, width, height, source.get(), color, srcLeft, srcTop, blendType, region, byteOrder,
                        alphaFlag, nullptr);
    } else {
        // One byte carries three independent flags: 5, for example, sets the first and the third.
        const int turns = static_cast<int>(in.Next(1));
        CKV_BitmapComposer composer;
        composer.Setup(dest.get(), region, static_cast<int>(in.Next(1)), color,
                       CKV_IntRect(left, top, Corner(left, width), Corner(top, height)), turns & 1, turns & 2,
                       turns & 4, byteOrder, alphaFlag, nullptr);
        // Rows are composed only if the composer accepts the source's format. It then gets every
        // source row in order, even when the rectangle is shorter than the source.
        if (composer.SetInfo(source->GetWidth(), source->GetHeight(), source->GetFormat(), source->GetPalette())) {
            const CKV_DIBitmap* alpha = source->GetAlphaMask();
            for (int row = 0; row < source->GetHeight(); ++row) {
                composer.ComposeScanline(row, source->ScanlineAt(row), alpha ? alpha->ScanlineAt(row) : nullptr);
            }
        }
    }
    return 0;
}
