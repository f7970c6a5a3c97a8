/*
 * Builds a text region bitmap by placing symbol bitmaps at decoded positions, strip by strip.
 * DecodeInstances holds the placement loop and draws its values from ArithCoder or HuffmanCoder,
 * which offer the same method names so that the loop does not depend on the coding. The values
 * come off the data in a fixed order: strip delta, first or next S, T inside the strip, symbol id,
 * refinement flag, then the refinement itself. One read too many or too few shifts everything
 * after it. The entry points return a new bitmap owned by the caller, or null on failure.
 */
#include "codec/jbig2/jbig2_text.h"

#include <algorithm>
#include <memory>

namespace {

constexpr const char* kHuffmanShort = "text region decoding procedure (huffman): too short.";

// Positions are summed in 64 bits and checked here before they are used, so a sum past int32 is
// refused instead of wrapping.
bool FitsInt32(int64_t v) {
    return v >= INT32_MIN && v <= INT32_MAX;
}

// Pairs with JBig2_New, so that an early return in the placement loop frees the region and the
// refined symbol.
struct BitmapDeleter {
    void operator()(CJBig2_Bitmap* bitmap) const { JBig2_Delete(bitmap); }
};
using BitmapHolder = std::unique_ptr<CJBig2_Bitmap, BitmapDeleter>;

// The refinement of one instance: sizes and offsets in 64 bits, refused outside int32.
struct Refinement {
    int32_t rdw = 0;
    int32_t rdh = 0;
    int32_t rdx = 0;
    int32_t rdy = 0;

    // Fills the refinement decoder from the symbol and the four decoded deltas. False leaves the
    // decoder untouched, since the checks come before the first assignment.
    bool Parameters(const CJBig2_TextRegionDecoder& region, const CJBig2_Bitmap* symbol,
                    CJBig2_RefinementRegionDecoder* refine) const {
        const int64_t width = int64_t{symbol->m_nWidth} + rdw;
        const int64_t height = int64_t{symbol->m_nHeight} + rdh;
        // Half the growth shifts the reference so that it stays about centred. The shift rounds
        // down: rdw of 5 gives 2, rdw of -3 gives -2, and rdx is then added.
        const int64_t dx = (int64_t{rdw} >> 1) + rdx;
        const int64_t dy = (int64_t{rdh} >> 1) + rdy;
        if (width < 0 || height < 0 || !FitsInt32(width) || !FitsInt32(height) || !FitsInt32(dx) || !FitsInt32(dy)) {
            return false;
        }
        refine->module = region.module;
        refine->GRW = static_cast<int32_t>(width);
        refine->GRH = static_cast<int32_t>(height);
        refine->GRTEMPLATE = region.SBRTEMPLATE;
        // The symbol is borrowed as the reference, so it must outlive the Decode call.
        refine->GRREFERENCE = symbol;
        refine->GRREFERENCEDX = static_cast<int32_t>(dx);
        refine->GRREFERENCEDY = static_cast<int32_t>(dy);
        refine->TPGRON = 0;
        for (int i = 0; i < 4; ++i) {
            refine->GRAT[i] = region.SBRAT[i];
        }
        return true;
    }
};

// The arithmetic coding of the values.
class ArithCoder {
public:
    // Lets DecodeInstances leave a strip once SBNUMINSTANCES is reached, even without an
    // end-of-strip value.
    static constexpr bool kCountInsideStrip = true;

    ArithCoder(const CJBig2_TextRegionDecoder& region, CJBig2_ArithReader* decoder, CJBig2_ArithContext* contexts,
               const CJBig2_IntegerDecoderSet& set)
        : m_Region(region), m_pDecoder(decoder), m_pContexts(contexts), m_Set(set) {}

