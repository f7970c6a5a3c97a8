/*
 * Walks the segments of a JBIG2 stream and builds its first page. Headers and data go through one
 * reader, m_Stream, so each step relies on where the previous one left it. DispatchSegment picks
 * the handler for a segment, and records collect in m_SegmentList, where later segments look up
 * what they refer to. Page information creates or refills m_pPage, and PlaceRegion composes
 * regions onto it. Globals are held as a second decoder, which is decoded before the page and
 * searched first.
 */
#include "codec/jbig2/jbig2_stream_decoder.h"

namespace {

constexpr uint8_t kFileId[8] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
// Applies to the long form of the reference count; the short form cannot exceed 6.
constexpr int32_t kMaxReferredSegments = 64;
// The shortest header: 4 bytes of number, 1 of flags, 1 of reference count, 1 of page association
// and 4 of data length.
constexpr uint32_t kSegmentHeaderMin = 11;

}  // namespace

// The globals get a decoder of their own, run as an embedded stream without a file header. If it
// cannot be made the main decoder is destroyed too, so the caller gets a complete decoder or null.
// Null or empty globals are allowed.
CJBig2_StreamDecoder* CJBig2_StreamDecoder::Create(CJBig2_Module* module, const uint8_t* globals, uint32_t globals_size,
                                                   const uint8_t* data, uint32_t size, int32_t organisation) {
    auto* decoder = JBig2_New<CJBig2_StreamDecoder>(module, data, size, organisation);
    if (decoder && globals && globals_size != 0) {
        decoder->m_pGlobalContext =
            JBig2_New<CJBig2_StreamDecoder>(module, globals, globals_size, int32_t{JBIG2_EMBED_STREAM});
        if (!decoder->m_pGlobalContext) {
            Destroy(decoder);
            return nullptr;
        }
    }
    return decoder;
}

void CJBig2_StreamDecoder::Destroy(CJBig2_StreamDecoder* decoder) { JBig2_Delete(decoder); }

CJBig2_StreamDecoder::CJBig2_StreamDecoder(CJBig2_Module* module, const uint8_t* data, uint32_t size,
                                           int32_t organisation)
    : CJBig2_Object(module),
      m_nStreamType(organisation),
      m_Stream(module, data, size),
      m_SegmentList(module, 8),
      m_PageInfoList(module, 1) {}

CJBig2_StreamDecoder::~CJBig2_StreamDecoder() {
    JBig2_Delete(m_pGlobalContext);
    JBig2_Delete(m_pPage);
}

// The caller sets the size, and page information does not change it. The returned bitmap stays
// owned by the decoder. It is returned even if decoding fails partway, so the result code must be
// checked separately; failures before that leave it null.
int32_t CJBig2_StreamDecoder::DecodePageSized(int32_t width, int32_t height, const CJBig2_Bitmap** page) {
    *page = nullptr;
    if (m_pGlobalContext) {
        const int32_t result = m_pGlobalContext->DecodeSequential();
        if (result != JBIG2_SUCCESS) {
            return result;
        }
    }
    JBig2_Delete(m_pPage);
    m_pPage = JBig2_New<CJBig2_Bitmap>(m_pModule, width, height);
    if (!m_pPage || !m_pPage->HasBuffer()) {
        return JBIG2_ERROR_FATAL;
    }
    m_pPage->Fill(0);
    // Makes ParsePageInfo keep this bitmap and PlaceRegion leave its height alone.
    m_bFixedPage = 1;
    const int32_t result = DecodeFirstPage();
    *page = m_pPage;
    return result;
}

