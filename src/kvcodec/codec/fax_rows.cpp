/*
 * Decodes Group 3 and Group 4 rows into changing elements, paints those as pixels, and finds the
 * changing elements of a pixel row. Codes are read through a CCodec_FaxBits cursor, and RowChanges
 * gathers the black spans and closes the row with sentinels. Codec_FaxDecodeG4Rows runs this for a
 * block of rows: each row is decoded against the one before, painted, and then becomes the
 * reference. The bit cursor and the reference changes carry over from row to row, so rows must be
 * decoded in order.
 */
#include "codec/fax_rows.h"

#include "codec/fax_codes.h"
#include "kvcodec/codec_fax.h"
#include "kvcrt/kv_memory.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>

namespace {

// Mode lookup on the next 7 bits: the index into kFaxModeCodes + 1.
constexpr std::array<uint8_t, (1 << kFaxModeBits)> BuildModeLookup() {
    // Each code fills all entries that begin with it. The pass code (bits 1, length 4) leaves 3
    // free bits, so entries 8 to 15 get 5, its index 4 plus 1. An entry no code reaches stays 0.
    std::array<uint8_t, (1 << kFaxModeBits)> table{};
    for (size_t c = 0; c < std::size(kFaxModeCodes); ++c) {
        const CCodec_FaxModeCode& code = kFaxModeCodes[c];
        const int free = kFaxModeBits - code.length;
        for (int i = 0; i < (1 << free); ++i) {
            table[(code.bits << free) + i] = static_cast<uint8_t>(c + 1);
        }
    }
    return table;
}
constexpr auto kModeLookup = BuildModeLookup();

// Checking this at compile time lets Codec_FaxDecode2DRow subtract 1 from an entry without testing
// for 0.
constexpr bool EveryPatternStartsAMode() {
    for (uint8_t entry : kModeLookup) {
        if (entry == 0) {
            return false;
        }
    }
    return true;
}
static_assert(EveryPatternStartsAMode(), "seven zeros and the extension code complete the mode codes");

// How reading a run ended.
enum class RunEnd { kTerminated, kTooLong, kNoCode, kNoBits };

// Reads make-up codes and the terminating code of one run. The sum stops once it passes
// `columns` (damaged data). A failed match consumes the longest code length of the colour.
template <bool Black>
RunEnd ReadRun(CCodec_FaxBits& bits, int columns, int64_t& run) {
    constexpr int kBits = Black ? kFaxBlackCodeBits : kFaxWhiteCodeBits;
    run = 0;
    for (;;) {
        const uint32_t entry = Black ? kFaxBlackLookup[bits.Peek() >> (32 - kBits)]
                                     : kFaxWhiteLookup[bits.Peek() >> (32 - kBits)];
        // An entry packs the code length in its low 4 bits and the run length above them; length 0
        // means no code matches. Peek pads with zeros past the end, so a match can be longer than
        // the bits that are left and has to be checked against them.
        const uint32_t length = entry & 15;
        const uint64_t left = bits.Left();
        if (length == 0) {
            if (left < kBits) {
                bits.pos = bits.total;
                return RunEnd::kNoBits;
            }
            bits.pos += kBits;
            return RunEnd::kNoCode;
        }
        if (length > left) {
            bits.pos = bits.total;
            return RunEnd::kNoBits;
        }
        bits.pos += length;
        run += entry >> 4;
        // A value of 64 or more is a make-up code and the loop goes on: a run of 200 is read as
        // 192 and then 8.
        if ((entry >> 4) < 64) {
            return RunEnd::kTerminated;
        }
        // Only make-up codes meet this test. A terminated run can still pass `columns`, and
        // RowChanges clips it.
        if (run > columns) {
            return RunEnd::kTooLong;
        }
    }
}

inline RunEnd ReadColourRun(CCodec_FaxBits& bits, int colour, int columns, int64_t& run) {
    RunEnd end = colour ? ReadRun<true>(bits, columns, run) : ReadRun<false>(bits, columns, run);
    // A code that matches nothing ends the row after the next 1 bit.
    if (end == RunEnd::kNoCode) {
        // FindOne answers the end when no 1 bit is left, so the minimum keeps the position from
        // passing it.
        bits.pos = std::min(bits.FindOne() + 1, bits.total);
    }
    return end;
}

// Collects the black spans of a row as changes, joining spans that touch.
class RowChanges {
public:
    RowChanges(int* changes, int columns) : m_Changes(changes), m_Columns(columns) {}

    // Spans come in row order; they are clipped to the row.
    void Black(int64_t start, int64_t end) {
        start = std::max<int64_t>(start, 0);
        end = std::min<int64_t>(end, m_Columns);
        if (start >= end) {
            return;
        }
        // Joining keeps the stored positions strictly increasing, so there are at most columns + 1
        // of them, which leaves room for the sentinels. Spans 3 to 5 and 5 to 9 become the one
        // pair 3, 9.
        if (m_Count > 0 && m_Changes[m_Count - 1] == start) {
            m_Changes[m_Count - 1] = static_cast<int>(end);
            return;
        }
        m_Changes[m_Count++] = static_cast<int>(start);
        m_Changes[m_Count++] = static_cast<int>(end);
    }

