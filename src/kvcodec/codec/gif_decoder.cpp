/*
 * Reads a GIF that arrives in pieces: first the header, then a scan that records each image block
 * as a frame without decoding it, then the LZW decoding of one chosen frame, row by row, through
 * the host's callbacks. ReadHeader must come first and LoadFrameInfo must reach the end mark
 * before LoadFrame is accepted. Steps take bytes tentatively and consume them once a unit is
 * complete, so a call that ran short can be repeated with more input. m_State remembers where to
 * go on, and the row buffer, row number and LZW tables carry a half-decoded frame from call to
 * call.
 */
#include "codec/gif_decoder.h"

#include "kvcodec/codec_attributes.h"

#include <algorithm>
#include <climits>

namespace {

constexpr const char* kOutOfMemory = "Out Of Memory";
constexpr const char* kDecodeError = "Decode Image Data Error";

// First row and row distance of the four interlace passes. With 10 rows the order is 0, 8, then 4,
// then 2, 6, then 1, 3, 5, 7, 9.
constexpr int kPassStart[4] = {0, 4, 2, 1};
constexpr int kPassStep[4] = {8, 8, 4, 2};

}  // namespace

// ---- LZW ------------------------------------------------------------------------------------

void CGif_LzwDecoder::Init(int min_code_size) {
    m_MinCodeSize = static_cast<KV_BYTE>(min_code_size);
    m_ClearCode = static_cast<uint16_t>(1 << min_code_size);
    m_EndCode = static_cast<uint16_t>(m_ClearCode + 1);
    m_BitBuffer = 0;
    m_BitCount = 0;
    m_pInput = nullptr;
    m_nInputLeft = 0;
    Reset();
}

// Returns the table to its roots. It also runs for a clear code in mid-stream, so it must not
// touch the bit buffer or the input: the bits after the clear code belong to the next code.
void CGif_LzwDecoder::Reset() {
    m_CodeSize = static_cast<KV_BYTE>(m_MinCodeSize + 1);
    m_NextCode = static_cast<uint16_t>(m_ClearCode + 2);
    m_PrevCode = kNoCode;
    std::memset(m_Prefix, 0, sizeof(m_Prefix));
    std::memset(m_Stack, 0, sizeof(m_Stack));
    m_StackSize = 0;
    for (int i = 0; i < kTableSize; ++i) {
        m_Suffix[i] = i < m_ClearCode ? static_cast<KV_BYTE>(i) : 0;
    }
}

CGif_LzwDecoder::Result CGif_LzwDecoder::Fail(const char* message) {
    Codec_ProgressFail(m_pErrorText, message);
    return Result::kError;
}

// Walks from the string's last byte back to its root, so that Decode, popping from the top, writes
// the bytes in reading order. The walk ends because an entry's prefix is a code smaller than the
// entry itself.
bool CGif_LzwDecoder::PushString(uint16_t code) {
    while (code >= m_ClearCode) {
        if (m_StackSize >= kTableSize) {
            return false;
        }
        m_Stack[m_StackSize++] = m_Suffix[code];
        code = m_Prefix[code];
    }
    if (m_StackSize >= kTableSize) {
        return false;
    }
    m_Stack[m_StackSize++] = m_Suffix[code];
    // The root's byte begins the string. Decode needs it as the suffix of the next table entry.
    m_FirstByte = m_Suffix[code];
    return true;
}

void CGif_LzwDecoder::AddEntry(uint16_t prefix, KV_BYTE suffix) {
    m_Prefix[m_NextCode] = prefix;
    m_Suffix[m_NextCode] = suffix;
    ++m_NextCode;
    // Codes widen as soon as the next free entry no longer fits: at 3 bits, filling entry 7 makes
    // the next one 8 and the size 4. At 4096 entries the size stays at 12 bits.
    if (m_NextCode < kTableSize && m_NextCode >= (1 << m_CodeSize)) {
        ++m_CodeSize;
    }
}

