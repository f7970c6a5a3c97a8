#include "kvpdfapi/pdf_crypto.h"

void CPDF_CryptoHandler::DecryptInPlace(uint32_t objnum, uint32_t gennum, CKV_BString& text) {
    CKV_DataBuf plain;
    void* context = DecryptStart(objnum, gennum);
    DecryptStream(context, text.GetPtr(), static_cast<uint32_t>(text.GetLength()), plain);
    DecryptFinish(context, plain);
    text.AssignFromBuffer(plain);
}
