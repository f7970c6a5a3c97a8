#include "codec/jpx_module.h"

void* CCodec_JpxModule::CreateDecoder(const KV_BYTE*, KV_DWORD) {
    return nullptr;
}

void CCodec_JpxModule::GetImageInfo(void*, KV_DWORD& width, KV_DWORD& height, KV_DWORD& nComps, int& color_space,
                                    int*) {
    width = height = nComps = 0;
    color_space = 0;
}

bool CCodec_JpxModule::Decode(void*, KV_BYTE*, int, bool, const KV_BYTE*) {
    return false;
}

void CCodec_JpxModule::DestroyDecoder(void*) {}