    int Finish() {
        // Codec_FaxFindB1B2 stops its cursor on the first sentinel at the latest, since a0 <
        // columns, and reads up to two entries beyond it. That needs three sentinels.
        std::fill(m_Changes + m_Count, m_Changes + m_Count + kFaxSentinels, m_Columns);
        return m_Count;
    }

private:
    int* m_Changes;
    int m_Columns;
    int m_Count = 0;
};

// Clears the bits from `start` up to but not including `end`, counted from the most significant
// bit. For 3 and 6, head is 0x1F and tail 0x03, so the byte is masked with 0xE3 and bits 3 to 5
// go.
void ClearBits(uint8_t* row, int start, int end) {
    const int first = start >> 3;
    const int last = end >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFF >> (start & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF >> (end & 7));
    if (first == last) {
        row[first] &= static_cast<uint8_t>(~head | tail);
        return;
    }
    row[first] &= static_cast<uint8_t>(~head);
    if (last > first + 1) {
        std::memset(row + first + 1, 0, last - first - 1);
    }
    // When `end` falls on a byte boundary, row[last] holds no bit of the span and may lie behind
    // the row, so it must not be touched.
    if (end & 7) {
        row[last] &= tail;
    }
}

}  // namespace

// The initialisers depend on the member order: size before total, total before pos. Null bytes
// make an empty stream, and a start behind the end is pulled back so that Left cannot wrap.
CCodec_FaxBits::CCodec_FaxBits(const uint8_t* bytes, uint32_t length, uint64_t position)
    : data(bytes), size(bytes ? length : 0), total(static_cast<uint64_t>(size) * 8),
      pos(std::min(position, total)) {}

uint64_t CCodec_FaxBits::FindOne() const {
    for (uint64_t at = pos; at < total; at += 32) {
        // The word is tested first because __builtin_clz is undefined for 0.
        if (const uint32_t word = Peek(at)) {
            return std::min(at + static_cast<uint64_t>(__builtin_clz(word)), total);
        }
    }
    return total;
}

void CCodec_FaxBits::SkipEndOfLine() {
    // Extra zeros count as fill before the code: 20 zeros and a 1 move the position by 21. With 10
    // zeros or fewer it stays.
    const uint64_t one = FindOne();
    if (one == total) {
        pos = total;
    } else if (one - pos >= 11) {
        pos = one + 1;
    }
}

int Codec_FaxDecode2DRow(CCodec_FaxBits& bits, const int* ref, int* changes, int columns) {
    RowChanges row(changes, columns);
    // Starting at -1 lets a reference change at position 0 count as lying after a0. Runs are still
    // measured from 0, hence the maximum with 0 further down.
    int64_t a0 = -1;
    int colour = 0;
    int ri = 0;
    while (bits.pos < bits.total) {
        int b1 = 0;
        int b2 = 0;
        Codec_FaxFindB1B2(ref, ri, a0, colour, b1, b2);
        const int index = kModeLookup[bits.Peek() >> (32 - kFaxModeBits)] - 1;
        const CCodec_FaxModeCode& code = kFaxModeCodes[index];
        // The three bits behind an extension code are skipped with it. No branch below handles
        // that mode, so a0 and the colour stay as they are.
        const int length = code.mode == CCodec_FaxMode::kExtension ? code.length + 3 : code.length;
        if (static_cast<uint64_t>(length) > bits.Left()) {
            bits.pos = bits.total;
            break;
        }
        bits.pos += length;
        if (code.mode == CCodec_FaxMode::kVertical) {
            // With reference changes 4 and 9, offset 1 puts the first change at 5; offset 0 then
            // finds b1 at 9, and 5 to 9 is black. A change at a0 itself is accepted and makes a
            // run of length 0.
            const int64_t a1 = static_cast<int64_t>(b1) + code.offset;
            if (a1 < std::max<int64_t>(a0, 0)) {
                break;  // damaged: the change would lie behind a0
            }
            if (colour) {
                row.Black(a0, a1);
            }
            if (a1 >= columns) {
                break;
            }
            a0 = a1;
            colour ^= 1;
        } else if (code.mode == CCodec_FaxMode::kHorizontal) {
            // Two runs follow, the first in the current colour and the second in the other, so the
            // colour is the same afterwards. From the row start, white 3 and black 4 give a span
            // from 3 to 7 and a0 = 7.
            int64_t first = 0;
            int64_t second = 0;
            if (ReadColourRun(bits, colour, columns, first) != RunEnd::kTerminated) {
                break;
            }
            const int64_t a1 = std::max<int64_t>(a0, 0) + first;
            if (colour) {
                row.Black(a0, a1);
            }
            if (ReadColourRun(bits, colour ^ 1, columns, second) != RunEnd::kTerminated) {
                break;
            }
            const int64_t a2 = a1 + second;
            if (!colour) {
                row.Black(a1, a2);
            }
            if (a2 >= columns) {
                break;
            }
            a0 = a2;
        } else if (code.mode == CCodec_FaxMode::kPass) {
            // The run continues below b1 and b2, so the colour does not flip. A black run is added
            // piece by piece and joined by RowChanges.
            if (colour) {
                row.Black(a0, b2);
            }
            if (b2 >= columns) {
                break;
            }
            a0 = b2;
        } else if (code.mode == CCodec_FaxMode::kEnd) {
            // Seven zeros: the position moves to 12 bits after the code's start.
            bits.pos = std::min(bits.pos + 12 - length, bits.total);
            break;
        }
    }
    return row.Finish();
}

