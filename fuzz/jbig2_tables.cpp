// The JBIG2 building blocks over outside bits: a table segment, values decoded with the table
// built from it (or a standard table), the symbol ID table of a text region, and the
// arithmetic decoder.
// Input: 1 selector byte, 2 bytes of symbol count, then the data.
#include "codec/jbig2/jbig2_arith.h"
#include "codec/jbig2/jbig2_huffman.h"
#include "codec/jbig2/jbig2_stream_decoder.h"
#include "codec/jbig2_module.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1 << 16)) {
        return 0;
    }
    CPDF_Jbig2Interface module;
    const uint8_t selector = data[0];
    const uint32_t symbols = static_cast<uint32_t>(data[1] << 8 | data[2]);
    const uint8_t* bits = data + 3;
    const auto bit_count = static_cast<uint32_t>(size - 3);

    CJBig2_BitReader reader(&module, bits, bit_count);
    CJBig2_HuffmanCodeTable* table =
        selector & 1 ? JBig2_New<CJBig2_HuffmanCodeTable>(&module, &reader)
                     : JBig2_New<CJBig2_HuffmanCodeTable>(&module, kJBig2StandardTables[(selector >> 1) % 15]);
    if (table && table->ok) {
        CJBig2_HuffmanDecoder decoder(&module, &reader);
        int32_t value = 0;
        for (int i = 0; i < 256 && decoder.Decode(table, &value) >= 0; ++i) {
        }
    }
    JBig2_Delete(table);

    CJBig2_BitReader id_reader(&module, bits, bit_count);
    if (CJBig2_HuffmanCode* codes = CJBig2_StreamDecoder::DecodeSymbolIdTable(&id_reader, symbols)) {
        module.Free(codes);
    }

    CJBig2_BitReader arith_reader(&module, bits, bit_count);
    CJBig2_ArithReader arith(&module, &arith_reader);
    CJBig2_ArithContext contexts[16] = {};
    for (int i = 0; i < 4096; ++i) {
        arith.Decode(&contexts[i % 16]);
    }
    return 0;
}
