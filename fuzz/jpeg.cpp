// The JPEG module over outside data: the line decoder with a down-scale, the header and marker
// reader, and the incremental decoder fed in two parts.
// Input: 4 parameter bytes, then the JPEG data.
//   0: bit 0 colour transform   1: down-scale width   2: down-scale height   3: split point (of 256)
#include "codec/jpeg_module.h"
#include "kvcodec/codec_attributes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Puts the same JPEG bytes through three paths of one module: the marker reader, the line decoder,
// and the context-based decoder that gets its data in two parts. The marker reader goes first,
// because the size it reports can end the run before any pixels are decoded. Both decoding paths
// stop at 4096 lines, and each path releases what it obtained.
void DecodeLines(CCodec_JpegModule& module, const KV_BYTE* data, KV_DWORD size, const uint8_t* params) {
    ICodec_ScanlineDecoder* decoder = module.CreateDecoder(data, size, 1, 1, 1, params[0] & 1);
    if (!decoder) {
        return;
    }
    decoder->DownScale(params[1], params[2]);
    const int height = decoder->GetHeight() < 4096 ? decoder->GetHeight() : 4096;
    for (int line = 0; line < height; ++line) {
        decoder->GetScanline(line);
    }
    // Goes back to the first line after the last, so the decoder has to handle a request out of
    // order.
    decoder->GetScanline(0);
    decoder->GetSrcOffset();
    delete decoder;
}

void LoadInfo(CCodec_JpegModule& module, const KV_BYTE* data, KV_DWORD size) {
    int width, height, comps, bpc;
    bool transform;
    // Starts as null so that Mem_Free gets a defined pointer even if LoadInfo sets none.
    KV_BYTE* icc = nullptr;
    KV_DWORD icc_size = 0;
    CKV_ImageAttributes attributes;
    module.LoadInfo(data, size, width, height, comps, bpc, transform, &icc, &icc_size, &attributes);
    Mem_Free(icc, 0);
}

void DecodeIncrementally(CCodec_JpegModule& module, const KV_BYTE* data, KV_DWORD size, const uint8_t* params) {
    void* context = module.Start();
    if (!context) {
        return;
    }
    const KV_DWORD split = static_cast<KV_DWORD>(static_cast<uint64_t>(size) * params[3] / 256);
    std::vector<KV_BYTE> pending(data, data + split);
    bool second_part_given = false;
    auto feed = [&]() {
        if (second_part_given) {
            return false;
        }
        const KV_BYTE* avail = nullptr;
        const KV_DWORD left = module.GetAvailInput(context, &avail);
        // The unread bytes are copied before pending is replaced, since they may lie inside it.
        // With a split at 500 and 460 bytes used, the new buffer holds the 40 left over plus the
        // second part. After the swap, next keeps the old buffer alive until Input has taken the
        // new one.
        std::vector<KV_BYTE> next(avail, avail + left);
        next.insert(next.end(), data + split, data + size);
        pending.swap(next);
        second_part_given = true;
        module.Input(context, pending.data(), static_cast<KV_DWORD>(pending.size()));
        return true;
    };
    module.Input(context, pending.data(), static_cast<KV_DWORD>(pending.size()));
    int width = 0, height = 0, comps = 0, result;
    // A result of 2 asks for more data. Once feed has nothing left the 2 remains, and the block
    // below is skipped.
    while ((result = module.ReadHeader(context, &width, &height, &comps, nullptr)) == 2 && feed()) {
    }
    if (result == 0 && width > 0 && comps > 0 && static_cast<int64_t>(width) * comps < (1 << 20)) {
        while (module.StartScanline(context, 1 << (params[1] % 4)) == 0 && feed()) {
        }
        // Sized for the full width, whatever reduction of 1, 2, 4 or 8 was requested above.
        std::vector<KV_BYTE> row(static_cast<size_t>(width) * comps);
        for (int line = 0; line < height && line < 4096;) {
            // The line count moves only on success, so a line that failed for lack of data is
            // tried again after the feed.
            if (module.ReadScanline(context, row.data())) {
                ++line;
            } else if (!feed()) {
                break;
            }
        }
    }
    module.Finish(context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1 << 20)) {
        return 0;
    }
    const KV_BYTE* jpeg = data + 4;
    const auto jpeg_size = static_cast<KV_DWORD>(size - 4);
    CCodec_JpegModule module;
    LoadInfo(module, jpeg, jpeg_size);
    // Huge images only cost time here; the decoder's own memory bound is tested elsewhere.
    int width = 0, height = 0, comps = 0, bpc = 0;
    bool transform = false;
    // 512 by 512 is exactly the limit and goes on; 513 by 512 stops here. When LoadInfo fails,
    // decoding is still tried.
    if (module.LoadInfo(jpeg, jpeg_size, width, height, comps, bpc, transform, nullptr, nullptr, nullptr) &&
        static_cast<int64_t>(width) * height > (1 << 18)) {
        return 0;
    }
    DecodeLines(module, jpeg, jpeg_size, data);
    DecodeIncrementally(module, jpeg, jpeg_size, data);
    return 0;
}
