#ifndef KVCODEC_CODEC_FLATE_MODULE_H
#define KVCODEC_CODEC_FLATE_MODULE_H

#include "codec/flate_predictors.h"
#include "kvcodec/codec_flate.h"
#include "kvcodec/codec_scanline.h"

#include <zlib.h>

class CCodec_FlateModule : public ICodec_FlateModule {
public:
    ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                          int nComps, int bpc, int predictor, int Colors, int BitsPerComponent,
                                          int Columns) override;
    KV_DWORD FlateOrLZWDecode(bool bLZW, const KV_BYTE* src_buf, KV_DWORD src_size, bool bEarlyChange,
                              int predictor, int Colors, int BitsPerComponent, int Columns, KV_DWORD estimated_size,
                              KV_BYTE*& dest_buf, KV_DWORD& dest_size, KV_DWORD output_limit = 0) override;
    bool Encode(const KV_BYTE* src_buf, KV_DWORD src_size, KV_BYTE*& dest_buf, KV_DWORD& dest_size) override;
};

// Inflates a whole zlib stream into a growing buffer. Corrupt or truncated data ends decoding
// with what came before; so does a buffer that cannot grow or reaches `limit` bytes. Answers
// the source bytes consumed; the buffer is null when none could be allocated.
KV_DWORD Codec_InflateAll(const KV_BYTE* src_buf, KV_DWORD src_size, KV_DWORD estimated_size, int limit,
                          KV_BYTE*& dest_buf, KV_DWORD& dest_size);

class CCodec_FlateScanlineDecoder : public CCodec_ScanlineDecoder {
public:
    ~CCodec_FlateScanlineDecoder() override;

    // False when a line or row buffer cannot be allocated.
    bool Create(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int nComps, int bpc,
                int predictor, int Colors, int BitsPerComponent, int Columns);

    int GetSrcOffset() override;
    virtual void Release() { delete this; }

protected:
    bool v_Rewind() override;
    KV_BYTE* v_GetNextLine() override;
    void v_DownScale(int, int) override {}

private:
    void EndStream();
    // Asks inflate for exactly `size` bytes; what the stream no longer delivers stays as it was.
    void Inflate(KV_BYTE* dest, KV_DWORD size);
    // Inflates and undoes the predictor of one row into `dest`.
    void ReadPredictedRow(KV_BYTE* dest);

    z_stream* m_pFlate = nullptr;
    const KV_BYTE* m_SrcBuf = nullptr;
    KV_DWORD m_SrcSize = 0;
    KV_BYTE* m_pScanline = nullptr;
    KV_BYTE* m_pLastLine = nullptr;
    KV_BYTE* m_pPredictBuffer = nullptr;
    KV_BYTE* m_pPredictRaw = nullptr;
    CCodec_Predictor m_Predictor = CCodec_Predictor::None;
    int m_Colors = 0;
    int m_BitsPerComponent = 0;
    int m_Columns = 0;
    int m_PredictPitch = 0;
    int m_LeftOver = 0;
};

#endif
