/*
 * Encodes JBIG2 symbol dictionaries and text regions with the test encoder, decodes them with the
 * project's decoders, and compares the pixels with an image drawn straight from the instance list.
 * When jbig2dec is present, the same coded bytes are also wrapped in a page file and shown to it,
 * with poppler as a second reader where a case records that jbig2dec differs. The helpers copy one
 * settings struct into both sides, so encoder and decoder work from the same templates, corners,
 * offsets and code lengths. Random content comes from a fixed seed per case. The edge case tests
 * mostly write integers and IDs by hand instead, to reach values and endings the encoder would not
 * produce.
 */
#include "codec/jbig2/jbig2_symbol.h"
#include "codec/jbig2/jbig2_text.h"
#include "jbig2_test_bitmaps.h"
#include "jbig2_test_text.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Bitmap = JBig2BitmapHolder;
using Dict = JBig2Holder<CJBig2_SymbolDict>;
using Table = JBig2Holder<CJBig2_HuffmanCodeTable>;

// Smallest number of bits that can tell count symbols apart: 6 symbols give 3 and 3 give 2, while
// 1 or 0 give 0, so a lone symbol's ID takes no bits. The arithmetic encoder has to be given the
// same length that DecodeText works out from its symbol list, or the IDs are read at the wrong
// width.
int CodeLength(size_t count) {
    int bits = 0;
    while ((size_t{1} << bits) < count) {
        ++bits;
    }
    return bits;
}

// The symbols of the text cases: sizes that differ in width and height, one a single pixel.
std::vector<JBig2TestImage> TextSymbols(std::mt19937& random, int count) {
    std::vector<JBig2TestImage> symbols;
    for (int i = 0; i < count; ++i) {
        // As 7 and 13 share no factor, 13 symbols in a row get 13 different widths: i from 0 to 5
        // gives 4, 11, 5, 12, 6, 13. Some are 1 wide, such as i = 7, where 52 % 13 is 0.
        const int w = 1 + (i * 7 + 3) % 13;
        // The first symbol is one row high, the others cycle through 7, 10 and 4. After the sort
        // below the one-row symbol therefore has ID 0.
        const int h = i == 0 ? 1 : 4 + i % 3 * 3;
        symbols.push_back(JBig2TestRandomImage(w, h, random, 0.5));
    }
    // Height classes: equal heights adjacent.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const JBig2TestImage& a, const JBig2TestImage& b) { return a.height < b.height; });
    return symbols;
}

// Wraps images as directly coded symbols: a reference of -1 and an empty aggregate mean neither
// refinement nor aggregation. The order is kept, so the images must already have equal heights
// next to each other.
std::vector<JBig2TestNewSymbol> Plain(const std::vector<JBig2TestImage>& images) {
    std::vector<JBig2TestNewSymbol> symbols;
    for (const JBig2TestImage& image : images) {
        symbols.push_back({image, -1, 0, 0, {}});
    }
    return symbols;
}

// Our arithmetic dictionary decoding of coded data.
Dict DecodeDictionary(CJBig2_Module* module, const JBig2TestDictionary& dict, const JBig2Bytes& data,
                      const std::vector<CJBig2_Bitmap*>& imported, uint32_t new_symbols, uint32_t exported) {
    // The decoder is filled with raw pointers to the imported list, the tables and the context
    // arrays. Everything it points to is a local or belongs to the caller, and has to stay alive
    // until the decode call returns.
    CJBig2_SymbolDictDecoder decoder;
    decoder.module = module;
    decoder.SDHUFF = dict.huffman;
    decoder.SDREFAGG = dict.refagg;
    decoder.SDNUMINSYMS = static_cast<uint32_t>(imported.size());
    decoder.SDINSYMS = imported.data();
    decoder.SDNUMNEWSYMS = new_symbols;
    // The number asked for, which need not be the number the export flags mark; the dictionary
    // test passes one more on purpose.
    decoder.SDNUMEXSYMS = exported;
    decoder.SDTEMPLATE = static_cast<uint8_t>(dict.gbtemplate);
    for (int i = 0; i < 8; ++i) {
        // The settings are plain ints and are narrowed here, so adaptive pixel offsets must lie
        // from -128 to 127.
        decoder.SDAT[i] = static_cast<int8_t>(dict.at[i]);
    }
    decoder.SDRTEMPLATE = static_cast<uint32_t>(dict.rtemplate);
    for (int i = 0; i < 4; ++i) {
        decoder.SDRAT[i] = static_cast<int8_t>(dict.rat[i]);
    }
    // Index n holds table B.(n+1), so these are B.4 for height steps, B.2 for width steps and B.1
    // for sizes and instance counts. They are set for arithmetic dictionaries too, where the
    // coding does not use them.
    Table dh(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[3]));
    Table dw(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[1]));
    Table b1(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[0]));
    decoder.SDHUFFDH = dh.get();
    decoder.SDHUFFDW = dw.get();
    decoder.SDHUFFBMSIZE = b1.get();
    decoder.SDHUFFAGGINST = b1.get();
    // Sized for the largest templates: 16 context pixels for generic template 0 (65536 states) and
    // 13 for refinement template 0 (8192). Both start at zero in each call, so nothing learned in
    // one decode leaks into the next.
    std::vector<CJBig2_ArithContext> gb(65536, CJBig2_ArithContext{0, 0});
    std::vector<CJBig2_ArithContext> gr(8192, CJBig2_ArithContext{0, 0});
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    // Leaves before the arithmetic reader is built on the bit reader, so the Huffman procedure
    // starts from the first bit of the data.
    if (dict.huffman) {
        return Dict(decoder.DecodeHuffman(&reader, gb.data(), gr.data()));
    }
    CJBig2_ArithReader arith(module, &reader);
    return Dict(decoder.DecodeArith(&arith, gb.data(), gr.data()));
}

