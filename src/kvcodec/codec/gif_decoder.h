// The GIF decoder behind the GIF module: header, a scan that records every frame, and the
// LZW decoding of one chosen frame, all fed progressively.
#ifndef KVCODEC_CODEC_GIF_DECODER_H
#define KVCODEC_CODEC_GIF_DECODER_H

#include "codec/progressive_input.h"
#include "kvcodec/codec_gif.h"
#include "kvcrt/kv_basic_array.h"
#include "kvcrt/kv_basic_bstring.h"

// The host's callbacks and data, as installed when the context started.
struct CGif_Hooks {
    CodecGif_PositionCallback position;
    CodecGif_PaletteCallback palette;
    CodecGif_FrameCallback frame;
    CodecGif_RowCallback row;
    void* host_data;
};

struct CGif_GraphicControl {
    KV_BYTE m_BlockSize = 0;
    // Bit 0 transparent colour, bit 1 user input, bits 2-4 disposal method.
    KV_BYTE m_Flags = 0;
    uint16_t m_Delay = 0;
    KV_BYTE m_TransIndex = 0;
};

struct CGif_ImageDescriptor {
    uint16_t m_Left = 0;
    uint16_t m_Top = 0;
    uint16_t m_Width = 0;
    uint16_t m_Height = 0;
    // Bit 7 local colour table, bit 6 interlaced, bits 0-2 table size.
    KV_BYTE m_Flags = 0;
};

struct CGif_Frame : CKV_Object {
    bool m_bHasGraphicControl = false;
    CGif_GraphicControl m_GraphicControl;
    // From the palette callback; null when the frame has none or the host gave none.
    KV_BYTE* m_pLocalPalette = nullptr;
    int m_nLocalEntries = 0;
    CGif_ImageDescriptor m_Descriptor;
    KV_BYTE m_MinCodeSize = 0;
    // Stream offset of the first data sub-block's length byte.
    KV_DWORD m_DataPosition = 0;
};

// A plain-text extension, kept until the decoder is destroyed and not delivered.
struct CGif_PlainText : CKV_Object {
    bool m_bHasGraphicControl = false;
    CGif_GraphicControl m_GraphicControl;
    // Block size, text grid left, top, width, height, cell width and height, colours.
    KV_BYTE m_Header[13] = {};
    CKV_BString m_Text;
};

// LZW decompression of one frame's data, least significant bit first, codes up to 12 bits.
// Fixed tables, reset by each clear code; nothing is allocated while decoding.
class CGif_LzwDecoder : public CKV_Object {
public:
    enum class Result { kError, kRowFull, kInputUsedUp, kEnd };

    explicit CGif_LzwDecoder(char* error_text) : m_pErrorText(error_text) {}

    // Largest minimum code size: the first codes then have 12 bits.
    static constexpr int kMaxMinCodeSize = 11;
    void Init(int min_code_size);
    // The next data sub-block, which must stay valid until it is used up.
    void SetInput(const KV_BYTE* data, KV_DWORD size) {
        m_pInput = data;
        m_nInputLeft = size;
    }
    bool HasInput() const { return m_nInputLeft > 0; }
    // Fills row from fill onward (fill is advanced) until the row is full, the input is used
    // up, the end code comes or the data is wrong.
    Result Decode(KV_BYTE* row, KV_DWORD& fill, KV_DWORD row_size);

private:
    static constexpr int kTableSize = 4096;
    static constexpr uint16_t kNoCode = 0xFFFF;

    void Reset();
    // Pushes the string of code on the stack (last byte first); false when it cannot be built.
    bool PushString(uint16_t code);
    void AddEntry(uint16_t prefix, KV_BYTE suffix);
    Result Fail(const char* message);

    KV_BYTE m_MinCodeSize = 0;
    KV_BYTE m_CodeSize = 0;
    uint16_t m_ClearCode = 0;
    uint16_t m_EndCode = 0;
    uint16_t m_NextCode = 0;
    KV_BYTE m_FirstByte = 0;
    KV_BYTE m_Stack[kTableSize] = {};
    uint16_t m_StackSize = 0;
    uint16_t m_Prefix[kTableSize] = {};
    KV_BYTE m_Suffix[kTableSize] = {};
    uint16_t m_PrevCode = kNoCode;
    const KV_BYTE* m_pInput = nullptr;
    KV_DWORD m_nInputLeft = 0;
    uint32_t m_BitBuffer = 0;
    KV_BYTE m_BitCount = 0;
    char* m_pErrorText;
};

class CGif_Decoder : public CKV_Object {
public:
    CGif_Decoder(char* error_text, const CGif_Hooks& hooks) : m_pErrorText(error_text), m_Hooks(hooks) {}
    ~CGif_Decoder();
    CGif_Decoder(const CGif_Decoder&) = delete;
    CGif_Decoder& operator=(const CGif_Decoder&) = delete;

    CCodec_ProgressiveInput& GetInput() { return m_Input; }

    int ReadHeader(int* width, int* height, int* palette_entries, void** palette, int* background_index);
    int LoadFrameInfo(int* frame_count);
    int LoadFrame(int frame_index, CKV_ImageAttributes* attributes);

private:
    enum class State {
        kBetweenBlocks,
        kEnd,
        kExtensionLabel,
        kComment,
        kGraphicControl,
        kPlainText,
        kOtherExtension,
        kImageDescriptor,
        // The scan skips a frame's data.
        kImageData,
        // LoadFrame decodes a frame's data.
        kFrameData,
    };

    int Fail(const char* message) { return Codec_ProgressFail(m_pErrorText, message); }
    CGif_Frame* GetFrame(int index) const { return static_cast<CGif_Frame*>(m_Frames[index]); }

    int ReadBlockStart();
    int ReadExtensionLabel();
    int ReadGraphicControl();
    // Takes a whole sub-block chain with its terminator and joins its data into text.
    int TakeTextBlocks(CKV_BString& text);
    int ReadComment();
    int ReadPlainText();
    int ReadImageDescriptor();
    // Skips sub-blocks, each consumed when complete, up to and with the terminator.
    int SkipSubBlocks();

    int SetUpFrame(int frame_index);
    int DecodeFrameData();
    void DeliverRow();
    void EndFrame();
    void FillAttributes(const CGif_Frame& frame, CKV_ImageAttributes& attributes) const;

    char* m_pErrorText;
    CGif_Hooks m_Hooks;
    CCodec_ProgressiveInput m_Input;
    State m_State = State::kBetweenBlocks;
    bool m_bHeaderRead = false;

    int m_nWidth = 0;
    int m_nHeight = 0;
    KV_BYTE* m_pGlobalPalette = nullptr;
    int m_nGlobalEntries = 0;
    KV_BYTE m_SortFlag = 0;
    KV_BYTE m_ColorResolution = 0;
    KV_BYTE m_BackgroundIndex = 0;
    KV_BYTE m_AspectRatio = 0;

    CGif_LzwDecoder* m_pLzw = nullptr;
    KV_BYTE* m_pRowBuf = nullptr;
    KV_DWORD m_nRowFill = 0;
    int m_nFrame = -1;
    int m_nRow = 0;
    int m_nPass = 0;

    CKV_PtrArray m_Frames;
    CKV_BString m_Comment;
    bool m_bHasGraphicControl = false;
    CGif_GraphicControl m_GraphicControl;
    CKV_PtrArray m_PlainTexts;
};

#endif
