/*
 * Undoes the TIFF and PNG predictors, for single rows or in place over a whole buffer. The buffer
 * functions get the row size from Codec_PredictorRowBytes and pass row after row to the matching
 * row function. PNG rows carry a tag byte and can depend on the row above, so they must go from
 * top to bottom; TIFF rows stand alone.
 */
#include "codec/flate_predictors.h"

#include <cstdlib>

namespace {

// Picks the neighbour closest to a + b - c; ties go to a, then b. For 10, 20 and 12 the estimate
// is 18, the distances are 8, 2 and 6, and b wins.
KV_BYTE Paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a);
    int pb = std::abs(p - b);
    int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return static_cast<KV_BYTE>(a);
    }
    return static_cast<KV_BYTE>(pb <= pc ? b : c);
}

}  // namespace

CCodec_Predictor Codec_PredictorMode(int predictor) {
    // One mode covers all values from 10 up, because the tag byte of each row names its filter.
    if (predictor >= 10) {
        return CCodec_Predictor::Png;
    }
    return predictor == 2 ? CCodec_Predictor::Tiff : CCodec_Predictor::None;
}

int64_t Codec_PredictorRowBytes(int Colors, int BitsPerComponent, int Columns) {
    if (Colors < 0 || BitsPerComponent < 0 || Columns < 0) {
        return 0;
    }
    int64_t pixelBits = int64_t{Colors} * BitsPerComponent;
    // Far beyond any buffer: no row of that size ever comes whole.
    constexpr int64_t kBeyondAnyBuffer = int64_t{1} << 40;
    // Dividing instead of multiplying keeps the test itself from overflowing. In the normal case 3
    // colours of 4 bits over 5 columns are 60 bits, so 8 bytes.
    if (Columns > 0 && pixelBits > kBeyondAnyBuffer / Columns) {
        return kBeyondAnyBuffer;
    }
    return (pixelBits * Columns + 7) / 8;
}

int64_t Codec_PngBytesPerPixel(int Colors, int BitsPerComponent) {
    // Rounded up, so that pixels smaller than a byte take the byte before as their left neighbour.
    return (int64_t{Colors} * BitsPerComponent + 7) / 8;
}

void Codec_PngUnfilterRow(KV_BYTE* dest, const KV_BYTE* raw, int64_t raw_size, const KV_BYTE* prev,
                          int64_t row_bytes, int64_t bpp) {
    if (raw_size <= 0) {
        return;
    }
    // Read before the loop, because in-place use writes the first output byte over the tag of row
    // 0.
    KV_BYTE tag = raw[0];
    for (int64_t i = 0; i < row_bytes; ++i) {
        // Bytes missing from a short row count as 0 and are still filtered. `left` comes from
        // `dest`, as prediction uses bytes already restored.
        int value = i + 1 < raw_size ? raw[i + 1] : 0;
        int left = i >= bpp ? dest[i - bpp] : 0;
        int up = prev ? prev[i] : 0;
        int upperLeft = prev && i >= bpp ? prev[i - bpp] : 0;
        switch (tag) {
            case 1:
                value += left;
                break;
            case 2:
                value += up;
                break;
            case 3:
                value += (left + up) / 2;
                break;
            case 4:
                value += Paeth(left, up, upperLeft);
                break;
            default:
                break;
        }
        dest[i] = static_cast<KV_BYTE>(value);
    }
}

void Codec_TiffUndiffRow(KV_BYTE* row, int64_t row_bytes, int Colors, int BitsPerComponent, int Columns) {
    int64_t d = int64_t{Colors} * BitsPerComponent / 8;
    if (d <= 0) {
        return;
    }
    int64_t end = Columns * d;
    if (end > row_bytes) {
        end = row_bytes;
    }
    if (BitsPerComponent == 16) {
        for (int64_t i = d; i + 1 < end; i += 2) {
            // Samples are stored high byte first, so the low byte is added first and its carry
            // goes into the high one: 0x01FF plus 0x0002 gives low 0x101, then high 2, so 0x0201.
            int low = row[i + 1] + row[i + 1 - d];
            row[i + 1] = static_cast<KV_BYTE>(low);
            row[i] = static_cast<KV_BYTE>(row[i] + row[i - d] + (low >> 8));
        }
        return;
    }
    // Must run left to right, since each byte adds a neighbour that is already restored.
    for (int64_t i = d; i < end; ++i) {
        row[i] = static_cast<KV_BYTE>(row[i] + row[i - d]);
    }
}

void Codec_TiffUndiffBuffer(KV_BYTE* data, KV_DWORD size, int Colors, int BitsPerComponent, int Columns) {
    int64_t rowBytes = Codec_PredictorRowBytes(Colors, BitsPerComponent, Columns);
    if (rowBytes <= 0) {
        return;
    }
    // Only whole rows are undone; a shorter tail stays as it is.
    for (int64_t offset = 0; offset + rowBytes <= size; offset += rowBytes) {
        Codec_TiffUndiffRow(data + offset, rowBytes, Colors, BitsPerComponent, Columns);
    }
}

KV_DWORD Codec_PngUnfilterBuffer(KV_BYTE* data, KV_DWORD size, int Colors, int BitsPerComponent, int Columns) {
    int64_t rowBytes = Codec_PredictorRowBytes(Colors, BitsPerComponent, Columns);
    if (rowBytes == 0) {
        return 0;
    }
    // Adding 1 lets a last row count when just its final byte is missing: with 4-byte rows, 14
    // bytes give 3 rows and 13 give 2.
    int64_t rows = (int64_t{size} + 1) / (rowBytes + 1);
    int64_t bpp = Codec_PngBytesPerPixel(Colors, BitsPerComponent);
    // Row r moves from r * (rowBytes + 1) to r * rowBytes: every byte is read before it is
    // overwritten, and the row above is already in its final place.
    for (int64_t r = 0; r < rows; ++r) {
        int64_t rawOffset = r * (rowBytes + 1);
        Codec_PngUnfilterRow(data + r * rowBytes, data + rawOffset, int64_t{size} - rawOffset,
                             r > 0 ? data + (r - 1) * rowBytes : nullptr, rowBytes, bpp);
    }
    return static_cast<KV_DWORD>(rows * rowBytes);
}
