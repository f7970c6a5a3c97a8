/*
 * Forwards the codec calls to the decoder that belongs to one image stream. Start makes a context
 * that carries the decoder, the host passes that context back as an untyped pointer, and Finish
 * destroys it. Input hands over bytes, and ReadHeader and LoadImage then work on them.
 */
#include "codec/bmp_module.h"

namespace {

// The cast is unchecked, so the pointer must come from Start and must not have been through
// Finish.
CBmp_Decoder& DecoderOf(void* context) {
    return *static_cast<CCodec_BmpContext*>(context)->m_pDecoder;
}

}  // namespace

void CCodec_BmpModule::SetCallbacks(CodecBmp_SeekCallback seek, CodecBmp_RowCallback row) {
    m_SeekCallback = seek;
    m_RowCallback = row;
}

void* CCodec_BmpModule::Start(void* host_data) {
    // Both callbacks must be set first. The decoder keeps its own copies, so a later SetCallbacks
    // reaches only contexts started after it.
    if (!m_SeekCallback || !m_RowCallback) {
        return nullptr;
    }
    CCodec_BmpContext* context = CCodec_BmpContext::Create(this, host_data);
    if (!context) {
        return nullptr;
    }
    context->m_pDecoder = new CBmp_Decoder(m_szLastError, {m_SeekCallback, m_RowCallback, host_data});
    if (!context->m_pDecoder) {
        CCodec_BmpContext::Destroy(context);
        return nullptr;
    }
    return context;
}

void CCodec_BmpModule::Finish(void* context) {
    CCodec_BmpContext::Destroy(context);
}

KV_DWORD CCodec_BmpModule::GetAvailInput(void* context, const KV_BYTE** avail_buf) {
    return DecoderOf(context).GetInput().GetAvail(avail_buf);
}

void CCodec_BmpModule::Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) {
    DecoderOf(context).GetInput().Set(src_buf, src_size);
}

int CCodec_BmpModule::ReadHeader(void* context, int* width, int* height, bool* top_down, int* nComps,
                                 int* palette_entries, KV_DWORD** palette, CKV_ImageAttributes* attributes) {
    return DecoderOf(context).ReadHeader(width, height, top_down, nComps, palette_entries, palette, attributes);
}

int CCodec_BmpModule::LoadImage(void* context) {
    return DecoderOf(context).LoadImage();
}
