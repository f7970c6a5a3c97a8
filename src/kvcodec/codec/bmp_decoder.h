// The BMP decoder behind the BMP module: Windows and OS/2 headers, colour table or bit masks,
// then rows of 1 to 32 bits per pixel, plain or run-length coded, all fed progressively.
#ifndef KVCODEC_CODEC_BMP_DECODER_H
#define KVCODEC_CODEC_BMP_DECODER_H

#include "codec/progressive_input.h"
#include "kvcodec/codec_bmp.h"

// The host's callbacks and data, as installed when the context started.
struct CBmp_Hooks {
    CodecBmp_SeekCallback seek;
    CodecBmp_RowCallback row;
    void* host_data;
};

class CBmp_Decoder : public CKV_Object {
public:
    CBmp_Decoder(char* error_text, const CBmp_Hooks& hooks) : m_pErrorText(error_text), m_Hooks(hooks) {}
    ~CBmp_Decoder();
    CBmp_Decoder(const CBmp_Decoder&) = delete;
    CBmp_Decoder& operator=(const CBmp_Decoder&) = delete;

    CCodec_ProgressiveInput& GetInput() { return m_Input; }

    int ReadHeader(int* width, int* height, bool* top_down, int* nComps, int* palette_entries, KV_DWORD** palette,
                   CKV_ImageAttributes* attributes);
    int LoadImage();

    int GetSourceRowSize() const { return m_nSourceRowSize; }
    int GetRowSize() const { return m_nRowSize; }
    KV_DWORD GetDataOffset() const { return Codec_GetLE32(m_FileHeader + 10); }

private:
    enum class State { kHeader, kPalette, kReadyToSeek, kRows, kFinished };

    // One channel of a 16-bit pixel: ((v & mask) >> low bit), scaled to 8 bits.
    struct Channel {
        uint32_t mask = 0;
        int right = 0;
        int left = 0;
        KV_BYTE Of(uint32_t value) const { return static_cast<KV_BYTE>(((value & mask) >> right) << left); }
    };

    int Fail(const char* message) { return Codec_ProgressFail(m_pErrorText, message); }
    int ReadHeaders();
    int ReadPaletteOrMasks();
    void RaiseDataOffset(int64_t offset);
    void SetChannels();
    int DecodePlainRows();
    int DecodeRunLength(bool nibbles);
    void ConvertRow(const KV_BYTE* source);
    void DeliverRow();

    char* m_pErrorText;
    CBmp_Hooks m_Hooks;
    CCodec_ProgressiveInput m_Input;
    State m_State = State::kHeader;

    KV_BYTE m_FileHeader[14] = {};
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nCompression = 0;
    int m_nComps = 0;
    int m_nSourceRowSize = 0;
    int m_nRowSize = 0;
    KV_BYTE* m_pRowBuf = nullptr;
    uint16_t m_nBitsPerPixel = 0;
    uint32_t m_nColorsUsed = 0;
    bool m_bTopDown = false;
    int m_nPaletteEntries = 0;
    bool m_bCoreHeader = false;
    KV_DWORD* m_pPalette = nullptr;
    uint32_t m_nFileSize = 0;
    uint32_t m_nInfoHeaderSize = 0;
    int m_nRowsDelivered = 0;
    int m_nColumn = 0;
    int m_nXResolution = 0;
    int m_nYResolution = 0;
    uint32_t m_RedMask = 0;
    uint32_t m_GreenMask = 0;
    uint32_t m_BlueMask = 0;
    Channel m_Red;
    Channel m_Green;
    Channel m_Blue;
};

#endif
