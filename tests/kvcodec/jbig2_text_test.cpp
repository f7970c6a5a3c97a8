#include "codec/jbig2/jbig2_symbol.h"
#include "codec/jbig2/jbig2_text.h"
#include "codec/jbig2_module.h"
#include "jbig2_test_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace {

class RecordingModule : public CPDF_Jbig2Interface {
public:
    void ReportError(const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        m_LastError = text;
    }
    std::string m_LastError;
};

template <typename T>
struct Deleter {
    void operator()(T* object) const { JBig2_Delete(object); }
};
using Bitmap = std::unique_ptr<CJBig2_Bitmap, Deleter<CJBig2_Bitmap>>;
using Dict = std::unique_ptr<CJBig2_SymbolDict, Deleter<CJBig2_SymbolDict>>;
using Table = std::unique_ptr<CJBig2_HuffmanCodeTable, Deleter<CJBig2_HuffmanCodeTable>>;

JBig2TestImage ToImage(const CJBig2_Bitmap* bitmap) {
    if (!bitmap) {
        return {};
    }
    JBig2TestImage image(bitmap->m_nWidth, bitmap->m_nHeight);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            image.Set(x, y, bitmap->GetPixel(x, y));
        }
    }
    return image;
}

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
        const int w = 1 + (i * 7 + 3) % 13;
        const int h = i == 0 ? 1 : 4 + i % 3 * 3;
        symbols.push_back(JBig2TestRandomImage(w, h, random, 0.5));
    }
    // Height classes: equal heights adjacent.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const JBig2TestImage& a, const JBig2TestImage& b) { return a.height < b.height; });
    return symbols;
}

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
    CJBig2_SymbolDictDecoder decoder;
    decoder.module = module;
    decoder.SDHUFF = dict.huffman;
    decoder.SDREFAGG = dict.refagg;
    decoder.SDNUMINSYMS = static_cast<uint32_t>(imported.size());
    decoder.SDINSYMS = imported.data();
    decoder.SDNUMNEWSYMS = new_symbols;
    decoder.SDNUMEXSYMS = exported;
    decoder.SDTEMPLATE = static_cast<uint8_t>(dict.gbtemplate);
    for (int i = 0; i < 8; ++i) {
        decoder.SDAT[i] = static_cast<int8_t>(dict.at[i]);
    }
    decoder.SDRTEMPLATE = static_cast<uint32_t>(dict.rtemplate);
    for (int i = 0; i < 4; ++i) {
        decoder.SDRAT[i] = static_cast<int8_t>(dict.rat[i]);
    }
    Table dh(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[3]));
    Table dw(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[1]));
    Table b1(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[0]));
    decoder.SDHUFFDH = dh.get();
    decoder.SDHUFFDW = dw.get();
    decoder.SDHUFFBMSIZE = b1.get();
    decoder.SDHUFFAGGINST = b1.get();
    std::vector<CJBig2_ArithContext> gb(65536, CJBig2_ArithContext{0, 0});
    std::vector<CJBig2_ArithContext> gr(8192, CJBig2_ArithContext{0, 0});
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    if (dict.huffman) {
        return Dict(decoder.DecodeHuffman(&reader, gb.data(), gr.data()));
    }
    CJBig2_ArithReader arith(module, &reader);
    return Dict(decoder.DecodeArith(&arith, gb.data(), gr.data()));
}

