/*
 * Decodes the symbol dictionaries of JBIG2, arithmetic- or Huffman-coded, into a dictionary
 * holding the symbols marked for export. Both decoders read height classes: a height delta opens a
 * class, width deltas add symbols to it, and an out-of-band value closes it. Finished bitmaps
 * collect in one list behind the imported symbols, so that a later symbol can be built by refining
 * or combining earlier ones. The stream has to be read strictly in order, with the export runs
 * last, once every new symbol is in the list. The list owns the new symbols until the export moves
 * them out, so an early return on failure frees them.
 */
#include "codec/jbig2/jbig2_symbol.h"

#include <cstring>
#include <memory>

namespace {

constexpr const char* kArithExportRun = "symbol dictionary decoding procedure (arith): Invalid EXRUNLENGTH value.";
constexpr const char* kHuffmanShort = "symbol dictionary decoding procedure (huffman): too short.";
// Height classes without symbols allowed in one dictionary. Arithmetic-coded data never ends,
// so a run of empty classes would otherwise go on for ever.
constexpr uint32_t kMaxEmptyClasses = 65536;

// Bits needed to number count symbols: ceil(log2 count), 0 for a count of 0 or 1.
uint8_t CodeLength(uint64_t count) {
    uint8_t bits = 0;
    // The 64-bit shift matters because two 32-bit counts can add up to more than 32 bits hold. For
    // a count of 5 the loop passes 1, 2 and 4 and stops at 8, giving 3 bits; a count of 4 stops at
    // 4, giving 2.
    while ((uint64_t{1} << bits) < count) {
        ++bits;
    }
    return bits;
}

// Lets unique_ptr release objects made by JBig2_New through JBig2_Delete, so that the many early
// returns below need no cleanup code.
template <typename T>
struct Deleter {
    void operator()(T* object) const { JBig2_Delete(object); }
};
template <typename T>
using Holder = std::unique_ptr<T, Deleter<T>>;

// The imported symbols followed by the new ones decoded so far; owns the new ones.
class SymbolList {
public:
    // Keeps a reference to the decoder's parameters, which must therefore outlive the list. The
    // imported bitmaps are borrowed, not copied; without an SDINSYMS array their entries are null
    // but still take up their IDs.
    SymbolList(const CJBig2_SymbolDictDecoder& p) : m_Params(p) {
        m_Count = int64_t{p.SDNUMINSYMS} + p.SDNUMNEWSYMS;
        m_Symbols = JBig2_AllocateArray<CJBig2_Bitmap*>(p.module, m_Count);
        if (m_Symbols) {
            for (uint32_t i = 0; i < p.SDNUMINSYMS; ++i) {
                m_Symbols[i] = p.SDINSYMS ? p.SDINSYMS[i] : nullptr;
            }
        }
    }
    SymbolList(const SymbolList&) = delete;
    SymbolList& operator=(const SymbolList&) = delete;
    // Frees only the new symbols added so far, since the entries behind them were never filled in
    // and those before them belong to other dictionaries. Symbols moved out by Export have left
    // null in their place.
    ~SymbolList() {
        for (uint32_t i = 0; m_Symbols && i < m_Decoded; ++i) {
            JBig2_Delete(m_Symbols[m_Params.SDNUMINSYMS + i]);
        }
        m_Params.module->Free(m_Symbols);
    }

    // A dictionary with neither imported nor new symbols is valid even if the allocation of zero
    // entries gave null.
    bool ok() const { return m_Symbols != nullptr || m_Count == 0; }
    uint32_t Decoded() const { return m_Decoded; }
    bool Full() const { return m_Decoded >= m_Params.SDNUMNEWSYMS; }
    // Symbols a new symbol may refer to.
    uint32_t Known() const { return m_Params.SDNUMINSYMS + m_Decoded; }
    CJBig2_Bitmap* const* Symbols() const { return m_Symbols; }
    // The index counts from the first imported symbol, as symbol IDs do, whereas Set counts from
    // the first new one.
    CJBig2_Bitmap* At(uint32_t index) const { return m_Symbols[index]; }
    // Takes ownership of the symbol. There is no bounds check here, so callers must have seen
    // Full() return false first.
    void Add(CJBig2_Bitmap* symbol) { m_Symbols[m_Params.SDNUMINSYMS + m_Decoded++] = symbol; }
    // Replaces a new symbol added before (the Huffman collective bitmaps).
    void Set(uint32_t new_index, CJBig2_Bitmap* symbol) {
        // The old bitmap is freed before its slot is overwritten, and the list takes ownership of
        // the new one.
        JBig2_Delete(m_Symbols[m_Params.SDNUMINSYMS + new_index]);
        m_Symbols[m_Params.SDNUMINSYMS + new_index] = symbol;
    }

