// Feeds arbitrary bytes to the UTF-8 reader and the code page decoders, and their results
// back to the encoders: nothing may read or write out of bounds, and a size query must agree
// with the conversion it sizes.
#include "kvcrt/kv_basic_utf.h"
#include "kvcrt/kv_extension.h"
#include "kvplatform/kv_codepage.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void RoundTripCodePage(unsigned codePage, const char* bytes, int size) {
    int units = KV_MultiByteToWideChar(codePage, bytes, size, nullptr, 0);
    Check(units > 0);
    std::vector<char16_t> wide(static_cast<size_t>(units));
    Check(KV_MultiByteToWideChar(codePage, bytes, size, wide.data(), units) == units);
    Check(KV_MultiByteToWideChar(codePage, bytes, size, wide.data(), units - 1) == 0 || units == 1);
    int back = KV_WideCharToMultiByte(codePage, wide.data(), units, nullptr, 0);
    Check(back > 0);
    std::vector<char> narrow(static_cast<size_t>(back));
    Check(KV_WideCharToMultiByte(codePage, wide.data(), units, narrow.data(), back) == back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    int length = static_cast<int>(size);

    CKV_WString text = CKV_WString::FromUTF8(bytes, length);
    Check(text.GetLength() <= length);
    CKV_BString utf8 = text.ToUTF8();
    CKV_WString again = CKV_WString::FromUTF8(utf8.CStr(), utf8.GetLength());
    Check(again.GetLength() <= text.GetLength());

    for (unsigned codePage : {1252u, 932u, 936u, 949u, 950u, 1200u}) {
        RoundTripCodePage(codePage, bytes, length);
    }

    CKV_Base64TextEncoder encoder('=');
    CKV_WString base64;
    Check(encoder.EncodeToString(CKV_BStringView(bytes, length), base64) == (length + 2) / 3 * 4);
    return 0;
}
