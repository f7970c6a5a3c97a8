// The generic region (arithmetic or MMR) and generic refinement region decoding procedures.
// Each call returns a new bitmap the caller owns, or null.
#ifndef KVCODEC_JBIG2_GENERIC_H
#define KVCODEC_JBIG2_GENERIC_H

#include "codec/jbig2/jbig2_arith.h"
#include "codec/jbig2/jbig2_bitmap.h"

// Contexts a caller allocates (cleared) for a generic template and a refinement template.
int32_t JBig2_GenericContextCount(int gbtemplate);
int32_t JBig2_RefinementContextCount(uint32_t grtemplate);

// Tests set this to make both procedures run their pixel-wise form only.
extern bool g_JBig2ForceGeneralForm;

struct CJBig2_GenericRegionDecoder {
    CJBig2_Module* module = nullptr;
    uint32_t MMR = 0;
    uint32_t GBW = 0;
    uint32_t GBH = 0;
    uint8_t GBTEMPLATE = 0;
    uint32_t TPGDON = 0;
    uint32_t USESKIP = 0;
    const CJBig2_Bitmap* SKIP = nullptr;
    // A1x, A1y, A2x, A2y, A3x, A3y, A4x, A4y; held as int so that callers may reach past int8.
    int GBAT[8] = {};

    CJBig2_Bitmap* DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) const;
    // Advances the reader past the coded rows; an end-of-block code is left unread.
    CJBig2_Bitmap* DecodeMMR(CJBig2_BitReader* stream) const;

    // The adaptive pixels have the template's nominal values.
    bool IsNominal() const;

private:
    CJBig2_Bitmap* CreateRegion() const;
    void DecodeRows(CJBig2_Bitmap* region, CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts,
                    bool nominal) const;
};

struct CJBig2_RefinementRegionDecoder {
    CJBig2_Module* module = nullptr;
    int32_t GRW = 0;
    int32_t GRH = 0;
    uint32_t GRTEMPLATE = 0;
    const CJBig2_Bitmap* GRREFERENCE = nullptr;
    int32_t GRREFERENCEDX = 0;
    int32_t GRREFERENCEDY = 0;
    int32_t TPGRON = 0;
    // A1x, A1y in the region, A2x, A2y in the reference; template 0 only.
    int8_t GRAT[4] = {};

    CJBig2_Bitmap* Decode(CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts) const;

    // The byte-wise form applies (it clamps an out-of-range GRREFERENCEDY).
    bool IsNominal() const;

private:
    void DecodeRows(CJBig2_Bitmap* region, CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts,
                    bool nominal) const;
};

#endif
