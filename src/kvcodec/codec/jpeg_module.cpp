#include "codec/jpeg_module.h"

ICodec_ScanlineDecoder* CCodec_JpegModule::CreateDecoder(const KV_BYTE*, KV_DWORD, int, int, int, bool) {
    return nullptr;
}

bool CCodec_JpegModule::LoadInfo(const KV_BYTE*, KV_DWORD, int&, int&, int&, int&, bool&, KV_BYTE**, KV_DWORD*,
                                 CKV_ImageAttributes*) {
    return false;
}

bool CCodec_JpegModule::Encode(const CKV_DIBSource*, KV_BYTE*& dest_buf, KV_DWORD& dest_size, int, const KV_BYTE*,
                               KV_DWORD, const CKV_ImageAttributes*) {
    dest_buf = nullptr;
    dest_size = 0;
    return false;
}

void* CCodec_JpegModule::Start() {
    return nullptr;
}

void CCodec_JpegModule::Finish(void*) {}

KV_DWORD CCodec_JpegModule::Input(void*, const KV_BYTE*, KV_DWORD) {
    return 0;
}

int CCodec_JpegModule::ReadHeader(void*, int*, int*, int*, CKV_ImageAttributes*) {
    return 1;
}

int CCodec_JpegModule::StartScanline(void*, int) {
    return 0;
}

bool CCodec_JpegModule::ReadScanline(void*, KV_BYTE*) {
    return false;
}

KV_DWORD CCodec_JpegModule::GetAvailInput(void*, const KV_BYTE** avail_buf) {
    if (avail_buf) {
        *avail_buf = nullptr;
    }
    return 0;
}