// Can be left and called again at any point: the unwritten bytes stay on the stack and the unread
// bits in the bit buffer, so rows, codes and sub-blocks need not end together.
CGif_LzwDecoder::Result CGif_LzwDecoder::Decode(KV_BYTE* row, KV_DWORD& fill, KV_DWORD row_size) {
    for (;;) {
        // What is left of the last string goes first.
        while (m_StackSize) {
            // The row counts as full only when a further byte is waiting. A row filled exactly by
            // the last string is therefore not reported here but comes out with the end code.
            if (fill == row_size) {
                return Result::kRowFull;
            }
            row[fill++] = m_Stack[--m_StackSize];
        }
        while (m_BitCount < m_CodeSize) {
            if (!m_nInputLeft) {
                return Result::kInputUsedUp;
            }
            // New bytes go in above the bits still held. With 3-bit codes the bytes 0x8C 0x2D give
            // 4, then 1, then 6, the last made of two bits of the first byte and one of the
            // second. At most 11 bits are held before a byte is added, so 32 bits are ample.
            m_BitBuffer |= static_cast<uint32_t>(*m_pInput++) << m_BitCount;
            m_BitCount = static_cast<KV_BYTE>(m_BitCount + 8);
            --m_nInputLeft;
        }
        const auto code = static_cast<uint16_t>(m_BitBuffer & ((1u << m_CodeSize) - 1));
        m_BitBuffer >>= m_CodeSize;
        m_BitCount = static_cast<KV_BYTE>(m_BitCount - m_CodeSize);

        if (code == m_ClearCode) {
            Reset();
            continue;
        }
        if (code == m_EndCode) {
            return Result::kEnd;
        }
        // The first code after a reset only outputs its byte. There is no previous string to
        // extend, so no entry is added. The stack is empty at this point and a root takes one
        // place, so the push cannot fail.
        if (m_PrevCode == kNoCode) {
            // After a reset only a root can come: no entry exists yet.
            if (code >= m_ClearCode) {
                return Fail("Decode Error, Out Of Range");
            }
            PushString(code);
        } else if (m_NextCode < kTableSize) {
            if (code > m_NextCode) {
                return Fail("Decode Error, Out Of Range");
            }
            // The code names the entry about to be made, which is the previous string plus its own
            // first byte. The entry must exist before it is pushed. With minimum size 2, the codes
            // 4, 1, 6 make entry 6 from 1 and 1, and the output is 1 1 1.
            if (code == m_NextCode) {
                AddEntry(m_PrevCode, m_FirstByte);
                if (!PushString(code)) {
                    return Fail("Decode Error, Out Of Range");
                }
            } else {
                // Here the push comes first, because it sets m_FirstByte to the first byte of the
                // current string, which completes the new entry for the previous one.
                if (!PushString(code)) {
                    return Fail("Decode Error, Out Of Range");
                }
                AddEntry(m_PrevCode, m_FirstByte);
            }
        } else if (!PushString(code)) {
            return Fail("Decode Error, Out Of Range");
        }
        m_PrevCode = code;
    }
}

// ---- decoder --------------------------------------------------------------------------------

CGif_Decoder::~CGif_Decoder() {
    // A frame's local palette belongs to the decoder once the callback has returned it. The host
    // may have handed back the global table, which must not be freed a second time through the
    // frame.
    Mem_Free(m_pGlobalPalette, 0);
    delete m_pLzw;
    Mem_Free(m_pRowBuf, 0);
    for (int i = 0; i < m_Frames.GetSize(); ++i) {
        CGif_Frame* frame = GetFrame(i);
        if (frame->m_pLocalPalette != m_pGlobalPalette) {
            Mem_Free(frame->m_pLocalPalette, 0);
        }
        delete frame;
    }
    for (int i = 0; i < m_PlainTexts.GetSize(); ++i) {
        delete static_cast<CGif_PlainText*>(m_PlainTexts[i]);
    }
}

