#ifndef KVCODEC_CODEC_ICC_MODULE_H
#define KVCODEC_CODEC_ICC_MODULE_H

#include "kvcodec/codec_icc.h"
#include "kvcrt/kv_basic_map.h"

// Profiles and transforms over Little CMS, with caches that live as long as the module.
class CCodec_IccModule : public ICodec_IccModule {
public:
    ~CCodec_IccModule() override;

    int GetProfileCS(IKV_FileRead* file) override;
    int GetProfileCS(const KV_BYTE* profile_data, unsigned profile_size) override;
    CCodec_IccTransform* CreateTransform(CCodec_IccProfileDesc* src, CCodec_IccProfileDesc* dest,
                                         CCodec_IccProfileDesc* proof, KV_DWORD intent, KV_DWORD flags,
                                         KV_DWORD proof_intent, KV_DWORD proof_flags) override;
    CCodec_IccTransform* CreateTransform_sRGB(const KV_BYTE* profile_data, unsigned profile_size, int nComps,
                                              int intent, KV_DWORD format_hint) override;
    CCodec_IccTransform* CreateTransform_CMYK(const KV_BYTE* src_profile, unsigned src_size, int nComps,
                                              const KV_BYTE* dest_profile, unsigned dest_size, int intent,
                                              KV_DWORD src_format, KV_DWORD dest_format) override;
    void DestroyTransform(CCodec_IccTransform* transform) override;
    void Translate(CCodec_IccTransform* transform, const float* src_values, float* dest_values) override;
    void TranslateScanline(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf,
                           int pixels) override;

    int GetCachedProfileCount() const { return m_ProfileCache.GetCount(); }
    int GetCachedTransformCount() const { return m_TransformCache.GetCount(); }

private:
    struct TransformKey;

    // The descriptor's profile through the profile cache; its 24-byte key goes onto key. False
    // when the lookup itself failed (out of memory); profile is null for none.
    bool LookupProfile(const CCodec_IccProfileDesc* desc, int role, TransformKey& key, void*& profile);

    CKV_StringMap m_TransformCache{10};  // key -> CCodec_IccTransform record, null when it failed
    CKV_StringMap m_ProfileCache{10};    // key -> Little CMS profile, null when it cannot be opened
};

#endif
