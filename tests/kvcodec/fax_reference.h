// A plain fax decoder for the tests: codes matched bit by bit (after each bit read, the bits
// so far against the codes of exactly that length), the reference line kept as pixels and b1,
// b2 found pixel by pixel. The module's table-driven decoder must give the same rows.
#ifndef TESTS_KVCODEC_FAX_REFERENCE_H
#define TESTS_KVCODEC_FAX_REFERENCE_H

#include "codec_oracle.h"

struct FaxParams {
    int K = -1;
    bool endOfLine = false;
    bool byteAlign = false;
    bool blackIs1 = false;
    int columns = 0;
    int rows = 0;
};

// Every line the decoder answers, each ((columns + 31) / 32) * 4 bytes, concatenated.
Bytes KV_FaxReferenceDecode(const Bytes& source, const FaxParams& params);

#endif
