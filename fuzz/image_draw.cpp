// Drawing a bitmap through any matrix (special and extreme entries among them), any source
// format, destination format, clip region, bitmap alpha and flags, pausing now and then.
#include "bitmap_input.h"
#include "kvcrt/kv_pause.h"
#include "kvge/kv_clip_region.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_image_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// Reads the formats, sizes, clip, flags and matrix from the input, then the pixels, and runs a
// draw job from the source bitmap onto the destination until it reports no more work. If that job
// used a transformer with a small enough output area, a second transformer is run on its own with
// the same source, matrix and clip box. One EveryNth object interrupts both, so its call count
// carries over from the first to the second.
const int kDestFormats[] = {0x008, 0x018, 0x020, 0x220, 0x108, 0x420, 0x620};

// A matrix entry: mostly ordinary lengths, sometimes a value at or past the edges.
float MatrixEntry(KV_FuzzReader& in) {
    static const float kSpecial[] = {NAN,  INFINITY, -INFINITY, 1e30f,       -1e30f,       1e-30f, 0.0f,
                                     0.4f, -0.4f,    0.5f,      67108864.0f, -67108865.0f, 3e7f,   1e-7f};
    // Byte values 0 to 39 pick from the 14 special entries by remainder: 17 gives entry 3, 1e30.
    // The other 216 values lead to an ordinary entry.
    const uint32_t kind = in.Next(1);
    if (kind < 40) {
        return kSpecial[kind % std::size(kSpecial)];
    }
    // A signed 16-bit value in 1/256 steps, from -128 to just under 128: 0x0180 gives 1.5.
    return static_cast<float>(static_cast<int16_t>(in.Next(2))) / 256.0f;
}

class EveryNth : public IKV_PauseCheck {
public:
    explicit EveryNth(int n) : m_N(n) {}
    // With m_N of 3, calls 3, 6 and 9 ask for a pause. Zero turns pausing off and must be tested
    // first, as it also guards the remainder.
    bool ShouldPause() override { return m_N > 0 && ++m_Calls % m_N == 0; }
    int m_N;
    int m_Calls = 0;
};

void FillBytes(CKV_DIBitmap& bitmap, KV_FuzzReader& in) {
    // Pitch times height takes in the padding at the row ends, so no byte of the buffer is left
    // unset.
    const size_t bytes = static_cast<size_t>(bitmap.GetPitch()) * static_cast<size_t>(bitmap.GetHeight());
    for (size_t i = 0; i < bytes; ++i) {
        bitmap.m_pBuffer[i] = static_cast<uint8_t>(in.Next(1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KV_FuzzReader in{data, size};
    const int format = kFuzzBitmapFormats[in.Next(1) % std::size(kFuzzBitmapFormats)];
    const int destFormat = kDestFormats[in.Next(1) % std::size(kDestFormats)];
    const bool palette = in.Next(1) & 1;
    // The + 1 keeps the sides from being zero: a byte of 48 gives 1, and 47 gives 48.
    const int width = static_cast<int>(in.Next(1) % 48) + 1;
    const int height = static_cast<int>(in.Next(1) % 48) + 1;
    const int destWidth = static_cast<int>(in.Next(1) % 64) + 1;
    const int destHeight = static_cast<int>(in.Next(1) % 64) + 1;
    const int clipKind = static_cast<int>(in.Next(1) % 3);
    const CKV_IntRect clipRect(static_cast<int8_t>(in.Next(1)), static_cast<int8_t>(in.Next(1)),
                               static_cast<int>(in.Next(1) % 80), static_cast<int>(in.Next(1) % 80));
    const int bitmapAlpha = static_cast<int>(in.Next(1));
    const uint32_t color = in.Next(4);
    const int alphaFlag = static_cast<int>(in.Next(2));
    const int flags = static_cast<int>(in.Next(1));
    const int pauseEvery = static_cast<int>(in.Next(1) % 8);
    CKV_AffineMatrix matrix;
    matrix.a = MatrixEntry(in);
    matrix.b = MatrixEntry(in);
    matrix.c = MatrixEntry(in);
    matrix.d = MatrixEntry(in);
    matrix.e = MatrixEntry(in);
    matrix.f = MatrixEntry(in);

    auto source = std::make_unique<CKV_DIBitmap>();
    auto dest = std::make_unique<CKV_DIBitmap>();
    if (!source->Create(width, height, format) || !dest->Create(destWidth, destHeight, destFormat)) {
        return 0;
    }
    FillBytes(*source, in);
    if (source->m_pAlphaMask) {
        FillBytes(*source->m_pAlphaMask, in);
    }
    // The low byte of the format decides: 0x108 has 8 there and can take a palette, 0x220 has 0x20
    // and can't. All 256 entries are read even when the palette is shorter, so the array is filled
    // whatever size SetPalette is given.
    if (palette && (format & 0xFF) <= 8) {
        uint32_t entries[256];
        for (uint32_t& entry : entries) {
            entry = in.Next(4);
        }
        source->SetPalette(entries, source->GetPaletteSize());
    }
    FillBytes(*dest, in);

    std::unique_ptr<CKV_ClipRegion> clip;
    // Kind 0 leaves the clip null, 1 clips to the rectangle, and 2 adds a mask on top of it.
    if (clipKind) {
        clip = std::make_unique<CKV_ClipRegion>(destWidth, destHeight);
        clip->ClipToRect(clipRect);
        if (clipKind == 2) {
            CKV_CountRef<CKV_DIBitmap> mask;
            CKV_DIBitmap* bits = mask.GetWritable();
            // The rectangle can be inverted, since its left edge runs from -128 to 127 and its
            // right from 0 to 79. With left 100 and right 20 the width would be -80, so it is
            // raised to 1.
            if (bits && bits->Create(std::max(1, clipRect.right - clipRect.left),
                                     std::max(1, clipRect.bottom - clipRect.top), KV_DIB_8bppMask)) {
                FillBytes(*bits, in);
                clip->ClipToMask(clipRect.left, clipRect.top, mask);
            }
        }
    }

    CKV_ImageDrawJob job;
    EveryNth pause(pauseEvery);
    if (job.Start(dest.get(), clip.get(), source.get(), bitmapAlpha, color, matrix, flags, 0, alphaFlag, nullptr)) {
        while (job.Continue(&pause)) {
        }
    }
    // Where the job took the transformer, the transformer's whole result too (the job takes it
    // run by run); not for large stretches, whose time the job has just spent.
    const CKV_ImageTransformer* taken = job.m_pTransformer;
    const CKV_IntRect* needed = taken ? &taken->m_StretchClip : nullptr;
    // 300 by 200 is 60000 pixels and runs; 300 by 300 is 90000, over the limit of 65536, and is
    // skipped. The rectangle belongs to the job's transformer, so the job must outlive this use.
    if (needed && static_cast<int64_t>(needed->right - needed->left) * (needed->bottom - needed->top) <= 1 << 16) {
        CKV_ImageTransformer transformer;
        if (transformer.Start(source.get(), &job.m_Matrix, flags, job.m_ClipBox)) {
            while (transformer.Continue(&pause)) {
            }
        }
    }
    return 0;
}
