// ICC profile colour spaces and colour transforms.
#ifndef KVCODEC_CODEC_ICC_H
#define KVCODEC_CODEC_ICC_H

#include "kvcodec/codec_types.h"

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
    virtual void Translate(CCodec_IccTransform* transform, const float* src_values, float* dest_values) = 0;
    virtual void TranslateScanline(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf,
                                   int pixels) = 0;
};

#endif