// Page information sets the size here. Only on success does the bitmap go to the caller, who then
// owns it because m_pPage is cleared; after a failure it stays with the decoder. Success with a
// null page is possible if the stream held no page information.
int32_t CJBig2_StreamDecoder::DecodePage(CJBig2_Bitmap** page) {
    *page = nullptr;
    if (m_pGlobalContext) {
        const int32_t result = m_pGlobalContext->DecodeSequential();
        if (result != JBIG2_SUCCESS) {
            return result;
        }
    }
    m_bFixedPage = 0;
    const int32_t result = DecodeFirstPage();
    if (result == JBIG2_SUCCESS) {
        *page = m_pPage;
        m_pPage = nullptr;
    }
    return result;
}

int32_t CJBig2_StreamDecoder::DecodeFirstPage() {
    switch (m_nStreamType) {
        case JBIG2_FILE_STREAM:
            return ReadFileHeader();
        case JBIG2_SEQUENTIAL_STREAM:
        case JBIG2_EMBED_STREAM:
            return DecodeSequential();
        case JBIG2_RANDOM_STREAM:
            return DecodeRandomAccess();
        default:
            return JBIG2_ERROR_ORGANISATION;
    }
}

// Replaces m_nStreamType with the organisation the header states, so a later DecodeFirstPage does
// not expect a file header again.
int32_t CJBig2_StreamDecoder::ReadFileHeader() {
    if (m_Stream.BytesLeft() < 8) {
        m_pModule->ReportError("file header too short.");
        return JBIG2_ERROR_TOO_SHORT;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        if (m_Stream.ByteAt(uint64_t{m_Stream.GetBytePos()} + i) != kFileId[i]) {
            m_pModule->ReportError("not jbig2 file");
            return JBIG2_ERROR_FILE_FORMAT;
        }
    }
    m_Stream.SkipBytes(8);
    uint8_t flags = 0;
    if (m_Stream.ReadU8(&flags) != 0) {
        m_pModule->ReportError("file header too short.");
        return JBIG2_ERROR_TOO_SHORT;
    }
    // Bit 1 set means the page count is unknown and its 4 bytes are absent; reading them
    // regardless would put the first segment header out of step.
    if ((flags & 0x02) == 0) {
        uint32_t pages = 0;
        if (m_Stream.ReadBE32(&pages) != 0) {
            m_pModule->ReportError("file header too short.");
            return JBIG2_ERROR_TOO_SHORT;
        }
        // Only the first page is ever read: the stated count sizes nothing.
    }
    if (flags & 0x01) {
        m_nStreamType = JBIG2_SEQUENTIAL_STREAM;
        return DecodeSequential();
    }
    m_nStreamType = JBIG2_RANDOM_STREAM;
    return DecodeRandomAccess();
}

// Reads the header and data of one segment after another. A record is listed only after its
// handler succeeded. Fewer than 11 leftover bytes end the loop without an error, but a reader
// already at the end on entry gives JBIG2_END_OF_FILE.
int32_t CJBig2_StreamDecoder::DecodeSequential() {
    if (m_Stream.GetBytePos() >= m_Stream.GetSize()) {
        return JBIG2_END_OF_FILE;
    }
    while (m_Stream.BytesLeft() >= kSegmentHeaderMin) {
        auto* segment = JBig2_New<CJBig2_SegmentRecord>(m_pModule);
        if (!segment) {
            return JBIG2_ERROR_FATAL;
        }
        int32_t result = ReadSegmentHeader(segment);
        if (result == JBIG2_SUCCESS) {
            result = DispatchSegment(segment);
        }
        // End of page and end of file also arrive here: they stop the loop and their record is
        // dropped, but the caller sees success.
        if (result != JBIG2_SUCCESS) {
            JBig2_Delete(segment);
            return result == JBIG2_END_OF_PAGE || result == JBIG2_END_OF_FILE ? JBIG2_SUCCESS : result;
        }
        // The offset is 64 bits wide so that the sum below cannot wrap: 100 + 0xFFFFFFF0 would
        // become 84 in 32 bits and pass the size test.
        const uint64_t start = segment->m_pData - m_Stream.GetData();
        const uint32_t length = segment->m_dwDataLength;
        if (!m_SegmentList.Append(segment)) {
            JBig2_Delete(segment);
            return JBIG2_ERROR_FATAL;
        }
        if (length == 0xFFFFFFFF) {
            // Over the row count that ends data of unknown length.
            m_Stream.SkipBytes(4);
        } else if (start + length > m_Stream.GetSize()) {
            // The data runs past the end: what exists has been decoded, nothing follows.
            return JBIG2_SUCCESS;
        } else {
            // The stated length decides where the next header starts, wherever the handler stopped
            // reading.
            m_Stream.SetBytePos(static_cast<uint32_t>(start + length));
        }
    }
    return JBIG2_SUCCESS;
}

