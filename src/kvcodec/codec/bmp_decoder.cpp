/*
 * Decodes a BMP stream piece by piece: ReadHeader parses the headers and then the palette or
 * colour masks, and LoadImage seeks to the pixel data and hands converted rows to a hook. m_State
 * records the stage reached, so a call that runs short of input returns and a later call resumes
 * there. A header stage or pixel unit is consumed only when complete, which lets it be read again
 * after a shortage. ReadHeader must finish before LoadImage, which relies on the row buffer,
 * sizes, channel shifts and data offset it prepares.
 */
#include "codec/bmp_decoder.h"

#include "kvcodec/codec_attributes.h"

#include <bit>
#include <climits>

namespace {

constexpr const char* kCorrupt = "The Bmp File Is Corrupt";
constexpr const char* kUnsupported = "Unsupported Bmp File";
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
// Larger information headers are not waited for.
constexpr uint32_t kMaxInfoHeaderSize = 65535;
constexpr int kFileHeaderSize = 14;

// Bytes of a row of width pixels of bits each, padded to 4 bytes.
int64_t PaddedRow(int64_t bits, int64_t width) {
    // Rounds up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, giving 103 / 32 = 3 words,
    // or 12 bytes.
    return (bits * width + 31) / 32 * 4;
}

}  // namespace

CBmp_Decoder::~CBmp_Decoder() {
    Mem_Free(m_pRowBuf, 0);
    Mem_Free(m_pPalette, 0);
}

// The outputs are written only when both stages are done. The palette pointer handed out stays
// owned by the decoder, whose destructor frees it.
int CBmp_Decoder::ReadHeader(int* width, int* height, bool* top_down, int* nComps, int* palette_entries,
                             KV_DWORD** palette, CKV_ImageAttributes* attributes) {
    if (m_State == State::kHeader) {
        const int result = ReadHeaders();
        if (result != KV_PROGRESS_DONE) {
            return result;
        }
    }
    if (m_State == State::kPalette) {
        const int result = ReadPaletteOrMasks();
        if (result != KV_PROGRESS_DONE) {
            return result;
        }
    }
    *width = m_nWidth;
    *height = m_nHeight;
    *top_down = m_bTopDown;
    *nComps = m_nComps;
    *palette_entries = m_nPaletteEntries;
    *palette = m_pPalette;
    if (attributes) {
        attributes->m_wDPIUnit = 3;
        attributes->m_nXDPI = m_nXResolution;
        attributes->m_nYDPI = m_nYResolution;
        attributes->m_nBmpCompressType = m_nCompression;
    }
    return KV_PROGRESS_DONE;
}

