// ICC profile colour spaces and colour transforms.
#ifndef KVCODEC_CODEC_ICC_H
#define KVCODEC_CODEC_ICC_H

#include "kvcodec/codec_types.h"

#include <cstdint>

// Colour space codes of profiles and profile descriptors.
enum : int {
    KV_ICC_CS_UNKNOWN = 0,
    KV_ICC_CS_XYZ = 1,
    KV_ICC_CS_LAB = 2,
    KV_ICC_CS_LUV = 3,
    KV_ICC_CS_YCBCR = 4,
    KV_ICC_CS_YXY = 5,
    KV_ICC_CS_HSV = 6,
    KV_ICC_CS_HLS = 7,
    KV_ICC_CS_GRAY = 8,
    KV_ICC_CS_RGB = 9,
    KV_ICC_CS_CMYK = 10,
    KV_ICC_CS_CMY = 11,
};

// Where a descriptor's profile comes from.
enum : int32_t {
    KV_ICC_PROFILE_NONE = 0,
    KV_ICC_PROFILE_BYTES = 1,    // the bytes in memory
    KV_ICC_PROFILE_BUILTIN = 2,  // chosen by the colour space: gray of a gamma, or sRGB
};

// Format hint bits, in Little CMS pixel-format layout.
constexpr uint32_t KV_ICC_HINT_SWAP = 0x400;         // swapped channel order (RGB for RGB, KYMC for CMYK)
constexpr uint32_t KV_ICC_HINT_LAB_DOUBLES = 10u << 16;  // input given as Lab doubles

// Describes one profile of a cached transform; filled by the caller.
struct CCodec_IccProfileDesc {
    uint32_t m_Unused;
    int32_t m_ColorSpace;
    int32_t m_Kind;
    uint32_t m_FormatHint;
    const uint8_t* m_pProfileData;
    uint32_t m_ProfileSize;
    double m_Gamma;  // built-in gray
};

struct CCodec_IccTransform {
    void* m_hTransform;  // the Little CMS transform
    int32_t m_nSrcComponents;
    int32_t m_nDstComponents;
    int32_t m_bLab;  // input is Lab in doubles
};

class ICodec_IccModule : public CKV_Object {
public:
    virtual ~ICodec_IccModule() = default;
    // Colour space code of a profile; 0 for any other or no profile.
    virtual int GetProfileCS(IKV_FileRead* file) = 0;
    virtual int GetProfileCS(const KV_BYTE* profile_data, unsigned profile_size) = 0;
    // The record belongs to the module's cache.
    virtual CCodec_IccTransform* CreateTransform(CCodec_IccProfileDesc* src, CCodec_IccProfileDesc* dest,
                                                 CCodec_IccProfileDesc* proof, KV_DWORD intent, KV_DWORD flags,
                                                 KV_DWORD proof_intent, KV_DWORD proof_flags) = 0;
    // These two records belong to the caller, who releases them with DestroyTransform.
    virtual CCodec_IccTransform* CreateTransform_sRGB(const KV_BYTE* profile_data, unsigned profile_size,
                                                      int nComps, int intent, KV_DWORD format_hint) = 0;
    virtual CCodec_IccTransform* CreateTransform_CMYK(const KV_BYTE* src_profile, unsigned src_size, int nComps,
                                                      const KV_BYTE* dest_profile, unsigned dest_size, int intent,
                                                      KV_DWORD src_format, KV_DWORD dest_format) = 0;
    virtual void DestroyTransform(CCodec_IccTransform* transform) = 0;
    // One colour: values in 0..1 (Lab values as they stand for a Lab-doubles input).
    virtual void Translate(CCodec_IccTransform* transform, const float* src_values, float* dest_values) = 0;
    // Pixels in the formats fixed at creation; source and destination may overlap.
    virtual void TranslateScanline(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf,
                                   int pixels) = 0;
};

// The module's direct transforms, for callers without a registry. Output types: 1 gray bytes,
// 3 blue-green-red bytes, 4 CMYK bytes (KYMC with KV_ICC_HINT_SWAP in the destination hint).
// Records belong to the caller (Codec_IccFreeTransform).
CCodec_IccTransform* Codec_IccTransformBetween(const KV_BYTE* src_profile, unsigned src_size, int nComps,
                                               const KV_BYTE* dest_profile, unsigned dest_size, int output_type,
                                               int intent, KV_DWORD src_hint, KV_DWORD dest_hint);
CCodec_IccTransform* Codec_IccTransformToSrgb(const KV_BYTE* profile_data, unsigned profile_size, int nComps,
                                              int intent, KV_DWORD format_hint);
void Codec_IccRunTransform(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf, int pixels);
void Codec_IccFreeTransform(CCodec_IccTransform* transform);

#endif
