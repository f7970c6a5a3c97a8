#include "codec/icc_module.h"

int CCodec_IccModule::GetProfileCS(IKV_FileRead*) {
    return 0;
}

int CCodec_IccModule::GetProfileCS(const KV_BYTE*, unsigned) {
    return 0;
}

CCodec_IccTransform* CCodec_IccModule::CreateTransform(CCodec_IccProfileDesc*, CCodec_IccProfileDesc*,
                                                       CCodec_IccProfileDesc*, KV_DWORD, KV_DWORD, KV_DWORD,
                                                       KV_DWORD) {
    return nullptr;
}

CCodec_IccTransform* CCodec_IccModule::CreateTransform_sRGB(const KV_BYTE*, unsigned, int, int, KV_DWORD) {
    return nullptr;
}

CCodec_IccTransform* CCodec_IccModule::CreateTransform_CMYK(const KV_BYTE*, unsigned, int, const KV_BYTE*, unsigned,
                                                            int, KV_DWORD, KV_DWORD) {
    return nullptr;
}

void CCodec_IccModule::DestroyTransform(CCodec_IccTransform*) {}

void CCodec_IccModule::Translate(CCodec_IccTransform*, const float*, float*) {}

void CCodec_IccModule::TranslateScanline(CCodec_IccTransform*, KV_BYTE*, const KV_BYTE*, int) {}