    bool Value(CJBig2_IntegerDecoder* which, int32_t* value) { return which->Decode(m_pDecoder, value) >= 0; }
    bool StripDelta(int32_t* v) { return Value(m_Set.IADT, v); }
    bool FirstS(int32_t* v) { return Value(m_Set.IAFS, v); }
    // 0 value, 1 end of strip, -1 failure.
    int DeltaS(int32_t* v) { return m_Set.IADS->Decode(m_pDecoder, v); }
    bool CurT(int32_t* v) { return Value(m_Set.IAIT, v); }
    // The id indexes SBSYMS directly in DecodeInstances, so the range check here is what keeps
    // that access inside the array.
    bool Id(uint32_t* id) {
        if (m_Set.IAID->Decode(m_pDecoder, id) != 0) {
            return false;
        }
        if (*id >= m_Region.SBNUMSYMS) {
            m_Region.module->ReportError("text region decoding procedure (arith): symbol id out of range.(%d/%d)",
                                         *id, m_Region.SBNUMSYMS);
            return false;
        }
        return true;
    }
    bool Ri(int32_t* v) { return Value(m_Set.IARI, v); }
    // Returns a new bitmap for the caller to own. The failed flag is set on both outcomes.
    CJBig2_Bitmap* Refine(const CJBig2_Bitmap* symbol, bool* failed) {
        Refinement r;
        if (!Value(m_Set.IARDW, &r.rdw) || !Value(m_Set.IARDH, &r.rdh) || !Value(m_Set.IARDX, &r.rdx) ||
            !Value(m_Set.IARDY, &r.rdy)) {
            *failed = true;
            return nullptr;
        }
        CJBig2_RefinementRegionDecoder refine;
        if (!r.Parameters(m_Region, symbol, &refine)) {
            m_Region.module->ReportError("text region decoding procedure (arith): Invalid RDWI or RDHI value.");
            *failed = true;
            return nullptr;
        }
        // The refinement pixels continue in the same arithmetic data as the values, so the same
        // reader goes on without realignment.
        CJBig2_Bitmap* bitmap = refine.Decode(m_pDecoder, m_pContexts);
        *failed = bitmap == nullptr;
        return bitmap;
    }

private:
    const CJBig2_TextRegionDecoder& m_Region;
    CJBig2_ArithReader* m_pDecoder;
    CJBig2_ArithContext* m_pContexts;
    const CJBig2_IntegerDecoderSet& m_Set;
};

// The Huffman coding of the values; every failure is the data running short.
class HuffmanCoder {
public:
    // Here a strip ends only at its end-of-strip value; the instance count is tested between
    // strips.
    static constexpr bool kCountInsideStrip = false;

    HuffmanCoder(const CJBig2_TextRegionDecoder& region, CJBig2_BitReader* stream, CJBig2_ArithContext* contexts)
        : m_Region(region), m_pStream(stream), m_pContexts(contexts), m_Huffman(region.module, stream) {}

