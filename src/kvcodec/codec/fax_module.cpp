#include "codec/fax_module.h"

ICodec_ScanlineDecoder* CCodec_FaxModule::CreateDecoder(const KV_BYTE*, KV_DWORD, int, int, int, bool, bool, bool,
                                                        int, int) {
    return nullptr;
}

bool CCodec_FaxModule::EncodeG4(const KV_BYTE*, int, int, int, KV_BYTE*& dest_buf, KV_DWORD& dest_size) {
    dest_buf = nullptr;
    dest_size = 0;
    return false;
}
