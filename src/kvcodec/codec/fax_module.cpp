/*
 * Encodes one-bit images as Group 4 fax data and decodes fax data line by line. Both sides
 * describe a row by the columns where its colour changes, followed by sentinels equal to the
 * width. Two such arrays share one block and trade places after a row, so that the row just
 * handled becomes the reference for the next. A decoder needs a successful Create and then
 * v_Rewind, which sets up the blank reference row, before the first line is read.
 */
#include "codec/fax_module.h"

#include "codec/fax_codes.h"
#include "kvcrt/kv_basic_buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace {

// Changes of a row of `columns` pixels: the changes themselves and the sentinels.
int64_t ChangeEntries(int columns) {
    // The sum is 64-bit because columns may be close to INT_MAX.
    return static_cast<int64_t>(columns) + 1 + kFaxSentinels;
}

// Two change arrays in one block, or null.
int* AllocateChangePair(int columns) {
    const int64_t entries = ChangeEntries(columns);
    // Two arrays of four-byte entries take entries * 8 bytes, so this bound keeps the block size
    // within an int.
    return entries > INT_MAX / 8 ? nullptr
                                 : Mem_AllocateTyped<int>(static_cast<int>(entries * 2), KV_ALLOC_MAY_FAIL);
}

// Bits written most significant first into a growing buffer.
class BitWriter {
public:
    explicit BitWriter(CKV_DataBuf& out) : m_Out(out) {}

    // The bits must fit in length. Fewer than 8 bits wait between calls: after 3 bits 001, the 8
    // bits 00110101 complete the byte 00100110 and leave 101 waiting. Bits already written stay
    // above m_Count and are cut off by the cast.
    void Put(uint32_t bits, int length) {
        m_Bits = (m_Bits << length) | bits;
        m_Count += length;
        while (m_Count >= 8) {
            m_Count -= 8;
            m_Block[m_Used++] = static_cast<uint8_t>(m_Bits >> m_Count);
            if (m_Used == sizeof(m_Block)) {
                Flush();
            }
        }
    }
    void Put(const CCodec_FaxModeCode& code) { Put(code.bits, code.length); }

    // Writes a run: extended make-up codes of 2560 while above 2559, a make-up code, the
    // terminating code.
    void PutRun(const CCodec_FaxCode* codes, int run) {
        // A run of 5200 becomes 2560, 2560, 64 and the terminating code for 16.
        while (run > 2559) {
            Put(codes[kFaxCodeCount - 1].bits, codes[kFaxCodeCount - 1].length);
            run -= 2560;
        }
        if (run > 63) {
            const CCodec_FaxCode& makeUp = Codec_FaxRunCode(codes, run & ~63);
            Put(makeUp.bits, makeUp.length);
            run &= 63;
        }
        // Written even when 0 pixels remain, since a make-up code alone does not end a run.
        Put(codes[run].bits, codes[run].length);
    }

    // Writes out the partial byte (low bits 0); false when the buffer could not grow.
    bool Finish() {
        if (m_Count > 0) {
            Put(0, 8 - m_Count);
        }
        Flush();
        return !m_bFailed;
    }

    // A failure is remembered, and m_Used goes back to 0 even then, so further Put calls cannot
    // run past the block.
    void Flush() {
        if (m_Used > 0 && !m_Out.AppendBlock(m_Block, m_Used)) {
            m_bFailed = true;
        }
        m_Used = 0;
    }

    bool Failed() const { return m_bFailed; }

private:
    CKV_DataBuf& m_Out;
    uint64_t m_Bits = 0;
    int m_Count = 0;
    uint8_t m_Block[4096];
    int m_Used = 0;
    bool m_bFailed = false;
};

// Finds the code word for a mode and offset. A pair that is not in the table yields the first
// entry, so callers must ask only for pairs that exist.
constexpr const CCodec_FaxModeCode& ModeCode(CCodec_FaxMode mode, int offset = 0) {
    for (const CCodec_FaxModeCode& code : kFaxModeCodes) {
        if (code.mode == mode && code.offset == offset) {
            return code;
        }
    }
    return kFaxModeCodes[0];
}