    // Reads the export runs with next (0 with a length, -1 failure) and builds the dictionary.
    template <typename NextRun>
    CJBig2_SymbolDict* Export(NextRun next) {
        // The runs alternate between symbols left out and symbols exported, beginning with those
        // left out. With 5 symbols, the runs 2 and 3 mark symbols 2, 3 and 4; exporting all of
        // them takes the runs 0 and 5. The marks are completed first, and only then are symbols
        // copied or moved, so a bad run leaves the list untouched.
        CJBig2_Module* module = m_Params.module;
        const uint32_t total = static_cast<uint32_t>(m_Count);
        std::unique_ptr<uint8_t[]> marks(new (std::nothrow) uint8_t[total + 1]);
        if (!marks) {
            return nullptr;
        }
        uint32_t index = 0;
        uint8_t flag = 0;
        while (index < total) {
            uint32_t run = 0;
            if (next(&run) != 0) {
                return nullptr;
            }
            // The sum is made in 64 bits so that a negative run, cast to a huge unsigned one,
            // cannot wrap past the check. At index 3 a run of -1 gives 4294967298, which is
            // refused; in 32 bits it would become 2 and let memset write outside the array.
            if (uint64_t{index} + run > total) {
                module->ReportError(kArithExportRun);
                return nullptr;
            }
            std::memset(marks.get() + index, flag, run);
            index += run;
            flag ^= 1;
        }
        Holder<CJBig2_SymbolDict> dict(JBig2_New<CJBig2_SymbolDict>(module));
        if (!dict) {
            return nullptr;
        }
        if (m_Params.SDNUMEXSYMS > 0) {
            dict->SDEXSYMS = JBig2_AllocateArray<CJBig2_Bitmap*>(module, m_Params.SDNUMEXSYMS);
            if (!dict->SDEXSYMS) {
                return nullptr;
            }
        }
        // Stops at the declared number of exports, which is the size of the array, even if the
        // runs marked more. New symbols beyond it stay with the list and are freed with it. If
        // fewer are marked, the dictionary's own count shows how many were stored.
        for (uint32_t i = 0; i < total && dict->SDNUMEXSYMS < m_Params.SDNUMEXSYMS; ++i) {
            if (!marks[i]) {
                continue;
            }
            CJBig2_Bitmap* symbol = m_Symbols[i];
            if (i < m_Params.SDNUMINSYMS) {
                // An imported symbol still belongs to its own dictionary, so the new dictionary
                // gets a copy; a null entry is exported as null.
                symbol = symbol ? JBig2_New<CJBig2_Bitmap>(module, *symbol) : nullptr;
                // The copy constructor cannot return a failure, so a copy without pixels of a
                // bitmap that has them is taken as a failed allocation. A symbol that has no
                // pixels itself passes.
                if (m_Symbols[i] && (!symbol || (m_Symbols[i]->m_pData && !symbol->m_pData))) {
                    JBig2_Delete(symbol);
                    return nullptr;
                }
            } else {
                // A new symbol is moved instead of copied. Clearing the slot leaves the dictionary
                // as its one owner; otherwise the list's destructor would free it as well.
                m_Symbols[i] = nullptr;
            }
            dict->SDEXSYMS[dict->SDNUMEXSYMS++] = symbol;
        }
        return dict.release();
    }

private:
    const CJBig2_SymbolDictDecoder& m_Params;
    int64_t m_Count = 0;
    // Three parts in order: SDNUMINSYMS borrowed entries, m_Decoded owned ones, and the slots not
    // yet filled, which must not be read.
    CJBig2_Bitmap** m_Symbols = nullptr;
    uint32_t m_Decoded = 0;
};

// Stands for a symbol without pixel data. It keeps its width and height and takes up an ID like
// any other, so the numbering of the symbols after it stays right.
CJBig2_Bitmap* AbsentSymbol(CJBig2_Module* module, int32_t width, int32_t height) {
    return JBig2_New<CJBig2_Bitmap>(module, width, height, 0, nullptr);
}

// The text region that codes an aggregate symbol.
CJBig2_TextRegionDecoder AggregateRegion(const CJBig2_SymbolDictDecoder& p, const SymbolList& symbols,
                                         int32_t width, int32_t height, uint32_t instances) {
    // The aggregate is drawn as a small text region exactly the size of the new symbol, with
    // refinement enabled for its instances.
    CJBig2_TextRegionDecoder region;
    region.module = p.module;
    region.SBHUFF = p.SDHUFF;
    region.SBREFINE = 1;
    region.SBW = width;
    region.SBH = height;
    region.SBNUMINSTANCES = instances;
    region.SBSTRIPS = 1;
    // Taken before the new symbol is added, so an aggregate can use imported symbols and those
    // decoded earlier, but not itself.
    region.SBNUMSYMS = symbols.Known();
    // Points at the list's own array, so the region must be decoded while the list is alive.
    region.SBSYMS = symbols.Symbols();
    region.SBDEFPIXEL = 0;
    region.SBCOMBOP = JBIG2_COMPOSE_OR;
    region.TRANSPOSED = 0;
    region.REFCORNER = 1;
    region.SBDSOFFSET = 0;
    region.SBRTEMPLATE = p.SDRTEMPLATE;
    for (int i = 0; i < 4; ++i) {
        region.SBRAT[i] = p.SDRAT[i];
    }
    return region;
}

// Prepares the decoding of a symbol as a changed version of one reference bitmap, shifted by rdx
// and rdy. The reference is only pointed to and has to stay alive until Decode returns.
CJBig2_RefinementRegionDecoder SymbolRefinement(const CJBig2_SymbolDictDecoder& p, const CJBig2_Bitmap* reference,
                                                int32_t width, int32_t height, int32_t rdx, int32_t rdy) {
    CJBig2_RefinementRegionDecoder refine;
    refine.module = p.module;
    refine.GRW = width;
    refine.GRH = height;
    refine.GRTEMPLATE = p.SDRTEMPLATE;
    refine.GRREFERENCE = reference;
    refine.GRREFERENCEDX = rdx;
    refine.GRREFERENCEDY = rdy;
    refine.TPGRON = 0;
    for (int i = 0; i < 4; ++i) {
        refine.GRAT[i] = p.SDRAT[i];
    }
    return refine;
}

// The standard tables an aggregate symbol's text region codes with.
struct AggregateTables {
    // The array counts from 0 while the standard numbers its tables from 1, so index 5 is Table
    // B.6 and index 14 is Table B.15.
    explicit AggregateTables(CJBig2_Module* module)
        : fs(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[5])),
          ds(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[7])),
          dt(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[10])),
          rd(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[14])),
          rsize(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[0])) {}
    bool ok() const { return fs && ds && dt && rd && rsize; }
    // Lends out raw pointers, so this object must live until the region has been decoded. One
    // table serves all four refinement deltas.
    void Apply(CJBig2_TextRegionDecoder* region) const {
        region->SBHUFFFS = fs.get();
        region->SBHUFFDS = ds.get();
        region->SBHUFFDT = dt.get();
        region->SBHUFFRDW = rd.get();
        region->SBHUFFRDH = rd.get();
        region->SBHUFFRDX = rd.get();
        region->SBHUFFRDY = rd.get();
        region->SBHUFFRSIZE = rsize.get();
    }
    Holder<CJBig2_HuffmanCodeTable> fs, ds, dt, rd, rsize;
};

}  // namespace

