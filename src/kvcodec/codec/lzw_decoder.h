// One pass of PDF LZWDecode data (codes 256 clear, 257 end, widths 9 to 12 bits).
#ifndef KVCODEC_CODEC_LZW_DECODER_H
#define KVCODEC_CODEC_LZW_DECODER_H

#include "kvcrt/kv_memory.h"

#include <cstdint>

class CCodec_LzwDecoder {
public:
    // Decodes into dest (null: only counts) of dest_size bytes at most. On return dest_size
    // holds the bytes produced and src_size the bytes consumed. False for a string code with
    // no code before it or when the output is full.
    bool Decode(KV_BYTE* dest, KV_DWORD& dest_size, const KV_BYTE* src, KV_DWORD& src_size, bool early_change);

private:
    static constexpr int kMaxEntries = 4094;
    static constexpr KV_DWORD kStackSize = 4000;

    KV_DWORD ReadCode();
    void AddEntry(KV_DWORD prefix, KV_BYTE last);
    void ExpandCode(KV_DWORD code);

    uint64_t m_InPos = 0;
    const KV_BYTE* m_pInput = nullptr;
    KV_DWORD m_InSize = 0;
    int m_EarlyChange = 0;
    // Entry of code n >= 258: prefix code in the upper 16 bits, last byte in the lowest 8.
    KV_DWORD m_CodeArray[kMaxEntries] = {};
    int m_nCodes = 0;
    // A string is expanded here last byte first.
    KV_BYTE m_DecodeStack[kStackSize] = {};
    KV_DWORD m_StackLen = 0;
    int m_CodeLen = 9;
};

#endif
