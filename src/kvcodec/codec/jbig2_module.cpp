#include "codec/jbig2_module.h"

bool CCodec_Jbig2Module::DecodeFile(IKV_FileRead*, int&, int&, int&, KV_BYTE*& dest_buf) {
    dest_buf = nullptr;
    return false;
}

bool CCodec_Jbig2Module::DecodeStream(int, unsigned, const KV_BYTE*, int, const KV_BYTE*, int, KV_BYTE*, unsigned) {
    return false;
}
