// The handlers of the segments that carry coded image data: each reads its data header, finds
// what it refers to, sets up tables or contexts, runs the decoding procedure and leaves the
// reader behind the coded data.
#include "codec/jbig2/jbig2_halftone.h"
#include "codec/jbig2/jbig2_stream_decoder.h"
#include "codec/jbig2/jbig2_symbol.h"

#include <cstring>
#include <memory>

namespace {

// Limits for counts read from the stream, tested before decoding starts so that a header cannot
// ask for an arbitrary number of symbols or patterns.
constexpr uint32_t kMaxSymbols = 65535;
constexpr uint32_t kMaxGrayMax = 65535;

// Frees a raw block through its module and runs no destructor. Objects go through DeleteObject and
// Holder instead, so the two must not be swapped. The module has to outlive the pointer.
struct FreeWith {
    CJBig2_Module* module;
    void operator()(void* block) const { module->Free(block); }
};
template <typename T>
using Owned = std::unique_ptr<T, FreeWith>;

template <typename T>
struct DeleteObject {
    void operator()(T* object) const { JBig2_Delete(object); }
};
template <typename T>
using Holder = std::unique_ptr<T, DeleteObject<T>>;

// count cleared contexts; null for a count of 0.
Owned<CJBig2_ArithContext> Contexts(CJBig2_Module* module, int32_t count) {
    Owned<CJBig2_ArithContext> contexts(JBig2_AllocateArray<CJBig2_ArithContext>(module, count), FreeWith{module});
    if (contexts) {
        // Decoding starts from zeroed contexts; a dictionary that reuses retained ones copies them
        // over these afterwards in ParseSymbolDict.
        std::memset(contexts.get(), 0, sizeof(CJBig2_ArithContext) * static_cast<size_t>(count));
    }
    return contexts;
}

// The standard tables a handler builds, freed with it.
class StandardTables {
public:
    explicit StandardTables(CJBig2_Module* module) : m_pModule(module) {}
    StandardTables(const StandardTables&) = delete;
    StandardTables& operator=(const StandardTables&) = delete;
    ~StandardTables() {
        for (CJBig2_HuffmanCodeTable* table : m_Tables) {
            JBig2_Delete(table);
        }
    }
    // Table B.n, built once; null when it cannot be allocated.
    const CJBig2_HuffmanCodeTable* Get(int n) {
        // n runs from 1 to 15, and slot n - 1 holds table B.n. The reference makes a new table
        // land in its slot, so a second request returns the same object. After a failed allocation
        // the slot stays null and the next request tries again.
        CJBig2_HuffmanCodeTable*& table = m_Tables[n - 1];
        if (!table) {
            table = JBig2_New<CJBig2_HuffmanCodeTable>(m_pModule, kJBig2StandardTables[n - 1]);
        }
        return table;
    }

private:
    CJBig2_Module* m_pModule;
    CJBig2_HuffmanCodeTable* m_Tables[15] = {};
};

// The symbols of the referred-to symbol dictionaries, in referred-to order.
struct ReferredSymbols {
    uint32_t count = 0;
    // The array is owned, but the bitmaps in it still belong to the dictionaries they came from
    // and must not be deleted through it. The deleter's null module is not used while the pointer
    // is null, because unique_ptr then does not call the deleter; GatherSymbols puts in the real
    // module.
    Owned<CJBig2_Bitmap*> symbols{nullptr, FreeWith{nullptr}};
    // The last referred-to dictionary that has a result, set even if it exports nothing.
    // ParseSymbolDict takes retained contexts from it.
    const CJBig2_SymbolDict* last = nullptr;
};

int8_t Signed(uint8_t byte) { return static_cast<int8_t>(byte); }

// Runs a procedure coded in MMR or, with cleared contexts for its template, arithmetically;
// leaves the reader behind the coded data (and the end marker of arithmetic data).
template <typename Procedure>
auto DecodeCoded(CJBig2_Module* module, CJBig2_BitReader* stream, bool mmr, int gbtemplate, const Procedure& procedure)
    -> decltype(procedure.DecodeMMR(stream)) {
    // MMR coding uses no contexts, so none are allocated. Its data may stop inside a byte, and
    // aligning puts the reader on the next whole one.
    if (mmr) {
        auto* result = procedure.DecodeMMR(stream);
        stream->AlignToByte();
        return result;
    }
    // A failed allocation returns null before the stream is read; the callers treat that like a
    // failed decode.
    Owned<CJBig2_ArithContext> contexts = Contexts(module, JBig2_GenericContextCount(gbtemplate));
    if (!contexts) {
        return nullptr;
    }
    decltype(procedure.DecodeMMR(stream)) result;
    {
        CJBig2_ArithReader arith(module, stream);
        result = procedure.DecodeArith(&arith, contexts.get());
    }
    stream->AlignToByte();
    stream->SkipBytes(2);
    return result;
}

// Gathers the referred-to dictionaries' symbols; false when they cannot be held.
bool GatherSymbols(CJBig2_Module* module, const CJBig2_SegmentRecord* segment, const CJBig2_StreamDecoder& decoder,
                   ReferredSymbols* out) {
    auto find = [&decoder](uint32_t number) { return decoder.FindSegmentByNumber(number); };
    // The work takes two passes: count and allocate, then copy. The sum is 64 bits wide because
    // each dictionary states a 32-bit count. Both passes must test the same conditions, or the
    // copy could write past the array.
    uint64_t total = 0;
    for (int32_t i = 0; i < segment->m_nReferredToSegmentCount; ++i) {
        const CJBig2_SegmentRecord* referred = find(segment->m_pReferredToSegmentNumbers[i]);
        // A record can be listed before its data is decoded, since random access reads the headers
        // first, so a null result is passed over like a segment of another type. The type test is
        // what makes the cast below valid.
        if (referred && referred->Type() == 0 && referred->m_Result) {
            const auto* dict = static_cast<const CJBig2_SymbolDict*>(referred->m_Result);
            total += dict->SDNUMEXSYMS;
            out->last = dict;
        }
    }
    if (total > UINT32_MAX) {
        return false;
    }
    out->count = static_cast<uint32_t>(total);
    // Having no input symbols is valid: the array stays null and the count 0.
    if (total == 0) {
        return true;
    }
    out->symbols = Owned<CJBig2_Bitmap*>(JBig2_AllocateArray<CJBig2_Bitmap*>(module, static_cast<int64_t>(total)),
                                         FreeWith{module});
    if (!out->symbols) {
        return false;
    }
    uint32_t at = 0;
    for (int32_t i = 0; i < segment->m_nReferredToSegmentCount; ++i) {
        const CJBig2_SegmentRecord* referred = find(segment->m_pReferredToSegmentNumbers[i]);
        if (referred && referred->Type() == 0 && referred->m_Result) {
            const auto* dict = static_cast<const CJBig2_SymbolDict*>(referred->m_Result);
            for (uint32_t k = 0; k < dict->SDNUMEXSYMS; ++k) {
                // A symbol's index is its place across the dictionaries taken together: with 300
                // symbols in the first, symbol 5 of the second gets index 305. Absent symbols keep
                // their slot as null, because dropping one would renumber those behind it.
                out->symbols.get()[at++] = dict->SDEXSYMS ? dict->SDEXSYMS[k] : nullptr;
            }
        }
    }
    return true;
}

}  // namespace

