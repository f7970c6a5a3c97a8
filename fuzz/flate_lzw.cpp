// Flate and LZW decoding with predictors, one-shot and line by line.
// Input: 8 parameter bytes, then the data.
//   0: bit 0 LZW, bit 1 EarlyChange, bit 2 bounded output, bit 3 down-scaling, bit 4 raw data:
//      it is compressed here first, so that decoding gets past zlib to the predictors and the
//      line decoder, and what comes back is checked against it
//   1: predictor   2: Colors   3: BitsPerComponent   4-5: Columns   6: line width   7: line height
#include "codec/flate_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int Predictor(uint8_t selector) {
    const int kChoices[] = {0, 1, 2, 10, 11, 12, 13, 14, 15, 99};
    return kChoices[selector % 10];
}

int BitsPerComponent(uint8_t selector) {
    const int kChoices[] = {1, 2, 4, 8, 16, 3, 0};
    return kChoices[selector % 7];
}

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    const bool raw = data[0] & 16;
    const bool lzw = !raw && (data[0] & 1);
    const bool early = data[0] & 2;
    const KV_DWORD limit = (data[0] & 4) ? 4096 : 0;
    const int predictor = Predictor(data[1]);
    const int colors = data[2] % 5;
    const int bpc = BitsPerComponent(data[3]);
    const int columns = (data[4] << 8 | data[5]) % 2048;
    const int width = data[6];
    const int height = data[7] % 64;
    const int comps = 1 + data[2] / 64;
    const int lineBpc = bpc ? bpc : 8;
    const int pitch = (width * comps * lineBpc + 7) / 8;
    const KV_BYTE* payload = data + 8;
    const auto payloadSize = static_cast<KV_DWORD>(size - 8);

    CCodec_FlateModule module;
    const KV_BYTE* source = payload;
    KV_DWORD sourceSize = payloadSize;
    KV_BYTE* compressed = nullptr;
    if (raw) {
        KV_DWORD compressedSize = 0;
        Check(module.Encode(payload, payloadSize, compressed, compressedSize));
        source = compressed;
        sourceSize = compressedSize;
    }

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
    if (raw && Codec_PredictorMode(predictor) == CCodec_Predictor::None) {
        // Without a predictor the data comes back as it went in, up to the bound.
        const KV_DWORD expected = limit && payloadSize > limit ? limit : payloadSize;
        Check(consumed == sourceSize || expected < payloadSize);
        Check(outSize == expected && (expected == 0 || std::memcmp(out, payload, expected) == 0));
    }
    Mem_Free(out, 0);

    if (!lzw) {
        ICodec_ScanlineDecoder* decoder = module.CreateDecoder(source, sourceSize, width, height, comps, lineBpc,
                                                               predictor, colors, bpc, columns);
        if (decoder) {
            if (data[0] & 8) {
                decoder->DownScale(width, height);
            }
            const bool plain = raw && Codec_PredictorMode(predictor) == CCodec_Predictor::None;
            for (int line = 0; line < height; ++line) {
                if (const KV_BYTE* bytes = decoder->GetScanline(line)) {
                    for (int i = 0; i < pitch; ++i) {
                        sum = sum + bytes[i];
                    }
                    // Lines that lie wholly within the data are the data.
                    const int64_t end = int64_t{line + 1} * pitch;
                    if (plain && end <= payloadSize && pitch > 0) {
                        Check(std::memcmp(bytes, payload + end - pitch, static_cast<size_t>(pitch)) == 0);
                    }
                }
            }
            decoder->GetScanline(height / 2);
            decoder->GetSrcOffset();
            delete decoder;
        }
    }
    Mem_Free(compressed, 0);
    return 0;
}
