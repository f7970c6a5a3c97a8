/*
 * Builds halftone regions from a dictionary of equal-sized patterns and a grid of gray values. The
 * dictionary is decoded as one wide generic region and cut into patterns. The gray values come
 * from a stack of bit planes, each a generic region too, and Render uses every value as the index
 * of the pattern to draw at its grid cell. All planes of an image share one decoder and context
 * array, or one stream, so their order matters. Ownership of regions and value arrays passes
 * inward: Split and Render dispose of what they are given, on failure as well.
 */
#include "codec/jbig2/jbig2_halftone.h"

#include <algorithm>
#include <memory>

namespace {

struct BitmapDeleter {
    void operator()(CJBig2_Bitmap* bitmap) const { JBig2_Delete(bitmap); }
};
using BitmapHolder = std::unique_ptr<CJBig2_Bitmap, BitmapDeleter>;

// Template 0's adaptive pixels A2 to A4 at their nominal places.
void SetTemplateZeroPixels(CJBig2_GenericRegionDecoder& generic) {
    // Only the entries from GBAT[2] on are set; the first pair belongs to the caller. The other
    // templates have no further adaptive pixels.
    if (generic.GBTEMPLATE == 0) {
        const int rest[6] = {-3, -1, 2, -2, -2, -2};
        std::copy(rest, rest + 6, generic.GBAT + 2);
    }
}

}  // namespace

CJBig2_GenericRegionDecoder CJBig2_PatternDictDecoder::CollectiveRegion() const {
    CJBig2_GenericRegionDecoder generic;
    generic.module = module;
    generic.MMR = HDMMR;
    // The patterns lie side by side: GRAYMAX 15 with HDPW 8 makes a region 128 pixels wide. The
    // product is formed in 64 bits so that it cannot wrap to a small width.
    const uint64_t width = (uint64_t{GRAYMAX} + 1) * HDPW;
    // A width the bitmaps cannot hold fails as a region that cannot be created.
    generic.GBW = width <= INT32_MAX ? static_cast<uint32_t>(width) : UINT32_MAX;
    generic.GBH = HDPH;
    generic.GBTEMPLATE = HDTEMPLATE;
    // Points at the same column of the pattern to the left. As the nominal y is -1 and not 0,
    // arithmetic dictionaries go through the pixel-wise form.
    generic.GBAT[0] = -static_cast<int>(HDPW);
    generic.GBAT[1] = 0;
    SetTemplateZeroPixels(generic);
    return generic;
}

// Takes ownership of the collective bitmap; the holder deletes it on each return, after the
// patterns have been cut out.
CJBig2_PatternDict* CJBig2_PatternDictDecoder::Split(CJBig2_Bitmap* collective) const {
    BitmapHolder holder(collective);
    if (!collective || HDPW == 0 || HDPH == 0) {
        return nullptr;
    }
    CJBig2_PatternDict* dict = JBig2_New<CJBig2_PatternDict>(module);
    if (!dict) {
        return nullptr;
    }
    dict->HDPATS = JBig2_AllocateArray<CJBig2_Bitmap*>(module, int64_t{GRAYMAX} + 1);
    if (!dict->HDPATS) {
        JBig2_Delete(dict);
        return nullptr;
    }
    // Cannot wrap to 0, because a GRAYMAX that large makes the collective region fail first.
    dict->NUMPATS = GRAYMAX + 1;
    std::fill(dict->HDPATS, dict->HDPATS + dict->NUMPATS, nullptr);
    for (uint32_t g = 0; g < dict->NUMPATS; ++g) {
        // Pattern 3 of width 8 starts at column 24.
        dict->HDPATS[g] = collective->SubImage(static_cast<int32_t>(g * HDPW), 0, HDPW, HDPH);
    }
    return dict;
}

CJBig2_PatternDict* CJBig2_PatternDictDecoder::DecodeArith(CJBig2_ArithReader* decoder,
                                                           CJBig2_ArithContext* contexts) const {
    return Split(CollectiveRegion().DecodeArith(decoder, contexts));
}

CJBig2_PatternDict* CJBig2_PatternDictDecoder::DecodeMMR(CJBig2_BitReader* stream) const {
    return Split(CollectiveRegion().DecodeMMR(stream));
}