struct TextTables {
    explicit TextTables(CJBig2_Module* module, const int* selectors) {
        auto make = [&](int number) {
            return Table(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[number - 1]));
        };
        fs = make(6 + selectors[0]);
        ds = make(8 + selectors[1]);
        dt = make(11 + selectors[2]);
        for (int i = 0; i < 4; ++i) {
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
    CJBig2_TextRegionDecoder decoder;
    decoder.module = module;
    decoder.SBHUFF = text.huffman;
    decoder.SBREFINE = text.refine;
    decoder.SBW = text.width;
    decoder.SBH = text.height;
    decoder.SBNUMINSTANCES = instances;
    decoder.SBSTRIPS = 1u << text.log_strips;
    decoder.SBNUMSYMS = static_cast<uint32_t>(symbols.size());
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
    if (text.huffman) {
        const std::vector<uint32_t> values = JBig2TestCanonicalCodes(code_lengths);
        for (size_t i = 0; i < code_lengths.size(); ++i) {
            codes.push_back({code_lengths[i], static_cast<int32_t>(values[i])});
        }
        decoder.SBSYMCODES = codes.data();
    }
    std::vector<CJBig2_ArithContext> gr(8192, CJBig2_ArithContext{0, 0});
    CJBig2_BitReader reader(module, data.data(), static_cast<uint32_t>(data.size()));
    if (text.huffman) {
        return Bitmap(decoder.DecodeHuffman(&reader, gr.data()));
    }
    CJBig2_ArithReader arith(module, &reader);
    return Bitmap(decoder.DecodeArith(&arith, gr.data(), nullptr));
}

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

std::vector<JBig2TestInstance> Instances(std::mt19937& random, const std::vector<JBig2TestImage>& symbols,
                                         int count, bool refine) {
    std::vector<JBig2TestInstance> instances;
    for (int i = 0; i < count; ++i) {
        JBig2TestInstance instance;
        instance.id = static_cast<uint32_t>(random() % symbols.size());
        instance.x = static_cast<int>(random() % 95) - 5;
        instance.y = static_cast<int>(random() % 75) - 5;
        // Refined only from symbols of 4 rows or more, so that the vertical offset stays within
        // the reference (the byte-wise refinement takes an offset outside it as 0).
        if (refine && i % 3 == 0 && symbols[instance.id].height >= 4) {
            const JBig2TestImage& symbol = symbols[instance.id];
            instance.refine = true;
            instance.refined = JBig2TestRandomImage(symbol.width + static_cast<int>(random() % 5) - 2 + 2,
                                                    symbol.height + static_cast<int>(random() % 3), random, 0.5);
            instance.rdx = static_cast<int>(random() % 3) - 1;
            instance.rdy = static_cast<int>(random() % 3) - 1;
        }
        instances.push_back(instance);
    }
    return instances;
}

// The symbol ID code lengths of the Huffman cases: runs that need codes 32, 33 and 34.
const std::vector<int> kCodeLengths = {3, 3, 3, 3, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

std::vector<CJBig2_Bitmap*> Exported(const CJBig2_SymbolDict* dict) {
    return std::vector<CJBig2_Bitmap*>(dict->SDEXSYMS, dict->SDEXSYMS + dict->SDNUMEXSYMS);
}

void RunTextCase(const JBig2TestText& text, bool refine_some, uint32_t seed, bool jbig2dec_agrees) {
    RecordingModule module;
    std::mt19937 random(seed);
    const size_t count = text.huffman ? kCodeLengths.size() : 6;
    const std::vector<JBig2TestImage> symbols = TextSymbols(random, static_cast<int>(count));
    std::vector<JBig2TestInstance> instances = Instances(random, symbols, 14, refine_some);
    if (text.huffman) {
        for (JBig2TestInstance& i : instances) {
            while (kCodeLengths[i.id] == 0) {
                i.id = (i.id + 1) % count;
            }
            if (i.refine) {
                i.refined = JBig2TestRandomImage(symbols[i.id].width + 1, symbols[i.id].height, random);
            }
        }
    }
    const JBig2TestImage source = JBig2TestDrawText(text, symbols, instances);

    JBig2TestDictionary dict;
    const JBig2Bytes dict_data = JBig2TestDictionaryData(dict, {}, Plain(symbols));
    const Dict decoded = DecodeDictionary(&module, dict, dict_data, {}, static_cast<uint32_t>(count),
                                          static_cast<uint32_t>(count));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->SDNUMEXSYMS, count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(ToImage(decoded->SDEXSYMS[i]), symbols[i]);
    }
    JBig2Bytes text_data;
    if (text.huffman) {
        text_data = JBig2TestTextHuffman(text, symbols, instances, kCodeLengths);
    } else {
        CJBig2TestMqEncoder mq(kJBig2TestContexts);
        JBig2TestEncodeText(mq, text, symbols, instances, CodeLength(count));
        text_data = mq.Finish();
    }
    const Bitmap ours = DecodeText(&module, text, text_data, Exported(decoded.get()),
                                   static_cast<uint32_t>(instances.size()), kCodeLengths);
    EXPECT_EQ(ToImage(ours.get()), source) << module.m_LastError;

    if (JBig2TestHaveJbig2dec()) {
        JBig2Bytes dict_segment = JBig2TestDictionaryHeader(dict, static_cast<uint32_t>(count),
                                                            static_cast<uint32_t>(count));
        dict_segment.insert(dict_segment.end(), dict_data.begin(), dict_data.end());
        JBig2Bytes text_segment =
            JBig2TestTextHeader(text, static_cast<uint32_t>(instances.size()), kCodeLengths);
        text_segment.insert(text_segment.end(), text_data.begin(), text_data.end());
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
    uint32_t seed = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunTextCase(c.text, c.refine, ++seed, c.jbig2dec_agrees);
    }
}
