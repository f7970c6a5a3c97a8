#include "codec/tiff_module.h"

void* CCodec_TiffModule::CreateDecoder(IKV_FileRead*) {
    return nullptr;
}

int CCodec_TiffModule::GetFrames(void*, int& frames) {
    frames = 0;
    return 0;
}

bool CCodec_TiffModule::LoadFrameInfo(void*, int, KV_DWORD&, KV_DWORD&, KV_DWORD&, KV_DWORD&, CKV_ImageAttributes*) {
    return false;
}

bool CCodec_TiffModule::Decode(void*, CKV_DIBitmap*) {
    return false;
}

void CCodec_TiffModule::DestroyDecoder(void*) {}

bool CCodec_TiffModule::Encode(IKV_FileWrite*, CKV_DIBitmap**, int, CKV_ImageAttributes**) {
    return false;
}
