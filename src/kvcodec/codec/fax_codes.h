// The run-length codes of Group 3 and Group 4 facsimile coding and the lookup tables the
// decoder reads them with.
#ifndef KVCODEC_CODEC_FAX_CODES_H
#define KVCODEC_CODEC_FAX_CODES_H

#include <array>
#include <cstdint>

// One run-length code: the run, the code's bits (right-aligned) and their count.
struct CCodec_FaxCode {
    // Pixel count, at most 2560. The lookup tables keep it shifted left by 4 in 16 bits, so a run
    // must stay below 4096.
    uint16_t run;
    // Leading zeros belong to the code but do not show in the value: 0x007 is white run 2 with 4
    // bits, run 10 with 5 and run 1 with 6. Always use it together with the length.
    uint16_t bits;
    // From 2 to 13. It must fit in the low 4 bits of a lookup entry and never be 0, because an
    // entry of 0 means no code.
    uint8_t length;
};

// 64 terminating codes, 27 make-up codes and 13 extended ones.
constexpr int kFaxCodeCount = 104;
// Also the index width of the white lookup, which thus has 4096 entries. A code longer than this
// would make the shift in the table builder negative.
constexpr int kFaxWhiteCodeBits = 12;  // longest white code
constexpr int kFaxBlackCodeBits = 13;  // longest black code

// Per colour: the terminating codes for runs 0 to 63, the make-up codes 64 to 1728 and the
// extended make-up codes 1792 to 2560 that both colours share.
inline constexpr CCodec_FaxCode kFaxWhiteCodes[kFaxCodeCount] = {
    {0, 0x035, 8}, {1, 0x007, 6}, {2, 0x007, 4}, {3, 0x008, 4}, {4, 0x00B, 4}, {5, 0x00C, 4},
    {6, 0x00E, 4}, {7, 0x00F, 4}, {8, 0x013, 5}, {9, 0x014, 5}, {10, 0x007, 5}, {11, 0x008, 5},
    {12, 0x008, 6}, {13, 0x003, 6}, {14, 0x034, 6}, {15, 0x035, 6}, {16, 0x02A, 6}, {17, 0x02B, 6},
    {18, 0x027, 7}, {19, 0x00C, 7}, {20, 0x008, 7}, {21, 0x017, 7}, {22, 0x003, 7}, {23, 0x004, 7},
    {24, 0x028, 7}, {25, 0x02B, 7}, {26, 0x013, 7}, {27, 0x024, 7}, {28, 0x018, 7}, {29, 0x002, 8},
    {30, 0x003, 8}, {31, 0x01A, 8}, {32, 0x01B, 8}, {33, 0x012, 8}, {34, 0x013, 8}, {35, 0x014, 8},
    {36, 0x015, 8}, {37, 0x016, 8}, {38, 0x017, 8}, {39, 0x028, 8}, {40, 0x029, 8}, {41, 0x02A, 8},
    {42, 0x02B, 8}, {43, 0x02C, 8}, {44, 0x02D, 8}, {45, 0x004, 8}, {46, 0x005, 8}, {47, 0x00A, 8},
    {48, 0x00B, 8}, {49, 0x052, 8}, {50, 0x053, 8}, {51, 0x054, 8}, {52, 0x055, 8}, {53, 0x024, 8},
    {54, 0x025, 8}, {55, 0x058, 8}, {56, 0x059, 8}, {57, 0x05A, 8}, {58, 0x05B, 8}, {59, 0x04A, 8},
    {60, 0x04B, 8}, {61, 0x032, 8}, {62, 0x033, 8}, {63, 0x034, 8}, {64, 0x01B, 5}, {128, 0x012, 5},
    {192, 0x017, 6}, {256, 0x037, 7}, {320, 0x036, 8}, {384, 0x037, 8}, {448, 0x064, 8}, {512, 0x065, 8},
    {576, 0x068, 8}, {640, 0x067, 8}, {704, 0x0CC, 9}, {768, 0x0CD, 9}, {832, 0x0D2, 9}, {896, 0x0D3, 9},
    {960, 0x0D4, 9}, {1024, 0x0D5, 9}, {1088, 0x0D6, 9}, {1152, 0x0D7, 9}, {1216, 0x0D8, 9}, {1280, 0x0D9, 9},
    {1344, 0x0DA, 9}, {1408, 0x0DB, 9}, {1472, 0x098, 9}, {1536, 0x099, 9}, {1600, 0x09A, 9}, {1664, 0x018, 6},
    {1728, 0x09B, 9}, {1792, 0x008, 11}, {1856, 0x00C, 11}, {1920, 0x00D, 11}, {1984, 0x012, 12}, {2048, 0x013, 12},
    {2112, 0x014, 12}, {2176, 0x015, 12}, {2240, 0x016, 12}, {2304, 0x017, 12}, {2368, 0x01C, 12}, {2432, 0x01D, 12},
    {2496, 0x01E, 12}, {2560, 0x01F, 12},
};