// Turns the table selectors of a JBig2TestText into standard tables. Selectors of 0 give B.6, B.8,
// B.11 and B.14, and each step up picks the next table, so a DS selector of 2 gives B.10. The
// holders own the tables while the decoder only gets their pointers, so an object of this type
// must outlive the decode.
struct TextTables {
    explicit TextTables(CJBig2_Module* module, const int* selectors) {
        auto make = [&](int number) {
            // Table numbers start at 1 and the array at 0.
            return Table(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[number - 1]));
        };
        fs = make(6 + selectors[0]);
        ds = make(8 + selectors[1]);
        dt = make(11 + selectors[2]);
        for (int i = 0; i < 4; ++i) {
            // Selectors 3 to 6 are RDW, RDH, RDX and RDY in that order, the order in which
            // DecodeText hands out rd[0] to rd[3].
            rd[i] = make(14 + selectors[3 + i]);
        }
        rsize = make(1);
    }
    Table fs, ds, dt, rd[4], rsize;
};

// Our text region decoding: the arithmetic form of coded data, or the Huffman form of the
// data after the symbol ID table.
Bitmap DecodeText(CJBig2_Module* module, const JBig2TestText& text, const JBig2Bytes& data,
                  const std::vector<CJBig2_Bitmap*>& symbols, uint32_t instances,
                  const std::vector<int>& code_lengths = {}) {
    // A symbol's ID is its position in the list, so the list must have the order the encoder was
    // given.
    CJBig2_TextRegionDecoder decoder;
    decoder.module = module;
    decoder.SBHUFF = text.huffman;
    decoder.SBREFINE = text.refine;
    decoder.SBW = text.width;
    decoder.SBH = text.height;
    decoder.SBNUMINSTANCES = instances;
    // The strip height is a power of two: log_strips from 0 to 3 gives strips of 1, 2, 4 or 8
    // rows.
    decoder.SBSTRIPS = 1u << text.log_strips;
    decoder.SBNUMSYMS = static_cast<uint32_t>(symbols.size());
    // Fixed-width IDs belong to the arithmetic form; the Huffman form takes its IDs from the codes
    // built further down.
    decoder.SBSYMCODELEN = static_cast<uint8_t>(CodeLength(symbols.size()));
    decoder.SBSYMS = symbols.data();
    decoder.SBDEFPIXEL = text.defpixel;
    decoder.SBCOMBOP = text.combop;
    decoder.TRANSPOSED = text.transposed;
    decoder.REFCORNER = text.refcorner;
    decoder.SBDSOFFSET = static_cast<int8_t>(text.dsoffset);
    decoder.SBRTEMPLATE = static_cast<uint32_t>(text.rtemplate);
    for (int i = 0; i < 4; ++i) {
        decoder.SBRAT[i] = static_cast<int8_t>(text.rat[i]);
    }
    // A named local, because the pointers taken from it below are used until the function returns.
    TextTables tables(module, text.huffman_tables);
    decoder.SBHUFFFS = tables.fs.get();
    decoder.SBHUFFDS = tables.ds.get();
    decoder.SBHUFFDT = tables.dt.get();
    decoder.SBHUFFRDW = tables.rd[0].get();
    decoder.SBHUFFRDH = tables.rd[1].get();
    decoder.SBHUFFRDX = tables.rd[2].get();
    decoder.SBHUFFRDY = tables.rd[3].get();
    decoder.SBHUFFRSIZE = tables.rsize.get();
    std::vector<CJBig2_HuffmanCode> codes;
    // Rebuilds the symbol codes from their lengths, which here replaces reading a symbol ID table
    // from the data. Entry i is the code of symbol i, so there must be one length per symbol.
    // Lengths {1, 1}, for example, give the codes 0 and 1.
    if (text.huffman) {
        const std::vector<uint32_t> values = JBig2TestCanonicalCodes(code_lengths);
        for (size_t i = 0; i < code_lengths.size(); ++i) {
            codes.push_back({code_lengths[i], static_cast<int32_t>(values[i])});
        }
        // Taken only after the loop, since push_back may move the array while it grows.
        decoder.SBSYMCODES = codes.data();
    }
    // Needed in both forms, because refinement bitmaps are arithmetic coded even inside a Huffman
    // text region.
    std::vector<CJBig2_ArithContext> gr(8192, CJBig2_ArithContext{0, 0});
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    if (text.huffman) {
        return Bitmap(decoder.DecodeHuffman(&reader, gr.data()));
    }
    CJBig2_ArithReader arith(module, &reader);
    return Bitmap(decoder.DecodeArith(&arith, gr.data(), nullptr));
}

// Builds the settings of a case on a 90 by 70 region. Corners follow the standard's numbering: 0
// bottom left, 1 top left, 2 bottom right, 3 top right. Settings that are not parameters, such as
// rtemplate or the Huffman table selectors, keep their defaults until the caller changes them.
JBig2TestText Text(int log_strips, bool transposed, int corner, int dsoffset = 0, int combop = 0, bool refine = false,
                   bool huffman = false) {
    JBig2TestText text;
    text.width = 90;
    text.height = 70;
    text.log_strips = log_strips;
    text.transposed = transposed;
    text.refcorner = corner;
    text.dsoffset = dsoffset;
    text.combop = combop;
    text.refine = refine;
    text.huffman = huffman;
    return text;
}

// Makes random placements, some of them refined. The list is in no particular order; sorting it
// into strips is left to the encoder. The symbol list must not be empty, as its size is used as a
// divisor.
std::vector<JBig2TestInstance> Instances(std::mt19937& random, const std::vector<JBig2TestImage>& symbols,
                                         int count, bool refine) {
    std::vector<JBig2TestInstance> instances;
    for (int i = 0; i < count; ++i) {
        JBig2TestInstance instance;
        instance.id = static_cast<uint32_t>(random() % symbols.size());
        // Gives x from -5 to 89 and, on the next line, y from -5 to 69, so in the 90 by 70 region
        // symbols can be cut off at each of the four edges. The cast comes before the subtraction
        // because the random value is unsigned and would wrap instead of going negative.
        instance.x = static_cast<int>(random() % 95) - 5;
        instance.y = static_cast<int>(random() % 75) - 5;
        // Refined only from symbols of 4 rows or more, so that the vertical offset stays within
        // the reference (the byte-wise refinement takes an offset outside it as 0).
        if (refine && i % 3 == 0 && symbols[instance.id].height >= 4) {
            const JBig2TestImage& symbol = symbols[instance.id];
            instance.refine = true;
            // The width changes by -3 to 3 and the height grows by 0 to 2. The lower bound of 1
            // matters for narrow symbols: a width of 1 with a change of -3 would come out as -2.
            instance.refined = JBig2TestRandomImage(std::max(1, symbol.width + static_cast<int>(random() % 7) - 3),
                                                    symbol.height + static_cast<int>(random() % 3), random, 0.5);
            // Offsets from -1 to 1 in both directions, on top of the shift that follows from the
            // change in size.
            instance.rdx = static_cast<int>(random() % 3) - 1;
            instance.rdy = static_cast<int>(random() % 3) - 1;
        }
        instances.push_back(instance);
    }
    return instances;
}

