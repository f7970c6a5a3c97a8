/*
 * Turns lists of prefix lengths into canonical codes and matches those codes bit by bit against a
 * stream. A table takes its lines either from a constant array or from segment data, and codes are
 * assigned last, once the lengths are complete. The decoder finds the special lines by counting
 * from the end, so the order lower range, upper range, out-of-band is shared by the arrays, the
 * segment reader and Decode. The symbol ID table runs the same assignment twice: for 35 run codes,
 * then for the symbol lengths those codes spell out.
 */
#include "codec/jbig2/jbig2_huffman.h"

#include "codec/jbig2/jbig2_stream_decoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int32_t kRange = 32;  // RANGELEN of the two range lines

// Value lines, lower-range line, upper-range line, out-of-band line; PREFLEN 0 where the
// standard has no such line. Each table's lengths make a complete prefix code and its value
// ranges follow each other without gaps (checked by the tests).
const CJBig2_HuffmanLine kB1[] = {{1, 4, 0}, {2, 8, 16}, {3, 16, 272}, {0, kRange, -1}, {3, kRange, 65808}};
// The lengths 1, 2, 3, 4, 5, 6, 6 give the codes 0, 10, 110, 1110, 11110, 111110 and 111111; the
// lower-range line gets none for its length 0, and the last code is the out-of-band one.
const CJBig2_HuffmanLine kB2[] = {{1, 0, 0}, {2, 0, 1},           {3, 0, 2},  {4, 3, 3},
                                  {5, 6, 11}, {0, kRange, -1}, {6, kRange, 75}, {6, 0, 0}};
const CJBig2_HuffmanLine kB3[] = {{8, 8, -256}, {1, 0, 0},  {2, 0, 1},           {3, 0, 2},         {4, 3, 3},
                                  {5, 6, 11},   {8, kRange, -257}, {7, kRange, 75}, {6, 0, 0}};
const CJBig2_HuffmanLine kB4[] = {{1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 3, 4}, {5, 6, 12}, {0, kRange, -1},
                                  {5, kRange, 76}};
const CJBig2_HuffmanLine kB5[] = {{7, 8, -255}, {1, 0, 1},  {2, 0, 2},           {3, 0, 3},
                                  {4, 3, 4},    {5, 6, 12}, {7, kRange, -256}, {6, kRange, 76}};
const CJBig2_HuffmanLine kB6[] = {{5, 10, -2048}, {4, 9, -1024}, {4, 8, -512},          {4, 7, -256},
                                  {5, 6, -128},   {5, 5, -64},   {4, 5, -32},           {2, 7, 0},
                                  {3, 7, 128},    {3, 8, 256},   {4, 9, 512},           {4, 10, 1024},
                                  {6, kRange, -2049}, {6, kRange, 2048}};
const CJBig2_HuffmanLine kB7[] = {{4, 9, -1024}, {3, 8, -512}, {4, 7, -256},          {5, 6, -128},
                                  {5, 5, -64},   {4, 5, -32},  {4, 5, 0},             {5, 5, 32},
                                  {5, 6, 64},    {4, 7, 128},  {3, 8, 256},           {3, 9, 512},
                                  {3, 10, 1024}, {5, kRange, -1025}, {5, kRange, 2048}};
const CJBig2_HuffmanLine kB8[] = {{8, 3, -15}, {9, 1, -7},  {8, 1, -5},   {9, 0, -3},   {7, 0, -2},
                                  {4, 0, -1},  {2, 1, 0},   {5, 0, 2},    {6, 0, 3},    {3, 4, 4},
                                  {6, 1, 20},  {4, 4, 22},  {4, 5, 38},   {5, 6, 70},   {5, 7, 134},
                                  {6, 7, 262}, {7, 8, 390}, {6, 10, 646}, {9, kRange, -16}, {9, kRange, 1670},
                                  {2, 0, 0}};
const CJBig2_HuffmanLine kB9[] = {{8, 4, -31},  {9, 2, -15},  {8, 2, -11},  {9, 1, -7},    {7, 1, -5},
                                  {4, 1, -3},   {3, 1, -1},   {3, 1, 1},    {5, 1, 3},     {6, 1, 5},
                                  {3, 5, 7},    {6, 2, 39},   {4, 5, 43},   {4, 6, 75},    {5, 7, 139},
                                  {5, 8, 267},  {6, 8, 523},  {7, 9, 779},  {6, 11, 1291}, {9, kRange, -32},
                                  {9, kRange, 3339}, {2, 0, 0}};
