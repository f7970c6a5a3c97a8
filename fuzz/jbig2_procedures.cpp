// The JBIG2 region procedures over outside coded data: generic (arithmetic and MMR, both
// forms), refinement, text regions and symbol dictionaries in both codings.
// Input: 1 selector byte, 8 parameter bytes, then the coded data.
#include "codec/jbig2/jbig2_symbol.h"
#include "codec/jbig2_module.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Decodes one kind of region or dictionary per input, chosen by the selector's remainder by 7, and
// releases the result at once through Drop. The arithmetic decoder is built on the same bit reader
// that the MMR and Huffman forms use, so a run takes its coded data through one or the other. Four
// small symbols and fifteen standard code tables are made before the switch, lent to the
// procedures as raw pointers, and released after it. The flag for the general form is global, so
// it is set before decoding and cleared at the end.
template <typename T>
void Drop(T* object) {
    JBig2_Delete(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > (1 << 16)) {
        return 0;
    }
    CPDF_Jbig2Interface module;
    const uint8_t selector = data[0];
    const uint8_t* p = data + 1;
    const uint8_t* bits = data + 9;
    const auto bit_count = static_cast<uint32_t>(size - 9);
    CJBig2_BitReader reader(&module, bits, bit_count);
    CJBig2_ArithReader arith(&module, &reader);
    // Generic template 0 forms a 16-bit context and refinement template 0 a 13-bit one, the widest
    // of each kind, so 2^16 and 2^13 entries cover every template. Both start at zero for each
    // input.
    std::vector<CJBig2_ArithContext> gb(65536, CJBig2_ArithContext{0, 0});
    std::vector<CJBig2_ArithContext> gr(8192, CJBig2_ArithContext{0, 0});
    // Bit 7 also counts in the remainder that picks the procedure: 0x80 (128) gives case 2, while
    // 0x85 (133) gives case 0 with the flag set.
    g_JBig2ForceGeneralForm = (selector & 0x80) != 0;

    // A few symbols for the procedures that use them, one absent.
    std::vector<CJBig2_Bitmap*> symbols;
    for (int i = 0; i < 4; ++i) {
        // The first three are 3x2, 7x5 and 11x8. The last is 5x4 over a null buffer, which is why
        // Fill is guarded by HasBuffer.
        CJBig2_Bitmap* symbol = i == 3 ? JBig2_New<CJBig2_Bitmap>(&module, 5, 4, 0, nullptr)
                                       : JBig2_New<CJBig2_Bitmap>(&module, 3 + i * 4, 2 + i * 3);
        if (symbol->HasBuffer()) {
            symbol->Fill(i & 1);
        }
        symbols.push_back(symbol);
    }
    std::vector<CJBig2_HuffmanCodeTable*> tables;
    for (int i = 0; i < 15; ++i) {
        tables.push_back(JBig2_New<CJBig2_HuffmanCodeTable>(&module, kJBig2StandardTables[i]));
    }
    const int8_t at[8] = {static_cast<int8_t>(p[4]), static_cast<int8_t>(p[5]), -3, -1, 2, -2, -2, -2};

    switch (selector % 7) {
        case 0:
        case 1: {
            CJBig2_GenericRegionDecoder generic;
            generic.module = &module;
            // Ten bits of width and nine of height: p[0] = 0x2C with p[1] = 1 gives 44 + 256 =
            // 300. Zero is possible for both.
            generic.GBW = p[0] | (p[1] & 3) << 8;
            generic.GBH = p[2] | (p[3] & 1) << 8;
            generic.GBTEMPLATE = p[6] & 3;
            generic.TPGDON = (p[6] >> 2) & 1;
            generic.USESKIP = (p[6] >> 3) & 1;
            // This bitmap is 11 by 8 whatever the region's size, so a larger region has pixels
            // with no counterpart in it.
            generic.SKIP = symbols[2];
            for (int i = 0; i < 8; ++i) {
                // These offsets last only when bit 5 of p[6] is set; otherwise the block below
                // replaces all eight.
                generic.GBAT[i] = p[6] & 0x10 ? at[i] : (i < 2 ? at[i] : 0);
            }
            if ((p[6] & 0x20) == 0) {
                // The nominal pixels, so that the byte-wise form runs.
                const int nominal[4][2] = {{3, -1}, {3, -1}, {2, -1}, {2, -1}};
                const int t0[8] = {3, -1, -3, -1, 2, -2, -2, -2};
                for (int i = 0; i < 8; ++i) {
                    // Template 0 has four adaptive pixels, the others just one, so their remaining
                    // entries are zero. Template 2 gets 2, -1 and then zeros.
                    generic.GBAT[i] = generic.GBTEMPLATE == 0 ? t0[i] : (i < 2 ? nominal[generic.GBTEMPLATE][i] : 0);
                }
            }
            Drop(selector % 7 == 0 ? generic.DecodeArith(&arith, gb.data()) : generic.DecodeMMR(&reader));
            break;
        }
        case 2: {
            CJBig2_RefinementRegionDecoder refine;
            refine.module = &module;
            refine.GRW = p[0] % 64;
            refine.GRH = p[2] % 64;
            refine.GRTEMPLATE = p[6] & 1;
            refine.GRREFERENCE = symbols[p[7] & 3];
            // Division truncates toward zero: a byte of 0xF0 (-16) gives -1, but 0xF1 (-15) gives
            // 0. The ranges are -8 to 7 across and -32 to 31 down.
            refine.GRREFERENCEDX = static_cast<int8_t>(p[1]) / 16;
            refine.GRREFERENCEDY = static_cast<int8_t>(p[3]) / 4;
            refine.TPGRON = (p[6] >> 1) & 1;
            const int8_t rat[4] = {-1, -1, static_cast<int8_t>(p[4] % 5 - 2), static_cast<int8_t>(p[5] % 5 - 2)};
            for (int i = 0; i < 4; ++i) {
                // With bit 2 clear, all four are -1, the nominal positions. Otherwise the second
                // pixel lies within -2 to 2 on each axis: p[4] = 14 gives 4 - 2 = 2.
                refine.GRAT[i] = p[6] & 4 ? rat[i] : -1;
            }
            Drop(refine.Decode(&arith, gr.data()));
            break;
        }
        case 3:
        case 4: {
            CJBig2_TextRegionDecoder text;
            text.module = &module;
            text.SBHUFF = selector % 7 == 4;
            text.SBREFINE = p[6] & 1;
            text.SBW = p[0] % 128;
            text.SBH = p[2] % 128;
            text.SBNUMINSTANCES = p[3] % 32;
            text.SBSTRIPS = 1u << ((p[6] >> 1) & 3);
            text.SBNUMSYMS = 4;
            // A complete prefix code of lengths 1, 2, 3 and 3: 0, 10, 110 and 111. There must be
            // one entry per symbol, and the array must live until the decode call below, as only
            // its address is stored.
            const CJBig2_HuffmanCode codes[4] = {{1, 0}, {2, 2}, {3, 6}, {3, 7}};
            text.SBSYMCODES = codes;
            text.SBSYMCODELEN = 2;
            text.SBSYMS = symbols.data();
            text.SBDEFPIXEL = (p[6] >> 3) & 1;
            text.SBCOMBOP = p[7] % 5;
            text.TRANSPOSED = (p[6] >> 4) & 1;
            text.REFCORNER = (p[6] >> 5) & 3;
            // Scales the byte to -16 to 15, the range of the signed 5-bit field in a text region's
            // flags.
            text.SBDSOFFSET = static_cast<int8_t>(static_cast<int8_t>(p[5]) / 8);
            text.SBHUFFFS = tables[5];
            text.SBHUFFDS = tables[7];
            text.SBHUFFDT = tables[10];
            text.SBHUFFRDW = tables[14];
            text.SBHUFFRDH = tables[14];
            text.SBHUFFRDX = tables[13];
            text.SBHUFFRDY = tables[13];
            text.SBHUFFRSIZE = tables[0];
            text.SBRTEMPLATE = (p[6] >> 7) & 1;
            Drop(text.SBHUFF ? text.DecodeHuffman(&reader, gr.data()) : text.DecodeArith(&arith, gr.data(), nullptr));
            break;
        }
        default: {
            CJBig2_SymbolDictDecoder dict;
            dict.module = &module;
            dict.SDHUFF = p[6] & 1;
            dict.SDREFAGG = (p[6] >> 1) & 1;
            // At most three input symbols, so the bufferless fourth is not offered here.
            dict.SDNUMINSYMS = p[7] & 3;
            dict.SDINSYMS = symbols.data();
            dict.SDNUMNEWSYMS = p[0] % 16;
            // Up to 23 exports are asked for, though 3 input and 15 new symbols make at most 18,
            // so the count can be more than there is to export.
            dict.SDNUMEXSYMS = p[1] % 24;
            dict.SDHUFFDH = tables[3];
            dict.SDHUFFDW = tables[1];
            dict.SDHUFFBMSIZE = tables[0];
            dict.SDHUFFAGGINST = tables[0];
            dict.SDTEMPLATE = (p[6] >> 2) & 3;
            for (int i = 0; i < 8; ++i) {
                dict.SDAT[i] = at[i];
            }
            dict.SDRTEMPLATE = (p[6] >> 4) & 1;
            for (int i = 0; i < 4; ++i) {
                dict.SDRAT[i] = -1;
            }
            Drop(dict.SDHUFF ? dict.DecodeHuffman(&reader, gb.data(), gr.data())
                             : dict.DecodeArith(&arith, gb.data(), gr.data()));
            break;
        }
    }
    // The tables and symbols were made with the local module, so they have to go before it does at
    // the end of the function.
    for (CJBig2_HuffmanCodeTable* table : tables) {
        Drop(table);
    }
    for (CJBig2_Bitmap* symbol : symbols) {
        Drop(symbol);
    }
    g_JBig2ForceGeneralForm = false;
    return 0;
}