// Reads flags, adaptive pixels and counts in stream order, then collects input symbols, tables and
// contexts for p and decodes. Earlier flags decide which later fields are present, so the reads
// cannot be reordered. What p points to is borrowed: input, tables, gb and gr must stay alive
// until the decoder has returned. On failure m_Result stays null and the local owners free what
// was built.
int32_t CJBig2_StreamDecoder::ParseSymbolDict(CJBig2_SegmentRecord* segment) {
    auto too_short = [this] {
        m_pModule->ReportError("symbol dictionary segment : data header too short.");
        return int32_t{JBIG2_ERROR_TOO_SHORT};
    };
    uint16_t flags = 0;
    if (m_Stream.ReadBE16(&flags) != 0) {
        return too_short();
    }
    CJBig2_SymbolDictDecoder p;
    p.module = m_pModule;
    // Example: flags 0x0C02 mean arithmetic coding, SDREFAGG 1, SDTEMPLATE 3 and SDRTEMPLATE 0, so
    // two SDAT bytes follow and then the SDRAT bytes.
    p.SDHUFF = flags & 0x0001;
    p.SDREFAGG = (flags >> 1) & 0x0001;
    const uint32_t dh = (flags >> 2) & 0x0003;
    const uint32_t dw = (flags >> 4) & 0x0003;
    const uint32_t bmsize = (flags >> 6) & 0x0001;
    const uint32_t agginst = (flags >> 7) & 0x0001;
    const bool context_used = (flags >> 8) & 0x0001;
    const bool context_retained = (flags >> 9) & 0x0001;
    p.SDTEMPLATE = static_cast<uint8_t>((flags >> 10) & 0x0003);
    p.SDRTEMPLATE = ((flags >> 12) & 0x0003) != 0 ? 1 : 0;
    if (p.SDHUFF == 0) {
        // Template 0 has four adaptive pixels and the other templates have one, each stored as a
        // signed x and y byte, which makes 8 or 2 bytes. A byte of 0xFD stands for -3.
        for (int i = 0; i < (p.SDTEMPLATE == 0 ? 8 : 2); ++i) {
            uint8_t byte = 0;
            if (m_Stream.ReadU8(&byte) != 0) {
                return too_short();
            }
            p.SDAT[i] = Signed(byte);
        }
    }
    if (p.SDREFAGG && p.SDRTEMPLATE == 0) {
        for (int8_t& at : p.SDRAT) {
            uint8_t byte = 0;
            if (m_Stream.ReadU8(&byte) != 0) {
                return too_short();
            }
            at = Signed(byte);
        }
    }
    if (m_Stream.ReadBE32(&p.SDNUMEXSYMS) != 0 || m_Stream.ReadBE32(&p.SDNUMNEWSYMS) != 0) {
        return too_short();
    }
    if (p.SDNUMEXSYMS > kMaxSymbols || p.SDNUMNEWSYMS > kMaxSymbols) {
        m_pModule->ReportError("symbol dictionary segment : too many export/new symbols.");
        return JBIG2_ERROR_LIMIT;
    }
    // This check comes first because GatherSymbols passes over a missing segment silently, which
    // would shift the indices of the symbols behind it.
    if (!FindAllReferredSegments(segment)) {
        m_pModule->ReportError("symbol dictionary segment : can't find refered to segments");
        return JBIG2_ERROR_FATAL;
    }
    ReferredSymbols input;
    if (!GatherSymbols(m_pModule, segment, *this, &input)) {
        return JBIG2_ERROR_FATAL;
    }
    p.SDNUMINSYMS = input.count;
    p.SDINSYMS = input.symbols.get();

    StandardTables tables(m_pModule);
    if (p.SDHUFF) {
        // Selector 2 names no table here; without this test pick would take it for the second
        // standard table.
        if (dh == 2 || dw == 2) {
            m_pModule->ReportError("symbol dictionary segment : SDHUFFDH=2 or SDHUFFDW=2 is not permitted.");
            return JBIG2_ERROR_FATAL;
        }
        // Counts the user tables handed out so far. They go out in the order of the pick calls
        // below: with dh = 3, dw = 0 and bmsize = 1, SDHUFFDH gets the first referred-to segment
        // of type 53 and SDHUFFBMSIZE the second. Reordering the calls would swap the tables.
        int32_t user = 0;
        auto pick = [&](uint32_t selector, uint32_t user_selector, int table0, int table1, const char* name,
                        const CJBig2_HuffmanCodeTable** out) {
            if (selector == user_selector) {
                const CJBig2_SegmentRecord* found = FindReferredSegmentByType(segment, 53, user++);
                if (!found || !found->m_Result) {
                    m_pModule->ReportError("symbol dictionary segment : %s can't find user supplied table.", name);
                    return false;
                }
                *out = static_cast<const CJBig2_HuffmanCodeTable*>(found->m_Result);
            } else {
                *out = tables.Get(selector == 0 ? table0 : table1);
            }
            return *out != nullptr;
        };
        if (!pick(dh, 3, 4, 5, "SDHUFFDH", &p.SDHUFFDH) || !pick(dw, 3, 2, 3, "SDHUFFDW", &p.SDHUFFDW) ||
            !pick(bmsize, 1, 1, 1, "SDHUFFBMSIZE", &p.SDHUFFBMSIZE) ||
            (p.SDREFAGG && !pick(agginst, 1, 1, 1, "SDHUFFAGGINST", &p.SDHUFFAGGINST))) {
            return JBIG2_ERROR_FATAL;
        }
    }

    // Huffman coding needs no generic contexts, but refinement is coded arithmetically in both
    // modes, so gr is needed whenever SDREFAGG is set. A count of 0 gives a null array, which is
    // why the failure test below looks at count and pointer together.
    const int32_t gb_count = p.SDHUFF == 0 ? JBig2_GenericContextCount(p.SDTEMPLATE) : 0;
    const int32_t gr_count = p.SDREFAGG ? JBig2_RefinementContextCount(p.SDRTEMPLATE) : 0;
    Owned<CJBig2_ArithContext> gb = Contexts(m_pModule, gb_count);
    Owned<CJBig2_ArithContext> gr = Contexts(m_pModule, gr_count);
    if ((gb_count && !gb) || (gr_count && !gr)) {
        return JBIG2_ERROR_FATAL;
    }
    // If the last dictionary retained nothing, decoding goes on with cleared contexts. Otherwise
    // the retained sizes must equal what this segment's templates need, because the copies below
    // use this segment's own counts as their length.
    if (context_used && input.last && input.last->m_bContextRetained) {
        // Contexts carry over only between dictionaries coded alike.
        const CJBig2_SymbolDict* last = input.last;
        if ((gb_count && (!last->m_gbContext || last->m_nGbContexts != gb_count)) ||
            (gr_count && (!last->m_grContext || last->m_nGrContexts != gr_count))) {
            m_pModule->ReportError("symbol dictionary segment : retained contexts do not match.");
            return JBIG2_ERROR_FATAL;
        }
        if (gb_count) {
            // The contexts are copied rather than shared: decoding adapts them, and a later
            // segment may start from the earlier dictionary's saved state again.
            std::memcpy(gb.get(), last->m_gbContext, sizeof(CJBig2_ArithContext) * static_cast<size_t>(gb_count));
        }
        if (gr_count) {
            std::memcpy(gr.get(), last->m_grContext, sizeof(CJBig2_ArithContext) * static_cast<size_t>(gr_count));
        }
    }

    segment->m_nResultType = JBIG2_SYMBOL_DICT_POINTER;
    CJBig2_SymbolDict* dict;
    if (p.SDHUFF) {
        dict = p.DecodeHuffman(&m_Stream, gb.get(), gr.get());
        m_Stream.AlignToByte();
    } else {
        CJBig2_ArithReader arith(m_pModule, &m_Stream);
        dict = p.DecodeArith(&arith, gb.get(), gr.get());
        SkipArithEnd();
    }
    if (!dict) {
        return JBIG2_ERROR_FATAL;
    }
    if (context_retained) {
        // The flag and the pointers go together: the dictionary's destructor frees the contexts
        // only with the flag set, and release keeps the local owners from freeing them as well.
        // Without retention gb and gr are freed on return.
        dict->m_bContextRetained = 1;
        dict->m_gbContext = gb.release();
        dict->m_grContext = gr.release();
        dict->m_nGbContexts = gb_count;
        dict->m_nGrContexts = gr_count;
    }
    segment->m_Result = dict;
    return JBIG2_SUCCESS;
}