// Reads the headers up to the end-of-file segment, then decodes the data parts in the same order.
// Records are therefore listed before they are decoded, and a lookup may return one whose m_Result
// is still null.
int32_t CJBig2_StreamDecoder::DecodeRandomAccess() {
    while (m_Stream.BytesLeft() > kSegmentHeaderMin) {
        auto* segment = JBig2_New<CJBig2_SegmentRecord>(m_pModule);
        if (!segment) {
            return JBIG2_ERROR_FATAL;
        }
        const int32_t result = ReadSegmentHeader(segment);
        if (result != JBIG2_SUCCESS) {
            JBig2_Delete(segment);
            return result;
        }
        if (segment->Type() == 51) {
            JBig2_Delete(segment);
            break;
        }
        if (!m_SegmentList.Append(segment)) {
            JBig2_Delete(segment);
            return JBIG2_ERROR_FATAL;
        }
    }
    // The data parts follow the headers one after another.
    for (m_nSegmentIndex = 0; m_nSegmentIndex < m_SegmentList.Count(); ++m_nSegmentIndex) {
        CJBig2_SegmentRecord* segment = m_SegmentList.At(m_nSegmentIndex);
        // Replaces the pointer from ReadSegmentHeader, which marked the place behind the header.
        // The data starts where the previous handler left the reader, so end positions matter
        // here.
        segment->m_pData = m_Stream.GetData() + m_Stream.GetBytePos();
        const int32_t result = DispatchSegment(segment);
        if (result == JBIG2_END_OF_PAGE || result == JBIG2_END_OF_FILE) {
            return JBIG2_SUCCESS;
        }
        if (result != JBIG2_SUCCESS) {
            return result;
        }
    }
    return JBIG2_SUCCESS;
}

