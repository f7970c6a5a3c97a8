/*
 * Decrypts whole buffers on top of the streaming calls: DecryptStart makes a context,
 * DecryptStream appends plain bytes to a growing buffer and DecryptFinish ends the run. The
 * remaining methods all lead to DecryptWhole and differ in who owns the input. The size goes in as
 * the cipher length and comes back as the plain length.
 */
#include "kvpdfapi/pdf_crypto.h"

uint8_t* CPDF_CryptoHandler::DecryptWhole(uint32_t objnum, uint32_t gennum, const uint8_t* src, uint32_t& size) {
    CKV_DataBuf plain;
    plain.EstimateSize(static_cast<int>(DecryptGetSize(size)), 0);
    void* context = DecryptStart(objnum, gennum);
    DecryptStream(context, src, size, plain);
    DecryptFinish(context, plain);
    size = static_cast<uint32_t>(plain.GetSize());
    return plain.DetachBuffer();
}

void CPDF_CryptoHandler::DecryptInPlace(uint32_t objnum, uint32_t gennum, CKV_BString& text) {
    uint32_t size = static_cast<uint32_t>(text.GetLength());
    uint8_t* plain = DecryptWhole(objnum, gennum, text.GetPtr(), size);
    text.SetBytes(plain, static_cast<int>(size));
    Mem_Free(plain, 0);
}

uint8_t* CPDF_CryptoHandler::DecryptOwned(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size) {
    uint8_t* plain = DecryptWhole(objnum, gennum, data, size);
    // Freed only now, because DecryptWhole reads from it.
    Mem_Free(data, 0);
    return plain;
}

uint8_t* CPDF_CryptoHandler::DecryptBody(uint32_t objnum, uint32_t gennum, uint8_t* data, uint32_t& size) {
    return DecryptOwned(objnum, gennum, data, size);
}

uint8_t* CPDF_CryptoHandler::DecryptCopy(uint32_t objnum, uint32_t gennum, const uint8_t* data, uint32_t& size) {
    return DecryptWhole(objnum, gennum, data, size);
}