template <typename DecodePlane>
uint32_t* CJBig2_GrayScaleImageDecoder::DecodePlanes(DecodePlane decode_plane) const {
    // Each plane fills one bit of a 32-bit value, hence the limit of 32. The size limits keep
    // count within 64 bits and the later casts to int32_t exact.
    if (GSBPP == 0 || GSBPP > 32 || GSW > INT32_MAX || GSH > INT32_MAX) {
        return nullptr;
    }
    const int64_t count = int64_t{GSW} * GSH;
    uint32_t* values = JBig2_AllocateArray<uint32_t>(module, count);
    if (!values) {
        return nullptr;
    }
    // The planes are ORed in one bit at a time, so the values must start at 0.
    std::fill(values, values + count, 0u);
    CJBig2_GenericRegionDecoder generic;
    generic.module = module;
    generic.MMR = GSMMR;
    generic.GBW = GSW;
    generic.GBH = GSH;
    generic.GBTEMPLATE = GSTEMPLATE;
    generic.USESKIP = GSUSESKIP;
    generic.SKIP = GSKIP;
    generic.GBAT[0] = GSTEMPLATE <= 1 ? 3 : 2;
    generic.GBAT[1] = -1;
    SetTemplateZeroPixels(generic);
    // Plane j is coded XORed with plane j + 1 (the previous one decoded).
    BitmapHolder above;
    // Runs from the highest bit down. Coded bits 1, 1, 0 for a pixel become 1, then 1 ^ 1 = 0,
    // then 0 ^ 0 = 0, which is the value 4.
    for (int j = GSBPP - 1; j >= 0; --j) {
        BitmapHolder plane(decode_plane(generic));
        // An empty plane has no buffer to read rows from, so it fails here. The values are a raw
        // array and need freeing by hand.
        if (!plane || !plane->HasBuffer()) {
            module->Free(values);
            return nullptr;
        }
        if (above) {
            plane->ComposeFrom(0, 0, above.get(), JBIG2_COMPOSE_XOR);
        }
        for (uint32_t y = 0; y < GSH; ++y) {
            uint32_t* row = values + int64_t{y} * GSW;
            const uint8_t* bits = plane->Row(static_cast<int32_t>(y));
            for (uint32_t x = 0; x < GSW; ++x) {
                row[x] |= static_cast<uint32_t>((bits[x >> 3] >> (7 - (x & 7))) & 1) << j;
            }
        }
        // Keeps the plane after its XOR, since the next one is coded against the decoded bits and
        // not the raw ones.
        above = std::move(plane);
    }
    return values;
}

uint32_t* CJBig2_GrayScaleImageDecoder::DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) const {
    return DecodePlanes([&](const CJBig2_GenericRegionDecoder& generic) { return generic.DecodeArith(decoder, contexts); });
}

uint32_t* CJBig2_GrayScaleImageDecoder::DecodeMMR(CJBig2_BitReader* stream) const {
    return DecodePlanes([&](const CJBig2_GenericRegionDecoder& generic) {
        CJBig2_Bitmap* plane = generic.DecodeMMR(stream);
        // Puts the next plane on a byte boundary, three bytes further on. A plane ending at bit 45
        // aligns to byte 6, and the next one starts at byte 9.
        stream->AlignToByte();
        stream->SkipBytes(3);
        return plane;
    });
}

// Grid coordinates carry 8 fractional bits, dropped by the shift after the sum. With HGX 128, HRX
// 1024 and HRY 0, column 3 gives 3200 >> 8 = 12.
int64_t CJBig2_HalftoneRegionDecoder::CellX(uint32_t ng, uint32_t mg) const {
    return (int64_t{HGX} + int64_t{mg} * HRY + int64_t{ng} * HRX) >> 8;
}

// A step in ng moves by (HRX, -HRY) and a step in mg by (HRY, HRX), so the two grid directions are
// at right angles.
int64_t CJBig2_HalftoneRegionDecoder::CellY(uint32_t ng, uint32_t mg) const {
    return (int64_t{HGY} + int64_t{mg} * HRX - int64_t{ng} * HRY) >> 8;
}

bool CJBig2_HalftoneRegionDecoder::CellOutside(int64_t x, int64_t y) const {
    // A pattern 8 wide at x = -8 ends at column -1 and is outside; at -7 its last column still
    // shows.
    return x + HPW <= 0 || x >= HBW || y + HPH <= 0 || y >= HBH;
}

