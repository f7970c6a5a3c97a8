// What the progressive GIF and BMP decoders share: the host's input block read in whole
// units, the error routine, and the context handed to the host.
#ifndef KVCODEC_CODEC_PROGRESSIVE_INPUT_H
#define KVCODEC_CODEC_PROGRESSIVE_INPUT_H

#include "kvcrt/kv_memory.h"

#include <cstdint>
#include <cstring>

// Answers of the progressive operations.
constexpr int KV_PROGRESS_FAILED = 0;
constexpr int KV_PROGRESS_DONE = 1;
constexpr int KV_PROGRESS_NEED_INPUT = 2;

// The host's current input block. A unit is read with Take at the tentative offset and
// consumed only once it is complete; a unit cut short restores the tentative offset and the
// operation answers KV_PROGRESS_NEED_INPUT, so nothing is lost at any split.
class CCodec_ProgressiveInput {
public:
    void Set(const KV_BYTE* data, KV_DWORD size) {
        m_pNext = data;
        m_nLeft = data ? size : 0;
        m_nTentative = 0;
    }
    // Bytes not consumed; avail (when given) receives their address, or null when none is left.
    KV_DWORD GetAvail(const KV_BYTE** avail) const {
        if (avail) {
            *avail = m_nLeft ? m_pNext : nullptr;
        }
        return m_nLeft;
    }
    // The next count bytes of the unit being read, or null (nothing taken) when they have not
    // all arrived.
    const KV_BYTE* Take(KV_DWORD count) {
        if (count > m_nLeft - m_nTentative) {
            return nullptr;
        }
        const KV_BYTE* bytes = m_pNext + m_nTentative;
        m_nTentative += count;
        return bytes;
    }
    // Bytes examined past the first unconsumed byte.
    KV_DWORD GetTentative() const { return m_nTentative; }
    // Gives up the unit being read: its bytes will be read again.
    int Short() {
        m_nTentative = 0;
        return KV_PROGRESS_NEED_INPUT;
    }
    // The unit is complete: its bytes are used up.
    void Consume() {
        m_pNext += m_nTentative;
        m_nLeft -= m_nTentative;
        m_nTentative = 0;
    }
    // Drops the whole block (the host is about to feed from another position).
    void Discard() { Set(nullptr, 0); }

private:
    const KV_BYTE* m_pNext = nullptr;
    KV_DWORD m_nLeft = 0;
    KV_DWORD m_nTentative = 0;
};

// The error routine: records the message (at most 255 characters) in the module's
// last-error text and gives the failure answer.
inline int Codec_ProgressFail(char* error_text, const char* message) {
    std::strncpy(error_text, message, 255);
    error_text[255] = 0;
    return KV_PROGRESS_FAILED;
}

inline uint16_t Codec_GetLE16(const KV_BYTE* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t Codec_GetLE32(const KV_BYTE* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The handle a progressive module gives its host: the decoder, the module, the host's data,
// and the routines with which the context is allocated and freed.
template <class Decoder, class Module>
struct CCodec_ProgressiveContext {
    Decoder* m_pDecoder;
    Module* m_pModule;
    void* m_pHostData;
    void* (*m_Allocate)(int size);
    void (*m_Free)(void* block);

    static void* Allocate(int size) { return Mem_AllocateArray(size, 1, 0); }
    static void Free(void* block) { Mem_Free(block, 0); }

    // A context without a decoder yet; null when it cannot be allocated.
    static CCodec_ProgressiveContext* Create(Module* module, void* host_data) {
        auto* context = static_cast<CCodec_ProgressiveContext*>(Allocate(sizeof(CCodec_ProgressiveContext)));
        if (context) {
            *context = {nullptr, module, host_data, Allocate, Free};
        }
        return context;
    }
    // Deletes the decoder and frees the context; nothing for null.
    static void Destroy(void* handle) {
        auto* context = static_cast<CCodec_ProgressiveContext*>(handle);
        if (context) {
            delete context->m_pDecoder;
            context->m_Free(context);
        }
    }
};

#endif