// Decodes symbol instances into a region bitmap and hands it to PlaceRegion. The header is read in
// stream order: region info, flags, Huffman flags if SBHUFF is set, adaptive bytes for refinement
// with template 0, then the instance count. With Huffman coding the symbol ID table follows
// directly and has to be read before the region data.
int32_t CJBig2_StreamDecoder::ParseTextRegion(CJBig2_SegmentRecord* segment) {
    auto too_short = [this] {
        m_pModule->ReportError("text region segment : data header too short.");
        return int32_t{JBIG2_ERROR_TOO_SHORT};
    };
    JBig2RegionInfo info{};
    uint16_t flags = 0;
    if (ReadRegionInfo(&info) != 0 || m_Stream.ReadBE16(&flags) != 0) {
        return too_short();
    }
    CJBig2_TextRegionDecoder p;
    p.module = m_pModule;
    p.SBW = info.width;
    p.SBH = info.height;
    p.SBHUFF = flags & 0x0001;
    p.SBREFINE = (flags >> 1) & 0x0001;
    // The strip size is stored as its base-2 logarithm: field values 0 to 3 give 1, 2, 4 and 8.
    p.SBSTRIPS = 1u << ((flags >> 2) & 0x0003);
    p.REFCORNER = (flags >> 4) & 0x0003;
    p.TRANSPOSED = (flags >> 6) & 0x0001;
    p.SBCOMBOP = (flags >> 7) & 0x0003;
    p.SBDEFPIXEL = (flags >> 9) & 0x0001;
    const int offset = (flags >> 10) & 0x001F;
    // The offset is a 5-bit two's complement number: 15 stays 15, 16 becomes -16 and 31 becomes
    // -1.
    p.SBDSOFFSET = static_cast<int8_t>(offset >= 16 ? offset - 32 : offset);
    p.SBRTEMPLATE = (flags >> 15) & 0x0001;
    uint16_t huffman_flags = 0;
    if (p.SBHUFF && m_Stream.ReadBE16(&huffman_flags) != 0) {
        return too_short();
    }
    if (p.SBREFINE && p.SBRTEMPLATE == 0) {
        for (int8_t& at : p.SBRAT) {
            uint8_t byte = 0;
            if (m_Stream.ReadU8(&byte) != 0) {
                return too_short();
            }
            at = Signed(byte);
        }
    }
    if (m_Stream.ReadBE32(&p.SBNUMINSTANCES) != 0) {
        return too_short();
    }
    if (!FindAllReferredSegments(segment)) {
        m_pModule->ReportError("text region segment : can't find refered to segments");
        return JBIG2_ERROR_FATAL;
    }
    ReferredSymbols symbols;
    if (!GatherSymbols(m_pModule, segment, *this, &symbols)) {
        return JBIG2_ERROR_FATAL;
    }
    p.SBNUMSYMS = symbols.count;
    p.SBSYMS = symbols.symbols.get();

    Owned<CJBig2_HuffmanCode> codes(nullptr, FreeWith{m_pModule});
    StandardTables tables(m_pModule);
    if (p.SBHUFF) {
        // SBNUMSYMS must be final at this point, since the table gives a code for each symbol. The
        // coded region starts at the next byte boundary after the table, hence the alignment
        // below.
        codes.reset(DecodeSymbolIdTable(&m_Stream, p.SBNUMSYMS));
        if (!codes) {
            m_pModule->ReportError("text region segment: symbol ID huffman table decode failure!");
            return JBIG2_ERROR_FATAL;
        }
        m_Stream.AlignToByte();
        p.SBSYMCODES = codes.get();
    } else {
        uint8_t length = 0;
        // Finds the smallest length for which 2 to the power of length reaches SBNUMSYMS: 5
        // symbols need 3 bits, 4 need 2, and 0 or 1 need none. A length of 32 is enough for the
        // 32-bit count, so the loop stops there.
        while (length < 32 && (uint64_t{1} << length) < p.SBNUMSYMS) {
            ++length;
        }
        p.SBSYMCODELEN = length;
    }
    if (p.SBHUFF) {
        const uint32_t fs = huffman_flags & 0x0003;
        const uint32_t ds = (huffman_flags >> 2) & 0x0003;
        const uint32_t dt = (huffman_flags >> 4) & 0x0003;
        const uint32_t rdw = (huffman_flags >> 6) & 0x0003;
        const uint32_t rdh = (huffman_flags >> 8) & 0x0003;
        const uint32_t rdx = (huffman_flags >> 10) & 0x0003;
        const uint32_t rdy = (huffman_flags >> 12) & 0x0003;
        const uint32_t rsize = (huffman_flags >> 14) & 0x0001;
        // These five fields have two standard tables each, so selector 2 would index past the
        // lists given to pick. SBHUFFDS and SBHUFFDT have three tables and may use 2.
        if (fs == 2 || rdw == 2 || rdh == 2 || rdx == 2 || rdy == 2) {
            m_pModule->ReportError(
                "text region segment : SBHUFFFS=2 or SBHUFFRDW=2 or SBHUFFRDH=2 or SBHUFFRDX=2 or SBHUFFRDY=2 is "
                "not permitted");
            return JBIG2_ERROR_FATAL;
        }
        // User tables are handed out in the order of the pick calls, as in ParseSymbolDict. If
        // only ds and rsize ask for one, SBHUFFDS takes the first and SBHUFFRSIZE the second.
        int32_t user = 0;
        // standard[selector] is the table number; a selector equal to user_selector takes the
        // next user table.
        auto pick = [&](uint32_t selector, uint32_t user_selector, std::initializer_list<int> standard,
                        const char* name, const CJBig2_HuffmanCodeTable** out) {
            if (selector == user_selector) {
                const CJBig2_SegmentRecord* found = FindReferredSegmentByType(segment, 53, user++);
                if (!found || !found->m_Result) {
                    m_pModule->ReportError("text region segment : %s can't find user supplied table", name);
                    return false;
                }
                *out = static_cast<const CJBig2_HuffmanCodeTable*>(found->m_Result);
            } else {
                *out = tables.Get(standard.begin()[selector]);
            }
            return *out != nullptr;
        };
        if (!pick(fs, 3, {6, 7}, "SBHUFFFS", &p.SBHUFFFS) || !pick(ds, 3, {8, 9, 10}, "SBHUFFDS", &p.SBHUFFDS) ||
            !pick(dt, 3, {11, 12, 13}, "SBHUFFDT", &p.SBHUFFDT) || !pick(rdw, 3, {14, 15}, "SBHUFFRDW", &p.SBHUFFRDW) ||
            !pick(rdh, 3, {14, 15}, "SBHUFFRDH", &p.SBHUFFRDH) || !pick(rdx, 3, {14, 15}, "SBHUFFRDX", &p.SBHUFFRDX) ||
            !pick(rdy, 3, {14, 15}, "SBHUFFRDY", &p.SBHUFFRDY) || !pick(rsize, 1, {1}, "SBHUFFRSIZE", &p.SBHUFFRSIZE)) {
            return JBIG2_ERROR_FATAL;
        }
    }
    const int32_t gr_count = p.SBREFINE ? JBig2_RefinementContextCount(p.SBRTEMPLATE) : 0;
    Owned<CJBig2_ArithContext> gr = Contexts(m_pModule, gr_count);
    if (gr_count && !gr) {
        return JBIG2_ERROR_FATAL;
    }
    // The kind can be set before decoding, because the record's destructor ignores it while
    // m_Result is null.
    segment->m_nResultType = JBIG2_IMAGE_POINTER;
    CJBig2_Bitmap* region;
    if (p.SBHUFF) {
        region = p.DecodeHuffman(&m_Stream, gr.get());
        m_Stream.AlignToByte();
    } else {
        CJBig2_ArithReader arith(m_pModule, &m_Stream);
        region = p.DecodeArith(&arith, gr.get(), nullptr);
        SkipArithEnd();
    }
    if (!region) {
        return JBIG2_ERROR_FATAL;
    }
    return PlaceRegion(segment, info, region);
}

