#ifndef KVCODEC_CODEC_FAX_MODULE_H
#define KVCODEC_CODEC_FAX_MODULE_H

#include "codec/fax_rows.h"
#include "kvcodec/codec_fax.h"
#include "kvcodec/codec_scanline.h"

class CCodec_FaxModule : public ICodec_FaxModule {
public:
    ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int K,
                                          bool EndOfLine, bool EncodedByteAlign, bool BlackIs1, int Columns,
                                          int Rows) override;
    bool EncodeG4(const KV_BYTE* src_buf, int width, int height, int pitch, KV_BYTE*& dest_buf,
                  KV_DWORD& dest_size) override;
};

// Group 3 (K = 0 one-dimensional, K > 0 mixed) and Group 4 (K < 0) lines, BlackIs1 applied
// at the end. The reference line is kept as its changes.
class CCodec_FaxDecoder : public CCodec_ScanlineDecoder {
public:
    ~CCodec_FaxDecoder() override;

    // False when the sizes are refused or memory runs out.
    bool Create(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int K, bool EndOfLine,
                bool EncodedByteAlign, bool BlackIs1, int Columns, int Rows);

    int GetSrcOffset() override;

protected:
    bool v_Rewind() override;
    KV_BYTE* v_GetNextLine() override;
    void v_DownScale(int, int) override {}

private:
    int m_Encoding = 0;
    int m_bEndOfLine = 0;
    int m_bByteAlign = 0;
    int m_bBlack = 0;
    CCodec_FaxBits m_Bits{nullptr, 0};
    KV_BYTE* m_pScanlineBuf = nullptr;
    int* m_pChangeBlock = nullptr;
    int* m_pRefChanges = nullptr;
    int* m_pChanges = nullptr;
};

#endif
