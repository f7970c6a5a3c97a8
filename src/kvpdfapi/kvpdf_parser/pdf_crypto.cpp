#include "kvpdfapi/pdf_crypto.h"

void CPDF_CryptoHandler::DecryptData(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t size,
                                     CKV_DataBuf& dest) {
    dest.EstimateSize(static_cast<int>(DecryptGetSize(size)), 0);
    DecryptWhole(objnum, gennum, src, size, dest);
}

void CPDF_CryptoHandler::DecryptWhole(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t size,
                                      CKV_DataBuf& dest) {
    void* context = DecryptStart(objnum, gennum);
    DecryptStream(context, src, size, dest);
    DecryptFinish(context, dest);
}

void CPDF_CryptoHandler::DecryptInPlace(uint32_t objnum, uint32_t gennum, CKV_BString& text) {
    CKV_DataBuf plain;
    DecryptData(objnum, gennum, text.GetPtr(), static_cast<uint32_t>(text.GetLength()), plain);
    text.AssignFromBuffer(plain);
}

uint8_t* CPDF_CryptoHandler::DecryptBody(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size) {
    uint8_t* plain = DecryptCopy(objnum, gennum, data, size);
    Mem_Free(data, 0);
    return plain;
}

uint8_t* CPDF_CryptoHandler::DecryptCopy(uint32_t objnum, uint32_t gennum, const uint8_t* data, uint32_t& size) {
    CKV_DataBuf plain;
    DecryptData(objnum, gennum, data, size, plain);
    size = static_cast<uint32_t>(plain.GetSize());
    return plain.DetachBuffer();
}
