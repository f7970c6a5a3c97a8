// Undoing the PNG and TIFF predictors of Flate and LZW image data.
#ifndef KVCODEC_CODEC_FLATE_PREDICTORS_H
#define KVCODEC_CODEC_FLATE_PREDICTORS_H

#include "kvcrt/kv_memory.h"

#include <cstdint>

enum class CCodec_Predictor { None, Tiff, Png };

// Predictor 2 is TIFF, 10 and above PNG (each row's tag choosing the filter), anything else none.
CCodec_Predictor Codec_PredictorMode(int predictor);

// Bytes of one predicted row, (Colors * BitsPerComponent * Columns + 7) / 8; 0 when a
// parameter is negative.
int64_t Codec_PredictorRowBytes(int Colors, int BitsPerComponent, int Columns);

// The distance of the PNG filters' left neighbour: (Colors * BitsPerComponent + 7) / 8.
int64_t Codec_PngBytesPerPixel(int Colors, int BitsPerComponent);

// Undoes one PNG-filtered row. `raw` holds the filter tag and then `raw_size` - 1 filtered
// bytes; bytes missing from a short row count as 0. `prev` is the decoded row above, or null
// for the first row. `dest` may lie at or before `raw`, as when rows are undone in place.
void Codec_PngUnfilterRow(KV_BYTE* dest, const KV_BYTE* raw, int64_t raw_size, const KV_BYTE* prev,
                          int64_t row_bytes, int64_t bpp);

// Undoes the TIFF horizontal predictor over Columns pixels of one row of row_bytes bytes.
void Codec_TiffUndiffRow(KV_BYTE* row, int64_t row_bytes, int Colors, int BitsPerComponent, int Columns);

// Whole-buffer forms for one-shot decoding. The TIFF form leaves a short tail row unchanged;
// the PNG form undoes the rows in place and answers the new size (rows * row bytes, the last
// row possibly one byte short of its tag).
void Codec_TiffUndiffBuffer(KV_BYTE* data, KV_DWORD size, int Colors, int BitsPerComponent, int Columns);
KV_DWORD Codec_PngUnfilterBuffer(KV_BYTE* data, KV_DWORD size, int Colors, int BitsPerComponent, int Columns);

#endif