// The symbol ID code lengths of the Huffman cases: runs that need codes 32, 33 and 34.
const std::vector<int> kCodeLengths = {3, 3, 3, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

// Copies the pointers, not the bitmaps, so the dictionary has to stay alive for as long as the
// list is used.
std::vector<CJBig2_Bitmap*> Exported(const CJBig2_SymbolDict* dict) {
    return std::vector<CJBig2_Bitmap*>(dict->SDEXSYMS, dict->SDEXSYMS + dict->SDNUMEXSYMS);
}

// Runs one placement case from symbols to pixels. The text region is decoded with the symbols our
// own dictionary decoder produced, so both decoders are tested in a chain. refine_some puts
// refined instances in the list, while text.refine is what encoder and decoder see; the two must
// be set together.
void RunTextCase(const JBig2TestText& text, bool refine_some, uint32_t seed, bool jbig2dec_agrees) {
    JBig2RecordingModule module;
    std::mt19937 random(seed);
    // The Huffman form needs one code length per symbol, so the length table decides the count
    // there (23).
    const size_t count = text.huffman ? kCodeLengths.size() : 6;
    const std::vector<JBig2TestImage> symbols = TextSymbols(random, static_cast<int>(count));
    std::vector<JBig2TestInstance> instances = Instances(random, symbols, 14, refine_some);
    if (text.huffman) {
        for (JBig2TestInstance& i : instances) {
            // An ID of length 0 has no code and cannot be written, so the instance moves on to the
            // next ID that has one: 4 to 8 become 9, and 10 to 21 become 22. The loop ends because
            // the table has lengths other than 0.
            while (kCodeLengths[i.id] == 0) {
                i.id = (i.id + 1) % count;
            }
            if (i.refine) {
                // The ID may just have changed, so the refined image is drawn again to fit the
                // symbol now in use. The rule of 4 rows or more still holds: moved instances land
                // on ID 9 or 22, and the one-row symbol is ID 0.
                i.refined = JBig2TestRandomImage(symbols[i.id].width + 1, symbols[i.id].height, random);
            }
        }
    }
    // Has to follow the ID changes above, or the source would show symbols that are not the ones
    // coded.
    const JBig2TestImage source = JBig2TestDrawText(text, symbols, instances);

    // The defaults: arithmetic coding with generic template 0. The Huffman text cases use this
    // dictionary too, since a text region's coding does not depend on that of its symbols.
    JBig2TestDictionary dict;
    const JBig2Bytes dict_data = JBig2TestDictionaryData(dict, {}, Plain(symbols));
    const Dict decoded = DecodeDictionary(&module, dict, dict_data, {}, static_cast<uint32_t>(count),
                                          static_cast<uint32_t>(count));
    // Returns from this helper only, so the loop in the calling test still goes on with its next
    // case.
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->SDNUMEXSYMS, count);
    // Checked before the text region, so that a wrong symbol shows up here and not only as wrong
    // pixels in the region.
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(JBig2ToImage(decoded->SDEXSYMS[i]), symbols[i]);
    }
    JBig2Bytes text_data;
    if (text.huffman) {
        text_data = JBig2TestTextHuffman(text, symbols, instances, kCodeLengths);
    } else {
        // One coder carries the integers, the IDs and the refinement bitmaps, so its adaptive
        // state runs through the region in coding order.
        CJBig2TestMqEncoder mq(kJBig2TestContexts);
        JBig2TestEncodeText(mq, text, symbols, instances, CodeLength(count));
        text_data = mq.Finish();
    }
    // The code lengths are passed in both forms, but DecodeText looks at them only for Huffman
    // text.
    const Bitmap ours = DecodeText(&module, text, text_data, Exported(decoded.get()),
                                   static_cast<uint32_t>(instances.size()), kCodeLengths);
    EXPECT_EQ(JBig2ToImage(ours.get()), source) << module.m_LastError;

    // From here on the same coded data is wrapped in segments for other readers. This confirms
    // that the test encoder writes real JBIG2, which a matching error in our encoder and decoder
    // would hide.
    if (JBig2TestHaveJbig2dec()) {
        JBig2Bytes dict_segment = JBig2TestDictionaryHeader(dict, static_cast<uint32_t>(count),
                                                            static_cast<uint32_t>(count));
        dict_segment.insert(dict_segment.end(), dict_data.begin(), dict_data.end());
        JBig2Bytes text_segment =
            JBig2TestTextHeader(text, static_cast<uint32_t>(instances.size()), kCodeLengths);
        text_segment.insert(text_segment.end(), text_data.begin(), text_data.end());
        // Type 0 is a symbol dictionary and type 6 an immediate text region. The {1} is the number
        // of the dictionary, as the segments in the list count from 1.
        const JBig2Bytes file =
            JBig2TestPageFile(text.width, text.height,
                              {JBig2TestSegmentOf(0, dict_segment), JBig2TestSegmentOf(6, text_segment, {1})},
                              0);
        // Where jbig2dec is recorded to disagree, poppler decides.
        EXPECT_EQ(JBig2TestJbig2dec(file) == source, jbig2dec_agrees);
        if (!jbig2dec_agrees && JBig2TestHavePoppler()) {
            EXPECT_EQ(JBig2TestPoppler(file, text.width, text.height), source);
        }
    }
}

}  // namespace

