#include "codec/gif_module.h"

void* CCodec_GifModule::Start(void*) {
    return nullptr;
}

void CCodec_GifModule::Finish(void*) {}

KV_DWORD CCodec_GifModule::GetAvailInput(void*, const KV_BYTE** avail_buf) {
    if (avail_buf) {
        *avail_buf = nullptr;
    }
    return 0;
}

void CCodec_GifModule::Input(void*, const KV_BYTE*, KV_DWORD) {}

int CCodec_GifModule::ReadHeader(void*, int*, int*, int*, void**, int*) {
    return 0;
}

int CCodec_GifModule::LoadFrameInfo(void*, int*) {
    return 0;
}

int CCodec_GifModule::LoadFrame(void*, int, CKV_ImageAttributes*) {
    return 0;
}
