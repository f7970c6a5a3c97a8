// PNG decoding and encoding.
#ifndef KVCODEC_CODEC_PNG_H
#define KVCODEC_CODEC_PNG_H

#include "kvcodec/codec_types.h"

// A PNG image opened for reading, with libpng's transformations as options.
class ICodec_PngDecoder : public CKV_Object {
public:
    virtual ~ICodec_PngDecoder() = default;
    // Row `row` of pass `pass` into dest (earlier passes combined into it).
    virtual bool ReadScanline(int pass, int row, KV_BYTE* dest) = 0;
    // The whole image, rows of GetPitch() bytes, owned by the decoder; null on failure.
    virtual KV_BYTE* ReadImage() = 0;
    // 1, or 7 for an interlaced image.
    virtual int GetPassNumber() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int CountComps() = 0;
    virtual int GetBPC() = 0;
    virtual int GetPitch() = 0;
    virtual int GetColorType() = 0;
    // Options: each records the wish; ApplyTransforms hands them to libpng.
    virtual void SetGamma(double screen_gamma) = 0;
    virtual void SetStrip16() = 0;
    virtual void SetStripAlpha() = 0;
    virtual void SetExpandGray() = 0;
    virtual void SetPaletteToRgb() = 0;
    virtual void SetGrayToRgb() = 0;
    virtual void SetBgr() = 0;
    virtual void SetSwapAlpha() = 0;
    virtual void SetSwapBytes() = 0;
    // position 1: after the colour bytes, 0: before them.
    virtual void SetFiller(int position, int value) = 0;
    virtual void SetTransToAlpha() = 0;
    // Colour word: bits 24-31 blue, 16-23 green, 8-15 red, 0-7 gray.
    virtual void SetBackground(KV_DWORD color) = 0;
    virtual bool ApplyTransforms() = 0;
};

// The incremental decoder's calls to its host.
using CodecPng_ReadHeaderCallback = bool (*)(void* host, int width, int height, int bpc, int passes,
                                             int* color_type, double* gamma);
using CodecPng_AskScanlineBufCallback = bool (*)(void* host, int row, KV_BYTE** buffer);
using CodecPng_RowDoneCallback = void (*)(void* host, int pass, int row);

class ICodec_PngModule : public CKV_Object {
public:
    virtual ~ICodec_PngModule() = default;
    virtual ICodec_PngDecoder* CreateDecoder(IKV_FileRead* file, bool release_file,
                                             CKV_ImageAttributes* attributes) = 0;
    virtual ICodec_PngDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size,
                                             CKV_ImageAttributes* attributes) = 0;
    virtual ICodec_PngDecoder* CreateDecoder(const KV_WChar* path, CKV_ImageAttributes* attributes) = 0;
    virtual ICodec_PngDecoder* CreateDecoder(const char* path, CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, IKV_FileWrite* file, bool interlace, bool release_file,
                        const CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, bool interlace,
                        const CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, const KV_WChar* path, bool interlace,
                        const CKV_ImageAttributes* attributes) = 0;
    virtual bool Encode(const CKV_DIBSource* source, const char* path, bool interlace,
                        const CKV_ImageAttributes* attributes) = 0;
    // The module's last-error text; never null.
    virtual const char* GetLastError() = 0;
    // The incremental decoder needs all three callbacks; Start fails while one is unset.
    virtual void SetCallbacks(CodecPng_ReadHeaderCallback read_header, CodecPng_AskScanlineBufCallback ask_buffer,
                              CodecPng_RowDoneCallback row_done) = 0;
    virtual void* Start(void* host_data) = 0;
    virtual void Finish(void* context) = 0;
    virtual bool Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size,
                       CKV_ImageAttributes* attributes) = 0;
};

#endif
