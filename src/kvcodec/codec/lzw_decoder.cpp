/*
 * Turns variable-width LZW codes into bytes in a single call. Decode pulls codes with ReadCode,
 * most significant bit first, writes literals directly and sends string codes through ExpandCode,
 * which leaves their bytes reversed on a stack. A code that follows another also feeds AddEntry,
 * which stores the earlier code plus the first byte of the new string. AddEntry sets the code
 * width too, so reading and table growth have to stay in step.
 */
#include "codec/lzw_decoder.h"

namespace {

constexpr KV_DWORD kClearCode = 256;
constexpr KV_DWORD kEndCode = 257;
constexpr KV_DWORD kFirstEntry = 258;

}  // namespace

KV_DWORD CCodec_LzwDecoder::ReadCode() {
    uint64_t byte = m_InPos >> 3;
    uint32_t window = 0;
    for (int i = 0; i < 3; ++i) {
        window = (window << 8) | (byte + i < m_InSize ? m_pInput[byte + i] : 0);
    }
    // Three bytes are enough: at most 7 skipped bits plus a 12-bit code make 19. At bit position 9
    // with 9-bit codes, byte 1 leads the window and the shift is 24 - 1 - 9 = 14.
    int shift = 24 - static_cast<int>(m_InPos & 7) - m_CodeLen;
    m_InPos += m_CodeLen;
    return (window >> shift) & ((1u << m_CodeLen) - 1);
}

void CCodec_LzwDecoder::AddEntry(KV_DWORD prefix, KV_BYTE last) {
    if (m_nCodes + m_EarlyChange == kMaxEntries) {
        return;
    }
    m_CodeArray[m_nCodes++] = (prefix << 16) | last;
    // Entries start at code 258, so after 254 of them the next code is 512 and needs 10 bits; 766
    // and 1790 do the same for 1024 and 2048. With early change the sum gets there one entry
    // sooner.
    switch (m_nCodes + m_EarlyChange) {
        case 254:
            m_CodeLen = 10;
            break;
        case 766:
            m_CodeLen = 11;
            break;
        case 1790:
            m_CodeLen = 12;
            break;
        default:
            break;
    }
}

void CCodec_LzwDecoder::ExpandCode(KV_DWORD code) {
    while (code >= kFirstEntry && code - kFirstEntry < static_cast<KV_DWORD>(m_nCodes)) {
        if (m_StackLen >= kStackSize) {
            return;
        }
        KV_DWORD entry = m_CodeArray[code - kFirstEntry];
        m_DecodeStack[m_StackLen++] = static_cast<KV_BYTE>(entry);
        code = entry >> 16;
    }
    if (m_StackLen < kStackSize) {
        m_DecodeStack[m_StackLen++] = static_cast<KV_BYTE>(code);
    }
}

bool CCodec_LzwDecoder::Decode(KV_BYTE* dest, KV_DWORD& dest_size, const KV_BYTE* src, KV_DWORD& src_size,
                               bool early_change) {
    const KV_DWORD capacity = dest_size;
    m_pInput = src;
    m_InSize = src ? src_size : 0;
    m_InPos = 0;
    m_EarlyChange = early_change ? 1 : 0;
    m_CodeLen = 9;
    m_nCodes = 0;
    KV_DWORD outPos = 0;
    bool hasOldCode = false;
    KV_DWORD oldCode = 0;
    KV_BYTE lastChar = 0;
    bool ok = true;
    const uint64_t inBits = uint64_t{m_InSize} * 8;
    // A remainder too short for a whole code ends the loop with ok still true, so data without an
    // end code is accepted.
    while (m_InPos + m_CodeLen <= inBits) {
        KV_DWORD code = ReadCode();
        if (code < 256) {
            if (outPos == capacity) {
                ok = false;
                break;
            }
            if (dest) {
                dest[outPos] = static_cast<KV_BYTE>(code);
            }
            ++outPos;
            lastChar = static_cast<KV_BYTE>(code);
            if (hasOldCode) {
                AddEntry(oldCode, lastChar);
            }
            oldCode = code;
            hasOldCode = true;
            continue;
        }
        if (code == kClearCode) {
            m_CodeLen = 9;
            m_nCodes = 0;
            hasOldCode = false;
            continue;
        }
        if (code == kEndCode) {
            break;
        }
        if (!hasOldCode) {
            ok = false;
            break;
        }
        m_StackLen = 0;
        if (code >= kFirstEntry + m_nCodes) {
            // Not defined yet: the previous string followed by its own first byte.
            m_DecodeStack[m_StackLen++] = lastChar;
            ExpandCode(oldCode);
        } else {
            ExpandCode(code);
        }
        if (m_StackLen > capacity - outPos) {
            ok = false;
            break;
        }
        if (dest) {
            for (KV_DWORD i = 0; i < m_StackLen; ++i) {
                dest[outPos + i] = m_DecodeStack[m_StackLen - 1 - i];
            }
        }
        outPos += m_StackLen;
        // The string's first byte lies on top of the stack, since expansion runs from the last
        // byte backwards.
        lastChar = m_DecodeStack[m_StackLen - 1];
        if (oldCode >= kFirstEntry && oldCode - kFirstEntry >= static_cast<KV_DWORD>(m_nCodes)) {
            break;
        }
        AddEntry(oldCode, lastChar);
        oldCode = code;
    }
    dest_size = outPos;
    src_size = static_cast<KV_DWORD>((m_InPos + 7) / 8);
    return ok;
}
