// Encode, then decode with another implementation: any bytes as a deployed profile value
// (Base64 decoded here, the zlib stream inflated by zlib itself), and through the RunLength
// and ASCII85 encoders and the PDF layer's decoders. Everything must come back unchanged.
#include "fuzz_registries.h"
#include "kvcodec/codec_basic.h"
#include "kvmodel/kv_profile_files.h"
#include "kvpdfapi/pdf_filters.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Strict Base64: the standard alphabet, '=' padding to a multiple of four, nothing else.
bool DecodeBase64(const CKV_WString& text, std::vector<uint8_t>& out) {
    // The padding sign has no value here, so one in the wrong place gives -1 and fails the whole
    // text.
    auto value = [](KV_WChar c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    const int length = text.GetLength();
    const KV_WChar* units = text.CStr();
    if (length % 4 != 0) {
        return false;
    }
    for (int i = 0; i < length; i += 4) {
        const bool last = i + 4 == length;
        // Padding counts only in the last group and only at its end. In "AB=C" the count stays 0,
        // and the '=' is then refused as a character.
        const int pads = last ? (units[i + 3] == '=') + (units[i + 2] == '=' && units[i + 3] == '=') : 0;
        uint32_t group = 0;
        for (int k = 0; k < 4; ++k) {
            const int v = k >= 4 - pads ? 0 : value(units[i + k]);
            if (v < 0) {
                return false;
            }
            group = group << 6 | static_cast<uint32_t>(v);
        }
        // Each pad drops one byte from the end. "TWE=" gives 19, 22, 4 and 0, which join to
        // 0x4D6100, and with one pad only 0x4D and 0x61 are written.
        for (int k = 0; k < 3 - pads; ++k) {
            out.push_back(static_cast<uint8_t>(group >> (16 - 8 * k)));
        }
    }
    return true;
}

void CheckDeployedValue(const uint8_t* data, size_t size) {
    CKV_WString value;
    Check(EncodeForDeployment(data, static_cast<uint32_t>(size), value));
    std::vector<uint8_t> stream;
    Check(DecodeBase64(value, stream));
    // The spare byte lets a stream that inflates to one byte too many show up as a wrong size, and
    // keeps the buffer from being empty when the input is.
    std::vector<uint8_t> inflated(size + 1);
    // uncompress reads the capacity from this variable and writes the real length back to it.
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    Check(uncompress(inflated.data(), &inflatedSize, stream.data(), static_cast<uLong>(stream.size())) == Z_OK);
    Check(inflatedSize == size && (size == 0 || std::memcmp(inflated.data(), data, size) == 0));
}

using Decoder = int (*)(const uint8_t*, uint32_t, uint8_t*&, uint32_t&);
using Encoder = bool (ICodec_BasicModule::*)(const KV_BYTE*, KV_DWORD, KV_BYTE*&, KV_DWORD&);

// Encodes with the codec module and decodes with the PDF layer, so an error made by only one of
// them shows. Both buffers belong to this function once the calls return.
void CheckRoundTrip(ICodec_BasicModule* module, Encoder encode, Decoder decode, const uint8_t* data, size_t size) {
    KV_BYTE* encoded = nullptr;
    KV_DWORD encodedSize = 0;
    // An encoder may refuse only empty input, and must then leave the pointer null, as nothing is
    // freed on this path.
    if (!(module->*encode)(data, static_cast<KV_DWORD>(size), encoded, encodedSize)) {
        Check(size == 0 && !encoded);
        return;
    }
    uint8_t* decoded = nullptr;
    uint32_t decodedSize = 0;
    const int consumed = decode(encoded, encodedSize, decoded, decodedSize);
    // The decoder returns how many encoded bytes it used. A negative count is a failure, and one
    // above the encoded size would mean it went past the end.
    Check(consumed >= 0 && static_cast<KV_DWORD>(consumed) <= encodedSize);
    Check(decodedSize == size && (size == 0 || std::memcmp(decoded, data, size) == 0));
    Mem_Free(decoded, 0);
    Mem_Free(encoded, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The registries are set up on the first input and shared by all later ones.
    static FuzzRegistries registries;
    if (size > 1 << 16) {
        return 0;
    }
    CheckDeployedValue(data, size);
    ICodec_BasicModule* basic = registries.codecs->GetBasicModule();
    CheckRoundTrip(basic, &ICodec_BasicModule::RunLengthEncode, PDF_DecodeRunLength, data, size);
    CheckRoundTrip(basic, &ICodec_BasicModule::A85Encode, PDF_DecodeASCII85, data, size);
    return 0;
}
