/*
 * Codes bitmaps as generic, refinement and MMR regions, codes integers and symbol IDs
 * arithmetically, and wraps the results into segments and a one-page file. The arithmetic
 * functions take the coder from the caller, so several calls can share one run and its adapted
 * contexts; the functions returning data start a fresh coder and finish it. Pixels, integers and
 * IDs use separate context ranges, set by the base constants. Contexts are built from pixels the
 * decoder already has, so a template's bit order has to match the decoder's exactly.
 */
#include "jbig2_test_regions.h"

#include "codec/fax_module.h"
#include "kvcrt/kv_memory.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace {

struct Pixel {
    int dx;
    int dy;
};

// The generic templates' pixels, bit 0 first; {99, k} is adaptive pixel k.
const std::vector<Pixel> kTemplatePixels[4] = {
    {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {99, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {99, 1}, {99, 2},
     {1, -2}, {0, -2}, {-1, -2}, {99, 3}},
    {{-1, 0}, {-2, 0}, {-3, 0}, {99, 0}, {2, -1}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {2, -2}, {1, -2}, {0, -2},
     {-1, -2}},
    {{-1, 0}, {-2, 0}, {99, 0}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {1, -2}, {0, -2}, {-1, -2}},
    {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {99, 0}, {1, -1}, {0, -1}, {-1, -1}, {-2, -1}, {-3, -1}},
};
// The contexts, by template, in which JBig2TestEncodeGeneric codes its row flag. Ordinary pixels
// whose neighbourhood gives the same number share the context's statistics.
const int kSltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Row 0 is compared with row -1, so this relies on At answering for coordinates outside the image.
bool RowRepeats(const JBig2TestImage& image, int y) {
    for (int x = 0; x < image.width; ++x) {
        if (image.At(x, y) != image.At(x, y - 1)) {
            return false;
        }
    }
    return true;
}

// The value a typical-prediction row gives the pixel (-1: it is coded).
int TypicalPixel(const JBig2TestImage& reference, int x, int y) {
    const int v = reference.At(x, y);
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            if (reference.At(x + i, y + j) != v) {
                return -1;
            }
        }
    }
    return v;
}

void Put8(JBig2Bytes& out, int v) {
    out.push_back(static_cast<uint8_t>(v));
}