// Every corner, transposed or not, strips of 1 to 8, S offsets, the combination operators and
// refined instances, in both codings; jbig2dec reads each file to the source.
TEST(JBig2TextRegion, PlacementsAgreeWithJbig2dec) {
    // The two flags play different parts: refine shapes the input, while jbig2dec_agrees records
    // an expected result and is checked in both directions.
    struct Case {
        const char* name;
        JBig2TestText text;
        bool refine;
        bool jbig2dec_agrees = true;
    };
    const Case cases[] = {
        {"corner 0", Text(0, false, 0), false},
        {"corner 1", Text(0, false, 1), false},
        {"corner 2 strips 2", Text(1, false, 2), false},
        {"corner 3 strips 4", Text(2, false, 3), false},
        {"transposed corner 0 strips 8", Text(3, true, 0), false},
        {"transposed corner 1", Text(0, true, 1), false},
        {"transposed corner 2 strips 2", Text(1, true, 2), false},
        {"transposed corner 3 strips 4", Text(2, true, 3), false},
        {"dsoffset 5", Text(1, false, 1, 5), false},
        {"dsoffset -7 transposed", Text(0, true, 2, -7), false},
        {"and", Text(0, false, 1, 0, 1), false},
        {"xor", Text(2, false, 0, 0, 2), false},
        {"xnor", Text(0, true, 3, 0, 3), false},
        {"refined", Text(0, false, 1, 0, 0, true), true},
        {"refined template 1 strips 4", [] {
             // The template is not a parameter of Text, so the lambda changes a copy and is called
             // on the spot to give the value.
             JBig2TestText t = Text(2, false, 2, 0, 0, true);
             t.rtemplate = 1;
             return t;
         }(), true},
        {"huffman corner 0", Text(0, false, 0, 0, 0, false, true), false},
        {"huffman corner 3 strips 8 dsoffset 3", Text(3, false, 3, 3, 0, false, true), false},
        {"huffman transposed strips 2 xor", Text(1, true, 1, 0, 2, false, true), false},
        // jbig2dec 0.19 reads refined instances of Huffman text regions otherwise (poppler reads
        // the source).
        {"huffman refined", Text(0, false, 1, 0, 0, true, true), true, false},
    };
    // The first case gets seed 101, the next 102 and so on. A case inserted in the middle shifts
    // the random data of those after it; one added at the end leaves them as they are.
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunTextCase(c.text, c.refine, ++seed, c.jbig2dec_agrees);
    }
}

namespace {

// One dictionary case. The count of imports and the number of new symbols must together match the
// length of dict.export_flags when that is given. poppler_agrees is looked at only where
// jbig2dec_agrees is false.
struct DictCase {
    const char* name;
    JBig2TestDictionary dict;
    int imported = 0;
    bool empty_class = false;
    bool jbig2dec_agrees = true;
    bool poppler_agrees = true;
};

// The new symbols of a case: plain ones in height classes (one of height 0), or refinements and
// aggregates of the symbols before them.
std::vector<JBig2TestNewSymbol> NewSymbols(const JBig2TestDictionary& dict, const std::vector<JBig2TestImage>& imported,
                                           bool empty_class, std::mt19937& random) {
    std::vector<JBig2TestNewSymbol> symbols;
    if (!dict.refagg) {
        // Seven symbols in five height classes. The export flag lists in the test have nine
        // entries, two imports plus these seven, so adding or removing a height means changing
        // those lists. Widths run from 3 to 16, and the symbol of height 0 is 4 wide.
        for (int h : {empty_class ? 0 : 3, 5, 5, 9, 9, 9, 12}) {
            symbols.push_back({JBig2TestRandomImage(h ? 3 + static_cast<int>(random() % 14) : 4, h, random), -1, 0, 0, {}});
        }
        // Widths grow within a class (table B.2 codes no negative steps).
        std::stable_sort(symbols.begin(), symbols.end(), [](const JBig2TestNewSymbol& a, const JBig2TestNewSymbol& b) {
            return a.image.height != b.image.height ? a.image.height < b.image.height : a.image.width < b.image.width;
        });
        return symbols;
    }
    // Holds the symbols that can be referred to so far, imports first and then new ones, which is
    // also how IDs are counted. It must not start out empty: the first pass takes a random value
    // modulo its size, so a case with refagg needs at least one import.
    std::vector<JBig2TestImage> known = imported;
    for (int i = 0; i < 5; ++i) {
        JBig2TestNewSymbol s;
        // Gives heights 6, 6, 9, 9, 12, which never fall and so form proper height classes.
        const int h = 6 + i / 2 * 3;
        // Symbols 0, 2 and 4 refine an earlier symbol, 1 and 3 are aggregates. With fewer than two
        // known symbols a refinement is made in any case.
        if (i % 2 == 0 || known.size() < 2) {
            s.reference = static_cast<int>(random() % known.size());
            const JBig2TestImage& ref = known[static_cast<size_t>(s.reference)];
            s.image = ref;
            // The width stays that of the reference, while the height is that of the class, so a
            // refinement can be taller or shorter than what it refines. The pixels are drawn anew
            // and owe nothing to the reference.
            s.image = JBig2TestRandomImage(ref.width, h, random, 0.5);
            s.rdx = static_cast<int>(random() % 3) - 1;
            s.rdy = 0;
        } else {
            // The remaining fields keep their defaults: top left corner, one-row strips, no offset
            // and operator 0, the settings the standard fixes for aggregates.
            JBig2TestText text;
            text.width = 20;
            text.height = h;
            for (uint32_t k = 0; k < 2; ++k) {
                JBig2TestInstance instance;
                instance.id = static_cast<uint32_t>(random() % known.size());
                // Instances sit at x 0 and 9, so the widest import, 11 columns, ends exactly at
                // the 20 columns of the aggregate. Wider symbols are cut off there.
                instance.x = static_cast<int>(k) * 9;
                instance.y = 0;
                s.aggregate.push_back(instance);
            }
            s.image = JBig2TestDrawText(text, known, s.aggregate);
        }
        // Later symbols may now refer to this one. The reference ref into this vector is already
        // out of scope, so it does not matter if the vector reallocates.
        known.push_back(s.image);
        symbols.push_back(s);
    }
    return symbols;
}

}  // namespace

