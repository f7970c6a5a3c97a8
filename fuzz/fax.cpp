// Fax decoding and Group 4 encoding.
// Input: 6 parameter bytes, then the data.
//   0: bits 0-1 job (0 line decoder, 1 Group 4 row decoder, 2 encode then decode),
//      bit 2 EndOfLine, bit 3 EncodedByteAlign, bit 4 BlackIs1, bits 5-7 K
//   1-2: Columns (bounded)   3-4: Rows (bounded)   5: start bit of the row decoder
#include "codec/fax_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

int Kind(uint8_t selector) {
    // Negative K means Group 4, 0 means one-dimensional Group 3 and positive values mean mixed
    // coding. The top three flag bits pick the entry, so selector 7 gives 100.
    const int kChoices[] = {-1, 0, 1, 4, -1, 0, 2, 100};
    return kChoices[selector & 7];
}

void DecodeLines(const KV_BYTE* source, KV_DWORD size, int K, uint8_t flags, int columns, int rows) {
    CCodec_FaxModule module;
    // Zero Columns or Rows still reach the decoder as its last two arguments, while the width and
    // height before them fall back to 64 and 32.
    std::unique_ptr<ICodec_ScanlineDecoder> decoder(module.CreateDecoder(
        source, size, columns ? columns : 64, rows ? rows : 32, K, flags & 4, flags & 8, flags & 16, columns, rows));
    if (!decoder) {
        return;
    }
    // Lines are padded to four bytes: a width of 33 gives (33 + 31) / 32 * 4 = 8. Summing the
    // whole pitch also reads the padding, and the volatile sum keeps those reads from being
    // optimised away.
    const int pitch = (decoder->GetWidth() + 31) / 32 * 4;
    volatile KV_BYTE sum = 0;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass rewinds
        // The first pass reads every line. The second starts again at 0 and takes every other
        // line, so the decoder must also skip lines correctly.
        for (int line = 0; line < decoder->GetHeight(); line += 1 + pass) {
            const KV_BYTE* row = decoder->GetScanline(line);
            if (!row) {
                break;
            }
            for (int i = 0; i < pitch; ++i) {
                sum = sum + row[i];
            }
            if (decoder->GetSrcOffset() > static_cast<int>(size)) {
                std::abort();
            }
        }
    }
    if (decoder->GetScanline(decoder->GetHeight())) {
        std::abort();  // no line past Rows
    }
}

void DecodeRows(const KV_BYTE* source, KV_DWORD size, int width, int height, int start) {
    if (width <= 0) {
        return;
    }
    // An odd start bit adds a spare byte to each row, so the decoder also meets a pitch wider than
    // the row needs.
    const int pitch = (width + 7) / 8 + (start & 1);
    std::vector<KV_BYTE> rows(static_cast<size_t>(pitch) * (height > 0 ? height : 1));
    int64_t bitpos = start;
    Codec_FaxDecodeG4Rows(source, size, bitpos, rows.data(), width, height, pitch);
    // The start can already lie past the end: bit 200 in 10 bytes of data, which hold 80 bits. The
    // position handed back must still be between 0 and 80.
    if (bitpos < 0 || bitpos > static_cast<int64_t>(size) * 8) {
        std::abort();
    }
}

// The data as a bitmap: encoding and then decoding gives it back.
void EncodeDecode(const KV_BYTE* data, size_t size, int width) {
    width = width % 300 + 1;
    const int pitch = (width + 7) / 8;
    // Only whole rows are used, and leftover bytes are dropped. Data shorter than one row leaves
    // nothing to encode.
    const int height = static_cast<int>(size / pitch);
    if (height == 0) {
        return;
    }
    std::vector<KV_BYTE> page(data, data + static_cast<size_t>(height) * pitch);
    // Unused bits at the end of a row are not encoded, and the comparison expects them back as
    // ones. A width of 10 has a pitch of 2, and 0xFF >> 2 = 0x3F sets the six spare bits of the
    // last byte.
    if (width % 8) {
        for (int y = 0; y < height; ++y) {
            page[static_cast<size_t>(y + 1) * pitch - 1] |= static_cast<KV_BYTE>(0xFF >> (width % 8));
        }
    }
    CCodec_FaxModule module;
    KV_BYTE* g4 = nullptr;
    KV_DWORD g4Size = 0;
    if (!module.EncodeG4(page.data(), width, height, pitch, g4, g4Size)) {
        std::abort();
    }
    std::vector<KV_BYTE> rows(page.size());
    int64_t bitpos = 0;
    Codec_FaxDecodeG4Rows(g4, g4Size, bitpos, rows.data(), width, height, pitch);
    if (rows != page) {
        std::abort();
    }
    // The same Group 4 data must also come back through the line decoder, row by row, which checks
    // the two decoding routes against one page.
    std::unique_ptr<ICodec_ScanlineDecoder> decoder(
        module.CreateDecoder(g4, g4Size, width, height, -1, false, false, false, 0, 0));
    for (int y = 0; y < height; ++y) {
        const KV_BYTE* row = decoder->GetScanline(y);
        if (!row || std::memcmp(row, page.data() + static_cast<size_t>(y) * pitch, pitch) != 0) {
            std::abort();
        }
    }
    Mem_Free(g4, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) {
        return 0;
    }
    const uint8_t flags = data[0];
    const int columns = (data[1] << 8 | data[2]) % 6000;
    const int rows = (data[3] << 8 | data[4]) % 600;
    const KV_BYTE* source = data + 6;
    const auto sourceSize = static_cast<KV_DWORD>(size - 6);
    // Two bits give four values, and both 2 and 3 mean encode then decode.
    switch (flags & 3) {
    case 0:
        DecodeLines(source, sourceSize, Kind(static_cast<uint8_t>(flags >> 5)), flags, columns, rows);
        break;
    case 1:
        // The remainder can be 0 rows, for which the row decoder still gets a buffer of one row.
        DecodeRows(source, sourceSize, columns, rows % 80, data[5]);
        break;
    default:
        EncodeDecode(source, sourceSize, columns);
        break;
    }
    return 0;
}
