/*
 * Writes text regions and symbol dictionaries in both codings, and draws the image a text region
 * should give. EncodeInstances fixes the order of a text region's values and sends them to a Sink,
 * which writes them to the arithmetic coder or as Huffman-coded bits. JBig2TestDictionaryData
 * takes the same path for aggregate symbols, so a change there affects dictionaries too. Headers
 * and data are made by separate functions, and the caller must give both the same parameters.
 */
#include "jbig2_test_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Rounds up to a power of two: 5 symbols give 3 bits, 4 give 2, and 0 or 1 give 0.
int CodeLengthFor(size_t count) {
    int bits = 0;
    while ((size_t{1} << bits) < count) {
        ++bits;
    }
    return bits;
}

// Both pixels must be 0 or 1, as operator 3 (XNOR) subtracts from 1. Other operators replace the
// pixel.
int Combine(int d, int s, int op) {
    switch (op) {
        case 0:
            return d | s;
        case 1:
            return d & s;
        case 2:
            return d ^ s;
        case 3:
            return 1 - (d ^ s);
        default:
            return s;
    }
}

// Where the values of a text region go: the arithmetic coder or Huffman-coded bits.
class Sink {
public:
    virtual ~Sink() = default;
    // kIADT, kIAFS, kIADS (out-of-band ends a strip), kIARDW to kIARDY.
    virtual void Value(int which, std::optional<int64_t> v) = 0;
    // Offset within the strip, left out for strips one pixel high, where it can only be 0.
    virtual void CurT(int v) = 0;
    virtual void Id(uint32_t id) = 0;
    virtual void Ri(int v) = 0;
    virtual void Refinement(const JBig2TestImage& image, const JBig2TestImage& reference,
                            const JBig2TestRefinement& params) = 0;
};

// Adds to an encoder that it neither owns nor finishes, so more values can follow in the same
// arithmetic-coded data.
class ArithSink : public Sink {
public:
    ArithSink(CJBig2TestMqEncoder& mq, int codelen) : m_Mq(mq), m_CodeLen(codelen) {}
    void Value(int which, std::optional<int64_t> v) override { JBig2TestEncodeInteger(m_Mq, which, v); }
    void CurT(int v) override { Value(kIAIT, v); }
    void Id(uint32_t id) override { JBig2TestEncodeId(m_Mq, m_CodeLen, id); }
    void Ri(int v) override { Value(kIARI, v); }
    void Refinement(const JBig2TestImage& image, const JBig2TestImage& reference,
                    const JBig2TestRefinement& params) override {
        JBig2TestEncodeRefinement(m_Mq, image, reference, params);
    }

private:
    CJBig2TestMqEncoder& m_Mq;
    int m_CodeLen;
};

// Tables are numbered from 1, so B.1 is at index 0.
const CJBig2_StandardHuffmanTable& Standard(int number) {
    return kJBig2StandardTables[number - 1];
}

