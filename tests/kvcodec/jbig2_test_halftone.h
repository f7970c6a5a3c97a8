// The test encoder's pattern dictionaries and halftone regions: the coded data, the segments
// jbig2dec reads, and a plain drawing of the region a halftone describes.
#ifndef TESTS_KVCODEC_JBIG2_TEST_HALFTONE_H
#define TESTS_KVCODEC_JBIG2_TEST_HALFTONE_H

#include "jbig2_test_regions.h"

// Equal-size patterns, coded as one collective bitmap.
struct JBig2TestPatterns {
    std::vector<JBig2TestImage> patterns;
    int hdtemplate = 0;
    bool mmr = false;
};
// The patterns side by side.
JBig2TestImage JBig2TestCollective(const JBig2TestPatterns& dict);
JBig2Bytes JBig2TestPatternDictData(const JBig2TestPatterns& dict);
// Pattern dictionary segment data (type 16).
JBig2Bytes JBig2TestPatternDictSegment(const JBig2TestPatterns& dict);

struct JBig2TestHalftone {
    int width = 0;
    int height = 0;
    bool mmr = false;
    int htemplate = 0;
    bool skip = false;
    int combop = 0;
    int defpixel = 0;
    uint32_t gw = 0;
    uint32_t gh = 0;
    int32_t gx = 0;
    int32_t gy = 0;
    uint16_t rx = 0;
    uint16_t ry = 0;
    std::vector<uint32_t> gray;  // gw x gh values, row after row
};
// Bits per gray value for a number of patterns.
int JBig2TestGrayBits(size_t patterns);
// The top-left pixel of a cell.
int64_t JBig2TestCellX(const JBig2TestHalftone& h, uint32_t ng, uint32_t mg);
int64_t JBig2TestCellY(const JBig2TestHalftone& h, uint32_t ng, uint32_t mg);
// The cells lying wholly outside the region, for patterns of pw x ph.
JBig2TestImage JBig2TestHalftoneSkip(const JBig2TestHalftone& h, int pw, int ph);
// The gray values as Gray-coded bit planes, most significant first (arithmetic: one coded run;
// MMR: each plane followed by an end-of-block code).
JBig2Bytes JBig2TestGrayData(const JBig2TestHalftone& h, int bpp, int pw, int ph);
// Immediate lossless halftone region segment data (type 23) at (0, 0).
JBig2Bytes JBig2TestHalftoneSegment(const JBig2TestHalftone& h, int bpp, int pw, int ph);
// The region drawn cell by cell; values past the last pattern take the last one.
JBig2TestImage JBig2TestDrawHalftone(const JBig2TestHalftone& h, const std::vector<JBig2TestImage>& patterns);

// The halftone cases every reader is tried on.
struct JBig2TestHalftoneCase {
    const char* name;
    size_t patterns;
    int pw, ph;
    int width, height;
    uint32_t gw, gh;
    int32_t gx, gy;
    uint16_t rx, ry;
    bool mmr;
    int htemplate;
    bool skip;
    int combop;
    int defpixel;
    // jbig2dec 0.19 reads the file as we do; where it does not, poppler settles the reading.
    bool jbig2dec_agrees = true;
};

// Grids of square cells (rx = pattern width x 256, ry = 0) unless the case turns them.
inline constexpr JBig2TestHalftoneCase kJBig2TestHalftoneCases[] = {
    {"template 0", 4, 4, 4, 40, 24, 10, 6, 0, 0, 1024, 0, false, 0, false, 0, 0},
    {"template 1", 5, 3, 5, 30, 20, 10, 4, 0, 0, 768, 0, false, 1, false, 0, 0},
    {"template 2, default pixel 1", 3, 6, 2, 33, 9, 6, 5, 0, 0, 1536, 0, false, 2, false, 0, 1, false},
    {"template 3", 2, 8, 8, 64, 16, 8, 2, 0, 0, 2048, 0, false, 3, false, 2, 0},
    {"one pattern", 1, 5, 3, 20, 9, 4, 3, 0, 0, 1280, 0, false, 0, false, 0, 0},
    {"negative origin, skip", 4, 16, 16, 40, 40, 6, 6, -2560, -2560, 4096, 0, false, 0, true, 0, 0},
    {"turned grid, skip", 8, 6, 6, 48, 48, 12, 12, 2560, -5120, 1200, 700, false, 1, true, 0, 0},
    {"cell at y = HBH skipped", 4, 4, 4, 16, 8, 4, 3, 0, 0, 1024, 0, false, 0, true, 0, 0},
    {"cell at y = HBH - 1 drawn", 4, 4, 4, 16, 9, 4, 3, 0, 0, 1024, 0, false, 0, true, 0, 0},
    {"xor of overlapping cells", 6, 7, 7, 40, 30, 10, 8, 0, 0, 1100, 300, false, 0, false, 2, 0},
    {"MMR", 4, 4, 4, 40, 24, 10, 6, 0, 0, 1024, 0, true, 0, false, 0, 0, false},
    {"MMR, odd plane widths", 16, 3, 3, 39, 33, 13, 11, 0, 0, 768, 0, true, 0, false, 0, 0, false},
    {"16 planes", 65536, 1, 1, 12, 6, 12, 6, 0, 0, 256, 0, false, 0, false, 0, 0},
    {"16 planes, MMR", 40000, 1, 2, 9, 10, 9, 5, 0, 0, 256, 0, true, 0, false, 0, 0, false},
};

#endif
