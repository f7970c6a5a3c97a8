// CCITT fax decoding and Group 4 encoding. In coded rows a bit 1 is white, the most
// significant bit of each byte first.
#ifndef KVCODEC_CODEC_FAX_H
#define KVCODEC_CODEC_FAX_H

#include "kvcodec/codec_types.h"

#include <cstdint>

class ICodec_FaxModule : public CKV_Object {
public:
    virtual ~ICodec_FaxModule() = default;
    // A line decoder over the caller's bytes (kept, not copied) with the CCITTFaxDecode
    // parameters; Columns 0 means width, Rows 0 means height. Null for Columns below 1, Rows
    // below 0, a line too large or memory running out.
    virtual ICodec_ScanlineDecoder* CreateDecoder(const KV_BYTE* src_buf, KV_DWORD src_size, int width, int height,
                                                  int K, bool EndOfLine, bool EncodedByteAlign, bool BlackIs1,
                                                  int Columns, int Rows) = 0;
    // Group 4 data of `height` rows of `width` pixels, `pitch` bytes apart, in a new buffer the
    // caller frees with Mem_Free. False (and no buffer) for negative sizes, a pitch shorter than
    // a row or an output that cannot grow.
    virtual bool EncodeG4(const KV_BYTE* src_buf, int width, int height, int pitch, KV_BYTE*& dest_buf,
                          KV_DWORD& dest_size) = 0;
};

// Decodes `height` rows of Group 4 (two-dimensional) coding, starting at bit `bitpos` of the
// source, into consecutive rows of `pitch` bytes (0: (width + 7) / 8). The reference row starts
// white; each row is set to white before it is decoded. `bitpos` becomes the position after
// the last row; it never leaves 0 to 8 x src_size, also when nothing is decoded.
void Codec_FaxDecodeG4Rows(const KV_BYTE* src_buf, KV_DWORD src_size, int64_t& bitpos, KV_BYTE* dest_buf,
                           int width, int height, int pitch);

#endif