// Takes the selection values of the region header. Each family of tables begins at a fixed number,
// so tables[0] = 1 gives B.7 and tables[3] = 1 gives B.15. Only standard tables can be reached,
// and tables[7] is not read, as refinement sizes are always coded with B.1.
class HuffmanSink : public Sink {
public:
    HuffmanSink(CJBig2TestBitWriter& out, const int* tables, int log_strips, std::vector<int> code_lengths)
        : m_Out(out),
          m_LogStrips(log_strips),
          m_Lengths(std::move(code_lengths)),
          m_Codes(JBig2TestCanonicalCodes(m_Lengths)),
          m_Mq(kJBig2TestContexts) {
        m_Tables[kIAFS] = &Standard(6 + tables[0]);
        m_Tables[kIADS] = &Standard(8 + tables[1]);
        m_Tables[kIADT] = &Standard(11 + tables[2]);
        for (int i = 0; i < 4; ++i) {
            m_Tables[kIARDW + i] = &Standard(14 + tables[3 + i]);
        }
    }
    void Value(int which, std::optional<int64_t> v) override {
        CJBig2TestHuffmanEncoder encoder(*m_Tables[which]);
        if (v) {
            EXPECT_TRUE(encoder.Encode(m_Out, *v)) << "no code for " << *v << " in value " << which;
        } else {
            encoder.EncodeOob(m_Out);
        }
    }
    void CurT(int v) override { m_Out.Write(static_cast<uint64_t>(v), std::max(1, m_LogStrips)); }
    void Id(uint32_t id) override { m_Out.Write(m_Codes[id], m_Lengths[id]); }
    void Ri(int v) override { m_Out.Write(static_cast<uint64_t>(v), 1); }
    void Refinement(const JBig2TestImage& image, const JBig2TestImage& reference,
                    const JBig2TestRefinement& params) override {
        // The data is finished first because its size is written ahead of it. It starts and ends
        // on a byte boundary, so the next value begins aligned.
        JBig2TestEncodeRefinement(m_Mq, image, reference, params);
        const JBig2Bytes data = m_Mq.Finish();
        m_Mq.Restart();
        CJBig2TestHuffmanEncoder(Standard(1)).Encode(m_Out, static_cast<int64_t>(data.size()));
        m_Out.AlignToByte();
        for (uint8_t b : data) {
            m_Out.Byte(b);
        }
    }

private:
    CJBig2TestBitWriter& m_Out;
    int m_LogStrips;
    // Must stay declared before m_Codes, which is computed from it during construction.
    std::vector<int> m_Lengths;
    std::vector<uint32_t> m_Codes;
    CJBig2TestMqEncoder m_Mq;  // refinement contexts last from one instance to the next
    // Slots the constructor does not fill stay null and must not reach Value; kIAIT and kIARI are
    // among them, since CurT and Ri write plain bits.
    const CJBig2_StandardHuffmanTable* m_Tables[kIntegerCount] = {};
};

