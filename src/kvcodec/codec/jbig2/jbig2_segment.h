// Segment records of a JBIG2 stream and the dictionaries a segment can decode to.
#ifndef KVCODEC_JBIG2_SEGMENT_H
#define KVCODEC_JBIG2_SEGMENT_H

#include "codec/jbig2/jbig2_arith.h"
#include "codec/jbig2/jbig2_bitmap.h"
#include "codec/jbig2/jbig2_huffman.h"

// A decoded symbol dictionary: its exported symbols (an entry may be null, an absent symbol)
// and, when the segment asked for it, the coding contexts it retains.
class CJBig2_SymbolDict : public CJBig2_Object {
public:
    explicit CJBig2_SymbolDict(CJBig2_Module* module) : CJBig2_Object(module) {}
    CJBig2_SymbolDict(const CJBig2_SymbolDict&) = delete;
    CJBig2_SymbolDict& operator=(const CJBig2_SymbolDict&) = delete;
    ~CJBig2_SymbolDict();

    uint32_t SDNUMEXSYMS = 0;
    CJBig2_Bitmap** SDEXSYMS = nullptr;
    int32_t m_bContextRetained = 0;
    CJBig2_ArithContext* m_gbContext = nullptr;
    CJBig2_ArithContext* m_grContext = nullptr;
    // The sizes of the retained arrays, in contexts (0: none kept).
    int32_t m_nGbContexts = 0;
    int32_t m_nGrContexts = 0;
};

// A decoded pattern dictionary: NUMPATS patterns of equal size.
class CJBig2_PatternDict : public CJBig2_Object {
public:
    explicit CJBig2_PatternDict(CJBig2_Module* module) : CJBig2_Object(module) {}
    CJBig2_PatternDict(const CJBig2_PatternDict&) = delete;
    CJBig2_PatternDict& operator=(const CJBig2_PatternDict&) = delete;
    ~CJBig2_PatternDict();

    uint32_t NUMPATS = 0;
    CJBig2_Bitmap** HDPATS = nullptr;
};

enum JBig2ResultKind {
    JBIG2_VOID_POINTER = 0,
    JBIG2_IMAGE_POINTER = 1,
    JBIG2_SYMBOL_DICT_POINTER = 2,
    JBIG2_PATTERN_DICT_POINTER = 3,
    JBIG2_HUFFMAN_TABLE_POINTER = 4,
};

// One segment: its header fields and what its data decoded to (owned).
class CJBig2_SegmentRecord : public CJBig2_Object {
public:
    explicit CJBig2_SegmentRecord(CJBig2_Module* module) : CJBig2_Object(module) {}
    CJBig2_SegmentRecord(const CJBig2_SegmentRecord&) = delete;
    CJBig2_SegmentRecord& operator=(const CJBig2_SegmentRecord&) = delete;
    ~CJBig2_SegmentRecord();

    // The segment type: the low 6 bits of the flags.
    int Type() const { return m_cFlags & 0x3F; }
    // The page association field is 4 bytes long.
    bool HasLongPageAssociation() const { return (m_cFlags & 0x40) != 0; }

    uint32_t m_dwNumber = 0;
    uint8_t m_cFlags = 0;
    int32_t m_nReferredToSegmentCount = 0;
    uint32_t* m_pReferredToSegmentNumbers = nullptr;
    uint32_t m_dwPageAssociation = 0;
    // 0xFFFFFFFF: the length is unknown.
    uint32_t m_dwDataLength = 0;
    const uint8_t* m_pData = nullptr;
    int32_t m_State = 0;
    int32_t m_nResultType = JBIG2_VOID_POINTER;
    void* m_Result = nullptr;
};

#endif