int CBmp_Decoder::ReadHeaders() {
    // Nothing is consumed until the end of this method, so a shortage at any Take restarts it from
    // the file header with no members changed.
    const KV_BYTE* file_header = m_Input.Take(kFileHeaderSize);
    if (!file_header) {
        return m_Input.Short();
    }
    if (Codec_GetLE16(file_header) != 0x4D42) {
        return Fail("Not A Bmp Image");
    }
    const KV_BYTE* info = m_Input.Take(4);
    if (!info) {
        return m_Input.Short();
    }
    const uint32_t info_size = Codec_GetLE32(info);
    if (info_size != kCoreHeaderSize && (info_size < kInfoHeaderSize || info_size > kMaxInfoHeaderSize)) {
        return Fail(kUnsupported);
    }
    // The size field counts its own 4 bytes, which are already taken. The reads from info + 4
    // onward rely on this Take continuing directly after the previous one.
    if (!m_Input.Take(info_size - 4)) {
        return m_Input.Short();
    }
    int64_t width = 0;
    int64_t height = 0;
    uint32_t compression = 0;
    uint32_t colors_used = 0;
    uint16_t bits = 0;
    bool top_down = false;
    int x_resolution = 0;
    int y_resolution = 0;
    if (info_size == kCoreHeaderSize) {
        width = Codec_GetLE16(info + 4);
        height = Codec_GetLE16(info + 6);
        bits = Codec_GetLE16(info + 10);
    } else {
        width = static_cast<int32_t>(Codec_GetLE32(info + 4));
        height = static_cast<int32_t>(Codec_GetLE32(info + 8));
        bits = Codec_GetLE16(info + 14);
        compression = Codec_GetLE32(info + 16);
        x_resolution = static_cast<int32_t>(Codec_GetLE32(info + 24));
        y_resolution = static_cast<int32_t>(Codec_GetLE32(info + 28));
        colors_used = Codec_GetLE32(info + 32);
        // Headers longer than 40 bytes are accepted only when uncompressed, with one plane and no
        // explicit colour count.
        if (info_size > kInfoHeaderSize && (compression != 0 || Codec_GetLE16(info + 12) != 1 || colors_used != 0)) {
            return Fail(kUnsupported);
        }
        // A negative height marks rows stored from the top down. The value is 64 bits wide, so
        // negating -2147483648 does not overflow, and the INT_MAX check below then rejects it.
        if (height < 0) {
            top_down = true;
            height = -height;
        }
    }
    const bool bits_known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // The test for 32 bits comes first because shifting a 32-bit one by 32 is undefined. For other
    // depths the colour count may not exceed the number of pixel values, for example 256 at 8
    // bits.
    if (!bits_known || (bits != 32 && colors_used > (uint32_t{1} << bits)) || width <= 0 || height > INT_MAX ||
        compression > 3) {
        return Fail(kCorrupt);
    }
    const int64_t source_row = PaddedRow(bits, width);
    // Depths up to 8 bits are delivered as one byte per pixel, 16 bits as three bytes and 32 bits
    // unchanged. Five pixels of 4 bits take 4 source bytes but 8 delivered ones. The delivered row
    // is never the shorter, so checking it against INT_MAX covers both sizes.
    const int64_t row = bits <= 8 ? PaddedRow(8, width) : bits == 32 ? source_row : PaddedRow(24, width);
    if (row > INT_MAX) {
        return Fail(kCorrupt);
    }
    Mem_Free(m_pRowBuf, 0);
    m_pRowBuf = static_cast<KV_BYTE*>(Mem_Allocate(static_cast<int>(row), KV_ALLOC_MAY_FAIL));
    if (!m_pRowBuf) {
        return Fail("Out Of Memory");
    }
    // Run-length data may leave pixels unset, and these must read as 0.
    std::memset(m_pRowBuf, 0, static_cast<size_t>(row));
    std::memcpy(m_FileHeader, file_header, kFileHeaderSize);
    m_nFileSize = Codec_GetLE32(file_header + 2);
    m_nInfoHeaderSize = info_size;
    m_bCoreHeader = info_size == kCoreHeaderSize;
    m_nWidth = static_cast<int>(width);
    m_nHeight = static_cast<int>(height);
    m_bTopDown = top_down;
    m_nBitsPerPixel = bits;
    m_nCompression = static_cast<int>(compression);
    m_nColorsUsed = colors_used;
    m_nXResolution = x_resolution;
    m_nYResolution = y_resolution;
    m_nComps = bits <= 8 ? 1 : bits == 32 ? 4 : 3;
    m_nSourceRowSize = static_cast<int>(source_row);
    m_nRowSize = static_cast<int>(row);
    m_Input.Consume();
    m_State = State::kPalette;
    return KV_PROGRESS_DONE;
}

void CBmp_Decoder::RaiseDataOffset(int64_t offset) {
    // The offset is only ever raised, so one that points into the header or palette moves past
    // them while a larger one is kept. It is written back little-endian into bytes 10 to 13 of the
    // stored file header.
    if (offset > GetDataOffset()) {
        const auto value = static_cast<uint32_t>(offset);
        for (int i = 0; i < 4; ++i) {
            m_FileHeader[10 + i] = static_cast<KV_BYTE>(value >> (8 * i));
        }
    }
}