    bool Value(const CJBig2_HuffmanCodeTable* table, int32_t* v) { return Check(m_Huffman.Decode(table, v) == 0); }
    bool StripDelta(int32_t* v) { return Value(m_Region.SBHUFFDT, v); }
    bool FirstS(int32_t* v) { return Value(m_Region.SBHUFFFS, v); }
    // The result 1, end of strip, passes Check without a report because it is a normal outcome;
    // only negative results are errors.
    int DeltaS(int32_t* v) {
        const int result = m_Huffman.Decode(m_Region.SBHUFFDS, v);
        Check(result >= 0);
        return result;
    }
    bool CurT(int32_t* v) {
        // Counts the bits needed for a T offset below SBSTRIPS, at least one: 4 strips give 2
        // bits, 8 give 3. DecodeInstances skips the call when SBSTRIPS is 1, where nothing is
        // stored.
        uint32_t bits = 1;
        while ((1u << bits) < m_Region.SBSTRIPS) {
            ++bits;
        }
        uint32_t raw = 0;
        if (!Check(m_pStream->ReadBits(bits, &raw) == 0)) {
            return false;
        }
        *v = static_cast<int32_t>(raw);
        return true;
    }
    // Matches a prefix code by reading one bit at a time and comparing length and value with each
    // symbol's code. For bits 1, 0 the code is 1 at length 1, then 2 at length 2. A symbol with
    // codelen 0 has no code and cannot match, as lengths start at 1.
    bool Id(uint32_t* id) {
        // The longest code bounds the reading, so bits that match nothing end in a failure and not
        // in an endless read.
        int32_t longest = 0;
        for (uint32_t i = 0; i < m_Region.SBNUMSYMS; ++i) {
            longest = std::max(longest, m_Region.SBSYMCODES[i].codelen);
        }
        int32_t code = 0;
        for (int32_t length = 1; length <= longest; ++length) {
            uint32_t bit = 0;
            if (m_pStream->ReadBit(&bit) != 0) {
                break;
            }
            code = (code << 1) | static_cast<int32_t>(bit);
            for (uint32_t i = 0; i < m_Region.SBNUMSYMS; ++i) {
                if (m_Region.SBSYMCODES[i].codelen == length && m_Region.SBSYMCODES[i].code == code) {
                    *id = i;
                    return true;
                }
            }
        }
        return Check(false);
    }
    bool Ri(int32_t* v) {
        uint32_t bit = 0;
        if (!Check(m_pStream->ReadBit(&bit) == 0)) {
            return false;
        }
        *v = static_cast<int32_t>(bit);
        return true;
    }
    // Reads the five Huffman values, then a byte-aligned block of arithmetic coded pixels whose
    // length must agree with rsize. The failed flag starts true, so the early returns need not set
    // it.
    CJBig2_Bitmap* Refine(const CJBig2_Bitmap* symbol, bool* failed) {
        *failed = true;
        Refinement r;
        int32_t rsize = 0;
        if (!Value(m_Region.SBHUFFRDW, &r.rdw) || !Value(m_Region.SBHUFFRDH, &r.rdh) ||
            !Value(m_Region.SBHUFFRDX, &r.rdx) || !Value(m_Region.SBHUFFRDY, &r.rdy) ||
            !Value(m_Region.SBHUFFRSIZE, &rsize)) {
            return nullptr;
        }
        m_pStream->AlignToByte();
        // Taken after the alignment, because rsize counts from the first whole byte of the
        // refinement data.
        const uint32_t start = m_pStream->GetBytePos();
        CJBig2_RefinementRegionDecoder refine;
        if (!r.Parameters(m_Region, symbol, &refine)) {
            m_Region.module->ReportError("text region decoding procedure (huffman): Invalid RDWI or RDHI value.");
            return nullptr;
        }
        CJBig2_Bitmap* bitmap;
        {
            // A new arithmetic reader is made for each refined instance, while the contexts passed
            // in are carried from one instance to the next.
            CJBig2_ArithReader decoder(m_Region.module, m_pStream);
            bitmap = refine.Decode(&decoder, m_pContexts);
        }
        if (!bitmap) {
            return nullptr;
        }
        m_pStream->AlignToByte();
        // The two bytes skipped belong to the counted length: with start 100 and position 138
        // after alignment, the end is 140 and rsize has to be 40.
        m_pStream->SkipBytes(2);
        if (static_cast<int64_t>(rsize) != static_cast<int64_t>(m_pStream->GetBytePos()) - start) {
            m_Region.module->ReportError(
                "text region decoding procedure (huffman):bytes processed by generic refinement region decoding "
                "procedure doesn't equal SBHUFFRSIZE.");
            JBig2_Delete(bitmap);
            return nullptr;
        }
        *failed = false;
        return bitmap;
    }

private:
    // Passes the result through and reports on failure, so callers can test and report in one
    // expression.
    bool Check(bool ok) {
        if (!ok) {
            m_Region.module->ReportError(kHuffmanShort);
        }
        return ok;
    }