// Parses the header once, and later calls only repeat the stored values. The palette handed out is
// the decoder's own memory, not a copy.
int CGif_Decoder::ReadHeader(int* width, int* height, int* palette_entries, void** palette,
                             int* background_index) {
    if (!m_bHeaderRead) {
        const KV_BYTE* signature = m_Input.Take(6);
        if (!signature) {
            return m_Input.Short();
        }
        // The fifth character is not looked at, so both GIF87a and GIF89a pass.
        if (std::memcmp(signature, "GIF", 3) != 0 || signature[3] != '8' || signature[5] != 'a') {
            return Fail("Not A Gif Image");
        }
        const KV_BYTE* screen = m_Input.Take(7);
        if (!screen) {
            return m_Input.Short();
        }
        const KV_BYTE packed = screen[4];
        // The low three bits hold the table size as a power: 0 means 2 entries, 7 means 256.
        // Without the top bit there is no table and nothing is taken for it.
        const int entries = packed & 0x80 ? 2 << (packed & 7) : 0;
        const KV_BYTE* table = m_Input.Take(static_cast<KV_DWORD>(entries) * 3);
        if (!table) {
            return m_Input.Short();
        }
        Mem_Free(m_pGlobalPalette, 0);
        m_pGlobalPalette = nullptr;
        m_nGlobalEntries = 0;
        if (entries) {
            m_pGlobalPalette = static_cast<KV_BYTE*>(Mem_Allocate(entries * 3, 0));
            if (!m_pGlobalPalette) {
                return Fail(kOutOfMemory);
            }
            std::memcpy(m_pGlobalPalette, table, static_cast<size_t>(entries) * 3);
            m_nGlobalEntries = entries;
            m_SortFlag = (packed >> 3) & 1;
            m_ColorResolution = (packed >> 4) & 7;
        }
        m_nWidth = Codec_GetLE16(screen);
        m_nHeight = Codec_GetLE16(screen + 2);
        m_BackgroundIndex = screen[5];
        m_AspectRatio = screen[6];
        // The header is a unit of its own: a host that feeds the rest later loses nothing.
        m_Input.Consume();
        m_bHeaderRead = true;
    }
    *width = m_nWidth;
    *height = m_nHeight;
    *palette_entries = m_nGlobalEntries;
    *palette = m_pGlobalPalette;
    *background_index = m_BackgroundIndex;
    return KV_PROGRESS_DONE;
}

// Runs one step after another until the end mark, leaving the count untouched when a step runs
// short or fails. The state is kept, so the next call resumes at the same block. While a frame is
// being decoded it only answers the count.
int CGif_Decoder::LoadFrameInfo(int* frame_count) {
    for (;;) {
        int result = KV_PROGRESS_DONE;
        switch (m_State) {
            case State::kEnd:
            case State::kFrameData:
                *frame_count = m_Frames.GetSize();
                return KV_PROGRESS_DONE;
            case State::kBetweenBlocks:
                result = ReadBlockStart();
                break;
            case State::kExtensionLabel:
                result = ReadExtensionLabel();
                break;
            case State::kComment:
                result = ReadComment();
                break;
            case State::kGraphicControl:
                result = ReadGraphicControl();
                break;
            case State::kPlainText:
                result = ReadPlainText();
                break;
            case State::kImageDescriptor:
                result = ReadImageDescriptor();
                break;
            case State::kOtherExtension:
            case State::kImageData:
                result = SkipSubBlocks();
                if (result == KV_PROGRESS_DONE) {
                    m_State = State::kBetweenBlocks;
                }
                break;
        }
        if (result != KV_PROGRESS_DONE) {
            return result;
        }
    }
}