int CBmp_Decoder::ReadPaletteOrMasks() {
    // Compression 3 means that three channel masks follow the header in place of a palette.
    if (m_nCompression == 3) {
        if (m_nBitsPerPixel != 16 && m_nBitsPerPixel != 32) {
            return Fail(kCorrupt);
        }
        const KV_BYTE* masks = m_Input.Take(12);
        if (!masks) {
            return m_Input.Short();
        }
        const uint32_t red = Codec_GetLE32(masks);
        const uint32_t green = Codec_GetLE32(masks + 4);
        const uint32_t blue = Codec_GetLE32(masks + 8);
        // A bit claimed by two channels makes the masks ambiguous.
        if ((red & green) || (red & blue) || (green & blue)) {
            return Fail("The Bitfield Bmp File Is Corrupt");
        }
        m_RedMask = red;
        m_GreenMask = green;
        m_BlueMask = blue;
        // 26 is the 14-byte file header plus 12 bytes of masks, so a 40-byte information header
        // puts the pixels at 66 or later.
        RaiseDataOffset(int64_t{m_nInfoHeaderSize} + 26);
    } else {
        // Without explicit masks, 16-bit pixels use 5 bits per channel.
        if (m_nBitsPerPixel == 16) {
            m_RedMask = 0x7C00;
            m_GreenMask = 0x03E0;
            m_BlueMask = 0x001F;
        }
        // A colour count of 0 means a full palette, such as 16 entries at 4 bits. ReadHeaders has
        // bounded the count, so there are at most 256 entries here and the size product cannot
        // overflow.
        const int entries = m_nBitsPerPixel >= 16 ? 0 : m_nColorsUsed ? static_cast<int>(m_nColorsUsed)
                                                                      : 1 << m_nBitsPerPixel;
        const int entry_size = m_bCoreHeader ? 3 : 4;
        const KV_BYTE* table = m_Input.Take(static_cast<KV_DWORD>(entries * entry_size));
        if (!table) {
            return m_Input.Short();
        }
        Mem_Free(m_pPalette, 0);
        m_pPalette = nullptr;
        m_nPaletteEntries = 0;
        if (entries) {
            m_pPalette = static_cast<KV_DWORD*>(Mem_AllocateArray(entries, sizeof(KV_DWORD), 0));
            if (!m_pPalette) {
                return Fail("Out Of Memory");
            }
            for (int i = 0; i < entries; ++i) {
                const KV_BYTE* entry = table + i * entry_size;
                // Three-byte entries leave the top byte 0, while four-byte entries keep theirs.
                m_pPalette[i] = m_bCoreHeader ? entry[0] | entry[1] << 8 | entry[2] << 16 : Codec_GetLE32(entry);
            }
            m_nPaletteEntries = entries;
        }
        // With a 40-byte header and 256 four-byte entries, the pixels start at 40 + 1024 + 14 =
        // 1078 or later.
        RaiseDataOffset(int64_t{m_nInfoHeaderSize} + entries * entry_size + kFileHeaderSize);
    }
    SetChannels();
    m_Input.Consume();
    m_State = State::kReadyToSeek;
    return KV_PROGRESS_DONE;
}

// Derives shifts that bring each channel of a 16-bit pixel to 8 bits. Mask 0x07E0 has 6 bits from
// bit 5, giving right 5 and left 2; a 10-bit mask from bit 0 gives right 2 and left 0, dropping
// the low bits. Counting bits gives the channel's width only when they are contiguous.
void CBmp_Decoder::SetChannels() {
    const uint32_t masks[3] = {m_RedMask, m_GreenMask, m_BlueMask};
    Channel* channels[3] = {&m_Red, &m_Green, &m_Blue};
    for (int i = 0; i < 3; ++i) {
        Channel& channel = *channels[i];
        // Pixels have 16 bits; an empty mask gives 0.
        channel.mask = masks[i] & 0xFFFF;
        const int count = std::popcount(channel.mask);
        const int low = channel.mask ? std::countr_zero(channel.mask) : 0;
        channel.right = count > 8 ? low + count - 8 : low;
        channel.left = count > 8 ? 0 : 8 - count;
    }
}