    const CJBig2_TextRegionDecoder& m_Region;
    CJBig2_BitReader* m_pStream;
    CJBig2_ArithContext* m_pContexts;
    CJBig2_HuffmanDecoder m_Huffman;
};

template <typename Coder>
CJBig2_Bitmap* DecodeInstances(const CJBig2_TextRegionDecoder& p, Coder& coder) {
    BitmapHolder region(JBig2_New<CJBig2_Bitmap>(p.module, p.SBW, p.SBH));
    // A region with a zero side may lack a buffer; one with area must have it before Fill and
    // ComposeFrom run.
    if (!region || p.SBW < 0 || p.SBH < 0 || (p.SBW > 0 && p.SBH > 0 && !region->m_pData)) {
        return nullptr;
    }
    region->Fill(p.SBDEFPIXEL);
    const int64_t strips = p.SBSTRIPS;
    int32_t value = 0;
    if (!coder.StripDelta(&value)) {
        return nullptr;
    }
    // The first delta is negated to give the starting T. With 4 rows per strip, a first value of 3
    // gives -12, and a next delta of 5 moves the strip to 8.
    int64_t stript = -(int64_t{value} * strips);
    int64_t firsts = 0;
    uint32_t instances = 0;
    while (instances < p.SBNUMINSTANCES) {
        if (!coder.StripDelta(&value)) {
            return nullptr;
        }
        stript += int64_t{value} * strips;
        int64_t curs = 0;
        for (bool first = true;; first = false) {
            if (first) {
                if (!coder.FirstS(&value)) {
                    return nullptr;
                }
                // The first S is relative to the first S of the previous strip, not to where that
                // strip ended, so firsts is kept apart from curs.
                firsts += value;
                curs = firsts;
            } else {
                const int result = coder.DeltaS(&value);
                if (result < 0) {
                    return nullptr;
                }
                if (result == 1) {
                    break;
                }
                // Later instances step from the far edge of the previous one, which the updates of
                // curs around the drawing maintain.
                curs += int64_t{value} + p.SBDSOFFSET;
            }
            // Tested after DeltaS, so the value that would close a full strip has already been
            // consumed.
            if (Coder::kCountInsideStrip && instances >= p.SBNUMINSTANCES) {
                break;
            }
            int32_t curt = 0;
            if (p.SBSTRIPS != 1) {
                if (!coder.CurT(&curt)) {
                    return nullptr;
                }
                curt &= 0xFF;
            }
            const int64_t ti = stript + curt;
            uint32_t id = 0;
            int32_t ri = 0;
            if (!coder.Id(&id) || (p.SBREFINE && !coder.Ri(&ri))) {
                return nullptr;
            }
            const CJBig2_Bitmap* symbol = p.SBSYMS ? p.SBSYMS[id] : nullptr;
            // A null entry is an error, unlike an absent symbol, which is a bitmap without a
            // buffer and still advances the position.
            if (!symbol) {
                return nullptr;
            }
            BitmapHolder refined;
            // The refined bitmap replaces the symbol for this instance only and is freed at the
            // end of the iteration.
            if (ri != 0) {
                bool failed = false;
                refined.reset(coder.Refine(symbol, &failed));
                if (failed) {
                    return nullptr;
                }
                symbol = refined.get();
            }
            const int64_t wi = symbol->m_nWidth;
            const int64_t hi = symbol->m_nHeight;
            // When the reference corner lies on the far side, curs moves across the symbol before
            // drawing; otherwise it moves after. With curs 20 and width 10, corner 2 moves to 29
            // and draws at x = 29 - 10 + 1 = 20, while corner 1 draws at 20 and then moves to 29.
            if (!p.TRANSPOSED && (p.REFCORNER == 2 || p.REFCORNER == 3)) {
                curs += wi - 1;
            } else if (p.TRANSPOSED && (p.REFCORNER == 0 || p.REFCORNER == 2)) {
                curs += hi - 1;
            }
            const int64_t si = curs;
            const bool right = p.REFCORNER == 2 || p.REFCORNER == 3;
            const bool top = p.REFCORNER == 1 || p.REFCORNER == 3;
            int64_t x;
            int64_t y;
            // S runs along x and T along y, and TRANSPOSED swaps the two. The corner then decides
            // which edge of the symbol sits on each coordinate.
            if (!p.TRANSPOSED) {
                x = right ? si - wi + 1 : si;
                y = top ? ti : ti - hi + 1;
            } else {
                x = right ? ti - wi + 1 : ti;
                y = top ? si : si - hi + 1;
            }
            // Everything carried to the next instance is bounded here too, so the 64-bit sums
            // cannot overflow however many instances follow.
            if (!FitsInt32(stript) || !FitsInt32(firsts) || !FitsInt32(curs) || !FitsInt32(ti) || !FitsInt32(x) ||
                !FitsInt32(y)) {
                return nullptr;
            }
            region->ComposeFrom(x, y, symbol, p.SBCOMBOP);
            if (!p.TRANSPOSED && (p.REFCORNER == 0 || p.REFCORNER == 1)) {
                curs += wi - 1;
            } else if (p.TRANSPOSED && (p.REFCORNER == 1 || p.REFCORNER == 3)) {
                curs += hi - 1;
            }
            if (!FitsInt32(curs)) {
                return nullptr;
            }
            ++instances;
        }
    }
    return region.release();
}

struct DecoderDeleter {
    template <typename T>
    void operator()(T* decoder) const {
        JBig2_Delete(decoder);
    }
};

}  // namespace