// Needs no open page, so DispatchSegment calls it directly. GRAYMAX is the highest pattern index,
// which means GRAYMAX + 1 patterns, and it is bounded before anything is decoded. DecodeCoded
// chooses MMR or arithmetic coding by HDMMR and moves the reader past the data.
int32_t CJBig2_StreamDecoder::ParsePatternDict(CJBig2_SegmentRecord* segment) {
    CJBig2_PatternDictDecoder p;
    p.module = m_pModule;
    uint8_t flags = 0;
    if (m_Stream.ReadU8(&flags) != 0 || m_Stream.ReadU8(&p.HDPW) != 0 || m_Stream.ReadU8(&p.HDPH) != 0 ||
        m_Stream.ReadBE32(&p.GRAYMAX) != 0) {
        m_pModule->ReportError("pattern dictionary segment : data header too short.");
        return JBIG2_ERROR_TOO_SHORT;
    }
    if (p.GRAYMAX > kMaxGrayMax) {
        m_pModule->ReportError("pattern dictionary segment : too max gray max.");
        return JBIG2_ERROR_LIMIT;
    }
    p.HDMMR = flags & 0x01;
    p.HDTEMPLATE = static_cast<uint8_t>((flags >> 1) & 0x03);
    segment->m_nResultType = JBIG2_PATTERN_DICT_POINTER;
    CJBig2_PatternDict* dict = DecodeCoded(m_pModule, &m_Stream, p.HDMMR, p.HDTEMPLATE, p);
    if (!dict) {
        return JBIG2_ERROR_FATAL;
    }
    segment->m_Result = dict;
    return JBIG2_SUCCESS;
}

