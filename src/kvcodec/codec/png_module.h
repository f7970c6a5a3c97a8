/*
 * Puts libpng behind two classes: a module that creates decoders, encodes images and takes pushed
 * input through Start, Input and Finish, and a decoder that pulls its data from a stream. A
 * decoder is constructed, then opened, which reads the header. Its setters record the wanted
 * output transformations as plain fields, ApplyTransforms is the separate step after them, and
 * pixels are fetched by pass and row or as one image. Failure text goes into a character buffer
 * whose address the decoder receives at construction.
 */
#ifndef KVCODEC_CODEC_PNG_MODULE_H
#define KVCODEC_CODEC_PNG_MODULE_H

#include "kvcodec/codec_png.h"

#include <png.h>

class CCodec_PngModule : public ICodec_PngModule {
public:
    ICodec_PngDecoder* CreateDecoder(IKV_FileRead* file, bool release_file, CKV_ImageAttributes* attributes) override;
    ICodec_PngDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size,
                                     CKV_ImageAttributes* attributes) override;
    ICodec_PngDecoder* CreateDecoder(const KV_WChar* path, CKV_ImageAttributes* attributes) override;
    ICodec_PngDecoder* CreateDecoder(const char* path, CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, IKV_FileWrite* file, bool interlace, bool release_file,
                const CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, KV_BYTE*& dest_buf, KV_DWORD& dest_size, bool interlace,
                const CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, const KV_WChar* path, bool interlace,
                const CKV_ImageAttributes* attributes) override;
    bool Encode(const CKV_DIBSource* source, const char* path, bool interlace,
                const CKV_ImageAttributes* attributes) override;
    // Returns the module's own buffer, not a copy: the pointer is good as long as the module
    // lives, and its text changes when a later message is stored there.
    const char* GetLastError() override { return m_szLastError; }
    void SetCallbacks(CodecPng_ReadHeaderCallback read_header, CodecPng_AskScanlineBufCallback ask_buffer,
                      CodecPng_RowDoneCallback row_done) override;
    void* Start(void* host_data) override;
    void Finish(void* context) override;
    bool Input(void* context, const KV_BYTE* src_buf, KV_DWORD src_size, CKV_ImageAttributes* attributes) override;

    CodecPng_ReadHeaderCallback m_ReadHeaderCallback = nullptr;
    CodecPng_AskScanlineBufCallback m_AskScanlineBufCallback = nullptr;
    CodecPng_RowDoneCallback m_RowDoneCallback = nullptr;
    // Zeroed at construction, so GetLastError gives an empty string before a message is stored.
    // Holds 255 characters and the terminating null.
    char m_szLastError[256] = {};
};

class CCodec_PngDecoder final : public ICodec_PngDecoder {
public:
    // Stores its arguments and reads nothing, so Open has to follow before the size getters mean
    // anything. The last_error address is kept, so that buffer must outlive the decoder.
    CCodec_PngDecoder(char* last_error, IKV_FileRead* file, bool release_file)
        : m_pFile(file), m_pLastError(last_error), m_bReleaseFile(release_file) {}
    ~CCodec_PngDecoder() override;

    // Reads the signature and the header; false with the reason in the last-error text.
    bool Open(CKV_ImageAttributes* attributes);

    bool ReadScanline(int pass, int row, KV_BYTE* dest) override;
    KV_BYTE* ReadImage() override;
    int GetPassNumber() override;
    int GetWidth() override { return m_Width; }
    int GetHeight() override { return m_Height; }
    int CountComps() override { return m_Channels; }
    int GetBPC() override { return m_BitDepth; }
    int GetPitch() override { return m_RowBytes; }
    int GetColorType() override { return m_ColorType; }
    // Like the flag setters below, this records a value and makes no libpng call.
    void SetGamma(double screen_gamma) override { m_ScreenGamma = screen_gamma; }
    void SetStrip16() override { m_bStrip16 = 1; }
    void SetStripAlpha() override { m_bStripAlpha = 1; }
    void SetExpandGray() override { m_bExpandGray = 1; }
    void SetPaletteToRgb() override { m_bPaletteToRgb = 1; }
    void SetGrayToRgb() override { m_bGrayToRgb = 1; }
    void SetBgr() override { m_bBgr = 1; }
    void SetSwapAlpha() override { m_bSwapAlpha = 1; }
    void SetSwapBytes() override { m_bSwapBytes = 1; }
    void SetFiller(int position, int value) override;
    void SetTransToAlpha() override { m_bTransToAlpha = 1; }
    void SetBackground(KV_DWORD color) override;
    bool ApplyTransforms() override;

    // Bytes handed to libpng so far (the read procedure's position).
    KV_DWORD ReadPosition() const { return m_ReadPosition; }

    // libpng's read procedure reaches the stream through these.
    IKV_FileRead* m_pFile;
    KV_DWORD m_ReadPosition = 0;
    char* m_pLastError;

private:
    void CloseRecords();
    // Opens again from the start and applies the recorded transformations.
    bool Restart();
    // libpng's header values after the last update.
    void TakeHeader();

    int m_Width = 0;
    int m_Height = 0;
    int m_Channels = 0;
    // Starts at -1, which no real pass count can be, so "not known yet" stays distinct from a
    // count. m_RowsRead does the same because 0 rows is a real state.
    int m_PassCount = -1;
    int m_ColorType = 0;
    int m_BitDepth = 0;
    int m_RowBytes = 0;
    KV_BYTE* m_pImage = nullptr;
    png_structp m_pPng = nullptr;
    png_infop m_pInfo = nullptr;
    int m_RowsRead = -1;
    int m_bReadFrom = 0;
    int m_bTransformsApplied = 0;
    bool m_bReleaseFile;
    // The requests are kept here because libpng's own settings die with its read structure;
    // Restart needs them to set up a new one identically.
    int m_bStrip16 = 0;
    int m_bStripAlpha = 0;
    int m_bExpandGray = 0;
    int m_bPaletteToRgb = 0;
    int m_bGrayToRgb = 0;
    int m_bBgr = 0;
    int m_bSwapAlpha = 0;
    int m_bSwapBytes = 0;
    int m_bTransToAlpha = 0;
    int m_bFiller = 0;
    int m_FillerPosition = 0;
    int m_FillerValue = 0;
    int m_bBackground = 0;
    png_color_16 m_Background = {};
    double m_ScreenGamma = 1.0;
};

#endif