// Two-dimensional coding of one row from its changes and the reference row's.
void EncodeRow(BitWriter& out, const int* ref, const int* changes, int width) {
    // Constant initialisation lets the table searches run at compile time instead of for each row.
    static constexpr const CCodec_FaxModeCode& pass = ModeCode(CCodec_FaxMode::kPass);
    static constexpr const CCodec_FaxModeCode& horizontal = ModeCode(CCodec_FaxMode::kHorizontal);
    static constexpr const CCodec_FaxModeCode* vertical[7] = {
        &ModeCode(CCodec_FaxMode::kVertical, -3), &ModeCode(CCodec_FaxMode::kVertical, -2),
        &ModeCode(CCodec_FaxMode::kVertical, -1), &ModeCode(CCodec_FaxMode::kVertical, 0),
        &ModeCode(CCodec_FaxMode::kVertical, 1),  &ModeCode(CCodec_FaxMode::kVertical, 2),
        &ModeCode(CCodec_FaxMode::kVertical, 3)};
    // Coding starts on an imaginary white pixel left of the row, so a change at column 0 still
    // lies to the right of a0.
    int64_t a0 = -1;
    int colour = 0;
    int ci = 0;
    int ri = 0;
    while (a0 < width) {
        // The changes ascend and end in sentinels equal to width, which is above a0 here, so the
        // scan stops inside the array.
        while (changes[ci] <= a0) {
            ++ci;
        }
        const int a1 = changes[ci];
        int b1 = 0;
        int b2 = 0;
        Codec_FaxFindB1B2(ref, ri, a0, colour, b1, b2);
        // Both reference changes lie left of the next change in this row. The pass code moves a0
        // beyond them, and the colour stays the same because the current run goes on.
        if (b2 < a1) {
            out.Put(pass);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            // With a1 = 12 and b1 = 10 the index is 5, the entry for offset 2. One change has been
            // coded, so the colour flips.
            out.Put(*vertical[a1 - b1 + 3]);
            a0 = a1;
            colour ^= 1;
        } else {
            // Codes two runs at once, so the colour is the same afterwards. With a0 = -1, a1 = 20
            // and a2 = 30 they are 20 white and 10 black pixels; the clamp to 0 leaves out the
            // imaginary pixel. If a1 is already the width, a2 is a sentinel and the second run is
            // 0.
            const int a2 = changes[ci + 1];
            out.Put(horizontal);
            out.PutRun(colour ? kFaxBlackCodes : kFaxWhiteCodes, static_cast<int>(a1 - std::max<int64_t>(a0, 0)));
            out.PutRun(colour ? kFaxWhiteCodes : kFaxBlackCodes, a2 - a1);
            a0 = a2;
        }
    }
}

}  // namespace