// Builds a region from a grid of patterns that come from one pattern dictionary. The dictionary
// remains the owner of the patterns, and p borrows its array during decoding. The complete header
// is read before the reference is examined, so a truncated header is reported as such.
int32_t CJBig2_StreamDecoder::ParseHalftoneRegion(CJBig2_SegmentRecord* segment) {
    JBig2RegionInfo info{};
    CJBig2_HalftoneRegionDecoder p;
    p.module = m_pModule;
    uint8_t flags = 0;
    if (ReadRegionInfo(&info) != 0 || m_Stream.ReadU8(&flags) != 0 || m_Stream.ReadBE32(&p.HGW) != 0 ||
        m_Stream.ReadBE32(&p.HGH) != 0 || m_Stream.ReadBE32(&p.HGX) != 0 || m_Stream.ReadBE32(&p.HGY) != 0 ||
        m_Stream.ReadBE16(&p.HRX) != 0 || m_Stream.ReadBE16(&p.HRY) != 0) {
        m_pModule->ReportError("halftone region segment : data header too short.");
        return JBIG2_ERROR_TOO_SHORT;
    }
    p.HBW = info.width;
    p.HBH = info.height;
    // Example: flags 0x14 give HMMR 0, HTEMPLATE 2, HENABLESKIP 0, HCOMBOP 1 and HDEFPIXEL 0.
    p.HMMR = flags & 0x01;
    p.HTEMPLATE = static_cast<uint8_t>((flags >> 1) & 0x03);
    p.HENABLESKIP = (flags >> 3) & 0x01;
    p.HCOMBOP = (flags >> 4) & 0x07;
    p.HDEFPIXEL = (flags >> 7) & 0x01;
    // The access to element 0 below depends on this test: with a count of 0 the number array is
    // null.
    if (segment->m_nReferredToSegmentCount != 1) {
        m_pModule->ReportError("halftone region segment : refered to segment count not equals 1");
        return JBIG2_ERROR_FATAL;
    }
    const CJBig2_SegmentRecord* referred = FindSegmentByNumber(segment->m_pReferredToSegmentNumbers[0]);
    // The type has to be settled before the cast below, because m_Result is untyped.
    if (!referred || referred->Type() != 16) {
        m_pModule->ReportError("halftone region segment : refered to segment is not pattern dict");
        return JBIG2_ERROR_FATAL;
    }
    const auto* dict = static_cast<const CJBig2_PatternDict*>(referred->m_Result);
    // The result is null when the dictionary's data has not been decoded. The first pattern must
    // exist because its size is used below for the whole dictionary.
    if (!dict || dict->NUMPATS == 0 || !dict->HDPATS || !dict->HDPATS[0]) {
        m_pModule->ReportError("halftone region segment : has no patterns input");
        return JBIG2_ERROR_FATAL;
    }
    p.HNUMPATS = dict->NUMPATS;
    p.HPATS = dict->HDPATS;
    // Pattern width and height are single bytes in the dictionary header, so they fit the 8-bit
    // fields.
    p.HPW = static_cast<uint8_t>(dict->HDPATS[0]->m_nWidth);
    p.HPH = static_cast<uint8_t>(dict->HDPATS[0]->m_nHeight);
    segment->m_nResultType = JBIG2_IMAGE_POINTER;
    CJBig2_Bitmap* region = DecodeCoded(m_pModule, &m_Stream, p.HMMR, p.HTEMPLATE, p);
    if (!region) {
        return JBIG2_ERROR_FATAL;
    }
    return PlaceRegion(segment, info, region);
}

