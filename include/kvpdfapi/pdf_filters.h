// Stream filters: the decoders the PDF layer runs itself, the set-up of the codec decoders,
// the filter chain, and the decoded view of one stream's data.
#ifndef KVPDFAPI_PDF_FILTERS_H
#define KVPDFAPI_PDF_FILTERS_H

#include "kvcrt/kv_basic.h"

class CPDF_Dictionary;
class CPDF_Stream;
class ICodec_ScanlineDecoder;

// No filter hands back more than this: a decompression bomb fails instead of exhausting memory.
constexpr uint32_t PDF_MAX_DECODED_SIZE = 0x10000000;

// Each decoder allocates its output (freed by the caller with Mem_Free) and answers the number
// of source bytes consumed, or -1 on failure.
int PDF_DecodeASCII85(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize);
int PDF_DecodeASCIIHex(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize);
int PDF_DecodeRunLength(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize);
// Flate (bLZW false) or LZW with the predictor of the parameters; 0 without output when a
// parameter is out of range.
int PDF_DecodeFlateOrLZW(bool bLZW, const uint8_t* src, uint32_t size, const CPDF_Dictionary* params,
                         uint32_t estimatedSize, uint8_t*& out, uint32_t& outSize);
// A CCITT fax line decoder over the caller's bytes, or null.
ICodec_ScanlineDecoder* PDF_CreateFaxDecoder(const uint8_t* src, uint32_t size, int width, int height,
                                             const CPDF_Dictionary* params);
// A zlib stream of the source at the default level in a new buffer. Without a codec registry, or
// when compression fails, the outputs are left as the caller gave them.
void PDF_EncodeFlate(const uint8_t* src, uint32_t size, uint8_t*& out, uint32_t& outSize);

// Runs the filter chain of a stream dictionary. Stops in front of an image filter (and, with
// bImage, in front of a final Flate step) and reports its name and parameters. Answers 1 when the
// chain ran, 0 without a usable Filter entry or when a step failed. The output may be src itself.
int PDF_DataDecode(const uint8_t* src, uint32_t size, const CPDF_Dictionary* dict, uint8_t*& out,
                   uint32_t& outSize, CKV_BString& imageDecoder, CPDF_Dictionary*& imageParams,
                   uint32_t estimatedSize, bool bImage);

// The decoded (or raw) data of one stream.
class CPDF_StreamAccess : public CKV_Object {
public:
    CPDF_StreamAccess() = default;
    ~CPDF_StreamAccess();
    CPDF_StreamAccess(const CPDF_StreamAccess&) = delete;
    CPDF_StreamAccess& operator=(const CPDF_StreamAccess&) = delete;

    // Fills the accessor once; an empty accessor means nothing could be read.
    void LoadAllData(const CPDF_Stream* stream, bool bRawAccess = false, uint32_t estimatedSize = 0,
                     bool bImageAccess = false);

    const uint8_t* GetData() const { return m_pData; }
    uint32_t GetSize() const { return m_dwSize; }
    const CPDF_Stream* GetStream() const { return m_pStream; }
    const CKV_BString& GetImageDecoder() const { return m_ImageDecoder; }
    const CPDF_Dictionary* GetImageParam() const { return m_pImageParam; }
    // Hands the data to the caller (a copy when it is the stream's own memory); null when empty.
    uint8_t* DetachData();

private:
    uint8_t* m_pData = nullptr;
    uint32_t m_dwSize = 0;
    int m_bNewBuf = 0;
    CKV_BString m_ImageDecoder;
    CPDF_Dictionary* m_pImageParam = nullptr;
    const CPDF_Stream* m_pStream = nullptr;
    uint8_t* m_pSrcData = nullptr;
};

#endif
