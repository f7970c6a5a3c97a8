// Row coding shared by the fax decoder, the Group 4 row decoder and the Group 4 encoder.
//
// A row is handled as its changing elements: the increasing positions where the colour
// flips, the first one to black (a row starts white), followed by kFaxSentinels copies of the
// row width. Arrays for a row of `columns` pixels hold columns + 1 + kFaxSentinels entries.
#ifndef KVCODEC_CODEC_FAX_ROWS_H
#define KVCODEC_CODEC_FAX_ROWS_H

#include <cstdint>
#include <cstring>

constexpr int kFaxSentinels = 3;

// The coded bits: most significant first, positions in bits, never past the end.
struct CCodec_FaxBits {
    CCodec_FaxBits(const uint8_t* data, uint32_t size, uint64_t position = 0);

    // The 32 bits from `at` on, zeros past the end.
    uint32_t Peek(uint64_t at) const {
        const uint64_t byte = at >> 3;
        uint64_t word = 0;
        if (byte + 8 <= size) {
            std::memcpy(&word, data + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (uint64_t i = byte; i < byte + 8; ++i) {
                word = (word << 8) | (i < size ? data[i] : 0u);
            }
        }
        return static_cast<uint32_t>((word << (at & 7)) >> 32);
    }
    uint32_t Peek() const { return Peek(pos); }
    uint64_t Left() const { return total - pos; }
    // Position of the first 1 bit at or after the position, or the end.
    uint64_t FindOne() const;
    // Consumes an end-of-line code (at least 11 zeros and a 1) when one starts here; runs of
    // zeros that reach the end are consumed too.
    void SkipEndOfLine();

    const uint8_t* data;
    uint32_t size;
    uint64_t total;
    uint64_t pos;
};

// Modes of two-dimensional coding.
enum class CCodec_FaxMode : uint8_t { kNone, kVertical, kHorizontal, kPass, kExtension, kEnd };

struct CCodec_FaxModeCode {
    CCodec_FaxMode mode;
    int8_t offset;   // a1 - b1 of a vertical code
    uint8_t bits;    // right-aligned
    uint8_t length;
};

// Every mode code; an extension code is followed by three more bits.
inline constexpr CCodec_FaxModeCode kFaxModeCodes[] = {
    {CCodec_FaxMode::kVertical, 0, 0x1, 1},   {CCodec_FaxMode::kVertical, 1, 0x3, 3},
    {CCodec_FaxMode::kVertical, -1, 0x2, 3},  {CCodec_FaxMode::kHorizontal, 0, 0x1, 3},
    {CCodec_FaxMode::kPass, 0, 0x1, 4},       {CCodec_FaxMode::kVertical, 2, 0x3, 6},
    {CCodec_FaxMode::kVertical, -2, 0x2, 6},  {CCodec_FaxMode::kVertical, 3, 0x3, 7},
    {CCodec_FaxMode::kVertical, -3, 0x2, 7},  {CCodec_FaxMode::kExtension, 0, 0x1, 7},
    {CCodec_FaxMode::kEnd, 0, 0x0, 7},
};
constexpr int kFaxModeBits = 7;  // longest mode code

// b1 and b2 on the reference row for a0 and its colour (0 white, 1 black): the first change
// after a0 to the colour opposite a0's, and the change after it. `ri` is a cursor into the
// reference row that only moves forward while a0 grows along the row; a0 < columns.
inline void Codec_FaxFindB1B2(const int* ref, int& ri, int64_t a0, int colour, int& b1, int& b2) {
    while (ref[ri] <= a0) {
        ++ri;
    }
    const int j = ri + ((ri & 1) ^ colour);
    b1 = ref[j];
    b2 = ref[j + 1];
}

// Decodes one row of two-dimensional coding against the reference row into `changes`;
// answers the count of changes (even: pairs of black start and end).
int Codec_FaxDecode2DRow(CCodec_FaxBits& bits, const int* ref, int* changes, int columns);
// Decodes one row of one-dimensional coding; answers as above.
int Codec_FaxDecode1DRow(CCodec_FaxBits& bits, int* changes, int columns);
// Clears the black spans of decoded changes in a row of white bits.
void Codec_FaxPaintRow(const int* changes, int count, uint8_t* row);
// The changes of a row of `width` pixels (1 white, most significant bit first); answers the
// count, sentinels not included.
int Codec_FaxRowChanges(const uint8_t* row, int width, int* changes);

#endif
