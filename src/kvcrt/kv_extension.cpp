/*
 * Encodes bytes as Base64 wide text, turning each three bytes into four units and padding the last
 * group. EncodeToBuffer both measures and writes, depending on whether it is given a buffer, and
 * EncodeToString calls it once for each purpose.
 */
#include "kvcrt/kv_extension.h"

namespace {

// Four units for every started group of three bytes, or -1 when that passes the string limit.
int EncodedLength(int length) {
    // Computed in 64 bits because the result can exceed an int. Four bytes give (4 + 2) / 3 * 4 =
    // 8 units.
    int64_t units = (static_cast<int64_t>(length) + 2) / 3 * 4;
    return units > CKV_WString::kMaxLength ? -1 : static_cast<int>(units);
}

}  // namespace

KV_WChar KV_Base64Alphabet(int index) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The mask lets the encoder pass values with higher bits still set: for 4D 61 6E, v >> 12 is
    // 1238, whose low six bits are 22, 'W'.
    return static_cast<KV_WChar>(kAlphabet[index & 0x3F]);
}

CKV_Base64TextEncoder::CKV_Base64TextEncoder(KV_WChar pad) : m_pAlphabet(KV_Base64Alphabet), m_PadChar(pad) {}

int CKV_Base64TextEncoder::EncodeToBuffer(const uint8_t* pSrc, int length, KV_WChar* out) const {
    KV_ASSERT(pSrc != NULL);
    if (length <= 0) {
        return 0;
    }
    int required = EncodedLength(length);
    if (required < 0) {
        return 0;
    }
    // Without a buffer only the size is answered. With one, exactly that many units are written
    // and no terminator.
    if (!out) {
        return required;
    }
    KV_WChar* unit = out;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t v = static_cast<uint32_t>(pSrc[i]) << 16 | static_cast<uint32_t>(pSrc[i + 1]) << 8 | pSrc[i + 2];
        *unit++ = m_pAlphabet(static_cast<int>(v >> 18));
        *unit++ = m_pAlphabet(static_cast<int>(v >> 12));
        *unit++ = m_pAlphabet(static_cast<int>(v >> 6));
        *unit++ = m_pAlphabet(static_cast<int>(v));
    }
    // A single leftover byte 4D gives 'T', 'Q' and two pads; two leftover bytes give three letters
    // and one pad.
    if (i < length) {
        bool two = i + 1 < length;
        uint32_t v = static_cast<uint32_t>(pSrc[i]) << 16 | (two ? static_cast<uint32_t>(pSrc[i + 1]) << 8 : 0);
        *unit++ = m_pAlphabet(static_cast<int>(v >> 18));
        *unit++ = m_pAlphabet(static_cast<int>(v >> 12));
        *unit++ = two ? m_pAlphabet(static_cast<int>(v >> 6)) : m_PadChar;
        *unit++ = m_PadChar;
    }
    return static_cast<int>(unit - out);
}

int CKV_Base64TextEncoder::EncodeToString(const CKV_BStringView& source, CKV_WString& out) const {
    const uint8_t* pSrc = reinterpret_cast<const uint8_t*>(source.GetPtr());
    KV_ASSERT(pSrc != NULL || source.GetLength() <= 0);
    int required = source.GetLength() > 0 ? EncodeToBuffer(pSrc, source.GetLength(), nullptr) : 0;
    if (required <= 0) {
        return 0;
    }
    CKV_WString encoded;
    KV_WChar* buffer = encoded.WritableBuffer(required);
    if (!buffer) {
        return 0;
    }
    encoded.CommitBuffer(EncodeToBuffer(pSrc, source.GetLength(), buffer));
    // Reached only once encoding is done, so whenever 0 is returned out still holds its earlier
    // text.
    out = encoded;
    return required;
}