// Dictionaries in both codings: each is decoded by us, and by jbig2dec through a text region
// that shows its exported symbols side by side.
TEST(JBig2SymbolDictionary, CodingsAgreeWithJbig2dec) {
    auto make = [](bool huffman, bool refagg, int gbtemplate, bool mmr, std::vector<bool> flags = {}) {
        JBig2TestDictionary dict;
        dict.huffman = huffman;
        dict.refagg = refagg;
        dict.gbtemplate = gbtemplate;
        // The usual adaptive pixel positions depend on the template, so they are set to match
        // instead of keeping the defaults.
        JBig2TestNominalAt(gbtemplate, dict.at);
        dict.mmr = mmr;
        dict.export_flags = std::move(flags);
        return dict;
    };
    const DictCase cases[] = {
        {"arith template 0", make(false, false, 0, false)},
        {"arith template 1", make(false, false, 1, false)},
        // Neither jbig2dec nor poppler shows the symbols of a dictionary whose first height class
        // has height 0; ours follow the procedure (absent symbols, the others as coded).
        {"arith template 1 height class 0", make(false, false, 1, false), 0, true, false, false},
        {"arith template 2 with imports, runs from 0",
         make(false, false, 2, false, {true, false, true, true, false, true, true, false, true}), 2},
        {"arith template 3", make(false, false, 3, false)},
        {"arith refinement and aggregation", make(false, true, 0, false), 3},
        {"huffman stored", make(true, false, 0, false)},
        {"huffman mmr with imports", make(true, false, 0, true, {false, true, true, true, true, true, false, true, true}),
         2},
        // jbig2dec 0.19 reads this Huffman dictionary's refined and aggregate symbols otherwise;
        // poppler reads the source.
        {"huffman refinement and aggregation", make(true, true, 0, false), 3, false, false},
    };
    uint32_t seed = 500;
    for (const DictCase& c : cases) {
        SCOPED_TRACE(c.name);
        JBig2RecordingModule module;
        std::mt19937 random(++seed);
        std::vector<JBig2TestImage> imported;
        // The imports are 5, 8 and 11 wide and all 7 high. One shared height lets them be coded in
        // this order as a dictionary of their own further down.
        for (int i = 0; i < c.imported; ++i) {
            imported.push_back(JBig2TestRandomImage(5 + i * 3, 7, random, 0.5));
        }
        const std::vector<JBig2TestNewSymbol> symbols = NewSymbols(c.dict, imported, c.empty_class, random);
        // Imports first, then new symbols: the order in which the export flags are counted.
        std::vector<JBig2TestImage> all = imported;
        for (const JBig2TestNewSymbol& s : symbols) {
            all.push_back(s.image);
        }
        std::vector<bool> flags = c.dict.export_flags;
        if (flags.empty()) {
            // Without a list, the new symbols alone are exported. With 3 imports and 5 new
            // symbols, that is three times false and then five times true.
            flags.assign(all.size(), true);
            std::fill(flags.begin(), flags.begin() + c.imported, false);
        }
        std::vector<JBig2TestImage> expected;
        for (size_t i = 0; i < all.size(); ++i) {
            if (flags[i]) {
                expected.push_back(all[i]);
            }
        }
        const JBig2Bytes data = JBig2TestDictionaryData(c.dict, imported, symbols);
        // The holders own the bitmaps and the list beside them has the raw pointers for the
        // decoder. A pointer refers to the bitmap and not to its holder, so it stays good when the
        // vector of holders grows.
        std::vector<Bitmap> imported_bitmaps;
        std::vector<CJBig2_Bitmap*> imported_list;
        for (const JBig2TestImage& image : imported) {
            imported_bitmaps.push_back(JBig2FromImage(&module, image));
            imported_list.push_back(imported_bitmaps.back().get());
        }
        // One more asked for than marked: the dictionary holds the marked ones.
        const auto exported = static_cast<uint32_t>(expected.size());
        const Dict dict = DecodeDictionary(&module, c.dict, data, imported_list,
                                           static_cast<uint32_t>(symbols.size()), exported + 1);
        // A failure here ends the whole test, so the cases after it do not run.
        ASSERT_TRUE(dict) << module.m_LastError;
        ASSERT_EQ(dict->SDNUMEXSYMS, exported);
        for (uint32_t i = 0; i < exported; ++i) {
            EXPECT_EQ(JBig2ToImage(dict->SDEXSYMS[i]), expected[i]) << "symbol " << i;
            // Absent symbols stay absent, with their size.
            EXPECT_EQ(dict->SDEXSYMS[i]->HasBuffer(), expected[i].height > 0 && expected[i].width > 0);
        }
        if (!JBig2TestHaveJbig2dec()) {
            continue;
        }
        // Lays the exported symbols out in one row so that a reader which only gives pages can
        // show what the dictionary holds.
        JBig2TestText show;
        std::vector<JBig2TestInstance> instances;
        for (uint32_t i = 0; i < exported; ++i) {
            if (expected[i].height > 0) {
                // The current width is the x of the next symbol and grows only afterwards. Widths
                // 5 and 8 land at x 0 and 7 and make the region 17 wide, with two empty columns
                // after each. The ID is the position among the exported symbols, so leaving out
                // one of height 0 does not renumber the others.
                instances.push_back({i, show.width, 0, false, {}, 0, 0});
                show.width += expected[i].width + 2;
                show.height = std::max(show.height, expected[i].height);
            }
        }
        const JBig2TestImage source = JBig2TestDrawText(show, expected, instances);
        CJBig2TestMqEncoder mq(kJBig2TestContexts);
        // The ID length counts the exported symbols, including one of height 0 that is not shown,
        // because a reader works it out from the size of the dictionary.
        JBig2TestEncodeText(mq, show, expected, instances, CodeLength(expected.size()));
        std::vector<JBig2TestSegment> segments;
        std::vector<uint32_t> referred;
        // In a file, imports can only come from another dictionary segment. They are written as a
        // plain arithmetic one in front, whatever the coding under test, and the tested dictionary
        // refers to it as segment 1.
        if (c.imported) {
            JBig2TestDictionary plain;
            std::vector<JBig2TestImage> sorted = imported;
            JBig2Bytes first = JBig2TestDictionaryHeader(plain, static_cast<uint32_t>(imported.size()),
                                                         static_cast<uint32_t>(imported.size()));
            const JBig2Bytes first_data = JBig2TestDictionaryData(plain, {}, Plain(imported));
            first.insert(first.end(), first_data.begin(), first_data.end());
            segments.push_back(JBig2TestSegmentOf(0, first));
            referred.push_back(1);
        }
        JBig2Bytes tested = JBig2TestDictionaryHeader(c.dict, exported, static_cast<uint32_t>(symbols.size()));
        tested.insert(tested.end(), data.begin(), data.end());
        segments.push_back(JBig2TestSegmentOf(0, tested, referred));
        // No code lengths, as the region that shows the symbols is arithmetic coded.
        JBig2Bytes text = JBig2TestTextHeader(show, static_cast<uint32_t>(instances.size()), {});
        const JBig2Bytes text_data = mq.Finish();
        text.insert(text.end(), text_data.begin(), text_data.end());
        // The size is read before the new segment is added, so it is the number of the tested
        // dictionary: 1 without imports, 2 with them. The imports' own segment is not referred to,
        // so IDs count exported symbols alone.
        segments.push_back(JBig2TestSegmentOf(6, text, {static_cast<uint32_t>(segments.size())}));
        const JBig2Bytes file = JBig2TestPageFile(show.width, show.height, segments);
        // Compares two truth values, so a recorded disagreement that no longer occurs fails as
        // well and the record has to be updated.
        EXPECT_EQ(JBig2TestJbig2dec(file) == source, c.jbig2dec_agrees);
        if (!c.jbig2dec_agrees && JBig2TestHavePoppler()) {
            EXPECT_EQ(JBig2TestPoppler(file, show.width, show.height) == source, c.poppler_agrees);
        }
    }
}

