// The pattern dictionary, halftone region and gray-scale image decoding procedures, each in an
// arithmetic and an MMR form. Results are new objects the caller owns, or null.
#ifndef KVCODEC_JBIG2_HALFTONE_H
#define KVCODEC_JBIG2_HALFTONE_H

#include "codec/jbig2/jbig2_generic.h"
#include "codec/jbig2/jbig2_segment.h"

struct CJBig2_PatternDictDecoder {
    CJBig2_Module* module = nullptr;
    uint32_t HDMMR = 0;
    uint8_t HDPW = 0;
    uint8_t HDPH = 0;
    uint32_t GRAYMAX = 0;
    uint8_t HDTEMPLATE = 0;

    CJBig2_PatternDict* DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) const;
    CJBig2_PatternDict* DecodeMMR(CJBig2_BitReader* stream) const;

private:
    CJBig2_GenericRegionDecoder CollectiveRegion() const;
    CJBig2_PatternDict* Split(CJBig2_Bitmap* collective) const;
};

// Gray values come row after row in an array from the module's allocator; the caller frees it
// with CJBig2_Module::Free.
struct CJBig2_GrayScaleImageDecoder {
    CJBig2_Module* module = nullptr;
    uint32_t GSMMR = 0;
    uint32_t GSUSESKIP = 0;
    uint8_t GSBPP = 0;
    uint32_t GSW = 0;
    uint32_t GSH = 0;
    uint8_t GSTEMPLATE = 0;
    const CJBig2_Bitmap* GSKIP = nullptr;

    uint32_t* DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) const;
    // Each plane is followed by its end-of-block code, skipped after aligning to a byte.
    uint32_t* DecodeMMR(CJBig2_BitReader* stream) const;

private:
    template <typename DecodePlane>
    uint32_t* DecodePlanes(DecodePlane decode_plane) const;
};

// Cells whose gray value reaches HNUMPATS show the last pattern; cells placed beyond 32-bit
// coordinates are not drawn.
struct CJBig2_HalftoneRegionDecoder {
    CJBig2_Module* module = nullptr;
    int32_t HBW = 0;
    int32_t HBH = 0;
    uint32_t HMMR = 0;
    uint8_t HTEMPLATE = 0;
    uint32_t HNUMPATS = 0;
    CJBig2_Bitmap* const* HPATS = nullptr;
    int32_t HDEFPIXEL = 0;
    uint32_t HCOMBOP = 0;
    uint32_t HENABLESKIP = 0;
    uint32_t HGW = 0;
    uint32_t HGH = 0;
    int32_t HGX = 0;
    int32_t HGY = 0;
    uint16_t HRX = 0;
    uint16_t HRY = 0;
    uint8_t HPW = 0;
    uint8_t HPH = 0;

    CJBig2_Bitmap* DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) const;
    CJBig2_Bitmap* DecodeMMR(CJBig2_BitReader* stream) const;

    // The top-left pixel of cell (ng, mg): the grid position in 1/256 pixel, floored.
    int64_t CellX(uint32_t ng, uint32_t mg) const;
    int64_t CellY(uint32_t ng, uint32_t mg) const;
    // A cell with its top-left pixel there lies wholly outside the region.
    bool CellOutside(int64_t x, int64_t y) const;

private:
    // Calls visit (ng, mg, x, y) for every cell, row after row.
    template <typename Visit>
    void ForEachCell(Visit visit) const {
        for (uint32_t mg = 0; mg < HGH; ++mg) {
            for (uint32_t ng = 0; ng < HGW; ++ng) {
                visit(ng, mg, CellX(ng, mg), CellY(ng, mg));
            }
        }
    }
    CJBig2_GrayScaleImageDecoder GrayScale() const;
    CJBig2_Bitmap* CreateRegion() const;
    // Draws the cells and frees the gray values; null (region freed) without them.
    CJBig2_Bitmap* Render(CJBig2_Bitmap* region, uint32_t* gray) const;
};

#endif