// Decodes a bitmap coded without symbols or patterns; adaptive bytes are present only with
// arithmetic coding. The data length may be unknown, and then the position left here matters:
// DecodeSequential expects the reader to stand on the 4-byte row count.
int32_t CJBig2_StreamDecoder::ParseGenericRegion(CJBig2_SegmentRecord* segment) {
    auto too_short = [this] {
        m_pModule->ReportError("generic region segment : data header too short.");
        return int32_t{JBIG2_ERROR_TOO_SHORT};
    };
    JBig2RegionInfo info{};
    uint8_t flags = 0;
    if (ReadRegionInfo(&info) != 0 || m_Stream.ReadU8(&flags) != 0) {
        return too_short();
    }
    // The test is made while the values are signed: the casts below would turn a width of -1 into
    // 4294967295.
    if (info.width < 0 || info.height < 0) {
        m_pModule->ReportError("generic region segment : wrong data.");
        return JBIG2_ERROR_NEGATIVE_SIZE;
    }
    CJBig2_GenericRegionDecoder p;
    p.module = m_pModule;
    p.GBW = static_cast<uint32_t>(info.width);
    p.GBH = static_cast<uint32_t>(info.height);
    p.MMR = flags & 0x01;
    p.GBTEMPLATE = static_cast<uint8_t>((flags >> 1) & 0x03);
    p.TPGDON = (flags >> 3) & 0x01;
    if (p.MMR == 0) {
        for (int i = 0; i < (p.GBTEMPLATE == 0 ? 8 : 2); ++i) {
            uint8_t byte = 0;
            if (m_Stream.ReadU8(&byte) != 0) {
                return too_short();
            }
            p.GBAT[i] = Signed(byte);
        }
    }
    segment->m_nResultType = JBIG2_IMAGE_POINTER;
    CJBig2_Bitmap* region = DecodeCoded(m_pModule, &m_Stream, p.MMR, p.GBTEMPLATE, p);
    // MMR data of unknown length ends with 00 00 before its row count.
    const uint32_t at = m_Stream.GetBytePos();
    // With a known length DecodeSequential repositions the reader itself, so this step is limited
    // to the unknown one. Both bytes are examined before they are skipped; if they are not both
    // zero, the reader stays where decoding left it.
    if (p.MMR && segment->m_dwDataLength == 0xFFFFFFFF && m_Stream.BytesLeft() >= 2 && m_Stream.ByteAt(at) == 0 &&
        m_Stream.ByteAt(uint64_t{at} + 1) == 0) {
        m_Stream.SkipBytes(2);
    }
    if (!region) {
        return JBIG2_ERROR_FATAL;
    }
    return PlaceRegion(segment, info, region);
}