const CJBig2_HuffmanLine kB10[] = {{7, 4, -21},  {8, 0, -5},   {7, 0, -4},   {5, 0, -3},    {2, 2, -2},
                                   {5, 0, 2},    {6, 0, 3},    {7, 0, 4},    {8, 0, 5},     {2, 6, 6},
                                   {5, 5, 70},   {6, 5, 102},  {6, 6, 134},  {6, 7, 198},   {6, 8, 326},
                                   {6, 9, 582},  {6, 10, 1094}, {7, 11, 2118}, {8, kRange, -22}, {8, kRange, 4166},
                                   {2, 0, 0}};
const CJBig2_HuffmanLine kB11[] = {{1, 0, 1},  {2, 1, 2},  {4, 0, 4},  {4, 1, 5},  {5, 1, 7},
                                   {5, 2, 9},  {6, 2, 13}, {7, 2, 17}, {7, 3, 21}, {7, 4, 29},
                                   {7, 5, 45}, {7, 6, 77}, {0, kRange, -1}, {7, kRange, 141}};
const CJBig2_HuffmanLine kB12[] = {{1, 0, 1},  {2, 0, 2},  {3, 1, 3},  {5, 0, 5},  {5, 1, 6},
                                   {6, 1, 8},  {7, 0, 10}, {7, 1, 11}, {7, 2, 13}, {7, 3, 17},
                                   {7, 4, 25}, {8, 5, 41}, {0, kRange, -1}, {8, kRange, 73}};
const CJBig2_HuffmanLine kB13[] = {{1, 0, 1},  {3, 0, 2},  {4, 0, 3},  {5, 0, 4},  {4, 1, 5},
                                   {3, 3, 7},  {6, 1, 15}, {6, 2, 17}, {6, 3, 21}, {6, 4, 29},
                                   {6, 5, 45}, {7, 6, 77}, {0, kRange, -1}, {7, kRange, 141}};
// Both range lines have length 0 and cannot match, yet they keep their places so that Decode,
// counting from the end, does not take a value line for the lower range.
const CJBig2_HuffmanLine kB14[] = {{3, 0, -2}, {3, 0, -1}, {1, 0, 0}, {3, 0, 1}, {3, 0, 2}, {0, kRange, -3},
                                   {0, kRange, 3}};
const CJBig2_HuffmanLine kB15[] = {{7, 4, -24}, {6, 2, -8}, {5, 1, -4}, {4, 0, -2}, {3, 0, -1},
                                   {1, 0, 0},   {3, 0, 1},  {4, 0, 2},  {5, 1, 3},  {6, 2, 5},
                                   {7, 4, 9},   {7, kRange, -25}, {7, kRange, 25}};

// N comes from the array itself, so the count follows when lines are added; htoob has to be 1
// exactly when the last line is the out-of-band line.
template <size_t N>
constexpr CJBig2_StandardHuffmanTable Table(const CJBig2_HuffmanLine (&lines)[N], int32_t htoob) {
    return {lines, static_cast<int32_t>(N), htoob};
}

}  // namespace

const CJBig2_StandardHuffmanTable kJBig2StandardTables[15] = {
    Table(kB1, 0),  Table(kB2, 1),  Table(kB3, 1),  Table(kB4, 0),  Table(kB5, 0),
    Table(kB6, 0),  Table(kB7, 0),  Table(kB8, 1),  Table(kB9, 1),  Table(kB10, 1),
    Table(kB11, 0), Table(kB12, 0), Table(kB13, 0), Table(kB14, 0), Table(kB15, 0),
};