// The caller owns the decoder returned. Null means that Create refused the sizes or ran out of
// memory.
ICodec_ScanlineDecoder* CCodec_FaxModule::CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width,
                                                        int height, int K, bool EndOfLine, bool EncodedByteAlign,
                                                        bool BlackIs1, int Columns, int Rows) {
    auto* decoder = new CCodec_FaxDecoder;
    if (!decoder->Create(src_buf, src_size, width, height, K, EndOfLine, EncodedByteAlign, BlackIs1, Columns, Rows)) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

// On success the caller takes over dest_buf; on failure it is null and dest_size is 0. A row
// begins every pitch bytes, and pitch must cover the width rounded up to whole bytes, so 10 pixels
// need at least 2.
bool CCodec_FaxModule::EncodeG4(const KV_BYTE* src_buf, int width, int height, int pitch, KV_BYTE*& dest_buf,
                                KV_DWORD& dest_size) {
    dest_buf = nullptr;
    dest_size = 0;
    const int64_t rowBytes = (static_cast<int64_t>(width) + 7) / 8;
    if (width < 0 || height < 0 || pitch < rowBytes || (!src_buf && rowBytes > 0 && height > 0)) {
        return false;
    }
    int* block = AllocateChangePair(width);
    if (!block) {
        return false;
    }
    int* ref = block;
    int* changes = block + ChangeEntries(width);
    // The first row is coded against an all-white row, which has no changes, only sentinels.
    std::fill(ref, ref + kFaxSentinels, width);
    CKV_DataBuf out;
    out.EstimateSize(0, 10240);
    BitWriter writer(out);
    for (int y = 0; y < height && !writer.Failed(); ++y) {
        const int count = Codec_FaxRowChanges(src_buf + static_cast<int64_t>(y) * pitch, width, changes);
        // The sentinels must be in place before EncodeRow, which relies on them to stop its scans.
        std::fill(changes + count, changes + count + kFaxSentinels, width);
        EncodeRow(writer, ref, changes, width);
        // Only the pointers are exchanged; the older row is overwritten in the next pass.
        std::swap(ref, changes);
    }
    const bool written = writer.Finish();
    // Released before the result is checked, so both ways out free it.
    Mem_Free(block, 0);
    if (!written) {
        return false;
    }
    dest_size = static_cast<KV_DWORD>(out.GetSize());
    dest_buf = out.DetachBuffer();
    return true;
}

CCodec_FaxDecoder::~CCodec_FaxDecoder() {
    Mem_Free(m_pScanlineBuf, 0);
    Mem_Free(m_pChangeBlock, 0);
}

bool CCodec_FaxDecoder::Create(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height, int K,
                               bool EndOfLine, bool EncodedByteAlign, bool BlackIs1, int Columns, int Rows) {
    // Zero for Columns or Rows means that the image size applies.
    if (Columns == 0) {
        Columns = width;
    }
    if (Rows == 0) {
        Rows = height;
    }
    // Rows are padded to a multiple of four bytes: 1000 columns need 125 bytes and get 128.
    const int64_t pitch = (static_cast<int64_t>(Columns) + 31) / 32 * 4;
    if (Columns <= 0 || Rows < 0 || pitch > INT_MAX) {
        return false;
    }
    m_OrigWidth = m_OutputWidth = Columns;
    m_OrigHeight = m_OutputHeight = Rows;
    m_nComps = 1;
    m_bpc = 1;
    m_Pitch = static_cast<int>(pitch);
    m_bColorTransformed = 0;
    m_Encoding = K;
    m_bEndOfLine = EndOfLine;
    m_bByteAlign = EncodedByteAlign;
    m_bBlack = BlackIs1;
    m_Bits = CCodec_FaxBits(src_buf, src_size);
    m_pChangeBlock = AllocateChangePair(Columns);
    // Whatever was allocated so far is left to the destructor.
    if (!m_pChangeBlock) {
        return false;
    }
    m_pRefChanges = m_pChangeBlock;
    m_pChanges = m_pChangeBlock + ChangeEntries(Columns);
    m_pScanlineBuf = static_cast<KV_BYTE*>(Mem_Allocate(m_Pitch, KV_ALLOC_MAY_FAIL));
    return m_pScanlineBuf != nullptr;
}

// A byte used in part counts as used: bit position 17 gives 3. The result is limited to the source
// size because the position may run past the end.
int CCodec_FaxDecoder::GetSrcOffset() {
    return static_cast<int>(std::min<uint64_t>((m_Bits.pos + 7) / 8, std::min<uint64_t>(m_Bits.size, INT_MAX)));
}

bool CCodec_FaxDecoder::v_Rewind() {
    // Later rows must not serve as reference after a restart, so the first row again meets a blank
    // one. Either array can take this part after the swaps.
    std::fill(m_pRefChanges, m_pRefChanges + kFaxSentinels, m_OrigWidth);
    m_Bits.pos = 0;
    return true;
}

KV_BYTE* CCodec_FaxDecoder::v_GetNextLine() {
    m_Bits.SkipEndOfLine();
    // Tested after the end-of-line codes are skipped, so data that holds nothing else yields no
    // further row.
    if (m_Bits.pos >= m_Bits.total) {
        return nullptr;
    }
    std::memset(m_pScanlineBuf, 0xFF, m_Pitch);
    const int columns = m_OrigWidth;
    // A negative m_Encoding makes all rows two-dimensional and 0 makes all one-dimensional. With a
    // positive value a tag bit before each row decides, where 1 stands for one-dimensional.
    bool twoDimensional = m_Encoding < 0;
    if (m_Encoding > 0) {
        twoDimensional = !(m_Bits.Peek() >> 31);
        ++m_Bits.pos;
    }
    const int count = twoDimensional ? Codec_FaxDecode2DRow(m_Bits, m_pRefChanges, m_pChanges, columns)
                                     : Codec_FaxDecode1DRow(m_Bits, m_pChanges, columns);
    Codec_FaxPaintRow(m_pChanges, count, m_pScanlineBuf);
    // With a positive m_Encoding one-dimensional rows are kept too, because the next row may refer
    // to them. At 0 no row is ever used as reference.
    if (m_Encoding != 0) {
        std::swap(m_pRefChanges, m_pChanges);
    }
    if (m_bEndOfLine) {
        m_Bits.SkipEndOfLine();
    }
    if (m_bByteAlign) {
        // Fill bits up to the byte boundary: zeros are skipped, anything else ends alignment.
        const int fill = static_cast<int>((8 - (m_Bits.pos & 7)) & 7);
        // At bit position 13 fill is 3, and the shift by 29 leaves just those three bits. The test
        // for 0 comes first because shifting a 32-bit value by 32 is undefined.
        if (fill > 0 && m_Bits.Peek() >> (32 - fill)) {
            // Bits that are not zero belong to the next row, so the position stays, and the rows
            // that follow are not aligned either.
            m_bByteAlign = 0;
        } else {
            m_Bits.pos += fill;
        }
    }
    if (m_bBlack) {
        // Turns over the whole row, including the padding bits beyond the last column.
        for (int i = 0; i < m_Pitch; ++i) {
            m_pScanlineBuf[i] = static_cast<KV_BYTE>(~m_pScanlineBuf[i]);
        }
    }
    return m_pScanlineBuf;
}