int CBmp_Decoder::LoadImage() {
    // The seek happens once; calls made after a shortage find kRows and carry on with the row and
    // column already reached.
    if (m_State == State::kReadyToSeek) {
        // Input buffered before the seek belongs to the old stream position and must not be read
        // as pixels.
        m_Input.Discard();
        if (!m_Hooks.seek(m_Hooks.host_data, GetDataOffset())) {
            m_State = State::kFinished;
            return Fail("The Bmp File Is Corrupt, Unexpected Stream Offset");
        }
        m_nRowsDelivered = 0;
        m_nColumn = 0;
        m_State = State::kRows;
    }
    // Reached when the headers are not finished, or when the image is already complete or its seek
    // failed.
    if (m_State != State::kRows) {
        return Fail("Any Uncontrol Error");
    }
    switch (m_nCompression) {
        case 1:
            return DecodeRunLength(false);
        case 2:
            return DecodeRunLength(true);
        // Compression 0 and 3 both store plain rows; masks matter only in ConvertRow.
        default:
            return DecodePlainRows();
    }
}

void CBmp_Decoder::DeliverRow() {
    // Bottom-up files store the last row first: with height 10, the first row delivered is number
    // 9. The same buffer is passed for each row and is overwritten by the next.
    const int row = m_bTopDown ? m_nRowsDelivered : m_nHeight - 1 - m_nRowsDelivered;
    m_Hooks.row(m_Hooks.host_data, row, m_pRowBuf);
    ++m_nRowsDelivered;
}

int CBmp_Decoder::DecodePlainRows() {
    while (m_nRowsDelivered < m_nHeight) {
        const KV_BYTE* source = m_Input.Take(static_cast<KV_DWORD>(m_nSourceRowSize));
        if (!source) {
            return m_Input.Short();
        }
        // ConvertRow still reads source after this call, so consuming must leave the taken bytes
        // in place.
        m_Input.Consume();
        ConvertRow(source);
        DeliverRow();
    }
    m_State = State::kFinished;
    return KV_PROGRESS_DONE;
}

void CBmp_Decoder::ConvertRow(const KV_BYTE* source) {
    KV_BYTE* row = m_pRowBuf;
    switch (m_nBitsPerPixel) {
        case 1:
            for (int x = 0; x < m_nWidth; ++x) {
                // The leftmost pixel is the highest bit: x = 9 reads bit 6 of source[1].
                row[x] = (source[x >> 3] >> (7 - (x & 7))) & 1;
            }
            break;
        case 4:
            for (int x = 0; x < m_nWidth; ++x) {
                // Even pixels take the high nibble, odd ones the low nibble.
                row[x] = x & 1 ? source[x >> 1] & 0x0F : source[x >> 1] >> 4;
            }
            break;
        case 16:
            for (int x = 0; x < m_nWidth; ++x) {
                const uint32_t value = Codec_GetLE16(source + 2 * x);
                // Stored as blue, green, red, whatever order the masks have in the pixel.
                row[3 * x] = m_Blue.Of(value);
                row[3 * x + 1] = m_Green.Of(value);
                row[3 * x + 2] = m_Red.Of(value);
            }
            break;
        default:
            // 8, 24 and 32 bits: the delivered row is the source row.
            std::memcpy(row, source, static_cast<size_t>(m_nSourceRowSize));
            break;
    }
}