int Codec_FaxDecode1DRow(CCodec_FaxBits& bits, int* changes, int columns) {
    RowChanges row(changes, columns);
    // Runs alternate from white, so a row that begins black starts with a white run of 0. When a
    // run fails, the spans found so far are kept and the rest of the row stays white.
    int64_t a0 = 0;
    int colour = 0;
    while (bits.pos < bits.total) {
        int64_t run = 0;
        if (ReadColourRun(bits, colour, columns, run) != RunEnd::kTerminated) {
            break;
        }
        const int64_t a1 = a0 + run;
        if (colour) {
            row.Black(a0, a1);
        }
        if (a1 >= columns) {
            break;
        }
        a0 = a1;
        colour ^= 1;
    }
    return row.Finish();
}

void Codec_FaxPaintRow(const int* changes, int count, uint8_t* row) {
    for (int i = 0; i + 1 < count; i += 2) {
        ClearBits(row, changes[i], changes[i + 1]);
    }
}

int Codec_FaxRowChanges(const uint8_t* row, int width, int* changes) {
    int count = 0;
    uint32_t previous = 1;  // the white pixel before the row
    const int bytes = static_cast<int>((static_cast<int64_t>(width) + 7) / 8);
    for (int i = 0; i < bytes; ++i) {
        const uint32_t byte = row[i];
        // Marks each pixel that differs from its left neighbour; the last bit of the byte before
        // serves the first pixel. For 0xC7 after white, 0xC7 ^ 0xE3 = 0x24 gives changes at 2 and
        // 5. A row that ends black gives an odd count.
        uint32_t flips = (byte ^ ((byte >> 1) | (previous << 7))) & 0xFF;
        previous = byte & 1;
        while (flips) {
            const int bit = __builtin_clz(flips) - 24;
            const int position = i * 8 + bit;
            // Padding bits behind the width can flip too. They occur only in the last byte, so
            // leaving the inner loop is enough.
            if (position >= width) {
                break;
            }
            changes[count++] = position;
            flips &= ~(0x80u >> bit);
        }
    }
    return count;
}

void Codec_FaxDecodeG4Rows(const KV_BYTE* src_buf, KV_DWORD src_size, int64_t& bitpos, KV_BYTE* dest_buf,
                           int width, int height, int pitch) {
    CCodec_FaxBits bits(src_buf, src_size, static_cast<uint64_t>(std::max<int64_t>(bitpos, 0)));
    // Written back at once, so that the early returns below also leave a position within the data.
    bitpos = static_cast<int64_t>(bits.pos);
    const int64_t rowBytes = (static_cast<int64_t>(width) + 7) / 8;
    if (pitch == 0) {
        pitch = static_cast<int>(rowBytes);
    }
    // The bound on `entries` keeps the byte size of both arrays together within an int.
    const int64_t entries = static_cast<int64_t>(width) + 1 + kFaxSentinels;
    if (!dest_buf || width <= 0 || height <= 0 || pitch < rowBytes || entries > INT_MAX / 8) {
        return;
    }
    int* block = Mem_AllocateTyped<int>(static_cast<int>(entries) * 2, KV_ALLOC_MAY_FAIL);
    if (!block) {
        return;
    }
    int* ref = block;
    int* changes = block + entries;
    // The row above the first one is all white: no changes, just sentinels.
    std::fill(ref, ref + kFaxSentinels, width);
    for (int y = 0; y < height; ++y) {
        KV_BYTE* row = dest_buf + static_cast<int64_t>(y) * pitch;
        // Painting only clears bits, so the row must be white first. Once the data has run out,
        // rows decode to no changes and stay white.
        std::memset(row, 0xFF, rowBytes);
        Codec_FaxPaintRow(changes, Codec_FaxDecode2DRow(bits, ref, changes, width), row);
        std::swap(ref, changes);
    }
    // ref and changes trade places after each row, so the allocation is freed through `block`.
    Mem_Free(block, 0);
    bitpos = static_cast<int64_t>(bits.pos);
}