// The order is fixed as for white, since Codec_FaxRunCode finds a code by position and not by its
// run field.
inline constexpr CCodec_FaxCode kFaxBlackCodes[kFaxCodeCount] = {
    {0, 0x037, 10}, {1, 0x002, 3}, {2, 0x003, 2}, {3, 0x002, 2}, {4, 0x003, 3}, {5, 0x003, 4},
    {6, 0x002, 4}, {7, 0x003, 5}, {8, 0x005, 6}, {9, 0x004, 6}, {10, 0x004, 7}, {11, 0x005, 7},
    {12, 0x007, 7}, {13, 0x004, 8}, {14, 0x007, 8}, {15, 0x018, 9}, {16, 0x017, 10}, {17, 0x018, 10},
    {18, 0x008, 10}, {19, 0x067, 11}, {20, 0x068, 11}, {21, 0x06C, 11}, {22, 0x037, 11}, {23, 0x028, 11},
    {24, 0x017, 11}, {25, 0x018, 11}, {26, 0x0CA, 12}, {27, 0x0CB, 12}, {28, 0x0CC, 12}, {29, 0x0CD, 12},
    {30, 0x068, 12}, {31, 0x069, 12}, {32, 0x06A, 12}, {33, 0x06B, 12}, {34, 0x0D2, 12}, {35, 0x0D3, 12},
    {36, 0x0D4, 12}, {37, 0x0D5, 12}, {38, 0x0D6, 12}, {39, 0x0D7, 12}, {40, 0x06C, 12}, {41, 0x06D, 12},
    {42, 0x0DA, 12}, {43, 0x0DB, 12}, {44, 0x054, 12}, {45, 0x055, 12}, {46, 0x056, 12}, {47, 0x057, 12},
    {48, 0x064, 12}, {49, 0x065, 12}, {50, 0x052, 12}, {51, 0x053, 12}, {52, 0x024, 12}, {53, 0x037, 12},
    {54, 0x038, 12}, {55, 0x027, 12}, {56, 0x028, 12}, {57, 0x058, 12}, {58, 0x059, 12}, {59, 0x02B, 12},
    {60, 0x02C, 12}, {61, 0x05A, 12}, {62, 0x066, 12}, {63, 0x067, 12}, {64, 0x00F, 10}, {128, 0x0C8, 12},
    {192, 0x0C9, 12}, {256, 0x05B, 12}, {320, 0x033, 12}, {384, 0x034, 12}, {448, 0x035, 12}, {512, 0x06C, 13},
    {576, 0x06D, 13}, {640, 0x04A, 13}, {704, 0x04B, 13}, {768, 0x04C, 13}, {832, 0x04D, 13}, {896, 0x072, 13},
    {960, 0x073, 13}, {1024, 0x074, 13}, {1088, 0x075, 13}, {1152, 0x076, 13}, {1216, 0x077, 13}, {1280, 0x052, 13},
    {1344, 0x053, 13}, {1408, 0x054, 13}, {1472, 0x055, 13}, {1536, 0x05A, 13}, {1600, 0x05B, 13}, {1664, 0x064, 13},
    {1728, 0x065, 13}, {1792, 0x008, 11}, {1856, 0x00C, 11}, {1920, 0x00D, 11}, {1984, 0x012, 12}, {2048, 0x013, 12},
    {2112, 0x014, 12}, {2176, 0x015, 12}, {2240, 0x016, 12}, {2304, 0x017, 12}, {2368, 0x01C, 12}, {2432, 0x01D, 12},
    {2496, 0x01E, 12}, {2560, 0x01F, 12},
};

// The code of a terminating run (below 64) or of a make-up run (a multiple of 64 up to 2560).
inline const CCodec_FaxCode& Codec_FaxRunCode(const CCodec_FaxCode* codes, int run) {
    // Run 63 is at index 63, 64 at 64, 1728 at 90 and 2560 at 103. Nothing is checked: 100 would
    // give the code of 64, and 2624 would read past the array. Callers split a longer run first,
    // for example 200 into 192 and 8.
    return codes[run < 64 ? run : 63 + run / 64];
}

// Lookup on the next Bits bits: (run << 4) | code length, 0 when no code starts with them.
template <int Bits>
constexpr std::array<uint16_t, (1 << Bits)> Codec_FaxBuildLookup(const CCodec_FaxCode (&codes)[kFaxCodeCount]) {
    // Zeroed first, so that bit patterns no code claims read as 0.
    std::array<uint16_t, (1 << Bits)> table{};
    for (const CCodec_FaxCode& code : codes) {
        // The bits after the code are arbitrary, so the code owns every index that starts with it.
        // No code is the start of another, so these ranges do not overlap and the order of filling
        // does not matter.
        const int free = Bits - code.length;
        // White run 2 is 0111: with 12 index bits, 8 are free and its range is 0x700 to 0x7FF.
        const int first = code.bits << free;
        for (int i = 0; i < (1 << free); ++i) {
            // White run 2 gives 0x24: the low 4 bits tell how far to advance, the rest is the run.
            // Run 0 still gives a nonzero entry because of its length. The largest, 0xA00C for run
            // 2560, fits in 16 bits.
            table[first + i] = static_cast<uint16_t>((code.run << 4) | code.length);
        }
    }
    return table;
}

// Built at compile time. The index is the next 12 bits with the first one most significant, so
// near the end of the data the missing bits must be padded.
inline constexpr auto kFaxWhiteLookup = Codec_FaxBuildLookup<kFaxWhiteCodeBits>(kFaxWhiteCodes);
// Indexed by 13 bits, so the two tables are not interchangeable: black run 3, coded 10, fills
// 0x1000 to 0x17FF with 0x32.
inline constexpr auto kFaxBlackLookup = Codec_FaxBuildLookup<kFaxBlackCodeBits>(kFaxBlackCodes);

#endif