// Fills the record and leaves the reader behind the header. On failure the callers delete the
// record together with the number array it may already hold.
int32_t CJBig2_StreamDecoder::ReadSegmentHeader(CJBig2_SegmentRecord* segment) {
    auto too_short = [this] {
        m_pModule->ReportError("header too short.");
        return JBIG2_ERROR_TOO_SHORT;
    };
    if (m_Stream.ReadBE32(&segment->m_dwNumber) != 0 || m_Stream.ReadU8(&segment->m_cFlags) != 0) {
        return too_short();
    }
    // The byte is read without moving on, because in the long form it is also the first byte of
    // the 4-byte count word.
    uint8_t first = m_Stream.ByteAt(m_Stream.GetBytePos());
    if (m_Stream.BytesLeft() == 0) {
        return too_short();
    }
    // The top three bits hold the count, so 0x40 means 2 references; the value 7 marks the long
    // form.
    if ((first >> 5) != 7) {
        segment->m_nReferredToSegmentCount = first >> 5;
        m_Stream.SkipBytes(1);
    } else {
        uint32_t word = 0;
        if (m_Stream.ReadBE32(&word) != 0) {
            return too_short();
        }
        const uint32_t count = word & 0x1FFFFFFF;
        if (count > kMaxReferredSegments) {
            m_pModule->ReportError("Too many referred segments.");
            return JBIG2_ERROR_LIMIT;
        }
        segment->m_nReferredToSegmentCount = static_cast<int32_t>(count);
        // There is one retention bit per referred segment and one for this segment, rounded up to
        // whole bytes: 10 references need 11 bits and so 2 bytes.
        const uint32_t retention = (count + 1 + 7) / 8;
        if (m_Stream.BytesLeft() < retention) {
            return too_short();
        }
        m_Stream.SkipBytes(retention);
    }
    const int32_t count = segment->m_nReferredToSegmentCount;
    if (count > 0) {
        segment->m_pReferredToSegmentNumbers = JBig2_AllocateArray<uint32_t>(m_pModule, count);
        if (!segment->m_pReferredToSegmentNumbers) {
            return JBIG2_ERROR_FATAL;
        }
        // Referred numbers are lower than the segment's own, which therefore fixes their width:
        // segment 256 can refer to 255 at most, which fits one byte, and segment 65536 to 65535,
        // which fits two.
        const int width = segment->m_dwNumber <= 256 ? 1 : segment->m_dwNumber <= 65536 ? 2 : 4;
        for (int32_t i = 0; i < count; ++i) {
            uint32_t number = 0;
            if (m_Stream.BytesLeft() < static_cast<uint32_t>(width)) {
                return too_short();
            }
            if (width == 1) {
                uint8_t v = 0;
                m_Stream.ReadU8(&v);
                number = v;
            } else if (width == 2) {
                uint16_t v = 0;
                m_Stream.ReadBE16(&v);
                number = v;
            } else {
                m_Stream.ReadBE32(&number);
            }
            // Refusing the segment's own number and higher ones keeps references from forming a
            // loop.
            if (number >= segment->m_dwNumber) {
                m_pModule->ReportError("The referred segment number is greater than this segment number.");
                return too_short();
            }
            segment->m_pReferredToSegmentNumbers[i] = number;
        }
    }
    if (segment->HasLongPageAssociation()) {
        if (m_Stream.ReadBE32(&segment->m_dwPageAssociation) != 0) {
            return too_short();
        }
    } else {
        uint8_t page = 0;
        if (m_Stream.ReadU8(&page) != 0) {
            return too_short();
        }
        segment->m_dwPageAssociation = page;
    }
    if (m_Stream.ReadBE32(&segment->m_dwDataLength) != 0) {
        return too_short();
    }
    segment->m_pData = m_Stream.GetData() + m_Stream.GetBytePos();
    segment->m_State = 1;
    return JBIG2_SUCCESS;
}

// Regions need an open page, which page information starts and type 49 ends. Dictionaries and
// tables do not, so a globals stream can hold them. The types of one region kind share a handler,
// and PlaceRegion tells intermediate from immediate ones.
int32_t CJBig2_StreamDecoder::DispatchSegment(CJBig2_SegmentRecord* segment) {
    const int type = segment->Type();
    auto in_page = [&](int32_t (CJBig2_StreamDecoder::*handler)(CJBig2_SegmentRecord*)) {
        if (!m_bInPage) {
            m_pModule->ReportError("segment syntax error.");
            return int32_t{JBIG2_ERROR_FATAL};
        }
        return (this->*handler)(segment);
    };
    switch (type) {
        case 0:
            return ParseSymbolDict(segment);
        case 4:
        case 6:
        case 7:
            return in_page(&CJBig2_StreamDecoder::ParseTextRegion);
        case 16:
            return ParsePatternDict(segment);
        case 20:
        case 22:
        case 23:
            return in_page(&CJBig2_StreamDecoder::ParseHalftoneRegion);
        case 36:
        case 38:
        case 39:
            return in_page(&CJBig2_StreamDecoder::ParseGenericRegion);
        case 40:
        case 42:
        case 43:
            return in_page(&CJBig2_StreamDecoder::ParseRefinementRegion);
        case 48:
            return ParsePageInfo(segment);
        case 49:
            m_bInPage = 0;
            return JBIG2_END_OF_PAGE;
        case 50:
        case 52:
        case 62:
            // Nothing is decoded, but random access needs the reader behind this data.
            m_Stream.SkipBytes(segment->m_dwDataLength);
            return JBIG2_SUCCESS;
        case 51:
            return JBIG2_END_OF_FILE;
        case 53:
            return ParseTable(segment);
        default:
            return JBIG2_SUCCESS;
    }
}

