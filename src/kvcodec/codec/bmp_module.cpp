#include "codec/bmp_module.h"

void* CCodec_BmpModule::Start(void*) {
    return nullptr;
}

void CCodec_BmpModule::Finish(void*) {}

KV_DWORD CCodec_BmpModule::GetAvailInput(void*, const KV_BYTE** avail_buf) {
    if (avail_buf) {
        *avail_buf = nullptr;
    }
    return 0;
}

void CCodec_BmpModule::Input(void*, const KV_BYTE*, KV_DWORD) {}

int CCodec_BmpModule::ReadHeader(void*, int*, int*, bool*, int*, int*, KV_DWORD**, CKV_ImageAttributes*) {
    return 0;
}

int CCodec_BmpModule::LoadImage(void*) {
    return 0;
}
