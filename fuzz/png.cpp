// The PNG module over outside data: the row decoder with transformations, row requests in a
// chosen order and the whole image, and the incremental decoder fed in two parts.
// Input: 4 parameter bytes, then the PNG data.
//   0: option bits   1: wanted colour type (incremental)   2: row step   3: split point (of 256)
#include "codec/png_module.h"
#include "kvcodec/codec_attributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Runs the same PNG bytes through two decoders and leaves the pixels unchecked. The row decoder
// gets its transformations from option bits before any row is read. The incremental one calls back
// into Host: the header callback sizes a row buffer, which is then lent out for the rows. Both
// roads stop at images above 2^20 pixels.
struct Host {
    int wanted;
    std::vector<KV_BYTE> row;
    static bool Header(void* host, int width, int height, int, int, int* color_type, double*) {
        auto* self = static_cast<Host*>(host);
        if (static_cast<int64_t>(width) * height > (1 << 20)) {
            return false;
        }
        // Eight bytes a pixel hold four 16-bit channels, the widest pixel PNG has.
        self->row.assign(static_cast<size_t>(width) * 8, 0);
        *color_type = self->wanted;
        return true;
    }
    // Lends the same buffer each time, so a row overwrites the one before. It has its size only
    // once Header has accepted the image.
    static bool Ask(void* host, int, KV_BYTE** buffer) {
        *buffer = static_cast<Host*>(host)->row.data();
        return true;
    }
    static void Done(void*, int, int) {}
};

void Decode(CCodec_PngModule& module, const KV_BYTE* data, KV_DWORD size, const uint8_t* params) {
    CKV_ImageAttributes attributes;
    ICodec_PngDecoder* decoder = module.CreateDecoder(data, size, &attributes);
    if (!decoder) {
        return;
    }
    // Checked before any row work; the 64-bit product cannot overflow.
    if (static_cast<int64_t>(decoder->GetWidth()) * decoder->GetHeight() <= (1 << 20)) {
        const uint8_t options = params[0];
        if (options & 0x01) decoder->SetStrip16();
        if (options & 0x02) decoder->SetStripAlpha();
        if (options & 0x04) decoder->SetExpandGray();
        if (options & 0x08) decoder->SetPaletteToRgb();
        if (options & 0x10) decoder->SetGrayToRgb();
        if (options & 0x20) decoder->SetTransToAlpha();
        if (options & 0x40) decoder->SetFiller(1, 0xFF);
        if (options & 0x80) decoder->SetBackground(0x80808080);
        // The buffer is sized afterwards, since transformations can change the bytes per row.
        if (decoder->ApplyTransforms()) {
            std::vector<KV_BYTE> row(static_cast<size_t>(decoder->GetPitch()) + 16);
            // A step from 1 to 7: a parameter of 9 gives 3, so rows 0, 3, 6 and so on are
            // requested and those between are skipped.
            const int step = 1 + params[2] % 7;
            for (int pass = 0; pass < decoder->GetPassNumber(); ++pass) {
                for (int y = 0; y < decoder->GetHeight() && y < 256; y += step) {
                    decoder->ReadScanline(pass, y, row.data());
                }
            }
            // Asks for the first row of the first pass again, usually a step backwards, and then
            // for the whole image.
            decoder->ReadScanline(0, 0, row.data());
            decoder->ReadImage();
        }
    }
    // The decoder belongs to this function, so it is also deleted when the size or the
    // transformations were refused.
    delete decoder;
}

void DecodeIncrementally(CCodec_PngModule& module, const KV_BYTE* data, KV_DWORD size, const uint8_t* params) {
    Host host{params[1] % 7, {}};
    module.SetCallbacks(Host::Header, Host::Ask, Host::Done);
    void* context = module.Start(&host);
    if (!context) {
        return;
    }
    // Widened to 64 bits before multiplying. With 1000 bytes, 128 splits at 500 and 0 makes the
    // first part empty; the divisor 256 keeps the split below any nonzero size.
    const KV_DWORD split = static_cast<KV_DWORD>(static_cast<uint64_t>(size) * params[3] / 256);
    CKV_ImageAttributes attributes;
    // The second part is fed only if the first was accepted, but Finish runs either way to end the
    // context.
    if (module.Input(context, data, split, &attributes)) {
        module.Input(context, data + split, size - split, &attributes);
    }
    module.Finish(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1 << 20)) {
        return 0;
    }
    CCodec_PngModule module;
    Decode(module, data + 4, static_cast<KV_DWORD>(size - 4), data);
    DecodeIncrementally(module, data + 4, static_cast<KV_DWORD>(size - 4), data);
    return 0;
}