namespace {

// Arithmetic-coded integers and IDs, written by hand.
struct Coded {
    // One coder for the whole stream. Tests also pass it directly to the bitmap encoders, so that
    // a bitmap lands between the integers around it.
    CJBig2TestMqEncoder mq{kJBig2TestContexts};
    // An empty value codes out-of-band, which ends a strip or a height class. Returning the object
    // lets a test write its values as a chain in stream order.
    Coded& Int(int which, std::optional<int64_t> v) {
        JBig2TestEncodeInteger(mq, which, v);
        return *this;
    }
    // codelen must match what the decoder works out from its symbol count: 0 for one symbol, 1 for
    // two, 2 for three.
    Coded& Id(int codelen, uint32_t id) {
        JBig2TestEncodeId(mq, codelen, id);
        return *this;
    }
    // Finishes the coder, so it comes last, after the values and bitmaps are written.
    JBig2Bytes Bytes() { return mq.Finish(); }
};

JBig2TestImage Filled(int w, int h) {
    JBig2TestImage image(w, h);
    std::fill(image.pixels.begin(), image.pixels.end(), 1);
    return image;
}

}  // namespace

// Each stream starts with two strip steps (IADT), the starting position and the step to the first
// strip, then gives the first S (IAFS) and the instances. The position within the strip (IAIT) is
// coded only where strips have more than one row, and the refinement flag (IARI) only where the
// region allows refinement.
TEST(JBig2TextRegion, EdgeCases) {
    JBig2RecordingModule module;
    const JBig2TestImage ten = Filled(10, 3);
    const Bitmap symbol = JBig2FromImage(&module, ten);
    const std::vector<CJBig2_Bitmap*> symbols = {symbol.get(), symbol.get()};
    JBig2TestText text = Text(0, false, 3);
    text.width = 50;
    text.height = 12;
    {
        SCOPED_TRACE("top right corner: FIRSTS 20, width 10");
        Coded c;
        // With a right-hand corner, S moves on by width - 1 before the symbol is drawn: 20 + 9 =
        // 29, so the first covers columns 20 to 29. The step of 0 leaves S at 29, the second
        // symbol moves it to 38 and covers 29 to 38. The two share column 29, which makes 19
        // columns in all.
        c.Int(kIADT, 0).Int(kIADT, 0).Int(kIAFS, 20).Id(1, 0).Int(kIADS, 0).Id(1, 1).Int(kIADS, std::nullopt);
        JBig2TestImage expected(50, 12);
        for (int y = 0; y < 3; ++y) {
            for (int x = 20; x <= 38; ++x) {
                expected.Set(x, y, 1);
            }
        }
        EXPECT_EQ(JBig2ToImage(DecodeText(&module, text, c.Bytes(), symbols, 2).get()), expected);
    }
    {
        SCOPED_TRACE("IAIT 258 with 4-row strips: CURT 2");
        JBig2TestText strips = Text(2, false, 1);
        strips.width = 50;
        strips.height = 12;
        Coded c;
        // The coded 258 must act as 2 and place the symbol on rows 2 to 4. Taken as it stands, it
        // would lie far below the 12 rows of the region.
        c.Int(kIADT, 0).Int(kIADT, 0).Int(kIAFS, 5).Int(kIAIT, 258).Id(1, 0).Int(kIADS, std::nullopt);
        JBig2TestImage expected(50, 12);
        for (int y = 2; y < 5; ++y) {
            for (int x = 5; x < 15; ++x) {
                expected.Set(x, y, 1);
            }
        }
        EXPECT_EQ(JBig2ToImage(DecodeText(&module, strips, c.Bytes(), symbols, 1).get()), expected);
    }
    {
        SCOPED_TRACE("RDW -3: the reference moves by floor(-1.5) = -2 plus RDX");
        JBig2TestText refine = Text(0, false, 1, 0, 0, true);
        refine.width = 30;
        refine.height = 8;
        std::mt19937 random(1);
        const JBig2TestImage reference = JBig2TestRandomImage(10, 3, random);
        const Bitmap ref = JBig2FromImage(&module, reference);
        const JBig2TestImage refined = JBig2TestRandomImage(7, 3, random);
        Coded c;
        // A single symbol needs no ID bits, hence the code length of 0. The four refinement values
        // must come before the bitmap, which follows in the same coder.
        c.Int(kIADT, 0).Int(kIADT, 0).Int(kIAFS, 1).Id(0, 0).Int(kIARI, 1);
        c.Int(kIARDW, -3).Int(kIARDH, 0).Int(kIARDX, 1).Int(kIARDY, 0);
        JBig2TestRefinement params;
        // The halved width change rounds down: -3 gives -2, and with RDX 1 the offset is -1.
        // Rounding towards zero would give 0, and the bitmap would be decoded against the wrong
        // reference pixels.
        params.dx = -1;  // -2 + RDX
        JBig2TestEncodeRefinement(c.mq, refined, reference, params);
        c.Int(kIADS, std::nullopt);
        JBig2TestImage expected(30, 8);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 7; ++x) {
                expected.Set(1 + x, y, refined.At(x, y));
            }
        }
        EXPECT_EQ(JBig2ToImage(DecodeText(&module, refine, c.Bytes(), {ref.get()}, 1).get()), expected);
    }
    {
        SCOPED_TRACE("absent symbols are placed, advance CURS and draw nothing");
        // Has a size but no pixel buffer, like the symbols a dictionary gives for a height of 0.
        CJBig2_Bitmap absent(&module, 6, 3, 0, nullptr);
        Coded c;
        c.Int(kIADT, 0).Int(kIADT, 0).Int(kIAFS, 2).Id(1, 1).Int(kIADS, 1).Id(1, 0).Int(kIADS, std::nullopt);
        JBig2TestText corner = Text(0, false, 1);
        corner.width = 50;
        corner.height = 12;
        JBig2TestImage expected(50, 12);
        for (int y = 0; y < 3; ++y) {
            for (int x = 8; x < 18; ++x) {  // the absent symbol ends at 2 + 6 - 1, then 1 step
                expected.Set(x, y, 1);
            }
        }
        EXPECT_EQ(JBig2ToImage(DecodeText(&module, corner, c.Bytes(), {symbol.get(), &absent}, 2).get()), expected);
    }
    {
        SCOPED_TRACE("symbol ID out of range and placement outside int32");
        Coded bad_id;
        // Three symbols take 2-bit IDs, so the value 3 can be coded although only 0 to 2 exist.
        bad_id.Int(kIADT, 0).Int(kIADT, 0).Int(kIAFS, 0).Id(2, 3).Int(kIADS, std::nullopt);
        std::vector<CJBig2_Bitmap*> three = {symbol.get(), symbol.get(), symbol.get()};
        EXPECT_EQ(DecodeText(&module, text, bad_id.Bytes(), three, 1), nullptr);
        EXPECT_EQ(module.m_LastError, "text region decoding procedure (arith): symbol id out of range.(3/3)");
        Coded far;
        // The strip step is multiplied by the strip height, and INT32_MAX times 8 does not fit in
        // 32 bits.
        far.Int(kIADT, 0).Int(kIADT, INT32_MAX).Int(kIAFS, 0).Id(1, 0).Int(kIADS, std::nullopt);
        JBig2TestText eight = Text(3, false, 0);
        eight.width = 50;
        eight.height = 12;
        EXPECT_EQ(DecodeText(&module, eight, far.Bytes(), symbols, 1), nullptr);
        Coded wide;
        // The overflow is in S this time: with a top right corner, INT32_MAX has width - 1 = 9
        // added before drawing.
        wide.Int(kIADT, 0).Int(kIADT, 0).Int(kIAFS, INT32_MAX).Id(1, 0).Int(kIADS, 5).Id(1, 0);
        EXPECT_EQ(DecodeText(&module, text, wide.Bytes(), symbols, 2), nullptr);
    }
}

