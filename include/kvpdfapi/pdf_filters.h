// The decoded view of one stream's data.
#ifndef KVPDFAPI_PDF_FILTERS_H
#define KVPDFAPI_PDF_FILTERS_H

#include "kvpdfapi/pdf_objects.h"

class CPDF_StreamAccess : public CKV_Object {
public:
    CPDF_StreamAccess() = default;
    ~CPDF_StreamAccess();
    CPDF_StreamAccess(const CPDF_StreamAccess&) = delete;
    CPDF_StreamAccess& operator=(const CPDF_StreamAccess&) = delete;

    void LoadAllData(const CPDF_Stream* stream, bool bRawAccess = false, uint32_t estimatedSize = 0,
                     bool bImageAcc = false);
    const uint8_t* GetData() const { return m_pData; }
    uint32_t GetSize() const { return m_dwSize; }
    const CPDF_Stream* GetStream() const { return m_pStream; }

private:
    uint8_t* m_pData = nullptr;
    uint32_t m_dwSize = 0;
    bool m_bNewBuf = false;
    const CPDF_Stream* m_pStream = nullptr;
};

#endif