// Sorts the instances into strips, then writes them in the order a decoder reads them. An empty
// list gives just the first strip step.
void EncodeInstances(Sink& sink, const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                     const std::vector<JBig2TestInstance>& instances) {
    // One instance in strip coordinates: strip and curt split the coordinate across the strips,
    // start and end are its first and last pixel along them.
    struct Placed {
        const JBig2TestInstance* instance;
        int64_t strip;
        int curt;
        int64_t start;
        int64_t end;
    };
    const int strips = 1 << text.log_strips;
    std::vector<Placed> placed;
    for (const JBig2TestInstance& i : instances) {
        const JBig2TestImage& image = i.refine ? i.refined : symbols[i.id];
        // Corners count bottom left, top left, bottom right, top right. The corner affects only
        // the coordinate across the strips; start stays the left or top edge, because a decoder
        // adds the symbol's size itself, before or after drawing.
        const bool bottom = text.refcorner == 0 || text.refcorner == 2;
        const bool right = text.refcorner == 2 || text.refcorner == 3;
        int64_t t;
        Placed p{&i, 0, 0, 0, 0};
        if (!text.transposed) {
            t = bottom ? int64_t{i.y} + image.height - 1 : i.y;
            p.start = i.x;
            p.end = int64_t{i.x} + image.width - 1;
        } else {
            t = right ? int64_t{i.x} + image.width - 1 : i.x;
            p.start = i.y;
            p.end = int64_t{i.y} + image.height - 1;
        }
        // Rounds down so that curt stays within 0 to strips - 1. With strips = 4, t = 5 gives
        // strip 1 and curt 1, and t = -3 gives strip -1 and curt 1; plain division would give
        // strip 0 and curt -3.
        p.strip = t >= 0 ? t / strips : -((-t + strips - 1) / strips);
        p.curt = static_cast<int>(t - p.strip * strips);
        placed.push_back(p);
    }
    // Sorting may change the drawing order against JBig2TestDrawText, but operators 0 to 3 give
    // the same result in any order.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return a.strip != b.strip ? a.strip < b.strip : a.start < b.start;
    });
    // The first step places the strips before the first one; Huffman table B.11 codes steps of
    // 1 and more only.
    const int64_t first_dt = placed.empty() ? 1 : std::max<int64_t>(1, 1 - placed[0].strip);
    sink.Value(kIADT, first_dt);
    // A decoder negates the first step. For a first strip of -2, first_dt is 3 and the next step
    // 1; for a first strip of 4 the steps are 1 and 5.
    int64_t strip = -first_dt;
    int64_t firsts = 0;
    for (size_t n = 0; n < placed.size();) {
        sink.Value(kIADT, placed[n].strip - strip);
        strip = placed[n].strip;
        int64_t end = 0;
        for (bool first = true; n < placed.size() && placed[n].strip == strip; ++n, first = false) {
            const Placed& p = placed[n];
            if (first) {
                // Relative to the first instance of the strip before, not to its last one.
                sink.Value(kIAFS, p.start - firsts);
                firsts = p.start;
            } else {
                // Counted from the last pixel of the instance before: end 9, start 12 and dsoffset
                // 1 give 2. Overlaps can make it negative.
                sink.Value(kIADS, p.start - end - text.dsoffset);
            }
            end = p.end;
            if (strips > 1) {
                sink.CurT(p.curt);
            }
            const JBig2TestInstance& i = *p.instance;
            sink.Id(i.id);
            // An instance with refine set needs text.refine, or its refinement values would follow
            // without the flag that announces them.
            if (text.refine) {
                sink.Ri(i.refine);
            }
            if (i.refine) {
                const JBig2TestImage& symbol = symbols[i.id];
                const int rdw = i.refined.width - symbol.width;
                const int rdh = i.refined.height - symbol.height;
                sink.Value(kIARDW, rdw);
                sink.Value(kIARDH, rdh);
                sink.Value(kIARDX, i.rdx);
                sink.Value(kIARDY, i.rdy);
                JBig2TestRefinement params;
                params.grtemplate = text.rtemplate;
                // Half the size change is rounded down, as a decoder does: rdw = -3 shifts by -2,
                // where division by 2 would give -1.
                params.dx = (rdw >> 1) + i.rdx;
                params.dy = (rdh >> 1) + i.rdy;
                std::copy(text.rat, text.rat + 4, params.at);
                sink.Refinement(i.refined, symbol, params);
            }
        }
        sink.Value(kIADS, std::nullopt);
    }
}

void Put16(JBig2Bytes& out, int v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void Put32(JBig2Bytes& out, uint32_t v) {
    Put16(out, static_cast<int>(v >> 16));
    Put16(out, static_cast<int>(v & 0xFFFF));
}

}  // namespace

// Works without strips, corners or transposition: x and y are the top left pixel in every case.
// Parts outside the region are clipped.
JBig2TestImage JBig2TestDrawText(const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                                 const std::vector<JBig2TestInstance>& instances) {
    JBig2TestImage region(text.width, text.height);
    std::fill(region.pixels.begin(), region.pixels.end(), static_cast<uint8_t>(text.defpixel));
    for (const JBig2TestInstance& i : instances) {
        const JBig2TestImage& image = i.refine ? i.refined : symbols[i.id];
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const int rx = i.x + x;
                const int ry = i.y + y;
                if (rx >= 0 && ry >= 0 && rx < region.width && ry < region.height) {
                    region.Set(rx, ry, Combine(region.At(rx, ry), image.At(x, y), text.combop));
                }
            }
        }
    }
    return region;
}

void JBig2TestEncodeText(CJBig2TestMqEncoder& mq, const JBig2TestText& text,
                         const std::vector<JBig2TestImage>& symbols, const std::vector<JBig2TestInstance>& instances,
                         int codelen) {
    ArithSink sink(mq, codelen);
    EncodeInstances(sink, text, symbols, instances);
}

