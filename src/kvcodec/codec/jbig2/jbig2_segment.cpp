/*
 * Releases what decoded segments own. A segment record deletes its untyped m_Result as the class
 * that m_nResultType names, so whoever stores a result must set the matching kind. The dictionary
 * destructors then delete their bitmaps one by one and free the array that held them.
 */
#include "codec/jbig2/jbig2_segment.h"

namespace {

void DeleteBitmaps(CJBig2_Module* module, CJBig2_Bitmap** bitmaps, uint32_t count) {
    if (!bitmaps) {
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        JBig2_Delete(bitmaps[i]);
    }
    module->Free(bitmaps);
}

}  // namespace

CJBig2_SymbolDict::~CJBig2_SymbolDict() {
    DeleteBitmaps(m_pModule, SDEXSYMS, SDNUMEXSYMS);
    // The context arrays belong to the dictionary only when this flag is set.
    if (m_bContextRetained) {
        m_pModule->Free(m_gbContext);
        m_pModule->Free(m_grContext);
    }
}

CJBig2_PatternDict::~CJBig2_PatternDict() {
    DeleteBitmaps(m_pModule, HDPATS, NUMPATS);
}

CJBig2_SegmentRecord::~CJBig2_SegmentRecord() {
    m_pModule->Free(m_pReferredToSegmentNumbers);
    if (!m_Result) {
        return;
    }
    switch (m_nResultType) {
        case JBIG2_IMAGE_POINTER:
            JBig2_Delete(static_cast<CJBig2_Bitmap*>(m_Result));
            break;
        case JBIG2_SYMBOL_DICT_POINTER:
            JBig2_Delete(static_cast<CJBig2_SymbolDict*>(m_Result));
            break;
        case JBIG2_PATTERN_DICT_POINTER:
            JBig2_Delete(static_cast<CJBig2_PatternDict*>(m_Result));
            break;
        case JBIG2_HUFFMAN_TABLE_POINTER:
            JBig2_Delete(static_cast<CJBig2_HuffmanCodeTable*>(m_Result));
            break;
        default:
            m_pModule->Free(m_Result);
            break;
    }
}