// If a number occurs in both streams, the globals win; within one list the first match does.
CJBig2_SegmentRecord* CJBig2_StreamDecoder::FindSegmentByNumber(uint32_t number) const {
    if (m_pGlobalContext) {
        if (CJBig2_SegmentRecord* found = m_pGlobalContext->FindSegmentByNumber(number)) {
            return found;
        }
    }
    for (int32_t i = 0; i < m_SegmentList.Count(); ++i) {
        if (m_SegmentList.At(i)->m_dwNumber == number) {
            return m_SegmentList.At(i);
        }
    }
    return nullptr;
}

// The index counts from 0 among references of the wanted type: for references of types 0, 53, 0
// and 53, index 1 with type 53 gives the fourth. Null means there are too few matches.
CJBig2_SegmentRecord* CJBig2_StreamDecoder::FindReferredSegmentByType(const CJBig2_SegmentRecord* segment, int type,
                                                                      int32_t index) const {
    int32_t seen = 0;
    for (int32_t i = 0; i < segment->m_nReferredToSegmentCount; ++i) {
        CJBig2_SegmentRecord* referred = FindSegmentByNumber(segment->m_pReferredToSegmentNumbers[i]);
        if (referred && referred->Type() == type) {
            if (seen == index) {
                return referred;
            }
            ++seen;
        }
    }
    return nullptr;
}

// Handlers call this before lookups that pass over missing segments without an error.
bool CJBig2_StreamDecoder::FindAllReferredSegments(const CJBig2_SegmentRecord* segment) const {
    for (int32_t i = 0; i < segment->m_nReferredToSegmentCount; ++i) {
        if (!FindSegmentByNumber(segment->m_pReferredToSegmentNumbers[i])) {
            return false;
        }
    }
    return true;
}

// Reads 17 bytes. It logs nothing, since the callers name their own segment kind, and checks no
// ranges, so width and height can be negative.
int32_t CJBig2_StreamDecoder::ReadRegionInfo(JBig2RegionInfo* info) {
    if (m_Stream.ReadBE32(&info->width) != 0 || m_Stream.ReadBE32(&info->height) != 0 ||
        m_Stream.ReadBE32(&info->x) != 0 || m_Stream.ReadBE32(&info->y) != 0 || m_Stream.ReadU8(&info->flags) != 0) {
        return JBIG2_ERROR_TOO_SHORT;
    }
    return JBIG2_SUCCESS;
}

