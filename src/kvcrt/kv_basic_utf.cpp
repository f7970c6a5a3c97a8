#include "kvcrt/kv_basic_utf.h"

#include <climits>

void CKV_UTF8Reader::InputByte(uint8_t byte) {
    if (byte < 0x80) {
        m_nPending = 0;
        m_Buffer.AppendChar(byte);
        return;
    }
    if (byte < 0xC0) {
        if (m_nPending > 0) {
            --m_nPending;
            m_nCodePoint |= static_cast<uint32_t>(byte & 0x3F) << (6 * m_nPending);
            if (m_nPending == 0) {
                AppendCodePoint(m_nCodePoint);
            }
        }
        return;
    }
    // Lead bytes: the number of continuation bytes and the payload bits they carry.
    static constexpr struct {
        uint8_t below;
        uint8_t mask;
        int pending;
    } kLeads[] = {{0xE0, 0x1F, 1}, {0xF0, 0x0F, 2}, {0xF8, 0x07, 3}, {0xFC, 0x03, 4}, {0xFE, 0x01, 5}};
    for (const auto& lead : kLeads) {
        if (byte < lead.below) {
            m_nPending = lead.pending;
            m_nCodePoint = static_cast<uint32_t>(byte & lead.mask) << (6 * lead.pending);
            return;
        }
    }
    // 0xFE and 0xFF belong to no sequence and change nothing.
}

void CKV_UTF8Reader::AppendCodePoint(uint32_t codePoint) {
    if (codePoint < 0x10000) {
        m_Buffer.AppendChar(static_cast<KV_WChar>(codePoint));
    } else if (codePoint <= 0x10FFFF) {
        codePoint -= 0x10000;
        m_Buffer.AppendChar(static_cast<KV_WChar>(0xD800 | (codePoint >> 10)));
        m_Buffer.AppendChar(static_cast<KV_WChar>(0xDC00 | (codePoint & 0x3FF)));
    }
}

CKV_WString CKV_UTF8Reader::GetResult() const {
    return m_Buffer.GetResult();
}

void CKV_UTF8Reader::Clear() {
    m_nPending = 0;
    m_nCodePoint = 0;
    m_Buffer.Clear();
}

namespace {

// Writes the UTF-8 bytes of one unit to out and answers their count: a high surrogate waits in
// pending_high for its low half (and is dropped with the unit after it when that is none);
// a lone low surrogate is written as a three-byte sequence.
int EncodeUnit(uint32_t& pending_high, uint32_t unit, uint8_t* out) {
    if (pending_high) {
        const uint32_t high = pending_high;
        pending_high = 0;
        if (unit < 0xDC00 || unit > 0xDFFF) {
            return 0;
        }
        const uint32_t c = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00u);
        out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
        out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        return 4;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pending_high = unit;
        return 0;
    }
    if (unit < 0x80) {
        out[0] = static_cast<uint8_t>(unit);
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (unit >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (unit >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    return 3;
}

}  // namespace

void CKV_UTF8Writer::InputUnit(KV_WChar unit) {
    uint8_t bytes[4];
    const int count = EncodeUnit(m_nPendingHigh, unit, bytes);
    if (count && !m_Buffer.AppendBlock(bytes, count)) {
        m_bFailed = true;
    }
}

void CKV_UTF8Writer::InputUnits(const KV_WChar* units, int count) {
    if (count <= 0 || m_bFailed) {
        return;
    }
    // Room for three bytes a unit (a surrogate pair takes four for its two), then one pass.
    const int64_t room = 3 * static_cast<int64_t>(count);
    if (room > INT_MAX - static_cast<int64_t>(m_Buffer.GetSize()) || !m_Buffer.ExpandBuffer(static_cast<int>(room))) {
        m_bFailed = true;
        return;
    }
    uint8_t* out = m_Buffer.m_pBuffer + m_Buffer.m_DataSize;
    for (int i = 0; i < count; ++i) {
        out += EncodeUnit(m_nPendingHigh, units[i], out);
    }
    m_Buffer.m_DataSize = static_cast<int>(out - m_Buffer.m_pBuffer);
}

CKV_BString UTF8_EncodeWide(const KV_WChar* pwsStr, int length) {
    KV_ASSERT(pwsStr != NULL);
    CKV_UTF8Writer writer;
    if (length < 0) {
        length = CKV_WStringView(pwsStr).GetLength();
    }
    writer.InputUnits(pwsStr, length);
    return writer.GetResult();
}

CKV_BString UTF8_EncodeWString(const CKV_WString& string) {
    return UTF8_EncodeWide(string.CStr(), string.GetLength());
}