// Each integer decoder is created once and used for the whole dictionary, because its adaptive
// statistics carry over from one symbol to the next; making a new one for each symbol or class
// would lose step with the encoded data. The same holds for the caller's two context arrays.
// Returns null on any failure.
CJBig2_SymbolDict* CJBig2_SymbolDictDecoder::DecodeArith(CJBig2_ArithReader* decoder, CJBig2_ArithContext* gbContexts,
                                                         CJBig2_ArithContext* grContexts) const {
    Holder<CJBig2_IntegerDecoder> iadh(JBig2_New<CJBig2_IntegerDecoder>(module));
    Holder<CJBig2_IntegerDecoder> iadw(JBig2_New<CJBig2_IntegerDecoder>(module));
    Holder<CJBig2_IntegerDecoder> iaai(JBig2_New<CJBig2_IntegerDecoder>(module));
    Holder<CJBig2_IntegerDecoder> iaex(JBig2_New<CJBig2_IntegerDecoder>(module));
    // Decoders for the aggregates' text regions. Entries 7 and 8 also read the offsets of
    // single-instance refinements below, so both ways of coding share their statistics.
    Holder<CJBig2_IntegerDecoder> lent[9];
    for (auto& d : lent) {
        d.reset(JBig2_New<CJBig2_IntegerDecoder>(module));
        if (!d || !d->ok()) {
            return nullptr;
        }
    }
    // The length covers every symbol the dictionary will have in the end, not just those known so
    // far, so it stays constant. With 3 imported and 6 new symbols it is 4 bits from the start.
    const uint8_t codelen = CodeLength(uint64_t{SDNUMINSYMS} + SDNUMNEWSYMS);
    Holder<CJBig2_SymbolIdDecoder> iaid(JBig2_New<CJBig2_SymbolIdDecoder>(module, codelen));
    if (!iadh || !iadh->ok() || !iadw || !iadw->ok() || !iaai || !iaai->ok() || !iaex || !iaex->ok() || !iaid ||
        !iaid->ok()) {
        return nullptr;
    }
    // IADT, IAFS, IADS, IAIT, IARI, IARDW, IARDH, IARDX, IARDY, IAID.
    const CJBig2_IntegerDecoderSet set = {lent[0].get(), lent[1].get(), lent[2].get(), lent[3].get(), lent[4].get(),
                                          lent[5].get(), lent[6].get(), lent[7].get(), lent[8].get(), iaid.get()};
    SymbolList symbols(*this);
    if (!symbols.ok()) {
        return nullptr;
    }
    int64_t hcheight = 0;
    uint32_t empty_classes = 0;
    while (!symbols.Full()) {
        int32_t value = 0;
        if (iadh->Decode(decoder, &value) < 0) {
            return nullptr;
        }
        const uint32_t decoded_before = symbols.Decoded();
        // Heights are coded as differences: deltas of 20 and 5 give classes of height 20 and 25.
        // The 64-bit sum cannot overflow before the range check.
        hcheight += value;
        if (hcheight < 0 || hcheight > 65535) {
            module->ReportError("symbol dictionary decoding procedure (arith): invalid HCHEIGHT value.");
            return nullptr;
        }
        // Widths start again from 0 in each class and accumulate within it: deltas of 10, 2 and -1
        // give widths of 10, 12 and 11.
        int64_t symwidth = 0;
        for (;;) {
            const int result = iadw->Decode(decoder, &value);
            if (result < 0) {
                return nullptr;
            }
            // 1 is the out-of-band value that ends the class, not an error.
            if (result == 1) {
                break;
            }
            // Tested only after the out-of-band value, because the class holding the last symbol
            // still has its end mark to be read. Only a further width is an error.
            if (symbols.Full()) {
                module->ReportError("symbol dictionary decoding procedure (arith): NSYMSDECODED >= SDNUMNEWSYMS.");
                return nullptr;
            }
            symwidth += value;
            if (symwidth < 0 || symwidth > 65535) {
                module->ReportError("symbol dictionary decoding procedure (arith): invalid SYMWIDTH value.");
                return nullptr;
            }
            const auto w = static_cast<int32_t>(symwidth);
            const auto h = static_cast<int32_t>(hcheight);
            CJBig2_Bitmap* symbol = nullptr;
            // A symbol without area ends here: neither pixels nor an instance count are read for
            // it.
            if (w == 0 || h == 0) {
                symbol = AbsentSymbol(module, w, h);
            } else if (!SDREFAGG) {
                CJBig2_GenericRegionDecoder generic;
                generic.module = module;
                generic.GBW = static_cast<uint32_t>(w);
                generic.GBH = static_cast<uint32_t>(h);
                generic.GBTEMPLATE = SDTEMPLATE;
                for (int i = 0; i < 8; ++i) {
                    generic.GBAT[i] = SDAT[i];
                }
                symbol = generic.DecodeArith(decoder, gbContexts);
            } else {
                int32_t instances = 0;
                if (iaai->Decode(decoder, &instances) < 0) {
                    return nullptr;
                }
                // A single instance is not coded as a text region but as a symbol ID, two offsets
                // and the refinement data, in that order.
                if (instances == 1) {
                    uint32_t id = 0;
                    int32_t rdx = 0;
                    int32_t rdy = 0;
                    if (iaid->Decode(decoder, &id) < 0 || lent[7]->Decode(decoder, &rdx) < 0 ||
                        lent[8]->Decode(decoder, &rdy) < 0) {
                        return nullptr;
                    }
                    // The ID's bits can express more than exists yet. With 4-bit IDs, 3 imported
                    // and 2 decoded symbols, only 0 to 4 can be looked up; slots above that are
                    // not filled.
                    if (id >= symbols.Known()) {
                        module->ReportError(
                            "symbol dictionary decoding procedure (arith): refinement references unknown symbol %d",
                            id);
                        return nullptr;
                    }
                    const CJBig2_RefinementRegionDecoder refine =
                        SymbolRefinement(*this, symbols.At(id), w, h, rdx, rdy);
                    symbol = refine.Decode(decoder, grContexts);
                } else if (instances == 0) {
                    symbol = AbsentSymbol(module, w, h);
                } else {
                    CJBig2_TextRegionDecoder region =
                        AggregateRegion(*this, symbols, w, h, static_cast<uint32_t>(instances));
                    // Must equal the length that iaid was created with, since the region reads its
                    // symbol IDs through that same decoder.
                    region.SBSYMCODELEN = codelen;
                    AggregateTables tables(module);
                    if (!tables.ok()) {
                        return nullptr;
                    }
                    tables.Apply(&region);
                    symbol = region.DecodeArith(decoder, grContexts, &set);
                }
            }
            // Catches a failure from any of the branches above, so that no null is added as a new
            // symbol.
            if (!symbol) {
                return nullptr;
            }
            symbols.Add(symbol);
        }
        // The count runs over the whole dictionary and is not reset by a class with symbols; the
        // 65537th empty class gives up.
        if (symbols.Decoded() == decoded_before && ++empty_classes > kMaxEmptyClasses) {
            return nullptr;
        }
    }
    return symbols.Export([&](uint32_t* run) {
        int32_t value = 0;
        const int result = iaex->Decode(decoder, &value);
        *run = static_cast<uint32_t>(value);
        return result < 0 ? -1 : 0;
    });
}