int32_t CJBig2_StreamDecoder::ParsePageInfo(CJBig2_SegmentRecord*) {
    auto* page = JBig2_New<CJBig2_PageInfo>(m_pModule);
    if (!page) {
        return JBIG2_ERROR_FATAL;
    }
    uint16_t striping = 0;
    if (m_Stream.ReadBE32(&page->m_dwWidth) != 0 || m_Stream.ReadBE32(&page->m_dwHeight) != 0 ||
        m_Stream.ReadBE32(&page->m_dwResolutionX) != 0 || m_Stream.ReadBE32(&page->m_dwResolutionY) != 0 ||
        m_Stream.ReadU8(&page->m_cFlags) != 0 || m_Stream.ReadBE16(&striping) != 0) {
        m_pModule->ReportError("segment data too short.");
        JBig2_Delete(page);
        return JBIG2_ERROR_TOO_SHORT;
    }
    // The top bit marks a striped page and the other 15 bits give the largest stripe: 0x8080 means
    // stripes of up to 128 rows.
    page->m_bIsStriped = (striping & 0x8000) ? 1 : 0;
    page->m_wMaxStripeSize = striping & 0x7FFF;
    // PlaceRegion grows only striped pages, so a page of unknown height has to count as striped.
    if (page->m_dwHeight == 0xFFFFFFFF && !page->m_bIsStriped) {
        m_pModule->ReportWarning("page height = 0xffffffff buf stripe field is 0");
        page->m_bIsStriped = 1;
    }
    // A page of unknown height starts one stripe high and is extended as regions arrive. A fixed
    // page keeps its bitmap and is just refilled below.
    if (!m_bFixedPage) {
        JBig2_Delete(m_pPage);
        const uint32_t height = page->m_dwHeight == 0xFFFFFFFF ? page->m_wMaxStripeSize : page->m_dwHeight;
        // Sizes beyond 32 bits signed make a bitmap without a buffer.
        m_pPage =
            JBig2_New<CJBig2_Bitmap>(m_pModule, static_cast<int32_t>(page->m_dwWidth), static_cast<int32_t>(height));
    }
    if (m_pPage) {
        m_pPage->Fill((page->m_cFlags & 0x04) ? 1 : 0);
    }
    if (!m_PageInfoList.Append(page)) {
        JBig2_Delete(page);
        return JBIG2_ERROR_FATAL;
    }
    // Set once the page information is listed, because PlaceRegion takes the page's flags from the
    // last list entry.
    m_bInPage = 1;
    return JBIG2_SUCCESS;
}

// The table's constructor parses it straight from the stream and signals through ok whether that
// worked, so a non-null pointer alone does not mean a usable table.
int32_t CJBig2_StreamDecoder::ParseTable(CJBig2_SegmentRecord* segment) {
    segment->m_nResultType = JBIG2_HUFFMAN_TABLE_POINTER;
    auto* table = JBig2_New<CJBig2_HuffmanCodeTable>(m_pModule, &m_Stream);
    if (!table || !table->ok) {
        JBig2_Delete(table);
        return JBIG2_ERROR_FATAL;
    }
    segment->m_Result = table;
    m_Stream.AlignToByte();
    return JBIG2_SUCCESS;
}

// Takes over the region: it either becomes the segment's result or is composed onto the page and
// deleted, so callers must not use it afterwards.
int32_t CJBig2_StreamDecoder::PlaceRegion(CJBig2_SegmentRecord* segment, const JBig2RegionInfo& info,
                                          CJBig2_Bitmap* region) {
    segment->m_nResultType = JBIG2_IMAGE_POINTER;
    // Bit 1 of the type is clear for intermediate regions (4, 20, 36, 40), which are kept for
    // later refinement, and set for immediate ones such as 6, 23 or 42.
    if ((segment->Type() & 0x02) == 0) {
        segment->m_Result = region;
        return JBIG2_SUCCESS;
    }
    if (m_pPage) {
        const CJBig2_PageInfo* page = m_PageInfoList.Last();
        // The sum is 64 bits wide because y plus height can overflow int32_t. On a striped page of
        // 128 rows, a region at y 128 with height 64 makes it grow to 192 rows before composing,
        // with new rows in the default pixel value.
        const int64_t bottom = int64_t{info.y} + info.height;
        if (!m_bFixedPage && page && page->m_bIsStriped && bottom > m_pPage->m_nHeight && bottom <= INT32_MAX) {
            m_pPage->Expand(static_cast<int32_t>(bottom), (page->m_cFlags & 0x04) ? 1 : 0);
        }
        // Only the low two bits name the operator: REPLACE (4) composes as OR.
        m_pPage->ComposeFrom(info.x, info.y, region, info.flags & 0x03);
    }
    JBig2_Delete(region);
    return JBIG2_SUCCESS;
}

// Serves the handlers that run the arithmetic reader themselves; DecodeCoded takes the same two
// steps on its own. The two bytes are the end marker of the coded data.
void CJBig2_StreamDecoder::SkipArithEnd() {
    m_Stream.AlignToByte();
    m_Stream.SkipBytes(2);
}
