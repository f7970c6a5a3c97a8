// Reading the fuzzer's bytes as bitmap parameters.
#ifndef FUZZ_BITMAP_INPUT_H
#define FUZZ_BITMAP_INPUT_H

#include "fuzz_reader.h"

// Every bitmap format code.
inline constexpr int kFuzzBitmapFormats[] = {0x001, 0x008, 0x018, 0x020, 0x101, 0x108, 0x208,
                                             0x218, 0x220, 0x401, 0x408, 0x420, 0x608, 0x620};

#endif