// A Huffman text region codes a strip's end only by out-of-band: extra instances in the last
// strip are all placed, where the arithmetic form stops at the count.
TEST(JBig2TextRegion, ExtraInstancesInTheLastStrip) {
    JBig2RecordingModule module;
    std::mt19937 random(12);
    std::vector<JBig2TestImage> images = {JBig2TestRandomImage(4, 5, random), JBig2TestRandomImage(6, 5, random)};
    std::vector<JBig2TestInstance> instances;
    for (int i = 0; i < 5; ++i) {
        // The shared y puts the five instances in one strip, and x rises with the index, so the
        // order in the list is also the coding order. That is why the first three are the ones the
        // arithmetic form places.
        instances.push_back({static_cast<uint32_t>(i % 2), i * 9, 2, false, {}, 0, 0});
    }
    const std::vector<JBig2TestInstance> counted(instances.begin(), instances.begin() + 3);
    std::vector<Bitmap> bitmaps;
    std::vector<CJBig2_Bitmap*> symbols;
    for (const JBig2TestImage& image : images) {
        bitmaps.push_back(JBig2FromImage(&module, image));
        symbols.push_back(bitmaps.back().get());
    }
    for (bool huffman : {false, true}) {
        SCOPED_TRACE(huffman ? "huffman" : "arith");
        JBig2TestText text = Text(0, false, 1, 0, 0, false, huffman);
        text.width = 50;
        text.height = 10;
        JBig2Bytes data;
        // One bit for each of the two symbols, the same width as the arithmetic ID length of 1
        // used below.
        const std::vector<int> lengths = {1, 1};
        if (huffman) {
            data = JBig2TestTextHuffman(text, images, instances, lengths);
        } else {
            CJBig2TestMqEncoder mq(kJBig2TestContexts);
            JBig2TestEncodeText(mq, text, images, instances, 1);
            data = mq.Finish();
        }
        const JBig2TestImage expected = JBig2TestDrawText(text, images, huffman ? instances : counted);
        // The data holds five instances but the decoder is told 3. The arithmetic form has to stop
        // there, while the Huffman form reads on to the out-of-band value and places five.
        EXPECT_EQ(JBig2ToImage(DecodeText(&module, text, data, symbols, 3, lengths).get()), expected);
        // With the count exact, both forms place the same.
        EXPECT_EQ(JBig2ToImage(DecodeText(&module, text, data, symbols, 5, lengths).get()),
                  JBig2TestDrawText(text, images, instances));
    }
}

