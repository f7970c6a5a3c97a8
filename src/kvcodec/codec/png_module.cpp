#include "codec/png_module.h"

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(IKV_FileRead*, bool, CKV_ImageAttributes*) {
    return nullptr;
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(const KV_BYTE*, KV_DWORD, CKV_ImageAttributes*) {
    return nullptr;
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(const KV_WChar*, CKV_ImageAttributes*) {
    return nullptr;
}

ICodec_PngDecoder* CCodec_PngModule::CreateDecoder(const char*, CKV_ImageAttributes*) {
    return nullptr;
}

bool CCodec_PngModule::Encode(const CKV_DIBSource*, IKV_FileWrite*, bool, bool, const CKV_ImageAttributes*) {
    return false;
}

bool CCodec_PngModule::Encode(const CKV_DIBSource*, KV_BYTE*& dest_buf, KV_DWORD& dest_size, bool,
                              const CKV_ImageAttributes*) {
    dest_buf = nullptr;
    dest_size = 0;
    return false;
}

bool CCodec_PngModule::Encode(const CKV_DIBSource*, const KV_WChar*, bool, const CKV_ImageAttributes*) {
    return false;
}

bool CCodec_PngModule::Encode(const CKV_DIBSource*, const char*, bool, const CKV_ImageAttributes*) {
    return false;
}

void* CCodec_PngModule::Start(void*) {
    return nullptr;
}

void CCodec_PngModule::Finish(void*) {}

bool CCodec_PngModule::Input(void*, const KV_BYTE*, KV_DWORD, CKV_ImageAttributes*) {
    return false;
}