// Works in one of two ways. With SDREFAGG each symbol is decoded completely when its width is
// read. Without it, a class first yields only widths, and its pixels follow in one collective
// bitmap that is then cut up. The generic-region contexts are unused because that bitmap is
// MMR-coded or uncompressed; only refinements need arithmetic contexts.
CJBig2_SymbolDict* CJBig2_SymbolDictDecoder::DecodeHuffman(CJBig2_BitReader* stream, CJBig2_ArithContext*,
                                                           CJBig2_ArithContext* grContexts) const {
    // The table of instance counts is required only where aggregates can occur.
    if (!SDHUFFDH || !SDHUFFDW || !SDHUFFBMSIZE || (SDREFAGG && !SDHUFFAGGINST)) {
        return nullptr;
    }
    SymbolList symbols(*this);
    if (!symbols.ok()) {
        return nullptr;
    }
    CJBig2_HuffmanDecoder huffman(module, stream);
    // Treats every result but 0 as a failure, including the out-of-band value. Widths are
    // therefore read with huffman.Decode directly, as there that value ends the class.
    auto value = [&](const CJBig2_HuffmanCodeTable* table, int32_t* v) {
        if (huffman.Decode(table, v) != 0) {
            module->ReportError(kHuffmanShort);
            return false;
        }
        return true;
    };
    Holder<CJBig2_HuffmanCodeTable> b1(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[0]));
    Holder<CJBig2_HuffmanCodeTable> b15(JBig2_New<CJBig2_HuffmanCodeTable>(module, kJBig2StandardTables[14]));
    if (!b1 || !b15) {
        return nullptr;
    }
    const uint64_t total = uint64_t{SDNUMINSYMS} + SDNUMNEWSYMS;
    // At least one bit is used here: a lone symbol, for which CodeLength gives 0, still has a
    // 1-bit ID.
    const uint8_t codelen = std::max<uint8_t>(1, CodeLength(total));
    int64_t hcheight = 0;
    while (!symbols.Full()) {
        int32_t dh = 0;
        if (!value(SDHUFFDH, &dh)) {
            return nullptr;
        }
        hcheight += dh;
        if (hcheight < 0 || hcheight > 65535) {
            module->ReportError("symbol dictionary decoding procedure (huffman): invalid HCHEIGHT value.");
            return nullptr;
        }
        const auto h = static_cast<int32_t>(hcheight);
        int64_t symwidth = 0;
        int64_t totwidth = 0;
        // Remembers where this class begins among the new symbols, so that the cutting loop below
        // replaces only its own placeholders.
        const uint32_t class_start = symbols.Decoded();
        for (;;) {
            int32_t dw = 0;
            const int result = huffman.Decode(SDHUFFDW, &dw);
            if (result < 0) {
                module->ReportError(kHuffmanShort);
                return nullptr;
            }
            if (result == 1) {
                break;
            }
            if (symbols.Full()) {
                module->ReportError("symbol dictionary decoding procedure (huffman): NSYMSDECODED >= SDNUMNEWSYMS.");
                return nullptr;
            }
            symwidth += dw;
            if (symwidth < 0 || symwidth > 65535) {
                module->ReportError("symbol dictionary decoding procedure (huffman): invalid SYMWIDTH value.");
                return nullptr;
            }
            const auto w = static_cast<int32_t>(symwidth);
            CJBig2_Bitmap* symbol = nullptr;
            if (!SDREFAGG) {
                // Placeholder of the right size until the class's collective bitmap is read.
                totwidth += w;
                symbol = AbsentSymbol(module, w, h);
            } else {
                int32_t instances = 0;
                if (!value(SDHUFFAGGINST, &instances)) {
                    return nullptr;
                }
                if (w == 0 || h == 0 || instances == 0) {
                    symbol = AbsentSymbol(module, w, h);
                } else if (instances == 1) {
                    uint32_t id = 0;
                    int32_t rdx = 0;
                    int32_t rdy = 0;
                    int32_t bmsize = 0;
                    // IDs are plain numbers of codelen bits here, without a Huffman table.
                    if (stream->ReadBits(codelen, &id) != 0 || id >= total) {
                        module->ReportError(kHuffmanShort);
                        return nullptr;
                    }
                    if (!value(b15.get(), &rdx) || !value(b15.get(), &rdy) || !value(b1.get(), &bmsize)) {
                        return nullptr;
                    }
                    // The refinement data starts on a byte boundary. The start is taken after
                    // aligning, so that the length checked below leaves out the padding bits.
                    stream->AlignToByte();
                    const uint32_t start = stream->GetBytePos();
                    if (id >= symbols.Known()) {
                        module->ReportError(
                            "symbol dictionary decoding procedure (huffman): refinement references unknown symbol %d",
                            id);
                        return nullptr;
                    }
                    const CJBig2_RefinementRegionDecoder refine =
                        SymbolRefinement(*this, symbols.At(id), w, h, rdx, rdy);
                    {
                        // The arithmetic reader works on the same stream, so the block ends its
                        // life before the stream is used directly again.
                        CJBig2_ArithReader decoder(module, stream);
                        symbol = refine.Decode(&decoder, grContexts);
                    }
                    if (!symbol) {
                        return nullptr;
                    }
                    stream->AlignToByte();
                    // Steps over the 2-byte marker that ends arithmetic-coded data; the coded size
                    // includes it.
                    stream->SkipBytes(2);
                    // The size read earlier must match what was consumed: with a start at byte 100
                    // and the position now at 140, bmsize has to be 40. Any difference means the
                    // reader is out of step with the data.
                    if (static_cast<int64_t>(bmsize) != static_cast<int64_t>(stream->GetBytePos()) - start) {
                        module->ReportError(
                            "symbol dictionary decoding procedure (huffman):bytes processed by generic refinement "
                            "region decoding procedure doesn't equal SBHUFFRSIZE.");
                        // The symbol is not in the list yet, so nothing else would free it.
                        JBig2_Delete(symbol);
                        return nullptr;
                    }
                } else {
                    const uint32_t known = symbols.Known();
                    CJBig2_HuffmanCode* codes = JBig2_AllocateArray<CJBig2_HuffmanCode>(module, known);
                    if (!codes) {
                        return nullptr;
                    }
                    // Gives each known symbol its own index as a code of fixed length, the same
                    // form as the plain ID of a single instance. With a codelen of 4, symbol 5
                    // gets the code 0101.
                    for (uint32_t j = 0; j < known; ++j) {
                        codes[j] = {codelen, static_cast<int32_t>(j)};
                    }
                    CJBig2_TextRegionDecoder region =
                        AggregateRegion(*this, symbols, w, h, static_cast<uint32_t>(instances));
                    region.SBSYMCODES = codes;
                    AggregateTables tables(module);
                    if (tables.ok()) {
                        tables.Apply(&region);
                        symbol = region.DecodeHuffman(stream, grContexts);
                    }
                    // Reached whether or not the tables could be made; if not, symbol is still
                    // null and the check below ends the decoding after the codes are freed.
                    module->Free(codes);
                }
            }
            if (!symbol) {
                return nullptr;
            }
            symbols.Add(symbol);
        }
        // Refined and aggregate symbols already have their pixels, so no collective bitmap follows
        // the class.
        if (SDREFAGG) {
            continue;
        }
        // The class's symbols side by side in one collective bitmap.
        int32_t bmsize = 0;
        if (!value(SDHUFFBMSIZE, &bmsize)) {
            return nullptr;
        }
        stream->AlignToByte();
        // Each width is limited but their number is not: 32769 symbols of width 65535 already
        // exceed what an int32_t bitmap width can hold.
        if (totwidth > INT32_MAX) {
            return nullptr;
        }
        const auto width = static_cast<int32_t>(totwidth);
        // A class without any area can have no bitmap data, so a size other than 0 is refused. Its
        // placeholders stay as the final symbols.
        if (width == 0 || h == 0) {
            if (bmsize != 0) {
                return nullptr;
            }
            continue;
        }
        Holder<CJBig2_Bitmap> collective;
        // A size of 0 says that the bitmap is stored uncompressed, not that it is missing.
        if (bmsize == 0) {
            collective.reset(JBig2_New<CJBig2_Bitmap>(module, width, h));
            if (!collective || !collective->m_pData) {
                return nullptr;
            }
            // Rows are padded to whole bytes: a width of 20 takes 3 bytes. The check that follows
            // covers all rows at once, in 64 bits, so the copy loop cannot run past the data.
            const uint32_t row_bytes = static_cast<uint32_t>((int64_t{width} + 7) / 8);
            if (int64_t{row_bytes} * h > stream->BytesLeft()) {
                module->ReportError(kHuffmanShort);
                return nullptr;
            }
            // Each copy writes just row_bytes, so this gives a defined value to whatever a bitmap
            // row holds beyond them.
            collective->Fill(0);
            for (int32_t y = 0; y < h; ++y) {
                std::memcpy(collective->Row(y), stream->GetData() + stream->GetBytePos(), row_bytes);
                stream->SkipBytes(row_bytes);
            }
        } else {
            CJBig2_GenericRegionDecoder generic;
            generic.module = module;
            generic.MMR = 1;
            generic.GBW = static_cast<uint32_t>(width);
            generic.GBH = static_cast<uint32_t>(h);
            collective.reset(generic.DecodeMMR(stream));
            if (!collective) {
                return nullptr;
            }
            // The next class's height delta, or the export runs, begin on a byte boundary after
            // the MMR data.
            stream->AlignToByte();
        }
        int32_t x = 0;
        for (uint32_t i = class_start; i < symbols.Decoded(); ++i) {
            // The placeholder's width is the only record of where each symbol lies, so it is read
            // before Set frees the placeholder. Widths of 10, 0 and 12 put the symbols at x 0, 10
            // and 10, and the empty one keeps its placeholder.
            const int32_t w = symbols.At(SDNUMINSYMS + i)->m_nWidth;
            if (w > 0) {
                CJBig2_Bitmap* symbol = collective->SubImage(x, 0, w, h);
                if (!symbol) {
                    return nullptr;
                }
                symbols.Set(i, symbol);
            }
            x += w;
        }
    }
    // The runs are read with the first standard table. An out-of-band value or the end of the data
    // makes the whole export fail.
    return symbols.Export([&](uint32_t* run) {
        int32_t v = 0;
        if (!value(b1.get(), &v)) {
            return -1;
        }
        *run = static_cast<uint32_t>(v);
        return 0;
    });
}