TEST(JBig2SymbolDictionary, EdgeCases) {
    JBig2RecordingModule module;
    std::mt19937 random(77);
    const JBig2TestImage glyph = JBig2TestRandomImage(5, 4, random);
    JBig2TestDictionary arith;
    JBig2TestGeneric generic;
    // Writes one height class with one symbol: a height step of 4, a width step of 5, the bitmap,
    // then out-of-band to end the class. The default generic settings must match those of the
    // default dictionary. The export runs are left to each case.
    auto one_symbol = [&](Coded& c) {
        c.Int(kIADH, 4).Int(kIADW, 5);
        JBig2TestEncodeGeneric(c.mq, glyph, generic);
        c.Int(kIADW, std::nullopt);
    };
    {
        SCOPED_TRACE("an export run past the end fails; a run of 0 flips the flag");
        Coded past;
        one_symbol(past);
        // Export runs alternate between not exported and exported, starting with not exported.
        // There is one symbol, so after a run of 0 the run of 2 reaches one past the end.
        past.Int(kIAEX, 0).Int(kIAEX, 2);
        EXPECT_EQ(DecodeDictionary(&module, arith, past.Bytes(), {}, 1, 1), nullptr);
        EXPECT_EQ(module.m_LastError, "symbol dictionary decoding procedure (arith): Invalid EXRUNLENGTH value.");
        Coded zero;
        one_symbol(zero);
        zero.Int(kIAEX, 0).Int(kIAEX, 1);
        const Dict dict = DecodeDictionary(&module, arith, zero.Bytes(), {}, 1, 1);
        ASSERT_TRUE(dict);
        ASSERT_EQ(dict->SDNUMEXSYMS, 1u);
        EXPECT_EQ(JBig2ToImage(dict->SDEXSYMS[0]), glyph);
    }
    {
        SCOPED_TRACE("range checks");
        Coded height;
        height.Int(kIADH, 65536);
        EXPECT_EQ(DecodeDictionary(&module, arith, height.Bytes(), {}, 1, 1), nullptr);
        EXPECT_EQ(module.m_LastError, "symbol dictionary decoding procedure (arith): invalid HCHEIGHT value.");
        Coded width;
        // Widths add up from 0 in each class, so a first step of -1 gives a negative width.
        width.Int(kIADH, 4).Int(kIADW, -1);
        EXPECT_EQ(DecodeDictionary(&module, arith, width.Bytes(), {}, 1, 1), nullptr);
        EXPECT_EQ(module.m_LastError, "symbol dictionary decoding procedure (arith): invalid SYMWIDTH value.");
        Coded more;
        one_symbol(more);
        Coded extra;
        extra.Int(kIADH, 4).Int(kIADW, 5);
        JBig2TestEncodeGeneric(extra.mq, glyph, generic);
        // A second width step stands where out-of-band should end the class, although the one
        // symbol announced is already decoded.
        extra.Int(kIADW, 0);
        EXPECT_EQ(DecodeDictionary(&module, arith, extra.Bytes(), {}, 1, 1), nullptr);
        EXPECT_EQ(module.m_LastError, "symbol dictionary decoding procedure (arith): NSYMSDECODED >= SDNUMNEWSYMS.");
    }
    {
        SCOPED_TRACE("height classes without symbols: a few pass, an endless run fails");
        Coded few;
        for (int i = 0; i < 100; ++i) {
            // An empty class: a height step of 0, then out-of-band at once. The height stays 0, so
            // the step of 4 in one_symbol still leads to a height of 4.
            few.Int(kIADH, 0).Int(kIADW, std::nullopt);
        }
        one_symbol(few);
        few.Int(kIAEX, 0).Int(kIAEX, 1);
        const Dict dict = DecodeDictionary(&module, arith, few.Bytes(), {}, 1, 1);
        ASSERT_TRUE(dict);
        EXPECT_EQ(JBig2ToImage(dict->SDEXSYMS[0]), glyph);
        Coded endless;
        // A valid symbol still follows these classes, but the decoder has to give up rather than
        // work through them.
        for (int i = 0; i < 65537; ++i) {
            endless.Int(kIADH, 0).Int(kIADW, std::nullopt);
        }
        one_symbol(endless);
        EXPECT_EQ(DecodeDictionary(&module, arith, endless.Bytes(), {}, 1, 1), nullptr);
    }
    {
        SCOPED_TRACE("Huffman refinement data one byte short or long");
        JBig2TestDictionary huffman;
        huffman.huffman = true;
        huffman.refagg = true;
        const std::vector<JBig2TestImage> imported = {glyph};
        const Bitmap imported_bitmap = JBig2FromImage(&module, glyph);
        const std::vector<JBig2TestNewSymbol> symbols = {{JBig2TestRandomImage(5, 4, random), 0, 0, 0, {}}};
        // The error is added to the byte count written before the refinement bitmap, while the
        // bitmap stays the same. Only a count equal to the bytes the decoder really used is
        // accepted.
        for (int error : {-1, 0, 1}) {
            huffman.bmsize_error = error;
            const JBig2Bytes data = JBig2TestDictionaryData(huffman, imported, symbols);
            // The module is shared by the whole test, so an older message could otherwise pass for
            // the one expected here.
            module.m_LastError.clear();
            const Dict dict = DecodeDictionary(&module, huffman, data, {imported_bitmap.get()}, 1, 1);
            EXPECT_EQ(dict != nullptr, error == 0) << error;
            if (error != 0) {
                EXPECT_EQ(module.m_LastError,
                          "symbol dictionary decoding procedure (huffman):bytes processed by generic refinement "
                          "region decoding procedure doesn't equal SBHUFFRSIZE.");
            }
        }
    }
}
