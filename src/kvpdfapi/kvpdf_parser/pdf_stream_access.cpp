/*
 * Gives access to a stream's raw bytes, undecoded: a memory-based stream lends its own buffer,
 * another is read into a heap copy, and m_bNewBuf marks that copy as the one the destructor has to
 * free.
 */
#include "kvpdfapi/pdf_filters.h"

CPDF_StreamAccess::~CPDF_StreamAccess() {
    if (m_bNewBuf) {
        Mem_Free(m_pData, 0);
    }
}

void CPDF_StreamAccess::LoadAllData(const CPDF_Stream* stream, bool, uint32_t, bool) {
    m_pStream = stream;
    if (!stream || stream->GetType() != PDFOBJ_STREAM || stream->GetRawSize() == 0) {
        return;
    }
    if (stream->IsMemoryBased()) {
        m_pData = const_cast<uint8_t*>(stream->GetInMemoryData());
        m_dwSize = stream->GetRawSize();
        return;
    }
    auto* buffer = Mem_AllocateTyped<uint8_t>(static_cast<int>(stream->GetRawSize()));
    if (buffer && stream->ReadRawData(0, buffer, stream->GetRawSize())) {
        m_pData = buffer;
        m_dwSize = stream->GetRawSize();
        m_bNewBuf = true;
    } else {
        Mem_Free(buffer, 0);
    }
}