// code_lengths needs an entry for each symbol, and JBig2TestTextHeader must get the same list,
// since a decoder derives the ID codes from the table there.
JBig2Bytes JBig2TestTextHuffman(const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                                const std::vector<JBig2TestInstance>& instances,
                                const std::vector<int>& code_lengths) {
    CJBig2TestBitWriter out;
    HuffmanSink sink(out, text.huffman_tables, text.log_strips, code_lengths);
    EncodeInstances(sink, text, symbols, instances);
    return out.Bytes();
}

JBig2Bytes JBig2TestSymbolIdTable(const std::vector<int>& code_lengths) {
    // Every run code 6 bits long: codes 0 to 34 in order.
    CJBig2TestBitWriter out;
    // With 35 equal lengths, the canonical code of run code n is n itself, so the writes below use
    // the number directly.
    for (int i = 0; i < 35; ++i) {
        out.Write(6, 4);
    }
    for (size_t i = 0; i < code_lengths.size();) {
        size_t run = 1;
        while (i + run < code_lengths.size() && code_lengths[i + run] == code_lengths[i]) {
            ++run;
        }
        const int length = code_lengths[i];
        // Runs are cut to what one code can hold: 150 zeros become 138 and 12. Code 32 repeats the
        // length before it, so a nonzero run starts with a literal: 20 lengths of 5 give a
        // literal, three repeats of 6 and another literal.
        if (length == 0 && run >= 11) {
            run = std::min<size_t>(run, 138);
            out.Write(34, 6);
            out.Write(run - 11, 7);
        } else if (length == 0 && run >= 3) {
            run = std::min<size_t>(run, 10);
            out.Write(33, 6);
            out.Write(run - 3, 3);
        } else if (i > 0 && code_lengths[i - 1] == length && run >= 3) {
            run = std::min<size_t>(run, 6);
            out.Write(32, 6);
            out.Write(run - 3, 2);
        } else {
            run = 1;
            out.Write(static_cast<uint64_t>(length), 6);
        }
        i += run;
    }
    return out.Bytes();
}

JBig2Bytes JBig2TestTextHeader(const JBig2TestText& text, uint32_t instances, const std::vector<int>& code_lengths) {
    JBig2Bytes out = JBig2TestRegionInfo(text.width, text.height);
    // dsoffset is a signed 5-bit field, so -2 is stored as 30. combop must stay within 0 to 3, or
    // it would spill into defpixel at bit 9.
    Put16(out, (text.huffman ? 1 : 0) | (text.refine ? 2 : 0) | text.log_strips << 2 | text.refcorner << 4 |
                   (text.transposed ? 0x40 : 0) | text.combop << 7 | text.defpixel << 9 | (text.dsoffset & 31) << 10 |
                   text.rtemplate << 15);
    if (text.huffman) {
        const int* t = text.huffman_tables;
        Put16(out, t[0] | t[1] << 2 | t[2] << 4 | t[3] << 6 | t[4] << 8 | t[5] << 10 | t[6] << 12 | t[7] << 14);
    }
    // Template 1 has no adaptive pixels; bytes written for it would shift the fields that follow.
    if (text.refine && text.rtemplate == 0) {
        for (int a : text.rat) {
            out.push_back(static_cast<uint8_t>(a));
        }
    }
    Put32(out, instances);
    if (text.huffman) {
        const JBig2Bytes table = JBig2TestSymbolIdTable(code_lengths);
        out.insert(out.end(), table.begin(), table.end());
    }
    return out;
}