namespace {

// Canonical prefix codes for count entries whose lengths (0 to 32) length(i) gives; set(i, code)
// receives each code, 0 for length 0. Codes grow by a doubling per length; 64 bits hold them
// whatever the counts, and a code that does not fit its length never matches.
template <typename Length, typename Set>
void AssignCodes(int32_t count, Length length, Set set) {
    int32_t max_length = 0;
    int64_t length_count[33] = {};
    for (int32_t i = 0; i < count; ++i) {
        // Clamping keeps the index inside length_count; an entry with a length out of range keeps
        // code 0, as the comparison below uses its raw length.
        const int32_t l = std::clamp(length(i), 0, 32);
        max_length = std::max(max_length, l);
        ++length_count[l];
        set(i, 0);
    }
    // Entries without a code must not push up the first code of length 1, which would otherwise
    // start at twice their number instead of 0.
    length_count[0] = 0;
    uint64_t first_code = 0;
    for (int32_t l = 1; l <= max_length; ++l) {
        // The first code of a length is one past the last code of the length before, with a 0 bit
        // appended. Lengths 1, 2, 3, 3 give the first codes 0, (0 + 1) * 2 = 2 and (2 + 1) * 2 =
        // 6, so the codes are 0, 10, 110 and 111.
        first_code = ((first_code + static_cast<uint64_t>(length_count[l - 1])) << 1) & 0xFFFFFFFFFull;
        uint64_t code = first_code;
        for (int32_t i = 0; i < count; ++i) {
            if (length(i) == l) {
                set(i, static_cast<int32_t>(static_cast<uint32_t>(code++)));
            }
        }
    }
}

}  // namespace

// The two arrays must not overlap: the first pass already writes zeros to codes, and lengths is
// read again for every code length.
void CJBig2_AssignPrefixCodes(const int32_t* lengths, int32_t* codes, int32_t count) {
    AssignCodes(count, [lengths](int32_t i) { return lengths[i]; }, [codes](int32_t i, int32_t c) { codes[i] = c; });
}

CJBig2_HuffmanCodeTable::CJBig2_HuffmanCodeTable(CJBig2_Module* module, const CJBig2_StandardHuffmanTable& table)
    : CJBig2_Object(module) {
    // On failure NTEMP and ok stay 0, so Decode on such a table finds no line and returns -1; the
    // destructor frees the arrays that were obtained.
    if (!Resize(table.count)) {
        return;
    }
    HTOOB = table.HTOOB;
    NTEMP = table.count;
    for (int32_t i = 0; i < NTEMP; ++i) {
        PREFLEN[i] = table.lines[i].PREFLEN;
        RANGELEN[i] = table.lines[i].RANGELEN;
        RANGELOW[i] = table.lines[i].RANGELOW;
    }
    CJBig2_AssignPrefixCodes(PREFLEN, CODES, NTEMP);
    ok = 1;
}

CJBig2_HuffmanCodeTable::CJBig2_HuffmanCodeTable(CJBig2_Module* module, CJBig2_BitReader* stream)
    : CJBig2_Object(module) {
    // A failed read can leave lines in the arrays without codes, because these are assigned at the
    // very end, so ok has to be tested before decoding.
    ok = ReadFromSegment(stream) ? 1 : 0;
}

CJBig2_HuffmanCodeTable::~CJBig2_HuffmanCodeTable() {
    FreeArrays();
}

void CJBig2_HuffmanCodeTable::FreeArrays() {
    for (int32_t** array : {&CODES, &PREFLEN, &RANGELEN, &RANGELOW}) {
        m_pModule->Free(*array);
        *array = nullptr;
    }
}

// The four arrays run in parallel and grow one after the other. When one cannot grow, its member
// keeps the old pointer for the destructor to free, and the new capacity must not be relied on.
bool CJBig2_HuffmanCodeTable::Resize(int32_t capacity) {
    for (int32_t** array : {&CODES, &PREFLEN, &RANGELEN, &RANGELOW}) {
        const int64_t bytes = static_cast<int64_t>(capacity) * static_cast<int64_t>(sizeof(int32_t));
        void* grown = bytes > INT_MAX ? nullptr
                                      : (*array ? m_pModule->Reallocate(*array, static_cast<int>(bytes))
                                                : m_pModule->Allocate(static_cast<int>(bytes)));
        if (!grown) {
            return false;
        }
        *array = static_cast<int32_t*>(grown);
    }
    return true;
}