// Each unit is consumed once complete and the column is kept, so a unit cut by a shortage is
// read again alone. No write leaves the row buffer: the delivered row is never shorter than the
// source row, 8-bit runs are held to the source row and 4-bit runs to the delivered row.
int CBmp_Decoder::DecodeRunLength(bool nibbles) {
    // Delivering the last row does not end the loop; only the end-of-bitmap code, a shortage or an
    // error does.
    for (;;) {
        const KV_BYTE* unit = m_Input.Take(2);
        if (!unit) {
            return m_Input.Short();
        }
        const int count = unit[0];
        const KV_BYTE value = unit[1];
        const int room = m_nRowSize - m_nColumn;
        // A 4-bit run longer than the row is cut to the room less one, unless its bytes pass the
        // source row, which is an error; so is a run with no room at all.
        auto fit_nibbles = [&](int pixels) {
            // Nine pixels of 4 bits give an 8-byte source row and a 12-byte delivered row. From
            // column 0, a run of 14 needs 7 bytes and is cut to 11 pixels, while a run of 17 needs
            // 9 and fails.
            if (m_nColumn / 2 + (pixels + 1) / 2 > m_nSourceRowSize) {
                return -1;
            }
            return room - 1;
        };
        if (count) {
            int pixels = count;
            if (!nibbles) {
                if (count > m_nSourceRowSize - m_nColumn) {
                    return Fail(kCorrupt);
                }
                std::memset(m_pRowBuf + m_nColumn, value, static_cast<size_t>(count));
            } else {
                if (count > room) {
                    pixels = fit_nibbles(count);
                    if (pixels < 0) {
                        return Fail(kCorrupt);
                    }
                }
                for (int i = 0; i < pixels; ++i) {
                    // The two nibbles of the value alternate, starting with the high one at the
                    // run's first pixel, whatever the column.
                    m_pRowBuf[m_nColumn + i] = i & 1 ? value & 0x0F : value >> 4;
                }
            }
            m_nColumn += pixels;
            m_Input.Consume();
            continue;
        }
        // A zero count makes the second byte a code: 0 ends the row, 1 ends the bitmap, 2 moves
        // the position, and 3 or more is the length of a literal run.
        switch (value) {
            case 0:
                if (m_nRowsDelivered >= m_nHeight) {
                    return Fail(kCorrupt);
                }
                DeliverRow();
                // Cleared so that pixels the next row skips do not show this row's data.
                std::memset(m_pRowBuf, 0, static_cast<size_t>(m_nRowSize));
                m_nColumn = 0;
                m_Input.Consume();
                break;
            case 1:
                // Unlike the end-of-row code, this one is valid after the last row, when nothing
                // is left to deliver. Rows beyond the current one are not delivered.
                if (m_nRowsDelivered < m_nHeight) {
                    DeliverRow();
                }
                m_Input.Consume();
                m_State = State::kFinished;
                return KV_PROGRESS_DONE;
            case 2: {
                // The code itself is not consumed yet, so a shortage here rereads both pairs
                // together.
                const KV_BYTE* delta = m_Input.Take(2);
                if (!delta) {
                    return m_Input.Short();
                }
                const int64_t column = int64_t{m_nColumn} + delta[0];
                const int64_t target = int64_t{m_nRowsDelivered} + delta[1];
                if (column >= m_nRowSize || target >= m_nHeight) {
                    return Fail("The Bmp File Is Corrupt Or Not Supported");
                }
                m_nColumn = static_cast<int>(column);
                // Moving down delivers the current row as it stands, then a blank one for each
                // further row skipped. With 2 rows delivered and a step of 2, rows 2 and 3 go out
                // in file order and decoding continues in the next. The column carries over.
                while (m_nRowsDelivered < target) {
                    DeliverRow();
                    std::memset(m_pRowBuf, 0, static_cast<size_t>(m_nRowSize));
                }
                m_Input.Consume();
                break;
            }
            default: {
                const int pixels_in = value;
                int bytes = nibbles ? (pixels_in + 1) / 2 : pixels_in;
                // Literal data is padded to an even length: 5 pixels of 4 bits take 3 bytes,
                // stored as 4.
                bytes += bytes & 1;
                int pixels = pixels_in;
                if (!nibbles && pixels_in > m_nSourceRowSize - m_nColumn) {
                    return Fail(kCorrupt);
                }
                if (nibbles && pixels_in >= room) {
                    pixels = fit_nibbles(pixels_in);
                    if (pixels < 0) {
                        return Fail(kCorrupt);
                    }
                }
                // The byte count comes from the uncut length, so a shortened run still skips all
                // its data and the next unit starts in the right place.
                const KV_BYTE* data = m_Input.Take(static_cast<KV_DWORD>(bytes));
                if (!data) {
                    return m_Input.Short();
                }
                for (int i = 0; i < pixels; ++i) {
                    m_pRowBuf[m_nColumn + i] =
                        !nibbles ? data[i] : i & 1 ? data[i >> 1] & 0x0F : data[i >> 1] >> 4;
                }
                m_nColumn += pixels;
                m_Input.Consume();
                break;
            }
        }
    }
}
