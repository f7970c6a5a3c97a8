/*
 * Connects the module interface to the decoder: Start builds a context holding one CGif_Decoder,
 * and the other context calls find that decoder and pass their arguments on. Callbacks must all be
 * set before Start, and Input supplies the bytes that the reading calls work through.
 */
#include "codec/gif_module.h"

namespace {

// The pointer must come from Start and not have been finished; neither null nor a wrong type is
// checked.
CGif_Decoder& DecoderOf(void* context) {
    return *static_cast<CCodec_GifContext*>(context)->m_pDecoder;
}

}  // namespace

void CCodec_GifModule::SetCallbacks(CodecGif_PositionCallback position, CodecGif_PaletteCallback palette,
                                    CodecGif_FrameCallback frame, CodecGif_RowCallback row) {
    m_PositionCallback = position;
    m_PaletteCallback = palette;
    m_FrameCallback = frame;
    m_RowCallback = row;
}

// Answers null, without an error text of its own, when a callback is missing or memory runs out.
void* CCodec_GifModule::Start(void* host_data) {
    if (!m_PositionCallback || !m_PaletteCallback || !m_FrameCallback || !m_RowCallback) {
        return nullptr;
    }
    CCodec_GifContext* context = CCodec_GifContext::Create(this, host_data);
    if (!context) {
        return nullptr;
    }
    // The decoder keeps its own copy of the hooks, so a later SetCallbacks affects only contexts
    // started after it.
    const CGif_Hooks hooks = {m_PositionCallback, m_PaletteCallback, m_FrameCallback, m_RowCallback, host_data};
    // The decoder writes its messages into the module's buffer, so the module must outlive its
    // contexts.
    context->m_pDecoder = new CGif_Decoder(m_szLastError, hooks);
    if (!context->m_pDecoder) {
        CCodec_GifContext::Destroy(context);
        return nullptr;
    }
    return context;
}

void CCodec_GifModule::Finish(void* context) {
    CCodec_GifContext::Destroy(context);
}

KV_DWORD CCodec_GifModule::GetAvailInput(void* context, const KV_BYTE** avail_buf) {
    return DecoderOf(context).GetInput().GetAvail(avail_buf);
}

void CCodec_GifModule::Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) {
    DecoderOf(context).GetInput().Set(src_buf, src_size);
}

int CCodec_GifModule::ReadHeader(void* context, int* width, int* height, int* palette_entries, void** palette,
                                 int* background_index) {
    return DecoderOf(context).ReadHeader(width, height, palette_entries, palette, background_index);
}

int CCodec_GifModule::LoadFrameInfo(void* context, int* frame_count) {
    return DecoderOf(context).LoadFrameInfo(frame_count);
}

int CCodec_GifModule::LoadFrame(void* context, int frame, CKV_ImageAttributes* attributes) {
    return DecoderOf(context).LoadFrame(frame, attributes);
}
