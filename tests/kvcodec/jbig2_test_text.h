// The test encoder's text regions and symbol dictionaries, arithmetic and Huffman coded. The
// caller gives the symbols and where each instance lands; the encoder works out the strips and
// the S and T steps.
#ifndef TESTS_KVCODEC_JBIG2_TEST_TEXT_H
#define TESTS_KVCODEC_JBIG2_TEST_TEXT_H

#include "jbig2_test_regions.h"

struct JBig2TestInstance {
    uint32_t id = 0;
    int x = 0;  // top-left corner in the region
    int y = 0;
    // A refined instance is drawn as `refined`, coded against the symbol with these offsets.
    bool refine = false;
    JBig2TestImage refined;
    int rdx = 0;
    int rdy = 0;
};

struct JBig2TestText {
    int width = 0;
    int height = 0;
    int log_strips = 0;
    bool transposed = false;
    int refcorner = 1;
    int dsoffset = 0;  // -16 to 15
    int combop = 0;
    int defpixel = 0;
    bool refine = false;
    int rtemplate = 0;
    int rat[4] = {-1, -1, -1, -1};
    bool huffman = false;
    // Huffman: standard table selectors of FS (0-1), DS (0-2), DT (0-2), RDW, RDH, RDX, RDY
    // (0-1, tables B.14 and B.15) and RSIZE (0: B.1).
    int huffman_tables[8] = {};
};

// The image the instances draw (the source of every text region case).
JBig2TestImage JBig2TestDrawText(const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                                 const std::vector<JBig2TestInstance>& instances);

// Coded data of the region (after the symbol ID table, in the Huffman form). The arithmetic
// form codes into mq at the integer and refinement bases.
void JBig2TestEncodeText(CJBig2TestMqEncoder& mq, const JBig2TestText& text,
                         const std::vector<JBig2TestImage>& symbols, const std::vector<JBig2TestInstance>& instances,
                         int codelen);
JBig2Bytes JBig2TestTextHuffman(const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                                const std::vector<JBig2TestInstance>& instances,
                                const std::vector<int>& code_lengths);
// A symbol ID table for the code lengths, using run codes 32 to 34 where runs allow.
JBig2Bytes JBig2TestSymbolIdTable(const std::vector<int>& code_lengths);
// The text region segment's data up to its coded data (region information, flags, Huffman
// flags, adaptive pixels, instance count, symbol ID table).
JBig2Bytes JBig2TestTextHeader(const JBig2TestText& text, uint32_t instances, const std::vector<int>& code_lengths);

struct JBig2TestDictionary {
    bool huffman = false;
    bool refagg = false;
    int gbtemplate = 0;
    int at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    int rtemplate = 0;
    int rat[4] = {-1, -1, -1, -1};
    bool mmr = false;  // Huffman collective bitmaps: MMR, else stored
    std::vector<bool> export_flags;  // per symbol, imported first; empty: export every new one
    int bmsize_error = 0;            // added to the size written before each Huffman refinement
};

// A new symbol: a plain bitmap, a refinement of symbol `reference` (imported first, then the
// new ones), or an aggregate of instances of earlier symbols (drawn at top left corners).
struct JBig2TestNewSymbol {
    JBig2TestImage image;
    int reference = -1;
    int rdx = 0;
    int rdy = 0;
    std::vector<JBig2TestInstance> aggregate;
};

// The dictionary's coded data; symbols must come in height classes (equal heights adjacent,
// in the order given).
JBig2Bytes JBig2TestDictionaryData(const JBig2TestDictionary& dict, const std::vector<JBig2TestImage>& imported,
                                   const std::vector<JBig2TestNewSymbol>& symbols);
JBig2Bytes JBig2TestDictionaryHeader(const JBig2TestDictionary& dict, uint32_t exported, uint32_t new_symbols);

#endif
