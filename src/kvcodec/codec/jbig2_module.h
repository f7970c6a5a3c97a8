/*
 * Declares the JBIG2 codec module and the adapter through which the decoder allocates memory and
 * reports messages. The module holds one adapter and lends it to the decoder made in each call.
 */
#ifndef KVCODEC_CODEC_JBIG2_MODULE_H
#define KVCODEC_CODEC_JBIG2_MODULE_H

#include "codec/jbig2/jbig2_object.h"
#include "kvcodec/codec_jbig2.h"

// Allocates through the core allocator; the decoder's messages are discarded.
class CPDF_Jbig2Interface : public CKV_Object, public CJBig2_Module {
public:
    // The decoder counts in bytes, hence an element size of 1.
    void* Allocate(int size) override { return Mem_AllocateArray(size, 1, 0); }
    void* Reallocate(void* block, int size) override { return Mem_ReallocateArray(block, size, 1, 0); }
    void Free(void* block) override { Mem_Free(block, 0); }
    void Reserved() override {}
    void ReportError(const char*, ...) override {}
    void ReportWarning(const char*, ...) override {}
    void ReportMessage(const char*, ...) override {}
};

class CCodec_Jbig2Module : public ICodec_Jbig2Module {
public:
    bool DecodeFile(IKV_FileRead* file, int& width, int& height, int& pitch, KV_BYTE*& dest_buf) override;
    bool DecodeStream(int width, unsigned height, const KV_BYTE* src_buf, int src_size, const KV_BYTE* global_data,
                      int global_size, KV_BYTE* dest_buf, unsigned dest_pitch) override;

private:
    // Decoders keep a pointer to this member, so it must outlive them; both methods destroy theirs
    // before returning.
    CPDF_Jbig2Interface m_Module;
};

#endif
