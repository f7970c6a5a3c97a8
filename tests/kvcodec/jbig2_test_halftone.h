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

#endif
