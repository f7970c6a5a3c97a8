#ifndef KVCODEC_CODEC_JPEG_MODULE_H
#define KVCODEC_CODEC_JPEG_MODULE_H

#include "kvcodec/codec_jpeg.h"
#include "kvcodec/codec_scanline.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

class CCodec_JpegModule : public ICodec_JpegModule {
public:
    ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                          int nComps, bool ColorTransform) override;
    bool LoadInfo(const KV_BYTE* src_buf, KV_DWORD src_size, int& width, int& height, int& nComps, int& bpc,
                  bool& color_transform, KV_BYTE** icc_buf, KV_DWORD* icc_size,
                  CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, int quality,
                const KV_BYTE* icc_buf, KV_DWORD icc_size, const CKV_ImageAttributes* attributes) override;
    void* Start() override;
    void Finish(void* context) override;
    KV_DWORD Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size) override;
    int ReadHeader(void* context, int* width, int* height, int* nComps, CKV_ImageAttributes* attributes) override;
    int StartScanline(void* context, int down_scale) override;
    bool ReadScanline(void* context, KV_BYTE* dest_buf) override;
    KV_DWORD GetAvailInput(void* context, const KV_BYTE** avail_buf) override;
};

// The library's errors leave the running call through this jump buffer. Every entry point
// that calls the library sets it first, in a function whose locals have no destructors.
struct CCodec_JpegErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Source over the caller's bytes, which are never written. At their end the library is handed
// an end-of-image marker of our own, so truncated data still finishes.
struct CCodec_JpegMemorySource {
    jpeg_source_mgr pub;
    bool at_end;
};

class CCodec_JpegDecoder final : public CCodec_ScanlineDecoder {
public:
    ~CCodec_JpegDecoder() override;

    bool Create(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int nComps,
                bool ColorTransform);

    // Bytes consumed, counted from the start of the caller's data (bytes before the image's
    // start marker included); never more than its size.
    int GetSrcOffset() override;
    virtual void Release() { delete this; }

protected:
    bool v_Rewind() override;
    KV_BYTE* v_GetNextLine() override;
    void v_DownScale(int dest_width, int dest_height) override;

private:
    // Creates the library record and reads the header; false leaves no record.
    bool OpenRecord();
    void CloseRecord();

    jpeg_decompress_struct m_Cinfo = {};
    CCodec_JpegErrorMgr m_Jerr = {};
    CCodec_JpegMemorySource m_Src = {};
    const KV_BYTE* m_SrcBuf = nullptr;
    KV_DWORD m_SrcSize = 0;
    // Bytes before the start marker, left out of the library's view.
    KV_DWORD m_SkippedBytes = 0;
    KV_BYTE* m_pScanlineBuf = nullptr;
    bool m_bInited = false;
    bool m_bStarted = false;
    // A library error left the record unusable; lines are null until a rewind re-creates it.
    bool m_bBroken = false;
    bool m_bColorTransform = false;
};

#endif