CJBig2_Bitmap* CJBig2_TextRegionDecoder::DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* grContexts,
                                                     const CJBig2_IntegerDecoderSet* decoders) const {
    // Decoders passed in keep their adaptive state between calls, which a caller needs when
    // several regions continue one coded sequence.
    if (decoders) {
        ArithCoder coder(*this, decoder, grContexts, *decoders);
        return DecodeInstances(*this, coder);
    }
    // Fresh decoders for this call alone, freed on return. They are declared before the coder that
    // refers to them, so they outlive it.
    std::unique_ptr<CJBig2_IntegerDecoder, DecoderDeleter> own[9];
    for (auto& d : own) {
        d.reset(JBig2_New<CJBig2_IntegerDecoder>(module));
        if (!d || !d->ok()) {
            return nullptr;
        }
    }
    std::unique_ptr<CJBig2_SymbolIdDecoder, DecoderDeleter> iaid(
        JBig2_New<CJBig2_SymbolIdDecoder>(module, SBSYMCODELEN));
    if (!iaid || !iaid->ok()) {
        return nullptr;
    }
    const CJBig2_IntegerDecoderSet set = {own[0].get(), own[1].get(), own[2].get(), own[3].get(), own[4].get(),
                                          own[5].get(), own[6].get(), own[7].get(), own[8].get(), iaid.get()};
    ArithCoder coder(*this, decoder, grContexts, set);
    return DecodeInstances(*this, coder);
}

CJBig2_Bitmap* CJBig2_TextRegionDecoder::DecodeHuffman(CJBig2_BitReader* stream,
                                                       CJBig2_ArithContext* grContexts) const {
    // Checks the required tables before any bits are read. The refinement tables matter only with
    // SBREFINE, and the symbol codes may be null when there are no symbols.
    if ((!SBSYMCODES && SBNUMSYMS > 0) || !SBHUFFFS || !SBHUFFDS || !SBHUFFDT ||
        (SBREFINE && (!SBHUFFRDW || !SBHUFFRDH || !SBHUFFRDX || !SBHUFFRDY || !SBHUFFRSIZE))) {
        return nullptr;
    }
    HuffmanCoder coder(*this, stream, grContexts);
    return DecodeInstances(*this, coder);
}