// A byte that is no known introducer leaves the state as it is, so stray bytes between blocks are
// passed over one at a time.
int CGif_Decoder::ReadBlockStart() {
    const KV_BYTE* introducer = m_Input.Take(1);
    if (!introducer) {
        return m_Input.Short();
    }
    m_Input.Consume();
    if (*introducer == '!') {
        m_State = State::kExtensionLabel;
    } else if (*introducer == ',') {
        m_State = State::kImageDescriptor;
    } else if (*introducer == ';') {
        m_State = State::kEnd;
    }
    return KV_PROGRESS_DONE;
}

int CGif_Decoder::ReadExtensionLabel() {
    const KV_BYTE* label = m_Input.Take(1);
    if (!label) {
        return m_Input.Short();
    }
    m_Input.Consume();
    switch (*label) {
        case 0x01:
            m_State = State::kPlainText;
            break;
        case 0xF9:
            m_State = State::kGraphicControl;
            break;
        case 0xFE:
            m_State = State::kComment;
            break;
        default:
            m_State = State::kOtherExtension;
            break;
    }
    return KV_PROGRESS_DONE;
}

// Takes the whole block with its terminator, the sixth byte, which is not stored. The values wait
// for the next image or plain text, and a second control block before that replaces the first.
int CGif_Decoder::ReadGraphicControl() {
    const KV_BYTE* block = m_Input.Take(6);
    if (!block) {
        return m_Input.Short();
    }
    m_Input.Consume();
    m_GraphicControl.m_BlockSize = block[0];
    m_GraphicControl.m_Flags = block[1];
    m_GraphicControl.m_Delay = Codec_GetLE16(block + 2);
    m_GraphicControl.m_TransIndex = block[4];
    m_bHasGraphicControl = true;
    m_State = State::kBetweenBlocks;
    return KV_PROGRESS_DONE;
}

// Measures the chain first and copies in a second walk, so the text is allocated once: 3 "abc" 2
// "de" 0 gives a total of 5 and "abcde". It consumes nothing; the callers do that once their whole
// block has succeeded.
int CGif_Decoder::TakeTextBlocks(CKV_BString& text) {
    const KV_BYTE* chain = m_Input.Take(0);
    KV_DWORD total = 0;
    for (;;) {
        const KV_BYTE* length = m_Input.Take(1);
        if (!length) {
            return m_Input.Short();
        }
        if (!*length) {
            break;
        }
        if (!m_Input.Take(*length)) {
            return m_Input.Short();
        }
        total += *length;
    }
    // The old text goes even when the chain is empty, so the last comment in the stream is the one
    // kept.
    text.Empty();
    if (!total) {
        return KV_PROGRESS_DONE;
    }
    char* buffer = total <= INT_MAX ? text.WritableBuffer(static_cast<int>(total)) : nullptr;
    if (!buffer) {
        return Fail(kOutOfMemory);
    }
    KV_DWORD written = 0;
    for (const KV_BYTE* block = chain; *block; block += 1 + *block) {
        std::memcpy(buffer + written, block + 1, *block);
        written += *block;
    }
    text.CommitBuffer(static_cast<int>(total));
    return KV_PROGRESS_DONE;
}

int CGif_Decoder::ReadComment() {
    const int result = TakeTextBlocks(m_Comment);
    if (result != KV_PROGRESS_DONE) {
        return result;
    }
    m_Input.Consume();
    m_State = State::kBetweenBlocks;
    return KV_PROGRESS_DONE;
}

// Header and text are taken as one unit. If the text runs short, the next call starts again at the
// header, and no record has been made yet.
int CGif_Decoder::ReadPlainText() {
    const KV_BYTE* header = m_Input.Take(13);
    if (!header) {
        return m_Input.Short();
    }
    CKV_BString text;
    const int result = TakeTextBlocks(text);
    if (result != KV_PROGRESS_DONE) {
        return result;
    }
    auto* record = new CGif_PlainText;
    if (!record) {
        return Fail(kOutOfMemory);
    }
    std::memcpy(record->m_Header, header, sizeof(record->m_Header));
    record->m_Text = std::move(text);
    record->m_bHasGraphicControl = m_bHasGraphicControl;
    record->m_GraphicControl = m_GraphicControl;
    if (!m_PlainTexts.Add(record)) {
        delete record;
        return Fail(kOutOfMemory);
    }
    // A control block applies to one following block only, so it is cleared once the record has
    // its copy.
    m_bHasGraphicControl = false;
    m_Input.Consume();
    m_State = State::kBetweenBlocks;
    return KV_PROGRESS_DONE;
}

