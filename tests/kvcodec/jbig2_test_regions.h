// The test encoder's region codings: generic regions (arithmetic and MMR), refinement regions,
// the IAx and IAID integer codes, and whole files that jbig2dec reads. Images are plain pixel
// arrays, independent of the decoder's bitmaps.
#ifndef TESTS_KVCODEC_JBIG2_TEST_REGIONS_H
#define TESTS_KVCODEC_JBIG2_TEST_REGIONS_H

#include "jbig2_test_encoder.h"

#include <optional>
#include <ostream>
#include <random>
#include <string>

struct JBig2TestImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // 1 black, row after row

    JBig2TestImage() = default;
    JBig2TestImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0) {}
    // 0 outside the image.
    int At(int64_t x, int64_t y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[static_cast<size_t>(y * width + x)];
    }
    void Set(int x, int y, int v) { pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(v); }
    bool operator==(const JBig2TestImage&) const = default;
};

// Test failures show the size and the rows as text.
void PrintTo(const JBig2TestImage& image, std::ostream* out);

// Black with the given probability; rows repeat the row above with probability `repeat`.
JBig2TestImage JBig2TestRandomImage(int width, int height, std::mt19937& random, double black = 0.5,
                                    double repeat = 0.0);
// The rows of a PBM (P4) file; an empty image when it is not one.
JBig2TestImage JBig2TestReadPbm(const JBig2Bytes& bytes);
// Packed rows, 1 black, stride bytes apart.
JBig2Bytes JBig2TestPack(const JBig2TestImage& image, int stride);

// The context arrays of one arithmetic-coded segment share one encoder, each at its own base.
constexpr int kJBig2TestGenericBase = 0;
constexpr int kJBig2TestRefinementBase = 65536;
constexpr int kJBig2TestIntegerBase = 65536 + 8192;
// The integer codes IAx, numbered like their contexts.
enum JBig2TestInteger {
    kIADH, kIADW, kIAEX, kIAAI, kIADT, kIAFS, kIADS, kIAIT, kIARI, kIARDW, kIARDH, kIARDX, kIARDY, kIntegerCount
};
constexpr int kJBig2TestIdBase = kJBig2TestIntegerBase + 512 * kIntegerCount;
constexpr int kJBig2TestContexts = kJBig2TestIdBase + (1 << 16);

struct JBig2TestGeneric {
    int gbtemplate = 0;
    bool tpgdon = false;
    int at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    const JBig2TestImage* skip = nullptr;
};
// The template's nominal adaptive pixels.
void JBig2TestNominalAt(int gbtemplate, int* at);
void JBig2TestEncodeGeneric(CJBig2TestMqEncoder& mq, const JBig2TestImage& image, const JBig2TestGeneric& params);
JBig2Bytes JBig2TestGenericData(const JBig2TestImage& image, const JBig2TestGeneric& params);
// Group 4 rows of the image (the MMR coding), without an end-of-block code.
JBig2Bytes JBig2TestMmrData(const JBig2TestImage& image);

struct JBig2TestRefinement {
    int grtemplate = 0;
    bool tpgron = false;
    int dx = 0;
    int dy = 0;
    int at[4] = {-1, -1, -1, -1};
};
void JBig2TestEncodeRefinement(CJBig2TestMqEncoder& mq, const JBig2TestImage& image, const JBig2TestImage& reference,
                               const JBig2TestRefinement& params);
JBig2Bytes JBig2TestRefinementData(const JBig2TestImage& image, const JBig2TestImage& reference,
                                   const JBig2TestRefinement& params);

// An IAx value, or out-of-band without one.
void JBig2TestEncodeInteger(CJBig2TestMqEncoder& mq, int which, std::optional<int64_t> value);
void JBig2TestEncodeId(CJBig2TestMqEncoder& mq, int codelen, uint32_t id);

// A segment of the type and data; numbers are given by JBig2TestPageFile.
inline JBig2TestSegment JBig2TestSegmentOf(int type, JBig2Bytes data, std::vector<uint32_t> referred = {}) {
    JBig2TestSegment segment;
    segment.type = type;
    segment.data = std::move(data);
    segment.referred = std::move(referred);
    return segment;
}

// Files: the header of a sequential file of one page, then the segments.
JBig2Bytes JBig2TestFile(const std::vector<JBig2TestSegment>& segments);
// Region segment information: size, place and combination operator.
JBig2Bytes JBig2TestRegionInfo(int width, int height, int x = 0, int y = 0, int op = 0);
// Immediate lossless generic region data (type 38) for arithmetic or MMR coding.
JBig2Bytes JBig2TestGenericSegment(const JBig2TestImage& image, const JBig2TestGeneric& params, bool mmr,
                                   const JBig2Bytes& coded);
// A file with one page holding the segments between page information (segment 0) and end of
// page; the segments are numbered from 1 in order.
JBig2Bytes JBig2TestPageFile(int width, int height, std::vector<JBig2TestSegment> segments, uint8_t page_flags = 0);
// jbig2dec's reading of a file; an empty image when it fails.
JBig2TestImage JBig2TestJbig2dec(const JBig2Bytes& file);
bool JBig2TestHaveJbig2dec();
// Poppler's reading (pdfimages) of the same segments as the embedded stream of a one-page PDF's
// JBIG2Decode image; an empty image when it fails.
JBig2TestImage JBig2TestPoppler(const JBig2Bytes& file, int width, int height);
bool JBig2TestHavePoppler();

#endif
