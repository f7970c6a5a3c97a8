/*
 * Encodes byte buffers as run-length data or base-85 text. Each encoder is a pass function that
 * writes to a CodeSink, and EncodeInTwoPasses runs it twice: first to count, then to fill a buffer
 * of exactly that size. A pass must therefore depend on its input alone, because any difference
 * between the two runs would overrun the buffer or leave part of it unset.
 */
#include "codec/basic_module.h"

#include <climits>
#include <cstdint>

namespace {

// Output of one encoding pass: counts only, or writes as well once the buffer exists.
class CodeSink {
public:
    explicit CodeSink(KV_BYTE* dest) : m_pDest(dest) {}
    void Put(KV_BYTE byte) {
        if (m_pDest) {
            m_pDest[m_Count] = byte;
        }
        // Counting happens with or without a buffer, which keeps both passes in step.
        ++m_Count;
    }
    void Put(const KV_BYTE* bytes, KV_DWORD count) {
        for (KV_DWORD i = 0; i < count; ++i) {
            Put(bytes[i]);
        }
    }
    uint64_t Count() const { return m_Count; }

private:
    KV_BYTE* m_pDest;
    // 64 bits wide, so the count cannot wrap before it is compared with INT_MAX.
    uint64_t m_Count = 0;
};

constexpr KV_DWORD kMaxRun = 128;
constexpr KV_BYTE kRunLengthEnd = 128;

void PutRun(CodeSink& out, const KV_BYTE* run, KV_DWORD length, bool repeat) {
    if (repeat) {
        // Repeat lengths 2 to 128 map to 255 down to 129, and literal lengths 1 to 128 map to 0 to
        // 127. That leaves 128 free as the end marker.
        out.Put(static_cast<KV_BYTE>(257 - length));
        out.Put(run[0]);
    } else {
        out.Put(static_cast<KV_BYTE>(length - 1));
        out.Put(run, length);
    }
}

// Two equal neighbours always start a repeat run; no run exceeds 128 bytes.
void RunLengthPass(const KV_BYTE* src, KV_DWORD size, CodeSink& out) {
    if (size > 0) {
        KV_DWORD start = 0;
        KV_DWORD length = 1;
        bool repeat = false;
        for (KV_DWORD i = 1; i < size; ++i) {
            // A full run is flushed before src[i] is compared, so that byte starts a new run even
            // if it equals its predecessor.
            if (length == kMaxRun) {
                PutRun(out, src + start, length, repeat);
                start = i;
                length = 1;
                repeat = false;
            } else if (repeat) {
                if (src[i] == src[start]) {
                    ++length;
                } else {
                    PutRun(out, src + start, length, true);
                    start = i;
                    length = 1;
                    repeat = false;
                }
            } else if (src[i] == src[i - 1]) {
                // The previous byte moves from the literal run into the new pair. For "abb", the
                // literal "a" is written and a repeat of 2 starts at index 1.
                if (length > 1) {
                    PutRun(out, src + start, length - 1, false);
                }
                start = i - 1;
                length = 2;
                repeat = true;
            } else {
                ++length;
            }
        }
        // The loop writes a run only when the next one begins, so the last is still pending.
        PutRun(out, src + start, length, repeat);
    }
    out.Put(kRunLengthEnd);
}

void PutA85Group(CodeSink& out, uint32_t value, int chars) {
    KV_BYTE digits[5];
    // Digits come out least significant first, so the array is filled from the back.
    for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<KV_BYTE>('!' + value % 85);
        value /= 85;
    }
    out.Put(digits, chars);
}

void A85Pass(const KV_BYTE* src, KV_DWORD size, CodeSink& out) {
    constexpr int kLineChars = 75;
    int lineChars = 0;
    KV_DWORD pos = 0;
    for (; size - pos >= 4; pos += 4) {
        uint32_t value = (uint32_t{src[pos]} << 24) | (uint32_t{src[pos + 1]} << 16) |
                         (uint32_t{src[pos + 2]} << 8) | src[pos + 3];
        if (value == 0) {
            out.Put('z');
            lineChars += 1;
        } else {
            PutA85Group(out, value, 5);
            lineChars += 5;
        }
        // Checked after whole groups, so no group is split and a line holds at most 79 characters.
        if (lineChars >= kLineChars) {
            out.Put('\r');
            out.Put('\n');
            lineChars = 0;
        }
    }
    // A tail of 1 to 3 bytes is padded with zeros and written as one character more than its byte
    // count: the single byte 0xFF gives "rr". The 'z' short form is not used here.
    if (KV_DWORD rest = size - pos) {
        uint32_t value = 0;
        for (KV_DWORD i = 0; i < 4; ++i) {
            value = (value << 8) | (i < rest ? src[pos + i] : 0);
        }
        PutA85Group(out, value, static_cast<int>(rest) + 1);
    }
    out.Put('~');
    out.Put('>');
}

// A counting pass sizes the output exactly, then the same pass writes it.
bool EncodeInTwoPasses(void (*pass)(const KV_BYTE*, KV_DWORD, CodeSink&), const KV_BYTE* src, KV_DWORD size,
                       KV_BYTE*& dest_buf, KV_DWORD& dest_size) {
    // Cleared first, so every failure leaves a null buffer and size 0.
    dest_buf = nullptr;
    dest_size = 0;
    CodeSink counter(nullptr);
    pass(src, size, counter);
    if (counter.Count() > INT_MAX) {
        return false;
    }
    auto* buffer = static_cast<KV_BYTE*>(Mem_AllocateArray(static_cast<int>(counter.Count()), 1, 0));
    if (!buffer) {
        return false;
    }
    CodeSink writer(buffer);
    pass(src, size, writer);
    dest_buf = buffer;
    dest_size = static_cast<KV_DWORD>(writer.Count());
    return true;
}

}  // namespace

bool CCodec_BasicModule::RunLengthEncode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf,
                                         KV_DWORD& dest_size) {
    // A null source is encoded as empty input, which still yields the end marker.
    return EncodeInTwoPasses(RunLengthPass, src_buf, src_buf ? src_size : 0, dest_buf, dest_size);
}

bool CCodec_BasicModule::A85Encode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf,
                                   KV_DWORD& dest_size) {
    return EncodeInTwoPasses(A85Pass, src_buf, src_buf ? src_size : 0, dest_buf, dest_size);
}