bool CJBig2_HuffmanCodeTable::ReadFromSegment(CJBig2_BitReader* stream) {
    uint8_t flags = 0;
    int32_t low = 0;
    int32_t high = 0;
    if (stream->ReadU8(&flags) != 0 || stream->ReadBE32(&low) != 0 || stream->ReadBE32(&high) != 0) {
        return false;
    }
    HTOOB = flags & 0x01;
    // Both widths are stored less one, giving 1 to 8 bits: flags 0x42 means no out-of-band line,
    // prefix lengths of 2 bits and range lengths of 5 bits.
    const uint32_t HTPS = ((flags >> 1) & 0x07) + 1;
    const uint32_t HTRS = ((flags >> 4) & 0x07) + 1;
    int32_t capacity = 16;
    if (!Resize(capacity)) {
        return false;
    }
    // A read that finds no bit left at all fails the table; a partial one gives what is there.
    auto read = [stream](uint32_t bits, int32_t* out) {
        uint32_t value = 0;
        if (stream->GetBitOffset() >= static_cast<uint64_t>(stream->GetSize()) * 8 ||
            stream->ReadBits(bits, &value) != 0) {
            return false;
        }
        *out = static_cast<int32_t>(value);
        return true;
    };
    auto add_line = [&](int32_t preflen, int32_t rangelen, int64_t rangelow) {
        // Fields of up to 8 bits can hold lengths up to 255, so the limit of 32 is enforced here;
        // it also keeps the shift by rangelen below defined. The start arrives in 64 bits because
        // stepping past INT32_MAX, or one below INT32_MIN, must fail the table rather than wrap.
        if (preflen > 32 || rangelen > 32 || rangelow < INT32_MIN || rangelow > INT32_MAX) {
            return false;
        }
        if (NTEMP == capacity) {
            capacity += 16;
            if (!Resize(capacity)) {
                return false;
            }
        }
        PREFLEN[NTEMP] = preflen;
        RANGELEN[NTEMP] = rangelen;
        RANGELOW[NTEMP] = static_cast<int32_t>(rangelow);
        ++NTEMP;
        return true;
    };
    int64_t current_low = low;
    // At least one value line is read, even when low is not below high. With low 0, high 65808 and
    // range lengths 4, 8 and 16, the lines start at 0, 16 and 272, and the loop ends at 65808.
    do {
        int32_t preflen = 0;
        int32_t rangelen = 0;
        if (!read(HTPS, &preflen) || !read(HTRS, &rangelen) || !add_line(preflen, rangelen, current_low)) {
            return false;
        }
        // The step is at least 1, so the loop advances even for range length 0; it is taken in 64
        // bits because a range length of 32 is allowed.
        current_low += int64_t{1} << rangelen;
    } while (current_low < high);
    int32_t preflen = 0;
    // This line starts at the highest value below the table and runs downwards, since Decode
    // subtracts its offset.
    if (!read(HTPS, &preflen) || !add_line(preflen, kRange, static_cast<int64_t>(low) - 1)) {
        return false;
    }
    if (!read(HTPS, &preflen) || !add_line(preflen, kRange, high)) {
        return false;
    }
    // The range length and start of this line are fillers: Decode returns on a match before it
    // looks at them.
    if (HTOOB) {
        if (!read(HTPS, &preflen) || !add_line(preflen, 0, 0)) {
            return false;
        }
    }
    CJBig2_AssignPrefixCodes(PREFLEN, CODES, NTEMP);
    return true;
}

// Lengthens the code by one bit at a time and compares it with the lines of that length, so no bit
// past the code is consumed before a match. The value is written only on return 0.
int CJBig2_HuffmanDecoder::Decode(const CJBig2_HuffmanCodeTable* table, int32_t* value) {
    int32_t longest = 0;
    for (int32_t i = 0; i < table->NTEMP; ++i) {
        longest = std::max(longest, table->PREFLEN[i]);
    }
    uint32_t code = 0;
    for (int32_t bits = 1; bits <= longest; ++bits) {
        uint32_t bit = 0;
        if (m_pStream->ReadBit(&bit) != 0) {
            return -1;
        }
        code = (code << 1) | bit;
        for (int32_t i = 0; i < table->NTEMP; ++i) {
            if (table->PREFLEN[i] != bits || static_cast<uint32_t>(table->CODES[i]) != code) {
                continue;
            }
            if (table->HTOOB && i == table->NTEMP - 1) {
                return 1;
            }
            uint32_t offset = 0;
            if (m_pStream->ReadBits(static_cast<uint32_t>(table->RANGELEN[i]), &offset) != 0) {
                return -1;
            }
            // Table B.2 has 8 lines with an out-of-band line, so its lower range is at 8 - 3 = 5;
            // B.1 has 5 without one, so it is at 5 - 2 = 3. In B.2 the bits 1110 101 match the
            // line starting at 3 and give 3 + 5 = 8.
            const int32_t lower_line = table->NTEMP - (table->HTOOB ? 3 : 2);
            const int64_t result = i == lower_line ? static_cast<int64_t>(table->RANGELOW[i]) - offset
                                                   : static_cast<int64_t>(table->RANGELOW[i]) + offset;
            // A range line's offset can be as large as 2^32 - 1, so the sum is formed in 64 bits
            // and checked before narrowing.
            if (result < INT32_MIN || result > INT32_MAX) {
                return -1;
            }
            *value = static_cast<int32_t>(result);
            return 0;
        }
    }
    // No line has a longer code: reading on can never match.
    return -1;
}