CJBig2_GrayScaleImageDecoder CJBig2_HalftoneRegionDecoder::GrayScale() const {
    CJBig2_GrayScaleImageDecoder gray;
    gray.module = module;
    gray.GSMMR = HMMR;
    uint8_t bpp = 1;
    // Finds the fewest bits that can index every pattern, at least 1: 2 patterns need 1 bit, 5
    // need 3 and 16 need 4.
    while (bpp < 32 && (uint64_t{1} << bpp) < HNUMPATS) {
        ++bpp;
    }
    gray.GSBPP = bpp;
    gray.GSW = HGW;
    gray.GSH = HGH;
    gray.GSTEMPLATE = HTEMPLATE;
    return gray;
}

CJBig2_Bitmap* CJBig2_HalftoneRegionDecoder::CreateRegion() const {
    // Render falls back to pattern HNUMPATS - 1, which needs at least one pattern.
    if (HNUMPATS == 0 || !HPATS) {
        return nullptr;
    }
    CJBig2_Bitmap* region = JBig2_New<CJBig2_Bitmap>(module, HBW, HBH);
    if (region && !region->HasBuffer()) {
        JBig2_Delete(region);
        return nullptr;
    }
    if (region) {
        region->Fill(HDEFPIXEL);
    }
    return region;
}

// Takes over both arguments: gray is freed here, and the region is either returned or, when gray
// is null, deleted.
CJBig2_Bitmap* CJBig2_HalftoneRegionDecoder::Render(CJBig2_Bitmap* region, uint32_t* gray) const {
    if (!gray) {
        JBig2_Delete(region);
        return nullptr;
    }
    ForEachCell([&](uint32_t ng, uint32_t mg, int64_t x, int64_t y) {
        // Cells wholly outside the region draw nothing (and may lie beyond 32 bits).
        if (CellOutside(x, y)) {
            return;
        }
        const uint32_t value = gray[int64_t{mg} * HGW + ng];
        // The bit count can express more values than there are patterns. With 5 patterns and 3
        // bits, values 5 to 7 draw pattern 4.
        region->ComposeFrom(x, y, HPATS[value < HNUMPATS ? value : HNUMPATS - 1], static_cast<int>(HCOMBOP));
    });
    module->Free(gray);
    return region;
}

CJBig2_Bitmap* CJBig2_HalftoneRegionDecoder::DecodeArith(CJBig2_ArithReader* decoder,
                                                         CJBig2_ArithContext* contexts) const {
    CJBig2_Bitmap* region = CreateRegion();
    if (!region) {
        return nullptr;
    }
    CJBig2_GrayScaleImageDecoder gray = GrayScale();
    BitmapHolder skip;
    // A grid too large for a bitmap goes on without a skip mask, and DecodePlanes then rejects the
    // same sizes.
    if (HENABLESKIP && HGW <= INT32_MAX && HGH <= INT32_MAX) {
        skip.reset(JBig2_New<CJBig2_Bitmap>(module, static_cast<int32_t>(HGW), static_cast<int32_t>(HGH)));
        if (!skip || !skip->HasBuffer()) {
            JBig2_Delete(region);
            return nullptr;
        }
        ForEachCell([&](uint32_t ng, uint32_t mg, int64_t x, int64_t y) {
            // Uses the same test as Render, so a cell whose value is skipped is one that would not
            // be drawn.
            skip->SetPixel(static_cast<int32_t>(ng), static_cast<int32_t>(mg), CellOutside(x, y) ? 1 : 0);
        });
        gray.GSUSESKIP = 1;
        // Only a borrowed pointer, so skip has to outlive the decoding call below.
        gray.GSKIP = skip.get();
    }
    return Render(region, gray.DecodeArith(decoder, contexts));
}

CJBig2_Bitmap* CJBig2_HalftoneRegionDecoder::DecodeMMR(CJBig2_BitReader* stream) const {
    CJBig2_Bitmap* region = CreateRegion();
    // HENABLESKIP has no effect on MMR data: values for cells outside are decoded as well, and
    // Render passes over them.
    return region ? Render(region, GrayScale().DecodeMMR(stream)) : nullptr;
}