int CGif_Decoder::ReadImageDescriptor() {
    if (!m_nWidth || !m_nHeight) {
        return Fail("No Image Header Info");
    }
    const KV_BYTE* bytes = m_Input.Take(9);
    if (!bytes) {
        return m_Input.Short();
    }
    CGif_ImageDescriptor descriptor;
    descriptor.m_Left = Codec_GetLE16(bytes);
    descriptor.m_Top = Codec_GetLE16(bytes + 2);
    descriptor.m_Width = Codec_GetLE16(bytes + 4);
    descriptor.m_Height = Codec_GetLE16(bytes + 6);
    descriptor.m_Flags = bytes[8];
    // The sums are computed as int, so two 16-bit values cannot wrap round. Frames that pass lie
    // wholly within the logical screen.
    if (descriptor.m_Left + descriptor.m_Width > m_nWidth || descriptor.m_Top + descriptor.m_Height > m_nHeight) {
        return Fail("Image Data Out Of LSD, The File May Be Corrupt");
    }
    const int entries = descriptor.m_Flags & 0x80 ? 2 << (descriptor.m_Flags & 7) : 0;
    const KV_BYTE* table = m_Input.Take(static_cast<KV_DWORD>(entries) * 3);
    const KV_BYTE* code_size = table ? m_Input.Take(1) : nullptr;
    if (!code_size) {
        return m_Input.Short();
    }
    auto* frame = new CGif_Frame;
    if (!frame) {
        return Fail(kOutOfMemory);
    }
    frame->m_Descriptor = descriptor;
    frame->m_MinCodeSize = *code_size;
    // All input has been taken by now, so running short cannot make the host be asked twice for
    // the same frame's palette. The callback gets the index the frame is about to have and the
    // size in bytes, 768 for 256 entries.
    if (entries) {
        KV_BYTE* buffer = m_Hooks.palette(m_Hooks.host_data, m_Frames.GetSize(), entries * 3);
        // The global table may be handed back, but only filled when it is large enough.
        if (buffer && (buffer != m_pGlobalPalette || m_nGlobalEntries >= entries)) {
            std::memcpy(buffer, table, static_cast<size_t>(entries) * 3);
            frame->m_pLocalPalette = buffer;
            frame->m_nLocalEntries = entries;
        }
    }
    KV_DWORD position = 0;
    m_Hooks.position(m_Hooks.host_data, &position);
    // The bytes taken but not yet consumed are added to the host's position, so this must precede
    // Consume. With a 4-entry table they are 9 + 12 + 1 = 22.
    frame->m_DataPosition = position + m_Input.GetTentative();
    frame->m_bHasGraphicControl = m_bHasGraphicControl;
    frame->m_GraphicControl = m_GraphicControl;
    if (!m_Frames.Add(frame)) {
        if (frame->m_pLocalPalette != m_pGlobalPalette) {
            Mem_Free(frame->m_pLocalPalette, 0);
        }
        delete frame;
        return Fail(kOutOfMemory);
    }
    m_bHasGraphicControl = false;
    m_Input.Consume();
    m_State = State::kImageData;
    return KV_PROGRESS_DONE;
}

// Serves both image data during the scan and extensions of no interest. Since whole sub-blocks are
// consumed as they pass, a repeated call begins at a length byte.
int CGif_Decoder::SkipSubBlocks() {
    for (;;) {
        const KV_BYTE* length = m_Input.Take(1);
        if (!length) {
            return m_Input.Short();
        }
        if (*length && !m_Input.Take(*length)) {
            return m_Input.Short();
        }
        m_Input.Consume();
        if (!*length) {
            return KV_PROGRESS_DONE;
        }
    }
}

