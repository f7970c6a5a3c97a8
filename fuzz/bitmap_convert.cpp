// Bitmap format conversion from arbitrary bytes: the first bytes choose the formats, sizes,
// rectangles (odd 1-bpp offsets and rectangles past the edges included), whether the source has
// a palette, whether a transform of the stand-in ICC module takes part, and the operation; the
// rest fills the pixels and palettes.
#include "bitmap_input.h"
#include "kvcodec/codec_registry.h"
#include "kvcrt/kv_basic_coords.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_dib_convert.h"
#include "kvge/kv_ge_module.h"
#include "support/kv_fake_icc_module.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace {


// Reads the input as a stream of bytes; past its end every byte is 0.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    int Signed(int range) { return static_cast<int>(Byte()) % (2 * range + 1) - range; }
};

std::unique_ptr<CKV_DIBitmap> MakeBitmap(Input& in, int format, int width, int height, bool palette) {
    std::unique_ptr<CKV_DIBitmap> bitmap(new CKV_DIBitmap);
    if (!bitmap->Create(width, height, format)) {
        return nullptr;
    }
    // Pixels from the input, cycled; the padding too, as a caller's bitmap may hold anything there.
    const size_t begin = in.pos;
    const size_t bytes = static_cast<size_t>(bitmap->GetPitch()) * height;
    for (size_t i = 0; i < bytes; ++i) {
        bitmap->m_pBuffer[i] = in.size > begin ? in.data[begin + i % (in.size - begin)] : static_cast<uint8_t>(i);
    }
    if (palette && bitmap->GetPaletteSize() > 0) {
        uint32_t entries[256];
        for (uint32_t& e : entries) {
            e = static_cast<uint32_t>(in.Byte()) << 24 | in.Byte() << 16 | in.Byte() << 8 | in.Byte();
        }
        bitmap->SetPalette(entries, 256);
    }
    return bitmap;
}

int Channels(int format) {
    return format == 0x108 ? 1 : (format & 0x400) ? 4 : 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CCodec_ModuleRegistry* registry = [] {
        CKV_GraphicsModule::Create();
        CCodec_ModuleRegistry* r = CCodec_ModuleRegistry::Create();
        CKV_GraphicsModule::Get()->SetCodecRegistry(r);
        delete r->SetIccModule(new CKV_FakeIccModule);
        return r;
    }();
    auto* fake = static_cast<CKV_FakeIccModule*>(registry->GetIccModule());
    static CCodec_IccTransform* transforms[5][5] = {};

    Input in{data, size};
    const int srcFormat = kFuzzBitmapFormats[in.Byte() % 14];
    const int destFormat = kFuzzBitmapFormats[in.Byte() % 14];
    const uint8_t flags = in.Byte();
    const int width = 1 + in.Byte() % 48;
    const int height = 1 + in.Byte() % 12;
    const int left = in.Signed(8), top = in.Signed(4), w = in.Signed(56), h = in.Signed(16);
    const int channel = in.Byte() % 10;
    const int value = in.Byte();
    KV_SetScalarConversion(flags & 0x40);

    std::unique_ptr<CKV_DIBitmap> src = MakeBitmap(in, srcFormat, width, height, flags & 1);
    if (!src) {
        return 0;
    }
    const int op = (flags >> 2) & 7;
    CCodec_IccTransform* transform = nullptr;
    if (flags & 2) {
        // A transform whose pixels fit the rows it is given: rectangles into 8-bit bitmaps are gray.
        const int inChannels = src->IsCmykImage() ? 4 : 3;
        const int outChannels = op == 3 && (destFormat & 0xFF) == 8 ? 1 : Channels(destFormat);
        CCodec_IccTransform*& slot = transforms[inChannels][outChannels];
        if (!slot) {
            slot = fake->MakeTransform(inChannels, outChannels);
        }
        transform = slot;
    }
    switch (op) {
        case 0: {
            // Straight into a buffer of exactly the rectangle's rows.
            if (w <= 0 || h <= 0) {
                break;
            }
            const int bytes = (destFormat & 0xFF) == 1 ? 1 : (destFormat & 0xFF) / 8;
            std::vector<uint8_t> rows(static_cast<size_t>(w) * bytes * h);
            uint32_t* palette = nullptr;
            KV_ConvertRows(destFormat, rows.data(), w * bytes, w, h, src.get(), left, top, &palette, transform);
            Mem_Free(palette, 0);
            break;
        }
        case 1: {
            CKV_IntRect clip(left, top, left + w, top + h);
            delete src->CopyAsFormat(destFormat, (flags & 0x80) ? &clip : nullptr, transform);
            break;
        }
        case 2:
            src->ChangeFormat(destFormat, transform);
            break;
        case 3: {
            std::unique_ptr<CKV_DIBitmap> dest = MakeBitmap(in, destFormat, 1 + in.Byte() % 40, 1 + in.Byte() % 10,
                                                            flags & 0x80);
            if (dest) {
                dest->CopyRectFrom(left, top, w, h, src.get(), in.Signed(8), in.Signed(4), transform);
            }
            break;
        }
        case 4:
            src->SetChannelValue(channel, value);
            break;
        case 5: {
            if (in.Byte() & 1) {
                // From the bitmap itself, or its own mask, while it may change format.
                src->LoadChannel(channel, (flags & 0x80) && src->m_pAlphaMask ? src->m_pAlphaMask : src.get(),
                                 1 + value % 9);
                break;
            }
            const bool sameSize = !(flags & 0x80);
            std::unique_ptr<CKV_DIBitmap> dest =
                MakeBitmap(in, destFormat, sameSize ? width : 1 + in.Byte() % 40, sameSize ? height : 1 + in.Byte() % 10,
                           flags & 1);
            if (dest) {
                dest->LoadChannel(channel, src.get(), 1 + value % 9);
            }
            break;
        }
        case 6:
            src->MultiplyAlpha(value);
            break;
        default: {
            CKV_PaletteOptimizer optimizer;
            optimizer.Build(src.get());
            break;
        }
    }
    return 0;
}