JBig2Bytes JBig2TestDictionaryHeader(const JBig2TestDictionary& dict, uint32_t exported, uint32_t new_symbols) {
    JBig2Bytes out;
    // The Huffman table selections stay 0, meaning B.4 for heights, B.2 for widths and B.1 for
    // sizes and counts. The value lambda in JBig2TestDictionaryData must use the same tables.
    Put16(out, (dict.huffman ? 1 : 0) | (dict.refagg ? 2 : 0) | dict.gbtemplate << 10 | dict.rtemplate << 12);
    if (!dict.huffman) {
        for (int i = 0; i < (dict.gbtemplate == 0 ? 8 : 2); ++i) {
            out.push_back(static_cast<uint8_t>(dict.at[i]));
        }
    }
    if (dict.refagg && dict.rtemplate == 0) {
        for (int a : dict.rat) {
            out.push_back(static_cast<uint8_t>(a));
        }
    }
    Put32(out, exported);
    Put32(out, new_symbols);
    return out;
}

JBig2Bytes JBig2TestDictionaryData(const JBig2TestDictionary& dict, const std::vector<JBig2TestImage>& imported,
                                   const std::vector<JBig2TestNewSymbol>& symbols) {
    const size_t total = imported.size() + symbols.size();
    // Counts new symbols not yet coded as well, since the ID length is fixed for the whole
    // dictionary: 3 imported and 2 new give 3 bits throughout.
    const int codelen = CodeLengthFor(total);
    std::vector<JBig2TestImage> known = imported;
    CJBig2TestMqEncoder mq(kJBig2TestContexts);
    CJBig2TestBitWriter bits;
    // Restarted rather than recreated for each symbol, so that the refinement contexts of a
    // Huffman dictionary carry over.
    CJBig2TestMqEncoder refinements(kJBig2TestContexts);
    auto value = [&](int which, std::optional<int64_t> v) {
        if (!dict.huffman) {
            JBig2TestEncodeInteger(mq, which, v);
            return;
        }
        const CJBig2_StandardHuffmanTable& table = which == kIADH   ? Standard(4)
                                                   : which == kIADW ? Standard(2)
                                                   : which == kIARDX || which == kIARDY ? Standard(15)
                                                                                        : Standard(1);
        CJBig2TestHuffmanEncoder encoder(table);
        if (v) {
            EXPECT_TRUE(encoder.Encode(bits, *v)) << "no code for " << *v << " in value " << which;
        } else {
            encoder.EncodeOob(bits);
        }
    };
    int height = 0;
    // A class is a run of neighbouring symbols of equal height: heights 8, 8, 10 give steps 8 and
    // 2. With Huffman coding heights must increase from class to class, since B.4 has no code
    // below 1.
    for (size_t n = 0; n < symbols.size();) {
        const int class_height = symbols[n].image.height;
        value(kIADH, class_height - height);
        height = class_height;
        int width = 0;
        const size_t class_start = n;
        for (; n < symbols.size() && symbols[n].image.height == class_height; ++n) {
            const JBig2TestNewSymbol& s = symbols[n];
            // Widths restart from 0 in each class: 8 then 6 gives 8 and -2.
            value(kIADW, s.image.width - width);
            width = s.image.width;
            if (!dict.refagg) {
                // Huffman dictionaries write only the width here; their bitmaps follow together
                // after the class.
                if (!dict.huffman) {
                    JBig2TestGeneric generic;
                    generic.gbtemplate = dict.gbtemplate;
                    std::copy(dict.at, dict.at + 8, generic.at);
                    JBig2TestEncodeGeneric(mq, s.image, generic);
                }
            } else if (s.reference >= 0) {
                // A count of 1 announces this short form, so the aggregate branch is for other
                // counts. The reference must be an imported or earlier symbol, as known holds no
                // others yet.
                value(kIAAI, 1);
                JBig2TestRefinement params;
                params.grtemplate = dict.rtemplate;
                params.dx = s.rdx;
                params.dy = s.rdy;
                std::copy(dict.rat, dict.rat + 4, params.at);
                if (!dict.huffman) {
                    JBig2TestEncodeId(mq, codelen, static_cast<uint32_t>(s.reference));
                    value(kIARDX, s.rdx);
                    value(kIARDY, s.rdy);
                    JBig2TestEncodeRefinement(mq, s.image, known[static_cast<size_t>(s.reference)], params);
                } else {
                    bits.Write(static_cast<uint64_t>(s.reference), std::max(1, codelen));
                    value(kIARDX, s.rdx);
                    value(kIARDY, s.rdy);
                    JBig2TestEncodeRefinement(refinements, s.image, known[static_cast<size_t>(s.reference)], params);
                    const JBig2Bytes data = refinements.Finish();
                    refinements.Restart();
                    // bmsize_error changes only the stated size; any value but 0 makes it differ
                    // from the bytes that follow.
                    value(kIAAI, static_cast<int64_t>(data.size()) + dict.bmsize_error);  // BMSIZE, table B.1
                    bits.AlignToByte();
                    for (uint8_t b : data) {
                        bits.Byte(b);
                    }
                }
            } else {
                value(kIAAI, static_cast<int64_t>(s.aggregate.size()));
                // The aggregate is coded as a text region of the symbol's own size, built from the
                // symbols known so far.
                JBig2TestText text;
                text.width = s.image.width;
                text.height = s.image.height;
                text.refine = true;
                text.rtemplate = dict.rtemplate;
                std::copy(dict.rat, dict.rat + 4, text.rat);
                if (!dict.huffman) {
                    ArithSink sink(mq, codelen);
                    EncodeInstances(sink, text, known, s.aggregate);
                } else {
                    const int fixed[8] = {0, 0, 0, 1, 1, 1, 1, 0};  // B.6, B.8, B.11, B.15, B.1
                    HuffmanSink sink(bits, fixed, 0,
                                     std::vector<int>(known.size(), std::max(1, CodeLengthFor(total))));
                    EncodeInstances(sink, text, known, s.aggregate);
                }
            }
            known.push_back(s.image);
        }
        value(kIADW, std::nullopt);
        if (dict.huffman && !dict.refagg) {
            int total_width = 0;
            for (size_t i = class_start; i < n; ++i) {
                total_width += symbols[i].image.width;
            }
            JBig2TestImage collective(total_width, class_height);
            // Symbols are joined without gaps, and a decoder cuts them apart by the widths sent
            // above. x0 must grow by the width of symbol i before i moves on: widths 5 and 6 start
            // at 0 and 5 and take 2 bytes a row.
            for (size_t i = class_start, x0 = 0; i < n; x0 += static_cast<size_t>(symbols[i].image.width), ++i) {
                for (int y = 0; y < class_height; ++y) {
                    for (int x = 0; x < symbols[i].image.width; ++x) {
                        collective.Set(static_cast<int>(x0) + x, y, symbols[i].image.At(x, y));
                    }
                }
            }
            const JBig2Bytes data =
                dict.mmr ? JBig2TestMmrData(collective) : JBig2TestPack(collective, (total_width + 7) / 8);
            // Size 0 marks uncompressed rows, whose length a decoder works out from the total
            // width and the height.
            value(kIAEX, dict.mmr ? static_cast<int64_t>(data.size()) : 0);  // BMSIZE, table B.1
            bits.AlignToByte();
            for (uint8_t b : data) {
                bits.Byte(b);
            }
        }
    }
    std::vector<bool> flags = dict.export_flags;
    if (flags.empty()) {
        flags.assign(total, false);
        std::fill(flags.begin() + static_cast<std::ptrdiff_t>(imported.size()), flags.end(), true);
    }
    // Runs alternate, beginning with symbols not exported, so the first may be 0: by default 2
    // imported and 3 new symbols give 2 and 3, and 3 new ones alone give 0 and 3.
    bool current = false;
    for (size_t i = 0; i < flags.size();) {
        size_t run = 0;
        while (i + run < flags.size() && flags[i + run] == current) {
            ++run;
        }
        value(kIAEX, static_cast<int64_t>(run));
        i += run;
        current = !current;
    }
    if (dict.huffman) {
        return bits.Bytes();
    }
    return mq.Finish();
}
