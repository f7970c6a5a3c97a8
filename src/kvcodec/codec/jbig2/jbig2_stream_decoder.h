// The JBIG2 stream decoder: the readers of whole streams and files and of their segments, and
// the handlers of every segment type. It decodes the first page only.
#ifndef KVCODEC_JBIG2_STREAM_DECODER_H
#define KVCODEC_JBIG2_STREAM_DECODER_H

#include "codec/jbig2/jbig2_huffman.h"
#include "codec/jbig2/jbig2_segment.h"

// Results of the decoder's operations.
enum JBig2Result : int32_t {
    JBIG2_SUCCESS = 0,
    JBIG2_ERROR_NEGATIVE_SIZE = -1,
    JBIG2_ERROR_TOO_SHORT = -2,
    JBIG2_ERROR_FATAL = -3,
    JBIG2_ERROR_FILE_FORMAT = -4,
    JBIG2_ERROR_ORGANISATION = -5,
    JBIG2_ERROR_LIMIT = -6,
    JBIG2_END_OF_PAGE = 2,
    JBIG2_END_OF_FILE = 3,
};

enum JBig2Organisation : int32_t {
    JBIG2_FILE_STREAM = 0,
    JBIG2_SEQUENTIAL_STREAM = 1,
    JBIG2_RANDOM_STREAM = 2,
    JBIG2_EMBED_STREAM = 3,
};

// A list of owned objects that grows through the allocator interface by 8 entries.
template <typename T>
class CJBig2_List : public CJBig2_Object {
public:
    CJBig2_List(CJBig2_Module* module, int32_t capacity) : CJBig2_Object(module) { Reserve(capacity); }
    CJBig2_List(const CJBig2_List&) = delete;
    CJBig2_List& operator=(const CJBig2_List&) = delete;
    ~CJBig2_List() {
        for (int32_t i = 0; i < m_nCount; ++i) {
            JBig2_Delete(m_pItems[i]);
        }
        m_pModule->Free(m_pItems);
    }

    // False (the item left to the caller) when the list cannot grow.
    bool Append(T* item) {
        if (m_nCount == m_nCapacity && !Reserve(m_nCapacity + 8)) {
            return false;
        }
        m_pItems[m_nCount++] = item;
        return true;
    }
    int32_t Count() const { return m_nCount; }
    T* At(int32_t index) const { return m_pItems[index]; }
    T* Last() const { return m_nCount > 0 ? m_pItems[m_nCount - 1] : nullptr; }

private:
    bool Reserve(int32_t capacity) {
        if (capacity <= 0 || capacity > INT_MAX / 8) {
            return capacity <= 0;
        }
        void* grown = m_pModule->Reallocate(m_pItems, capacity * static_cast<int32_t>(sizeof(T*)));
        if (!grown) {
            return false;
        }
        m_pItems = static_cast<T**>(grown);
        m_nCapacity = capacity;
        return true;
    }

    int32_t m_nCapacity = 0;
    T** m_pItems = nullptr;
    int32_t m_nCount = 0;
};

// One page information segment.
struct CJBig2_PageInfo : public CJBig2_Object {
    explicit CJBig2_PageInfo(CJBig2_Module* module) : CJBig2_Object(module) {}

    uint32_t m_dwWidth = 0;
    // 0xFFFFFFFF: not known in advance (a striped page).
    uint32_t m_dwHeight = 0;
    uint32_t m_dwResolutionX = 0;
    uint32_t m_dwResolutionY = 0;
    // Bit 2: the page's default pixel value.
    uint8_t m_cFlags = 0;
    int32_t m_bIsStriped = 0;
    uint16_t m_wMaxStripeSize = 0;
};

// The region segment information field.
struct JBig2RegionInfo {
    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
    uint8_t flags;
};

