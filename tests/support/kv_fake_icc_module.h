// A stand-in ICC module for tests of colour-managed paths, and a scope that puts a module into a
// codec registry for a while.
//
// A fake transform has n input and m output channels of one byte each. Output channel o of a
// pixel is 255 - input channel (n - 1 - o) mod n: the channels come out reversed and inverted,
// so a byte that takes the wrong route, order or pixel size shows. Translate does the same on
// values in 0..1 (1 - value). The module counts its calls and the pixels it translated;
// translation reads a copy of the source, so rows may overlap in any way.
#ifndef TESTS_SUPPORT_KV_FAKE_ICC_MODULE_H
#define TESTS_SUPPORT_KV_FAKE_ICC_MODULE_H

#include "kvcodec/codec_registry.h"

#include <memory>
#include <vector>

class CKV_FakeIccModule final : public ICodec_IccModule {
public:
    // A transform of the module (it owns every record until it is deleted).
    CCodec_IccTransform* MakeTransform(int inChannels, int outChannels);
    // What the fake does to one pixel, for expected values.
    static void MapPixel(const CCodec_IccTransform* transform, const uint8_t* src, uint8_t* dest);

    int ScanlineCalls() const { return m_ScanlineCalls; }
    long TranslatedPixels() const { return m_TranslatedPixels; }
    int TranslateCalls() const { return m_TranslateCalls; }
    void ResetCounts() { m_ScanlineCalls = m_TranslateCalls = 0, m_TranslatedPixels = 0; }

    int GetProfileCS(IKV_FileRead*) override { return 0; }
    int GetProfileCS(const KV_BYTE*, unsigned) override { return 0; }
    // Channels from the descriptors' colour space codes: gray 1, RGB 3, CMYK 4; other codes fail.
    CCodec_IccTransform* CreateTransform(CCodec_IccProfileDesc* src, CCodec_IccProfileDesc* dest,
                                         CCodec_IccProfileDesc* proof, KV_DWORD intent, KV_DWORD flags,
                                         KV_DWORD proof_intent, KV_DWORD proof_flags) override;
    // nComps to 3 and to 4 channels; DestroyTransform leaves the records to the module.
    CCodec_IccTransform* CreateTransform_sRGB(const KV_BYTE*, unsigned, int nComps, int, KV_DWORD) override;
    CCodec_IccTransform* CreateTransform_CMYK(const KV_BYTE*, unsigned, int nComps, const KV_BYTE*, unsigned, int,
                                              KV_DWORD, KV_DWORD) override;
    void DestroyTransform(CCodec_IccTransform*) override {}
    void Translate(CCodec_IccTransform* transform, const float* src_values, float* dest_values) override;
    void TranslateScanline(CCodec_IccTransform* transform, KV_BYTE* dest_buf, const KV_BYTE* src_buf,
                           int pixels) override;

private:
    std::vector<std::unique_ptr<CCodec_IccTransform>> m_Transforms;
    int m_ScanlineCalls = 0;
    int m_TranslateCalls = 0;
    long m_TranslatedPixels = 0;
};

// Puts module into the registry for the scope's life, then the previous module back. The
// module stays the caller's.
class CKV_IccModuleScope {
public:
    CKV_IccModuleScope(CCodec_ModuleRegistry* registry, ICodec_IccModule* module)
        : m_pRegistry(registry), m_pPrevious(registry->SetIccModule(module)) {}
    ~CKV_IccModuleScope() { m_pRegistry->SetIccModule(m_pPrevious); }
    CKV_IccModuleScope(const CKV_IccModuleScope&) = delete;
    CKV_IccModuleScope& operator=(const CKV_IccModuleScope&) = delete;

private:
    CCodec_ModuleRegistry* m_pRegistry;
    ICodec_IccModule* m_pPrevious;
};

#endif