// Starts the frame, or continues it when the same index is asked for again after running short.
// Attributes are filled only once the frame is complete.
int CGif_Decoder::LoadFrame(int frame_index, CKV_ImageAttributes* attributes) {
    if (frame_index < 0 || frame_index >= m_Frames.GetSize()) {
        return KV_PROGRESS_FAILED;
    }
    // A request for another frame while one decodes starts that frame afresh.
    if (m_State == State::kEnd || (m_State == State::kFrameData && frame_index != m_nFrame)) {
        const int result = SetUpFrame(frame_index);
        if (result != KV_PROGRESS_DONE) {
            return result;
        }
    } else if (m_State != State::kFrameData) {
        return Fail(kDecodeError);
    }
    const int result = DecodeFrameData();
    if (result == KV_PROGRESS_DONE && attributes) {
        FillAttributes(*GetFrame(frame_index), *attributes);
    }
    return result;
}

// State stays at kEnd until everything is ready, so after a failure here another frame can still
// be requested.
int CGif_Decoder::SetUpFrame(int frame_index) {
    EndFrame();
    const CGif_Frame& frame = *GetFrame(frame_index);
    const CGif_ImageDescriptor& descriptor = frame.m_Descriptor;
    // Larger sizes would need codes of more than 12 bits and a larger table.
    if (frame.m_MinCodeSize > CGif_LzwDecoder::kMaxMinCodeSize) {
        return Fail(kDecodeError);
    }
    m_pRowBuf = descriptor.m_Width ? static_cast<KV_BYTE*>(Mem_Allocate(descriptor.m_Width, 0)) : nullptr;
    if (!m_pRowBuf) {
        return Fail(kOutOfMemory);
    }
    // Zeros show wherever the data ends before the first row is full.
    std::memset(m_pRowBuf, 0, descriptor.m_Width);
    // Input left from the scan or another frame is dropped before the callback is told the data
    // position, so input supplied by the host during the callback is not thrown away.
    m_Input.Discard();
    const CKV_IntRect rect(descriptor.m_Left, descriptor.m_Top, descriptor.m_Left + descriptor.m_Width,
                           descriptor.m_Top + descriptor.m_Height);
    const CGif_GraphicControl control = frame.m_bHasGraphicControl ? frame.m_GraphicControl : CGif_GraphicControl();
    // -1 stands for no transparent colour. Flags of 0x0D, for example, mean transparency on, no
    // user input and disposal 3. A frame without a control block gets zeros from the default
    // object.
    const int transparent = control.m_Flags & 1 ? control.m_TransIndex : -1;
    if (!m_Hooks.frame(m_Hooks.host_data, frame.m_DataPosition, rect, frame.m_nLocalEntries, frame.m_pLocalPalette,
                       control.m_Delay, (control.m_Flags >> 1) & 1, transparent, (control.m_Flags >> 2) & 7,
                       (descriptor.m_Flags >> 6) & 1)) {
        EndFrame();
        return Fail("Error Read Record Position Data");
    }
    if (!m_pLzw) {
        m_pLzw = new CGif_LzwDecoder(m_pErrorText);
        if (!m_pLzw) {
            EndFrame();
            return Fail(kOutOfMemory);
        }
    }
    m_pLzw->Init(frame.m_MinCodeSize);
    m_nRowFill = 0;
    m_nPass = 0;
    m_nRow = 0;
    m_nFrame = frame_index;
    m_State = State::kFrameData;
    return KV_PROGRESS_DONE;
}

// Closes a frame, finished or not. The recorded frames and the LZW object remain, so any frame can
// be loaded next.
void CGif_Decoder::EndFrame() {
    Mem_Free(m_pRowBuf, 0);
    m_pRowBuf = nullptr;
    m_State = State::kEnd;
}