class CJBig2_StreamDecoder : public CJBig2_Object {
public:
    // With globals (both given and non-empty) a second decoder reads them first; null when
    // nothing can be allocated.
    static CJBig2_StreamDecoder* Create(CJBig2_Module* module, const uint8_t* globals, uint32_t globals_size,
                                        const uint8_t* data, uint32_t size, int32_t organisation);
    static void Destroy(CJBig2_StreamDecoder* decoder);

    // Decodes the first page into a bitmap of the caller's size, owned by the decoder, which
    // page information segments only refill and which never grows. The page is handed out
    // through page (null when it could not be allocated) and lives as long as the decoder.
    int32_t DecodePageSized(int32_t width, int32_t height, const CJBig2_Bitmap** page);
    // Decodes the first page into a bitmap it hands over (null when the data held no page).
    int32_t DecodePage(CJBig2_Bitmap** page);

    // Reads the symbol ID code table of a Huffman text region at the reader's bit position: an
    // array of SBNUMSYMS codes (freed through the reader's module), or null when the bits run
    // out or the run codes describe more symbols than there are.
    static CJBig2_HuffmanCode* DecodeSymbolIdTable(CJBig2_BitReader* stream, uint32_t SBNUMSYMS);

    // The first segment of that number: the globals' segments hide the stream's own.
    CJBig2_SegmentRecord* FindSegmentByNumber(uint32_t number) const;

    CJBig2_StreamDecoder(CJBig2_Module* module, const uint8_t* data, uint32_t size, int32_t organisation);
    CJBig2_StreamDecoder(const CJBig2_StreamDecoder&) = delete;
    CJBig2_StreamDecoder& operator=(const CJBig2_StreamDecoder&) = delete;
    ~CJBig2_StreamDecoder();

private:
    int32_t DecodeFirstPage();
    int32_t ReadFileHeader();
    int32_t DecodeSequential();
    int32_t DecodeRandomAccess();
    int32_t ReadSegmentHeader(CJBig2_SegmentRecord* segment);
    int32_t DispatchSegment(CJBig2_SegmentRecord* segment);

    // The index-th (from 0) referred-to segment of the type.
    CJBig2_SegmentRecord* FindReferredSegmentByType(const CJBig2_SegmentRecord* segment, int type, int32_t index) const;
    bool FindAllReferredSegments(const CJBig2_SegmentRecord* segment) const;

    int32_t ReadRegionInfo(JBig2RegionInfo* info);
    int32_t ParsePageInfo(CJBig2_SegmentRecord* segment);
    int32_t ParseTable(CJBig2_SegmentRecord* segment);
    int32_t ParseSymbolDict(CJBig2_SegmentRecord* segment);
    int32_t ParseTextRegion(CJBig2_SegmentRecord* segment);
    int32_t ParsePatternDict(CJBig2_SegmentRecord* segment);
    int32_t ParseHalftoneRegion(CJBig2_SegmentRecord* segment);
    int32_t ParseGenericRegion(CJBig2_SegmentRecord* segment);
    int32_t ParseRefinementRegion(CJBig2_SegmentRecord* segment);
    // Composes an immediate region's bitmap onto the page and releases it; intermediate
    // regions (bit 0x02 of the type clear) keep it as the segment's result.
    int32_t PlaceRegion(CJBig2_SegmentRecord* segment, const JBig2RegionInfo& info, CJBig2_Bitmap* region);
    // Aligns the reader after arithmetic-coded data and steps over its 2-byte end marker.
    void SkipArithEnd();

    CJBig2_StreamDecoder* m_pGlobalContext = nullptr;
    int32_t m_nStreamType;
    CJBig2_BitReader m_Stream;
    int32_t m_bInPage = 0;
    CJBig2_List<CJBig2_SegmentRecord> m_SegmentList;
    CJBig2_List<CJBig2_PageInfo> m_PageInfoList;
    CJBig2_Bitmap* m_pPage = nullptr;
    // The page has the caller's size: it never grows and page information only refills it.
    int32_t m_bFixedPage = 0;
    int32_t m_nSegmentIndex = 0;
};

#endif
