// The JBIG2 pattern dictionary and halftone region procedures over outside coded data, both
// codings: a dictionary is decoded first, then a halftone region over its patterns.
// Input: 1 selector byte, 16 parameter bytes, then the coded data (dictionary, then region).
#include "codec/jbig2/jbig2_halftone.h"
#include "codec/jbig2_module.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 17 || size > (1 << 16)) {
        return 0;
    }
    CPDF_Jbig2Interface module;
    const uint8_t selector = data[0];
    const uint8_t* p = data + 1;
    CJBig2_BitReader reader(&module, data + 17, static_cast<uint32_t>(size - 17));
    CJBig2_ArithReader arith(&module, &reader);
    std::vector<CJBig2_ArithContext> gb(65536, CJBig2_ArithContext{0, 0});
    g_JBig2ForceGeneralForm = (selector & 0x80) != 0;

    CJBig2_PatternDictDecoder patterns;
    patterns.module = &module;
    patterns.HDMMR = selector & 1;
    patterns.HDTEMPLATE = (selector >> 1) & 3;
    patterns.HDPW = p[0] % 33;
    patterns.HDPH = p[1] % 33;
    patterns.GRAYMAX = p[2] | (p[3] & 1) << 8;
    CJBig2_PatternDict* dict = patterns.HDMMR ? patterns.DecodeMMR(&reader) : patterns.DecodeArith(&arith, gb.data());
    if (!dict) {
        return 0;
    }
    CJBig2_HalftoneRegionDecoder halftone;
    halftone.module = &module;
    halftone.HMMR = (selector >> 3) & 1;
    halftone.HTEMPLATE = (selector >> 4) & 3;
    halftone.HENABLESKIP = (selector >> 6) & 1;
    halftone.HBW = p[4] | (p[5] & 1) << 8;
    halftone.HBH = p[6] | (p[7] & 1) << 8;
    halftone.HNUMPATS = dict->NUMPATS;
    halftone.HPATS = dict->HDPATS;
    halftone.HDEFPIXEL = p[5] >> 7;
    halftone.HCOMBOP = (p[7] >> 1) & 7;
    halftone.HGW = p[8] % 64;
    halftone.HGH = p[9] % 64;
    // Origins and vectors over their whole ranges.
    halftone.HGX = static_cast<int32_t>(static_cast<uint32_t>(p[10]) << 24 | p[11] << 8);
    halftone.HGY = static_cast<int32_t>(static_cast<uint32_t>(p[12]) << 24 | p[13] << 8);
    halftone.HRX = static_cast<uint16_t>(p[14] << 8 | p[15]);
    halftone.HRY = static_cast<uint16_t>(p[15] << 8 | p[14]);
    halftone.HPW = patterns.HDPW;
    halftone.HPH = patterns.HDPH;
    CJBig2_Bitmap* region = halftone.HMMR ? halftone.DecodeMMR(&reader) : halftone.DecodeArith(&arith, gb.data());
    JBig2_Delete(region);
    JBig2_Delete(dict);
    return 0;
}
