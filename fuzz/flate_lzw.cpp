// Flate and LZW decoding with predictors, one-shot and line by line.
// Input: 8 parameter bytes, then the compressed data.
//   0: bit 0 LZW, bit 1 EarlyChange, bit 2 bounded output
//   1: predictor   2: Colors   3: BitsPerComponent   4-5: Columns   6: line width   7: line height
#include "codec/flate_module.h"

#include <cstddef>
#include <cstdint>

namespace {

int Predictor(uint8_t selector) {
    const int kChoices[] = {0, 1, 2, 10, 11, 12, 13, 14, 15, 99};
    return kChoices[selector % 10];
}

int BitsPerComponent(uint8_t selector) {
    const int kChoices[] = {1, 2, 4, 8, 16, 3, 0};
    return kChoices[selector % 7];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    const bool lzw = data[0] & 1;
    const bool early = data[0] & 2;
    const KV_DWORD limit = (data[0] & 4) ? 4096 : 0;
    const int predictor = Predictor(data[1]);
    const int colors = data[2] % 5;
    const int bpc = BitsPerComponent(data[3]);
    const int columns = (data[4] << 8 | data[5]) % 2048;
    const int width = data[6];
    const int height = data[7] % 64;
    const KV_BYTE* source = data + 8;
    const auto sourceSize = static_cast<KV_DWORD>(size - 8);

    CCodec_FlateModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD outSize = 0;
    KV_DWORD consumed =
        module.FlateOrLZWDecode(lzw, source, sourceSize, early, predictor, colors, bpc, columns, 0, out, outSize, limit);
    // Every byte handed out must be readable.
    volatile KV_BYTE sum = 0;
    if (consumed != kCodec_DecodeFailed) {
        for (KV_DWORD i = 0; i < outSize; ++i) {
            sum = sum + out[i];
        }
    }
    Mem_Free(out, 0);

    if (!lzw) {
        ICodec_ScanlineDecoder* decoder =
            module.CreateDecoder(source, sourceSize, width, height, 1 + data[2] / 64, bpc ? bpc : 8, predictor,
                                 colors, bpc, columns);
        if (decoder) {
            if (data[0] & 8) {
                decoder->DownScale(width, height);
            }
            const int pitch = (width * (1 + data[2] / 64) * (bpc ? bpc : 8) + 7) / 8;
            for (int line = 0; line < height; ++line) {
                if (const KV_BYTE* bytes = decoder->GetScanline(line)) {
                    for (int i = 0; i < pitch; ++i) {
                        sum = sum + bytes[i];
                    }
                }
            }
            decoder->GetScanline(height / 2);
            decoder->GetSrcOffset();
            delete decoder;
        }
    }
    return 0;
}
