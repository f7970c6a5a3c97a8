// ICC profiles from arbitrary bytes. The first byte chooses the component count, intent and
// channel order; the rest is the profile, read for its colour space, made into transforms to
// sRGB (direct and cached) and run over a row, in place and apart.
#include "kvcodec/codec_registry.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Exercise(ICodec_IccModule* module, CCodec_IccTransform* transform) {
    if (!transform) {
        return;
    }
    // Room for 64 pixels of the widest format (15 doubles).
    constexpr int kPixels = 64;
    std::vector<uint8_t> row(kPixels * 15 * 8);
    for (size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    std::vector<uint8_t> out(row.size());
    module->TranslateScanline(transform, out.data(), row.data(), kPixels);
    module->TranslateScanline(transform, row.data(), row.data(), kPixels);
    const float in[16] = {0.1f, 0.5f, 0.9f, 0.3f, 50, -20, 30, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    float values[16];
    module->Translate(transform, in, values);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ICodec_IccModule* shared = registry->GetIccModule();
    const int nComps = data[0] & 7;
    const int intent = (data[0] >> 3) & 3;
    const KV_DWORD hint = (data[0] & 0x20) ? KV_ICC_HINT_SWAP : 0;
    const uint8_t* profile = data + 1;
    const auto length = static_cast<unsigned>(size - 1);

    shared->GetProfileCS(profile, length);
    CCodec_IccTransform* direct = shared->CreateTransform_sRGB(profile, length, nComps, intent, hint);
    Exercise(shared, direct);
    shared->DestroyTransform(direct);

    // The cached path, in a module of its own so that the caches do not grow across inputs.
    CCodec_ModuleRegistry* fresh = CCodec_ModuleRegistry::Create();
    ICodec_IccModule* module = fresh->GetIccModule();
    CCodec_IccProfileDesc src = {0, 0, KV_ICC_PROFILE_BYTES, hint, profile, length, 0};
    CCodec_IccProfileDesc dest = {0, KV_ICC_CS_RGB, KV_ICC_PROFILE_BUILTIN, 0, nullptr, 0, 0};
    CCodec_IccProfileDesc proof = src;
    Exercise(module, module->CreateTransform(&src, &dest, (data[0] & 0x40) ? &proof : nullptr, intent, 0, intent,
                                             0x4000));
    CCodec_ModuleRegistry::Destroy(fresh);
    return 0;
}
