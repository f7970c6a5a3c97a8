// Line-by-line image decoding: the interface the PDF layers pull image rows through, and the
// base every line decoder derives from (line cache, rewinding, down-scaling hook).
#ifndef KVCODEC_CODEC_SCANLINE_H
#define KVCODEC_CODEC_SCANLINE_H

#include "kvcrt/kv_memory.h"
#include "kvcrt/kv_pause.h"

class ICodec_ScanlineDecoder : public CKV_Object {
public:
    virtual ~ICodec_ScanlineDecoder() = default;

    // Bytes of the compressed source consumed so far, or -1 when the decoder cannot tell.
    virtual int GetSrcOffset() = 0;
    virtual void DownScale(int dest_width, int dest_height) = 0;
    // Output line `line` (pitch bytes), valid until the next call into the decoder; null when
    // the line does not exist or cannot be decoded.
    virtual const KV_BYTE* GetScanline(int line) = 0;
    // Positions the decoder so that its next step produces `line`. True means paused: call
    // again later.
    virtual bool SkipToScanline(int line, IKV_PauseCheck* pause) = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int CountComps() = 0;
    virtual int GetBPC() = 0;
    virtual bool IsColorTransformed() = 0;
    // Frees the line cache; the decoder goes on working without it.
    virtual void ClearImageData() = 0;
};

class CCodec_ScanlineDecoder : public ICodec_ScanlineDecoder {
public:
    ~CCodec_ScanlineDecoder() override;

    int GetSrcOffset() override { return -1; }
    void DownScale(int dest_width, int dest_height) override;
    const KV_BYTE* GetScanline(int line) override;
    bool SkipToScanline(int line, IKV_PauseCheck* pause) override;
    int GetWidth() override { return m_OutputWidth; }
    int GetHeight() override { return m_OutputHeight; }
    int CountComps() override { return m_nComps; }
    int GetBPC() override { return m_bpc; }
    bool IsColorTransformed() override { return m_bColorTransformed != 0; }
    void ClearImageData() override;

protected:
    // Starts decoding again at line 0.
    virtual bool v_Rewind() = 0;
    // Decodes the next line; null when the decoder cannot produce one.
    virtual KV_BYTE* v_GetNextLine() = 0;
    // May change the output width, height and pitch.
    virtual void v_DownScale(int dest_width, int dest_height) = 0;

    // One allocation: this header, then the cached lines, line k at byte 12 + k * pitch.
    struct LineCache {
        int m_Width;
        int m_Height;
        int m_nCachedLines;
    };

    int m_OrigWidth = 0;
    int m_OrigHeight = 0;
    int m_DownScale = 1;
    int m_OutputWidth = 0;
    int m_OutputHeight = 0;
    int m_nComps = 0;
    int m_bpc = 0;
    int m_Pitch = 0;
    int m_bColorTransformed = 0;
    int m_NextLine = -1;
    KV_BYTE* m_pLastScanline = nullptr;
    LineCache* m_pDataCache = nullptr;

private:
    // One decoding step, with the line cached when it extends the cached run from line 0.
    KV_BYTE* DecodeNextLine();
    KV_BYTE* CachedLine(int line) const;
};

#endif
