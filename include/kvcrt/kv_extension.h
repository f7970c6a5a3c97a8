// Base64 encoding of bytes into 16-bit text. There is no decoder: the system only writes it.
#ifndef KVCRT_KV_EXTENSION_H
#define KVCRT_KV_EXTENSION_H

#include "kv_basic_bstring.h"
#include "kv_basic_wstring.h"
#include "kv_memory.h"

#include <cstdint>

// The standard alphabet: the unit for the low 6 bits of index.
KV_WChar KV_Base64Alphabet(int index);

// Standard alphabet, caller-chosen pad unit, no line breaks.
class CKV_Base64TextEncoder : public CKV_Object {
public:
    explicit CKV_Base64TextEncoder(KV_WChar pad);

    // Encodes length bytes into out and answers the units written; a null out asks for the
    // length required. 0 when there is nothing to encode or the text would exceed the wide
    // string limit.
    int EncodeToBuffer(const uint8_t* pSrc, int length, KV_WChar* out) const;
    // Replaces out by the encoded text and answers its length; 0 leaves out untouched.
    int EncodeToString(const CKV_BStringView& source, CKV_WString& out) const;

private:
    KV_WChar (*m_pAlphabet)(int index);
    KV_WChar m_PadChar;
};

#endif