void Append(JBig2Bytes& out, const JBig2Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

// The drawing is cut at 40 rows and 100 columns, while the size printed before it is the full one.
void PrintTo(const JBig2TestImage& image, std::ostream* out) {
    *out << image.width << "x" << image.height;
    for (int y = 0; y < std::min(image.height, 40); ++y) {
        *out << "\n";
        for (int x = 0; x < std::min(image.width, 100); ++x) {
            *out << (image.At(x, y) ? '#' : '.');
        }
    }
}

// Each row after the first is a copy of the one above with probability repeat, which gives typical
// prediction rows to find. Copied rows draw no pixel values from the generator, so the arguments
// also affect what later calls get from it.
JBig2TestImage JBig2TestRandomImage(int width, int height, std::mt19937& random, double black, double repeat) {
    JBig2TestImage image(width, height);
    std::bernoulli_distribution pixel(black);
    std::bernoulli_distribution same(repeat);
    for (int y = 0; y < height; ++y) {
        const bool copy = y > 0 && same(random);
        for (int x = 0; x < width; ++x) {
            image.Set(x, y, copy ? image.At(x, y - 1) : pixel(random));
        }
    }
    return image;
}

// Reads a binary PBM (P4), in which 1 is black. A wrong magic or a size that is not positive gives
// an empty image.
JBig2TestImage JBig2TestReadPbm(const JBig2Bytes& bytes) {
    std::string text(bytes.begin(), bytes.end());
    std::istringstream in(text);
    std::string magic;
    int width = 0;
    int height = 0;
    in >> magic;
    auto number = [&](int& v) {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        in >> v;
    };
    number(width);
    number(height);
    if (magic != "P4" || width <= 0 || height <= 0) {
        return {};
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixel bytes that happen to look like a space or a newline.
    in.get();
    const size_t start = static_cast<size_t>(in.tellg());
    // Rows are padded to whole bytes, so a width of 10 takes 2 bytes.
    const int stride = (width + 7) / 8;
    if (bytes.size() < start + static_cast<size_t>(stride) * height) {
        return {};
    }
    JBig2TestImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.Set(x, y, (bytes[start + static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1);
        }
    }
    return image;
}

// The stride is in bytes and must be at least (width + 7) / 8, or a row would run into the next.
// The leftmost pixel is the top bit: x = 10 sets 0x20 in the row's second byte. Padding bits stay
// 0.
JBig2Bytes JBig2TestPack(const JBig2TestImage& image, int stride) {
    JBig2Bytes out(static_cast<size_t>(stride) * image.height, 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.At(x, y)) {
                out[static_cast<size_t>(y) * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return out;
}

// Writes x, y pairs and fills all eight ints whatever the template, so the array must have room
// for them; templates 1 to 3 use only the first pair.
void JBig2TestNominalAt(int gbtemplate, int* at) {
    const int t0[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    const int t1[8] = {3, -1, 0, 0, 0, 0, 0, 0};
    const int t23[8] = {2, -1, 0, 0, 0, 0, 0, 0};
    std::memcpy(at, gbtemplate == 0 ? t0 : gbtemplate == 1 ? t1 : t23, sizeof(t0));
}

void JBig2TestEncodeGeneric(CJBig2TestMqEncoder& mq, const JBig2TestImage& image, const JBig2TestGeneric& params) {
    const std::vector<Pixel>& pixels = kTemplatePixels[params.gbtemplate];
    bool ltp = false;
    for (int y = 0; y < image.height; ++y) {
        if (params.tpgdon) {
            const bool repeats = RowRepeats(image, y);
            // What is coded is whether the repeat state changes, not the state itself. For rows
            // that repeat, repeat, then differ, the bits are 1, 0, 1.
            mq.Encode(kJBig2TestGenericBase + kSltp[params.gbtemplate], repeats != ltp);
            ltp = repeats;
            if (ltp) {
                // A repeated row has no pixel bits at all; the decoder copies the row above.
                continue;
            }
        }
        for (int x = 0; x < image.width; ++x) {
            if (params.skip && params.skip->At(x, y)) {
                continue;
            }
            int context = 0;
            for (size_t i = 0; i < pixels.size(); ++i) {
                Pixel p = pixels[i];
                if (p.dx == 99) {
                    // For adaptive pixels dy is an index into the pairs: {99, 1} takes its offset
                    // from at[2] and at[3].
                    p = {params.at[2 * p.dy], params.at[2 * p.dy + 1]};
                }
                context |= image.At(int64_t{x} + p.dx, int64_t{y} + p.dy) << i;
            }
            mq.Encode(kJBig2TestGenericBase + context, image.At(x, y));
        }
    }
}

JBig2Bytes JBig2TestGenericData(const JBig2TestImage& image, const JBig2TestGeneric& params) {
    CJBig2TestMqEncoder mq(kJBig2TestContexts);
    JBig2TestEncodeGeneric(mq, image, params);
    return mq.Finish();
}

JBig2Bytes JBig2TestMmrData(const JBig2TestImage& image) {
    // The fax coder takes 1 for white.
    const int stride = (image.width + 7) / 8;
    JBig2Bytes rows = JBig2TestPack(image, stride);
    // This flips the padding bits at the row ends as well; the width passed to the coder keeps
    // them out of the picture.
    for (uint8_t& b : rows) {
        b = static_cast<uint8_t>(~b);
    }
    CCodec_FaxModule fax;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    // A failed encoding gives empty data.
    if (!fax.EncodeG4(rows.data(), image.width, image.height, stride, out, size)) {
        return {};
    }
    JBig2Bytes bytes(out, out + size);
    // The buffer from EncodeG4 is ours to release, once its bytes have been copied.
    Mem_Free(out, 0);
    return bytes;
}

// With tpgron, a row is typical if every pixel whose 3x3 reference block has one colour takes that
// colour. Unlike a repeated generic row, a typical row still codes its remaining pixels. Without
// tpgron, ltp stays false and all pixels are coded.
void JBig2TestEncodeRefinement(CJBig2TestMqEncoder& mq, const JBig2TestImage& image, const JBig2TestImage& reference,
                               const JBig2TestRefinement& params) {
    bool ltp = false;
    for (int y = 0; y < image.height; ++y) {
        if (params.tpgron) {
            bool typical = true;
            for (int x = 0; x < image.width && typical; ++x) {
                const int v = TypicalPixel(reference, x, y);
                typical = v < 0 || v == image.At(x, y);
            }
            // The flag's context is the one where only the reference pixel r(0, 0) is set: bit 4
            // in template 0, bit 3 in the other.
            mq.Encode(kJBig2TestRefinementBase + (params.grtemplate == 0 ? 0x10 : 0x08), typical != ltp);
            ltp = typical;
        }
        for (int x = 0; x < image.width; ++x) {
            if (ltp && TypicalPixel(reference, x, y) >= 0) {
                continue;
            }
            // The reference is shifted by (dx, dy), so image pixel x lies over reference pixel x -
            // dx.
            const int64_t rx = int64_t{x} - params.dx;
            const int64_t ry = int64_t{y} - params.dy;
            auto r = [&](int i, int j) { return reference.At(rx + i, ry + j); };
            auto c = [&](int i, int j) { return image.At(int64_t{x} + i, int64_t{y} + j); };
            int context;
            if (params.grtemplate == 0) {
                // Template 0 has 13 context bits, two of them adaptive: at[0] and at[1] point into
                // the image being coded, at[2] and at[3] into the reference. The other template
                // has 10 bits and no adaptive pixels.
                context = r(1, 1) | r(0, 1) << 1 | r(-1, 1) << 2 | r(1, 0) << 3 | r(0, 0) << 4 | r(-1, 0) << 5 |
                          r(1, -1) << 6 | r(0, -1) << 7 | r(params.at[2], params.at[3]) << 8 | c(-1, 0) << 9 |
                          c(1, -1) << 10 | c(0, -1) << 11 | c(params.at[0], params.at[1]) << 12;
            } else {
                context = r(1, 1) | r(0, 1) << 1 | r(1, 0) << 2 | r(0, 0) << 3 | r(-1, 0) << 4 | r(0, -1) << 5 |
                          c(-1, 0) << 6 | c(1, -1) << 7 | c(0, -1) << 8 | c(-1, -1) << 9;
            }
            mq.Encode(kJBig2TestRefinementBase + context, image.At(x, y));
        }
    }
}

JBig2Bytes JBig2TestRefinementData(const JBig2TestImage& image, const JBig2TestImage& reference,
                                   const JBig2TestRefinement& params) {
    CJBig2TestMqEncoder mq(kJBig2TestContexts);
    JBig2TestEncodeRefinement(mq, image, reference, params);
    return mq.Finish();
}

// Codes a sign, a prefix naming the range, then the offset in that range. 25 falls in the range
// from 20, so it becomes sign 0, prefix 110 and 5 in six bits, 000101. Magnitudes above 4436 +
// 2^32 - 1 do not fit the last range.
void JBig2TestEncodeInteger(CJBig2TestMqEncoder& mq, int which, std::optional<int64_t> value) {
    const int base = kJBig2TestIntegerBase + 512 * which;
    int prev = 1;
    auto bit = [&](int b) {
        mq.Encode(base + prev, b);
        // The context is the bits coded so far behind a leading 1. From 256 on, only the latest
        // eight bits are kept and bit 8 stays set, so prev never leaves the 512 contexts of this
        // integer type.
        prev = prev < 256 ? (prev << 1) | b : (((prev << 1) | b) & 511) | 256;
    };
    const int64_t v = value ? (*value < 0 ? -*value : *value) : 0;
    // A missing value is coded as minus zero, the out-of-band signal; a real 0 has sign 0, so the
    // two cannot be confused.
    bit(value ? *value < 0 : 1);
    struct Range {
        int prefix_ones;
        int bits;
        int64_t low;
    };
    const Range ranges[6] = {{0, 2, 0}, {1, 4, 4}, {2, 6, 20}, {3, 8, 84}, {4, 12, 340}, {5, 32, 4436}};
    int k = 0;
    while (k < 5 && v >= ranges[k + 1].low) {
        ++k;
    }
    for (int i = 0; i < ranges[k].prefix_ones; ++i) {
        bit(1);
    }
    // The last range is told by five ones alone and has no closing 0.
    if (k < 5) {
        bit(0);
    }
    const uint64_t offset = static_cast<uint64_t>(v - ranges[k].low);
    for (int i = ranges[k].bits - 1; i >= 0; --i) {
        bit(static_cast<int>((offset >> i) & 1));
    }
}

// The leading 1 in prev gives each prefix its own context: ID 5 in 3 bits codes 1, 0, 1 in
// contexts 1, 3 and 6. The coder needs 2^codelen contexts from kJBig2TestIdBase on. A codelen of 0
// codes nothing.
void JBig2TestEncodeId(CJBig2TestMqEncoder& mq, int codelen, uint32_t id) {
    uint32_t prev = 1;
    for (int i = codelen - 1; i >= 0; --i) {
        const int b = static_cast<int>((id >> i) & 1);
        mq.Encode(kJBig2TestIdBase + static_cast<int>(prev), b);
        prev = (prev << 1) | static_cast<uint32_t>(b);
    }
}

JBig2Bytes JBig2TestFile(const std::vector<JBig2TestSegment>& segments) {
    // The header is 13 bytes, the length JBig2TestPoppler cuts off, and ends in a page count of 1
    // whatever the segments hold.
    JBig2Bytes out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0, 0, 0, 1};
    for (const JBig2TestSegment& segment : segments) {
        Append(out, JBig2TestSegmentBytes(segment));
    }
    return out;
}

JBig2Bytes JBig2TestRegionInfo(int width, int height, int x, int y, int op) {
    CJBig2TestBitWriter out;
    out.BE32(static_cast<uint32_t>(width));
    out.BE32(static_cast<uint32_t>(height));
    out.BE32(static_cast<uint32_t>(x));
    out.BE32(static_cast<uint32_t>(y));
    out.Byte(static_cast<uint8_t>(op));
    return out.Bytes();
}

// The flags and adaptive pixels written here must be the ones the coded data was made with, since
// nothing compares them. MMR data has no adaptive pixels: template 0 otherwise writes four pairs,
// the rest one.
JBig2Bytes JBig2TestGenericSegment(const JBig2TestImage& image, const JBig2TestGeneric& params, bool mmr,
                                   const JBig2Bytes& coded) {
    JBig2Bytes out = JBig2TestRegionInfo(image.width, image.height);
    Put8(out, (mmr ? 1 : 0) | params.gbtemplate << 1 | (params.tpgdon ? 8 : 0));
    if (!mmr) {
        for (int i = 0; i < (params.gbtemplate == 0 ? 8 : 2); ++i) {
            Put8(out, params.at[i]);
        }
    }
    Append(out, coded);
    return out;
}

JBig2Bytes JBig2TestPageFile(int width, int height, std::vector<JBig2TestSegment> segments, uint8_t page_flags) {
    std::vector<JBig2TestSegment> all;
    JBig2TestSegment page;
    page.type = 48;
    page.data = JBig2TestPageInformation(static_cast<uint32_t>(width), static_cast<uint32_t>(height), page_flags);
    all.push_back(page);
    for (JBig2TestSegment& segment : segments) {
        all.push_back(std::move(segment));
    }
    JBig2TestSegment end;
    end.type = 49;
    all.push_back(end);
    for (size_t i = 0; i < all.size(); ++i) {
        // Numbers are assigned by position, replacing any the caller set. The page information is
        // 0, so the caller's first segment is 1, and referred lists have to use these final
        // numbers.
        all[i].number = static_cast<uint32_t>(i);
    }
    return JBig2TestFile(all);
}