// Decodes a region as a refinement of a reference bitmap, which is either an intermediate region
// it refers to or a piece of the current page. The coding is arithmetic throughout, so there is no
// MMR branch and DecodeCoded is not used.
int32_t CJBig2_StreamDecoder::ParseRefinementRegion(CJBig2_SegmentRecord* segment) {
    auto too_short = [this] {
        m_pModule->ReportError("generic refinement region segment : data header too short.");
        return int32_t{JBIG2_ERROR_TOO_SHORT};
    };
    JBig2RegionInfo info{};
    uint8_t flags = 0;
    if (ReadRegionInfo(&info) != 0 || m_Stream.ReadU8(&flags) != 0) {
        return too_short();
    }
    CJBig2_RefinementRegionDecoder p;
    p.module = m_pModule;
    p.GRW = info.width;
    p.GRH = info.height;
    p.GRTEMPLATE = flags & 0x01;
    p.TPGRON = (flags >> 1) & 0x01;
    if (p.GRTEMPLATE == 0) {
        for (int8_t& at : p.GRAT) {
            uint8_t byte = 0;
            if (m_Stream.ReadU8(&byte) != 0) {
                return too_short();
            }
            at = Signed(byte);
        }
    }
    // Without a referred-to region the page area the region covers is refined.
    Holder<CJBig2_Bitmap> page_area;
    if (segment->m_nReferredToSegmentCount == 0) {
        // The piece cut from the page belongs to page_area and must live until Decode has
        // returned. A missing page or a null SubImage result leaves the reference null, and the
        // test after both branches makes that a fatal error.
        page_area.reset(m_pPage ? m_pPage->SubImage(info.x, info.y, info.width, info.height) : nullptr);
        p.GRREFERENCE = page_area.get();
    } else {
        // The search stops at the first usable region. A number that cannot be found before that
        // point is fatal, while those behind the chosen one are not looked up.
        for (int32_t i = 0; i < segment->m_nReferredToSegmentCount && !p.GRREFERENCE; ++i) {
            const CJBig2_SegmentRecord* referred = FindSegmentByNumber(segment->m_pReferredToSegmentNumbers[i]);
            if (!referred) {
                m_pModule->ReportError("generic refinement region segment : can't find refered to segments");
                return JBIG2_ERROR_FATAL;
            }
            const int type = referred->Type();
            // These are the intermediate region types, for which PlaceRegion keeps the bitmap in
            // m_Result. Immediate regions go onto the page and leave no result to refine.
            if ((type == 4 || type == 20 || type == 36 || type == 40) && referred->m_Result) {
                p.GRREFERENCE = static_cast<const CJBig2_Bitmap*>(referred->m_Result);
            }
        }
        if (!p.GRREFERENCE) {
            m_pModule->ReportError("generic refinement region segment : can't find refered to intermediate region");
            return JBIG2_ERROR_FATAL;
        }
    }
    if (!p.GRREFERENCE) {
        return JBIG2_ERROR_FATAL;
    }
    Owned<CJBig2_ArithContext> gr = Contexts(m_pModule, JBig2_RefinementContextCount(p.GRTEMPLATE));
    if (!gr) {
        return JBIG2_ERROR_FATAL;
    }
    segment->m_nResultType = JBIG2_IMAGE_POINTER;
    CJBig2_Bitmap* region;
    {
        CJBig2_ArithReader arith(m_pModule, &m_Stream);
        region = p.Decode(&arith, gr.get());
    }
    SkipArithEnd();
    if (!region) {
        return JBIG2_ERROR_FATAL;
    }
    return PlaceRegion(segment, info, region);
}