// Returns one entry per symbol in an array from the stream's module, which passes to the caller,
// or null on failure. The stream is then left wherever reading stopped.
CJBig2_HuffmanCode* CJBig2_StreamDecoder::DecodeSymbolIdTable(CJBig2_BitReader* stream, uint32_t SBNUMSYMS) {
    constexpr int32_t kRunCodes = 35;
    int32_t run_lengths[kRunCodes];
    int32_t run_codes[kRunCodes];
    for (int32_t& length : run_lengths) {
        uint32_t value = 0;
        if (stream->GetBitOffset() >= static_cast<uint64_t>(stream->GetSize()) * 8 ||
            stream->ReadBits(4, &value) != 0) {
            return nullptr;
        }
        length = static_cast<int32_t>(value);
    }
    CJBig2_AssignPrefixCodes(run_lengths, run_codes, kRunCodes);
    const int32_t longest = *std::max_element(run_lengths, run_lengths + kRunCodes);
    // The 35 lengths of 4 bits are consumed first, so even with no symbols the stream has moved on
    // by 140 bits.
    if (SBNUMSYMS == 0) {
        return nullptr;
    }
    CJBig2_Module* module = stream->m_pModule;
    // A count whose array would exceed INT_MAX bytes is refused here, which also keeps the later
    // cast of SBNUMSYMS to int32_t in range.
    auto* table = JBig2_AllocateArray<CJBig2_HuffmanCode>(module, SBNUMSYMS);
    if (!table) {
        return nullptr;
    }
    auto fail = [&]() -> CJBig2_HuffmanCode* {
        module->Free(table);
        return nullptr;
    };
    for (uint32_t i = 0; i < SBNUMSYMS;) {
        // The lowest-numbered run code whose length equals the bits read so far and whose code
        // equals them.
        int32_t run = -1;
        uint32_t code = 0;
        for (int32_t bits = 1; bits <= longest && run < 0; ++bits) {
            uint32_t bit = 0;
            if (stream->ReadBit(&bit) != 0) {
                return fail();
            }
            code = (code << 1) | bit;
            for (int32_t r = 0; r < kRunCodes; ++r) {
                if (run_lengths[r] == bits && static_cast<uint32_t>(run_codes[r]) == code) {
                    run = r;
                    break;
                }
            }
        }
        if (run < 0) {
            return fail();
        }
        // Run codes 0 to 31 are themselves the length of one symbol; 0 marks a symbol without a
        // code.
        if (run < 32) {
            table[i++].codelen = run;
            continue;
        }
        uint32_t extra = 0;
        uint32_t repeat = 0;
        int32_t length = 0;
        // Code 32 repeats the previous length 3 to 6 times and so needs a symbol before it. Codes
        // 33 and 34 write 3 to 10 and 11 to 138 zero lengths.
        if (run == 32) {
            if (i == 0 || stream->ReadBits(2, &extra) != 0) {
                return fail();
            }
            repeat = 3 + extra;
            length = table[i - 1].codelen;
        } else {
            if (stream->ReadBits(run == 33 ? 3 : 7, &extra) != 0) {
                return fail();
            }
            repeat = (run == 33 ? 3 : 11) + extra;
        }
        // A run may not pass the last symbol: with 5 symbols and 3 done, a repeat of 3 exceeds the
        // 2 left and fails before anything is written.
        if (repeat > SBNUMSYMS - i) {
            return fail();
        }
        for (uint32_t k = 0; k < repeat; ++k) {
            table[i++].codelen = length;
        }
    }
    AssignCodes(
        static_cast<int32_t>(SBNUMSYMS), [table](int32_t i) { return table[i].codelen; },
        [table](int32_t i, int32_t c) { table[i].code = c; });
    return table;
}