int CGif_Decoder::DecodeFrameData() {
    const KV_DWORD width = GetFrame(m_nFrame)->m_Descriptor.m_Width;
    for (;;) {
        // New input is fetched only when the LZW decoder has used up the old, so a return for want
        // of input never leaves it pointing into a buffer the host may replace.
        if (!m_pLzw->HasInput()) {
            const KV_BYTE* length = m_Input.Take(1);
            if (!length) {
                return m_Input.Short();
            }
            // The chain's terminator before the end code means the data was cut off, and the frame
            // fails.
            if (!*length) {
                EndFrame();
                return Fail(kDecodeError);
            }
            const KV_BYTE* data = m_Input.Take(*length);
            if (!data) {
                return m_Input.Short();
            }
            // Length byte and data are consumed together. If the data is short, the length is read
            // again next time.
            m_Input.Consume();
            m_pLzw->SetInput(data, *length);
        }
        switch (m_pLzw->Decode(m_pRowBuf, m_nRowFill, width)) {
            case CGif_LzwDecoder::Result::kRowFull:
                DeliverRow();
                m_nRowFill = 0;
                break;
            case CGif_LzwDecoder::Result::kInputUsedUp:
                break;
            case CGif_LzwDecoder::Result::kEnd:
                // The last row as it stands: a short one keeps the tail of the row before it.
                DeliverRow();
                EndFrame();
                return KV_PROGRESS_DONE;
            case CGif_LzwDecoder::Result::kError:
                EndFrame();
                return Fail(kDecodeError);
        }
    }
}

void CGif_Decoder::DeliverRow() {
    const int height = GetFrame(m_nFrame)->m_Descriptor.m_Height;
    // Rows beyond the frame's height are dropped, so surplus data never reaches the host.
    if (m_nRow >= height) {
        return;
    }
    m_Hooks.row(m_Hooks.host_data, m_nRow, m_pRowBuf);
    if (!(GetFrame(m_nFrame)->m_Descriptor.m_Flags & 0x40)) {
        ++m_nRow;
        return;
    }
    m_nRow += kPassStep[m_nPass];
    // A loop, since low frames have passes without rows: at height 3, row 0 leads to 8, then 4,
    // both too large, and on to row 2.
    while (m_nRow >= height) {
        if (++m_nPass == 4) {
            m_nRow = height;
            return;
        }
        m_nRow = kPassStart[m_nPass];
    }
}

void CGif_Decoder::FillAttributes(const CGif_Frame& frame, CKV_ImageAttributes& attributes) const {
    attributes.m_fAspectRatio = static_cast<float>(m_AspectRatio);
    attributes.m_nGifLeft = frame.m_Descriptor.m_Left;
    attributes.m_nGifTop = frame.m_Descriptor.m_Top;
    // A comment may carry a length-prefixed author text, then 0x14 and a 20-byte date-time.
    const int length = m_Comment.GetLength();
    // The smallest comment with both parts is 22 bytes: length byte, empty author, 0x14 and 20
    // bytes of time.
    if (length <= 21) {
        return;
    }
    const KV_BYTE* comment = m_Comment.GetPtr();
    const int text_length = comment[0];
    if (1 + text_length > length) {
        return;
    }
    attributes.m_strAuthor = CKV_BString(comment + 1, text_length);
    // An author of 5 bytes fills positions 1 to 5, the mark is at 6 and the time starts at 7, so
    // 27 bytes are needed. If they are not there, the author alone is set.
    const int time_at = 1 + text_length + 1;
    if (time_at + KV_IMAGE_TIME_SIZE <= length && comment[time_at - 1] == 0x14) {
        std::memcpy(attributes.m_strTime, comment + time_at, KV_IMAGE_TIME_SIZE);
        // The last of the copied bytes gives way to the terminating zero.
        attributes.m_strTime[KV_IMAGE_TIME_SIZE - 1] = 0;
    }
}
