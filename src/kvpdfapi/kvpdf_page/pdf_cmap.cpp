/*
 * Turns character codes from PDF strings into CIDs, and CIDs into Unicode, with tables taken from
 * a CJK data package or a CMap stream embedded in the document. The manager opens the package on
 * demand, keeps one CMap per requested name and one Unicode map per charset, and guards both with
 * its lock. A predefined CMap copies its package entry into a flat 65536-slot table, while an
 * embedded one is fed word by word to a parser that writes into the same table. Splitting a string
 * into codes depends on the code type, with lead bytes or codespace ranges where lengths vary.
 */
#include "kvpdfapi/pdf_cmap.h"

#include "kvcodec/codec_flate.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_syntax.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// One mapping slot for each 16-bit code; larger codes go to the sorted long ranges instead.
constexpr uint32_t kCodeCount = 65536;
constexpr uint32_t kPackageHeaderSize = 20;
constexpr uint32_t kRecordNameSize = 64;
// Least size of a directory record: the name fills bytes 0 to 63, the two 32-bit fields start at
// 64 and 68, and the flag is byte 72.
constexpr uint32_t kRecordFieldsEnd = 73;  // name, data offset, stored size, Flate flag
constexpr const char kPackageModule[] = "Eastern Asian Language Support";
constexpr const char kPackageFile[] = "KVPDFCJK.BIN";

// Package numbers are little-endian whatever the host: bytes 40 81 (hex) give 0x8140. Codes in
// strings run the other way and go through BigEndian.
uint32_t ReadU16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | (p[1] << 8));
}

uint32_t ReadU32(const uint8_t* p) {
    // Each byte is widened before its shift, as a top byte of 128 or more shifted by 24 would
    // overflow a signed int.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct CharsetRow {
    const char* ordering;
    int codePage;
};

// Indexed by charset number, so the row order must match the PDF_CHARSET constants. Row 0 stands
// for no charset.
constexpr CharsetRow kCharsets[PDF_CHARSET_COUNT] = {
    {"", 0}, {"GB1", 936}, {"CNS1", 950}, {"Japan1", 932}, {"Korea1", 949}, {"UCS", 1200},
};

// What is known of a predefined CMap without its package entry. The name lacks the -H or -V
// ending, which LoadPredefined strips before the search.
struct PredefinedRow {
    const char* name;
    int charset;
    int coding;
    int codeType;
    // Bytes that start a two-byte code. {142, 142, 161, 254} marks 142 alone and 161 to 254; an
    // upper bound of 0 switches a range off.
    uint8_t leadRanges[4];  // two inclusive ranges; 0, 0 for none
};

constexpr PredefinedRow kPredefined[] = {
    {"GB-EUC", 1, 1, 2, {161, 254, 0, 0}},        {"GBpc-EUC", 1, 1, 2, {161, 252, 0, 0}},
    {"GBK-EUC", 1, 1, 2, {129, 254, 0, 0}},       {"GBKp-EUC", 1, 1, 2, {129, 254, 0, 0}},
    {"GBK2K-EUC", 1, 1, 2, {129, 254, 0, 0}},     {"GBK2K", 1, 1, 2, {129, 254, 0, 0}},
    {"UniGB-UCS2", 1, 5, 1, {}},                  {"UniGB-UTF16", 1, 7, 1, {}},
    {"B5pc", 2, 2, 2, {161, 252, 0, 0}},          {"HKscs-B5", 2, 2, 2, {136, 254, 0, 0}},
    {"ETen-B5", 2, 2, 2, {161, 254, 0, 0}},       {"ETenms-B5", 2, 2, 2, {161, 254, 0, 0}},
    {"UniCNS-UCS2", 2, 5, 1, {}},                 {"UniCNS-UTF16", 2, 7, 1, {}},
    {"83pv-RKSJ", 3, 3, 2, {129, 159, 224, 252}}, {"90ms-RKSJ", 3, 3, 2, {129, 159, 224, 252}},
    {"90msp-RKSJ", 3, 3, 2, {129, 159, 224, 252}}, {"90pv-RKSJ", 3, 3, 2, {129, 159, 224, 252}},
    {"Add-RKSJ", 3, 3, 2, {129, 159, 224, 252}},  {"EUC", 3, 3, 2, {142, 142, 161, 254}},
    {"H", 3, 3, 1, {}},                           {"V", 3, 3, 1, {}},
    {"Ext-RKSJ", 3, 3, 2, {129, 159, 224, 252}},  {"UniJIS-UCS2", 3, 5, 1, {}},
    {"UniJIS-UCS2-HW", 3, 5, 1, {}},              {"UniJIS-UTF16", 3, 7, 1, {}},
    {"KSC-EUC", 4, 4, 2, {161, 254, 0, 0}},       {"KSCms-UHC", 4, 4, 2, {129, 254, 0, 0}},
    {"KSCms-UHC-HW", 4, 4, 2, {129, 254, 0, 0}},  {"KSCpc-EUC", 4, 4, 2, {161, 253, 0, 0}},
    {"UniKS-UCS2", 4, 5, 1, {}},                  {"UniKS-UTF16", 4, 7, 1, {}},
};

const PredefinedRow* FindPredefined(CKV_BStringView shortName) {
    for (const PredefinedRow& row : kPredefined) {
        if (shortName == CKV_BStringView(row.name)) {
            return &row;
        }
    }
    return nullptr;
}

// The characters of a hexadecimal word between "<" and the first ">" (or the end).
CKV_BStringView HexBody(CKV_BStringView word) {
    // Steps over the "<" unchecked, so the word must hold at least one character; GetCodeRange
    // tests this first.
    const uint8_t* p = word.GetPtr() + 1;
    int length = 0;
    while (length < word.GetLength() - 1 && p[length] != '>') {
        ++length;
    }
    return CKV_BStringView(p, length);
}

// True when each of the first count bytes lies within the range's bounds.
bool RangeHolds(const PDF_CodespaceRange& range, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] < range.lower[i] || bytes[i] > range.upper[i]) {
            return false;
        }
    }
    return true;
}

// Joins up to four bytes with the first one highest: 81 40 (hex) gives 0x8140. AppendChar does the
// reverse.
uint32_t BigEndian(const uint8_t* bytes, int count) {
    uint32_t code = 0;
    for (int i = 0; i < count; ++i) {
        code = (code << 8) | bytes[i];
    }
    return code;
}

}  // namespace

// The match is exact and starts at row 1, so an unknown ordering gives PDF_CHARSET_NONE instead of
// a neighbouring row.
int PDF_CharsetFromOrdering(CKV_BStringView ordering) {
    for (int charset = 1; charset < PDF_CHARSET_COUNT; ++charset) {
        if (ordering == CKV_BStringView(kCharsets[charset].ordering)) {
            return charset;
        }
    }
    return PDF_CHARSET_NONE;
}

CKV_BStringView PDF_OrderingFromCharset(int charset) {
    return charset > 0 && charset < PDF_CHARSET_COUNT ? CKV_BStringView(kCharsets[charset].ordering)
                                                      : CKV_BStringView();
}

int PDF_CharsetCodePage(int charset) {
    return charset >= 0 && charset < PDF_CHARSET_COUNT ? kCharsets[charset].codePage : 0;
}

// ---- Package ----

CPDF_CJKDataPackage* CPDF_CJKDataPackage::Open(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        return nullptr;
    }
    uint8_t header[kPackageHeaderSize];
    // Stays -1 after a short read, a wrong mark or a failed seek. The validity test looks at it
    // first, so the header fields count only once the whole header was read.
    long end = -1;
    if (std::fread(header, 1, kPackageHeaderSize, file) == kPackageHeaderSize && std::memcmp(header, "KVFC", 4) == 0 &&
        std::fseek(file, 0, SEEK_END) == 0) {
        end = std::ftell(file);
    }
    const uint32_t entries = ReadU32(header + 8);
    const uint32_t recordSize = ReadU32(header + 12);
    const uint32_t directory = ReadU32(header + 16);
    // Every record lies in the file and holds the fields read from it.
    const bool valid = end >= 0 && recordSize >= kRecordFieldsEnd && recordSize <= kMaxRecordSize &&
                       static_cast<uint64_t>(directory) + static_cast<uint64_t>(entries) * recordSize <=
                           static_cast<uint64_t>(end);
    // The package takes over the open file only when the header passed; otherwise the file is
    // closed here. The upper limit on the record size matters because ReadEntry reads a record
    // into a stack buffer of kMaxRecordSize bytes. With a directory at 20 and 10 records of 73
    // bytes, the file must have at least 750 bytes.
    auto* package = valid ? new CPDF_CJKDataPackage : nullptr;
    if (!package) {
        std::fclose(file);
        return nullptr;
    }
    package->m_pFile = file;
    package->m_nEntries = entries;
    package->m_nRecordSize = recordSize;
    package->m_nDirectoryOffset = directory;
    package->m_nFileSize = static_cast<uint64_t>(end);
    return package;
}

void CPDF_CJKDataPackage::Close(CPDF_CJKDataPackage* package) {
    delete package;
}

CPDF_CJKDataPackage::~CPDF_CJKDataPackage() {
    if (m_pFile) {
        std::fclose(m_pFile);
    }
}

// Reads exactly size bytes or fails. It moves the position of the one shared file, so two threads
// must not read from a package at the same time.
bool CPDF_CJKDataPackage::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
    // fseek takes a long, which has 32 bits on some platforms; a larger offset would turn negative
    // in the cast.
    if (offset + size > m_nFileSize || offset > static_cast<uint64_t>(LONG_MAX) ||
        std::fseek(m_pFile, static_cast<long>(offset), SEEK_SET) != 0) {
        return false;
    }
    return std::fread(buffer, 1, size, m_pFile) == size;
}

// Walks the directory from its start, reading one record at a time, and ignores letter case. The
// first record with the name decides: if its data can't be read or inflated the call fails without
// trying later ones. On success the caller owns data and releases it with Mem_Free; on failure
// data is null and size is 0.
bool CPDF_CJKDataPackage::ReadEntry(CKV_BStringView name, uint8_t*& data, uint32_t& size) {
    data = nullptr;
    size = 0;
    uint8_t record[kMaxRecordSize];
    for (uint32_t i = 0; i < m_nEntries; ++i) {
        if (!ReadAt(m_nDirectoryOffset + static_cast<uint64_t>(i) * m_nRecordSize, record, m_nRecordSize)) {
            return false;
        }
        const void* nul = std::memchr(record, 0, kRecordNameSize);
        if (!nul) {
            continue;  // a name without its end is no name
        }
        const int length = static_cast<int>(static_cast<const uint8_t*>(nul) - record);
        if (!CKV_BString(record, length).EqualNoCase(name)) {
            continue;
        }
        const uint32_t offset = ReadU32(record + 64);
        const uint32_t stored = ReadU32(record + 68);
        const bool flate = record[72] != 0;
        // The allocator takes an int, so a larger stored size could not be passed on. An empty
        // entry counts as a failure too.
        if (stored == 0 || stored > static_cast<uint32_t>(INT_MAX)) {
            return false;
        }
        auto* block = static_cast<uint8_t*>(Mem_Allocate(static_cast<int>(stored), KV_ALLOC_MAY_FAIL));
        if (!block || !ReadAt(offset, block, stored)) {
            Mem_Free(block, 0);
            return false;
        }
        if (!flate) {
            data = block;
            size = stored;
            return true;
        }
        CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
        ICodec_FlateModule* module = registry ? registry->GetFlateModule() : nullptr;
        KV_BYTE* inflated = nullptr;
        KV_DWORD inflatedSize = 0;
        // One byte past the limit tells an entry that is too large from one that just fits.
        const KV_DWORD consumed =
            module ? module->FlateOrLZWDecode(false, block, stored, false, 0, 0, 0, 0, 0, inflated, inflatedSize,
                                              PDF_MAX_DECODED_SIZE + 1)
                   : kCodec_DecodeFailed;
        // The stored bytes are needed only up to here, since the decoder put its output in a
        // buffer of its own.
        Mem_Free(block, 0);
        if (consumed == kCodec_DecodeFailed || !inflated || inflatedSize == 0 ||
            inflatedSize > PDF_MAX_DECODED_SIZE) {
            Mem_Free(inflated, 0);
            return false;
        }
        data = inflated;
        size = inflatedSize;
        return true;
    }
    return false;
}

// ---- Data blocks ----

void CPDF_CJKDataBlock::Free() {
    // m_pTable points into the m_pData buffer, so both are cleared together and GetItem then finds
    // nothing.
    Mem_Free(m_pData, 0);
    m_pData = nullptr;
    m_pTable = nullptr;
    m_FirstCID = m_LastCID = m_ItemSize = 0;
}

// Replaces the block's content with the named entry. The old data goes first, so after a failed
// load the block is empty and doesn't keep the previous table.
bool CPDF_CJKDataBlock::Load(CPDF_CJKDataPackage* package, CKV_BStringView name) {
    Free();
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!package || !package->ReadEntry(name, data, size)) {
        return false;
    }
    const bool header = size >= kHeaderSize && std::memcmp(data, "KVMP", 4) == 0;
    const uint32_t first = header ? ReadU32(data + 8) : 1;
    const uint32_t last = header ? ReadU32(data + 12) : 0;
    const uint32_t table = header ? ReadU32(data + 20) : 0;
    const uint32_t itemSize = header ? ReadU32(data + 24) : 0;
    // An item needs two bytes because UnicodeFromCID reads that many. The sum is done in 64 bits,
    // as the item count alone can reach 2^32. For CIDs 0 to 9 with 2-byte items and a table at
    // offset 32, the entry must have at least 52 bytes.
    if (!header || itemSize < 2 || first > last ||
        static_cast<uint64_t>(table) + (static_cast<uint64_t>(last - first) + 1) * itemSize > size) {
        Mem_Free(data, 0);
        return false;
    }
    m_pData = data;
    m_pTable = data + table;
    m_FirstCID = first;
    m_LastCID = last;
    m_ItemSize = itemSize;
    return true;
}

// Returns a pointer into the block, valid until the next Load or Free, or null for a code outside
// the table. With a first CID of 100 and 2-byte items, code 103 lies 6 bytes into the table.
const uint8_t* CPDF_CJKDataBlock::GetItem(uint32_t code) const {
    if (!m_pTable || code < m_FirstCID || code > m_LastCID) {
        return nullptr;
    }
    return m_pTable + static_cast<size_t>(code - m_FirstCID) * m_ItemSize;
}

// ---- CMaps ----

CPDF_CMap::~CPDF_CMap() {
    FreeTables();
}

// Resets pointers and counts as well as releasing the memory, so one CMap can be loaded again and
// again and destroyed at any point.
void CPDF_CMap::FreeTables() {
    Mem_Free(m_pLeadBytes, 0);
    Mem_Free(m_pCodeRanges, 0);
    Mem_Free(m_pMapping, 0);
    Mem_Free(m_pLongRanges, 0);
    m_pLeadBytes = nullptr;
    m_pCodeRanges = nullptr;
    m_pMapping = nullptr;
    m_pLongRanges = nullptr;
    m_nCodeRanges = 0;
    m_nLongRanges = 0;
}

// Sets charset, coding, code type and lead bytes from the built-in row before it looks for the
// package. When the package or entry is missing it returns false with m_bLoaded at 0, yet strings
// can still be split into codes. The name must come without a leading slash.
bool CPDF_CMap::LoadPredefined(CPDF_CMapManager* manager, CKV_BStringView name, bool prompt) {
    FreeTables();
    m_Name = name;
    m_bLoaded = 0;
    const int length = name.GetLength();
    if (name == CKV_BStringView("Identity-H") || name == CKV_BStringView("Identity-V")) {
        m_Coding = PDF_CODING_CID;
        // Index 9 is the last letter of "Identity-H" and "Identity-V". These two need no table,
        // since CIDFromOtherCode returns the code itself for this coding.
        m_bVertical = name.GetPtr()[9] == 'V';
        m_bLoaded = 1;
        return true;
    }
    m_bVertical = length > 0 && name.GetPtr()[length - 1] == 'V';
    // Drops the writing mode ending: "90ms-RKSJ-V" becomes "90ms-RKSJ". Names of one or two
    // characters stay whole, which lets "H" and "V" find their own rows.
    const CKV_BStringView shortName = length > 2 ? CKV_BStringView(name.GetPtr(), length - 2) : name;
    const PredefinedRow* row = FindPredefined(shortName);
    if (!row) {
        return false;
    }
    m_Charset = row->charset;
    m_Coding = row->coding;
    m_CodeType = row->codeType;
    if (m_CodeType == PDF_CMAP_MIXED_TWO_BYTE) {
        m_pLeadBytes = static_cast<uint8_t*>(Mem_Allocate(256, KV_ALLOC_MAY_FAIL));
        if (!m_pLeadBytes) {
            return false;
        }
        std::memset(m_pLeadBytes, 0, 256);
        for (int r = 0; r < 4; r += 2) {
            // The loop runs on an int, so an upper bound of 255 would still end; a uint8_t counter
            // would wrap to 0.
            for (int b = row->leadRanges[r]; row->leadRanges[r + 1] && b <= row->leadRanges[r + 1]; ++b) {
                m_pLeadBytes[b] = 1;
            }
        }
    }
    CPDF_CJKDataPackage* package = manager ? manager->GetPackage(prompt) : nullptr;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // The entry is looked up by the full name, not the shortened one, so the -H and -V forms have
    // separate entries.
    if (!package || !package->ReadEntry(name, data, size)) {
        return false;
    }
    // An entry whose table does not fit its data is no entry.
    const int format = size >= CPDF_CJKDataBlock::kHeaderSize ? data[5] : -1;
    const uint32_t firstCode = format >= 0 ? ReadU32(data + 8) : 0;
    const uint64_t count = format >= 0 ? ReadU32(data + 16) : 0;
    const uint64_t table = format >= 0 ? ReadU32(data + 20) : 0;
    // A format 2 record is three 16-bit numbers: first code, number of codes, first CID. Otherwise
    // the table is sized as one 16-bit CID per code.
    const uint64_t recordSize = format == 2 ? 6 : 2;
    if (format < 0 || table + count * recordSize > size) {
        Mem_Free(data, 0);
        return false;
    }
    m_pMapping = Mem_AllocateTyped<uint16_t>(kCodeCount, KV_ALLOC_MAY_FAIL);
    if (!m_pMapping) {
        Mem_Free(data, 0);
        return false;
    }
    // CID 0 is the answer for codes the entry doesn't cover, so the slots must be cleared before
    // the sparse fill below.
    std::memset(m_pMapping, 0, kCodeCount * sizeof(uint16_t));
    const uint8_t* p = data + table;
    // Format 0 is a plain list: item i is the CID of code firstCode + i.
    if (format == 0 && firstCode + count < 32768) {
        for (uint32_t i = 0; i < count; ++i) {
            m_pMapping[firstCode + i] = static_cast<uint16_t>(ReadU16(p + 2 * i));
        }
    } else if (format == 2) {
        for (uint32_t i = 0; i < count; ++i, p += 6) {
            const uint32_t start = ReadU16(p);
            const uint32_t codes = ReadU16(p + 2);
            const uint32_t cid = ReadU16(p + 4);
            if (codes == 0 || start + codes >= kCodeCount) {
                continue;
            }
            // Codes and CIDs rise together: start 0x8140, 3 codes and CID 633 map 0x8140, 0x8141
            // and 0x8142 to 633, 634 and 635.
            for (uint32_t k = 0; k < codes; ++k) {
                m_pMapping[start + k] = static_cast<uint16_t>(cid + k);
            }
        }
    }
    Mem_Free(data, 0);
    m_bLoaded = 1;
    return true;
}

// The table must exist before parsing starts, because StoreMapping writes straight into it.
// Without memory for it nothing is parsed.
void CPDF_CMap::LoadEmbedded(const uint8_t* data, uint32_t size) {
    FreeTables();
    m_pMapping = Mem_AllocateTyped<uint16_t>(kCodeCount, KV_ALLOC_MAY_FAIL);
    if (!m_pMapping) {
        return;
    }
    std::memset(m_pMapping, 0, kCodeCount * sizeof(uint16_t));
    CPDF_CMapParser parser(this);
    CPDF_WordParser words(data, size);
    for (CKV_BStringView word = words.GetWord(); !word.IsEmpty(); word = words.GetWord()) {
        parser.ParseWord(word);
    }
    // Has to follow the last word: it sorts the long ranges and hands them to the CMap, and the
    // parser's destructor would otherwise free them.
    parser.Finish();
}

// Reads one code at offset and moves offset past the bytes used. Bytes are added one at a time
// until a range of that length matches. With <00>-<80> and <8140>-<9FFC>, byte 20 (hex) gives 0x20
// at once, while 81 fits only the start of the second range and so takes a further byte.
uint32_t CPDF_CMap::NextCodeByRanges(const uint8_t* bytes, uint32_t size, uint32_t& offset) const {
    if (offset >= size) {
        offset = size;
        return 0;
    }
    uint8_t read[4] = {bytes[offset++], 0, 0, 0};
    int count = 1;
    for (;;) {
        const PDF_CodespaceRange* partial = nullptr;
        // Later ranges are tried first, and the search stops at the first range whose leading byte
        // fits. Each comparison is per byte, not on the whole number.
        for (int i = m_nCodeRanges - 1; i >= 0 && !partial; --i) {
            const PDF_CodespaceRange& range = m_pCodeRanges[i];
            if (range.byteCount < count) {
                continue;
            }
            int matched = 0;
            while (matched < count && read[matched] >= range.lower[matched] &&
                   read[matched] <= range.upper[matched]) {
                ++matched;
            }
            if (matched == count && range.byteCount == count) {
                return BigEndian(read, count);
            }
            if (matched > 0) {
                partial = &range;
            }
        }
        // Happens only for a first byte that no range accepts: that byte is skipped and code 0
        // returned, so the caller still moves forward.
        if (!partial) {
            return 0;
        }
        // The length is right but a later byte lies out of range. All bytes are used up and
        // returned as they are: 81 20 (hex) gives 0x8120, which keeps the codes that follow in
        // step.
        if (partial->byteCount == count) {
            return BigEndian(read, count);
        }
        if (count == 4) {
            return 0;
        }
        if (offset >= size) {
            // Cut off by the end: the bytes present, the missing low bytes 0.
            return BigEndian(read, count) << (8 * (partial->byteCount - count));
        }
        read[count++] = bytes[offset++];
    }
}

uint32_t CPDF_CMap::CountChar(const uint8_t* bytes, uint32_t size) const {
    switch (m_CodeType) {
        case PDF_CMAP_ONE_BYTE:
            return size;
        case PDF_CMAP_TWO_BYTE:
            // An odd last byte counts as a character of its own: 5 bytes make 3.
            return size / 2 + size % 2;
        case PDF_CMAP_MIXED_TWO_BYTE: {
            uint32_t count = 0;
            for (uint32_t i = 0; i < size; ++i, ++count) {
                if (m_pLeadBytes && m_pLeadBytes[bytes[i]]) {
                    // Skips the second byte of a pair. A lead byte at the very end still counts
                    // once, as the loop simply stops after it.
                    ++i;
                }
            }
            return count;
        }
        default: {
            uint32_t count = 0;
            for (uint32_t offset = 0; offset < size; ++count) {
                GetNextChar(bytes, size, offset);
            }
            return count;
        }
    }
}

// Finds how many bytes a small code had, which its value can't tell: 0x41 may be one byte or 00
// 41. The longest matching range wins, with leading zero bytes included in the test; 1 is the
// answer when none matches.
uint32_t CPDF_CMap::CodeLength(uint32_t code) const {
    for (int length = 4; length >= 1; --length) {
        uint8_t tail[4];
        for (int k = 0; k < length; ++k) {
            tail[k] = static_cast<uint8_t>(code >> (8 * (length - 1 - k)));
        }
        for (int i = 0; i < m_nCodeRanges; ++i) {
            if (m_pCodeRanges[i].byteCount == length && RangeHolds(m_pCodeRanges[i], tail, length)) {
                return static_cast<uint32_t>(length);
            }
        }
    }
    return 1;
}

// Writes the code high byte first and returns the number of bytes, so out needs room for four.
// Only codes below 256 need the ranges; above that the value sets the length, as 0x8140 takes 2
// bytes and 0x10000 takes 3.
int CPDF_CMap::AppendChar(uint8_t* out, uint32_t code) const {
    int length;
    switch (m_CodeType) {
        case PDF_CMAP_ONE_BYTE:
            length = 1;
            break;
        case PDF_CMAP_TWO_BYTE:
            length = 2;
            break;
        default:
            length = code < 256 ? static_cast<int>(CodeLength(code)) : code <= 0xFFFF ? 2 : code <= 0xFFFFFF ? 3 : 4;
            break;
    }
    for (int k = 0; k < length; ++k) {
        out[k] = static_cast<uint8_t>(code >> (8 * (length - 1 - k)));
    }
    return length;
}

uint16_t CPDF_CMap::CIDFromOtherCode(uint32_t code) const {
    // Also covers a predefined CMap whose package entry was not loaded: without a table, the low
    // 16 bits of the code serve as its CID.
    if (m_Coding == PDF_CODING_CID || !m_pMapping) {
        return static_cast<uint16_t>(code);
    }
    if (code < kCodeCount) {
        return m_pMapping[code];
    }
    const PDF_LongCodeRange* begin = m_pLongRanges;
    // Finds the first range that starts beyond the code, so the one before it is the only
    // candidate. This relies on the order by start made in Finish. With start 0x10000, span 0x10
    // and CID 500, code 0x10005 gives 505 and 0x10011 gives 0.
    const PDF_LongCodeRange* after = std::upper_bound(
        begin, begin + m_nLongRanges, code, [](uint32_t c, const PDF_LongCodeRange& range) { return c < range.start; });
    if (after == begin) {
        return 0;
    }
    const PDF_LongCodeRange& range = after[-1];
    return code - range.start <= range.span ? static_cast<uint16_t>(range.cid + (code - range.start)) : 0;
}

// ---- Embedded CMap parser ----

CPDF_CMapParser::~CPDF_CMapParser() {
    Mem_Free(m_pRanges, 0);
    Mem_Free(m_pLongRanges, 0);
}

// Doubles the array from 16 items as it fills. When growing fails, the old array and its count
// stay intact and the item is left out.
template <typename T>
bool CPDF_CMapParser::Append(T*& items, uint32_t& count, uint32_t& capacity, const T& item) {
    if (count == capacity) {
        const uint32_t grown = capacity ? capacity * 2 : 16;
        // The byte size must fit an int, so the limit depends on the size of T.
        if (grown > static_cast<uint32_t>(INT_MAX) / sizeof(T)) {
            return false;
        }
        T* larger = Mem_ReallocateTyped<T>(items, static_cast<int>(grown), KV_ALLOC_MAY_FAIL);
        if (!larger) {
            return false;
        }
        items = larger;
        capacity = grown;
    }
    items[count++] = item;
    return true;
}

// Reads "<8140>" as hexadecimal 0x8140 and "633" as decimal, stopping at the first character that
// isn't a digit. A word with no digits gives 0, and larger values wrap at 32 bits.
uint32_t CPDF_CMapParser::GetCode(CKV_BStringView word) {
    const uint8_t* p = word.GetPtr();
    const int length = word.GetLength();
    uint32_t code = 0;
    if (length > 0 && p[0] == '<') {
        for (int i = 1; i < length && PDF_HexDigitValue(p[i]) >= 0; ++i) {
            code = code * 16 + static_cast<uint32_t>(PDF_HexDigitValue(p[i]));
        }
        return code;
    }
    for (int i = 0; i < length && p[i] >= '0' && p[i] <= '9'; ++i) {
        code = code * 10 + static_cast<uint32_t>(p[i] - '0');
    }
    return code;
}

// Takes the byte count from the lower bound, two digits each, and leaves out an odd last digit.
// <8140> and <9FFC> give two bytes with bounds 81-9F and 40-FC. It fails beyond four bytes, the
// size of the bound arrays, or when the upper bound is shorter.
bool CPDF_CMapParser::GetCodeRange(PDF_CodespaceRange& range, CKV_BStringView lower, CKV_BStringView upper) {
    if (lower.IsEmpty() || lower.GetPtr()[0] != '<' || upper.IsEmpty() || upper.GetPtr()[0] != '<') {
        return false;
    }
    const CKV_BStringView low = HexBody(lower);
    const CKV_BStringView high = HexBody(upper);
    const int bytes = low.GetLength() / 2;
    if (bytes < 1 || bytes > 4 || high.GetLength() < 2 * bytes) {
        return false;
    }
    range.byteCount = bytes;
    std::memset(range.lower, 0, sizeof(range.lower));
    std::memset(range.upper, 0, sizeof(range.upper));
    for (int i = 0; i < bytes; ++i) {
        const int a = PDF_HexDigitValue(low.GetPtr()[2 * i]);
        const int b = PDF_HexDigitValue(low.GetPtr()[2 * i + 1]);
        const int c = PDF_HexDigitValue(high.GetPtr()[2 * i]);
        const int d = PDF_HexDigitValue(high.GetPtr()[2 * i + 1]);
        range.lower[i] = static_cast<uint8_t>((a < 0 ? 0 : a) * 16 + (b < 0 ? 0 : b));
        range.upper[i] = static_cast<uint8_t>((c < 0 ? 0 : c) * 16 + (d < 0 ? 0 : d));
    }
    return true;
}

// Removes the delimiters without checking them: (Japan1) becomes Japan1.
CKV_BStringView CPDF_CMapParser::GetString(CKV_BStringView word) {
    return word.GetLength() < 2 ? CKV_BStringView() : CKV_BStringView(word.GetPtr() + 1, word.GetLength() - 2);
}

// Maps low to high onto CIDs rising from cid. Ranges ending below 65536 go directly into the
// CMap's table, where a later mapping overwrites an earlier one; the others are collected for
// Finish.
void CPDF_CMapParser::StoreMapping(uint32_t low, uint32_t high, uint32_t cid) {
    if (high >= kCodeCount) {
        // The span is stored in 16 bits, so it is cut at 0xFFFF; a reversed range keeps just its
        // first code.
        const uint32_t span = high >= low ? std::min<uint32_t>(high - low, 0xFFFF) : 0;
        Append(m_pLongRanges, m_nLongRanges, m_nLongCapacity,
               PDF_LongCodeRange{low, static_cast<uint16_t>(cid), static_cast<uint16_t>(span)});
        return;
    }
    for (uint32_t code = low; code <= high; ++code) {
        m_pCMap->m_pMapping[code] = static_cast<uint16_t>(cid + (code - low));
    }
}

// A small state machine: a keyword sets the state, and the words after it are read as its values.
// Keywords are tested before the state, so a new section takes effect even if the previous one was
// never closed.
void CPDF_CMapParser::ParseWord(CKV_BStringView word) {
    if (word == CKV_BStringView("begincidchar") || word == CKV_BStringView("begincidrange")) {
        m_State = word == CKV_BStringView("begincidchar") ? kChars : kRanges;
        m_nNumbers = 0;
    } else if (word == CKV_BStringView("endcidchar") || word == CKV_BStringView("endcidrange")) {
        m_State = kNone;
    } else if (word == CKV_BStringView("/WMode")) {
        m_State = kWMode;
    } else if (word == CKV_BStringView("/Registry")) {
        m_State = kRegistry;
    } else if (word == CKV_BStringView("/Ordering")) {
        m_State = kOrdering;
    } else if (word == CKV_BStringView("/Supplement")) {
        m_State = kSupplement;
    } else if (word == CKV_BStringView("begincodespacerange")) {
        m_State = kCodespace;
        m_nNumbers = 0;
    } else if (word == CKV_BStringView("usecmap")) {
        // No base CMap is loaded.
    } else {
        switch (m_State) {
            case kChars:
            case kRanges: {
                // The count returns to 0 after each full group, two words for a single character
                // or three for a range, so no more than three numbers are held. <8140> <8142> 633
                // is one range group.
                m_Numbers[m_nNumbers++] = GetCode(word);
                const uint32_t needed = m_State == kChars ? 2 : 3;
                if (m_nNumbers == needed) {
                    const uint32_t high = m_State == kChars ? m_Numbers[0] : m_Numbers[1];
                    StoreMapping(m_Numbers[0], high, m_Numbers[needed - 1]);
                    m_nNumbers = 0;
                }
                break;
            }
            case kRegistry:
            // The value is passed over so that it can't be taken for something else.
            case kSupplement:
                m_State = kNone;
                break;
            case kOrdering:
                m_pCMap->m_Charset = PDF_CharsetFromOrdering(GetString(word));
                m_State = kNone;
                break;
            case kWMode:
                m_pCMap->m_bVertical = static_cast<int>(GetCode(word));
                m_State = kNone;
                break;
            case kCodespace:
                // Handled here and not among the keywords above, so it has an effect only inside a
                // codespace section.
                if (word == CKV_BStringView("endcodespacerange")) {
                    EndCodespace();
                    m_State = kNone;
                    break;
                }
                // Bounds come in pairs, so each word at an odd position is an upper bound and the
                // word before it is the lower one.
                if (m_nNumbers % 2 == 1) {
                    PDF_CodespaceRange range;
                    if (GetCodeRange(range, m_PreviousWord.AsView(), word)) {
                        Append(m_pRanges, m_nRanges, m_nRangeCapacity, range);
                    }
                }
                ++m_nNumbers;
                break;
            case kNone:
                break;
        }
    }
    // Kept after every word, since the codespace case needs the lower bound when the upper one
    // arrives.
    m_PreviousWord = word;
}

// Picks the code type from all ranges seen so far, as m_nRanges isn't reset between sections. Two
// sections with one range each therefore end as a mixed CMap with both ranges, and the newer copy
// replaces any earlier one.
void CPDF_CMapParser::EndCodespace() {
    if (m_nRanges == 1) {
        m_pCMap->m_CodeType = m_pRanges[0].byteCount == 2 ? PDF_CMAP_TWO_BYTE : PDF_CMAP_ONE_BYTE;
        return;
    }
    if (m_nRanges < 2) {
        return;  // no range: the code type stays as it was
    }
    auto* copy = Mem_AllocateTyped<PDF_CodespaceRange>(static_cast<int>(m_nRanges), KV_ALLOC_MAY_FAIL);
    if (!copy) {
        return;
    }
    std::memcpy(copy, m_pRanges, m_nRanges * sizeof(PDF_CodespaceRange));
    Mem_Free(m_pCMap->m_pCodeRanges, 0);
    m_pCMap->m_pCodeRanges = copy;
    m_pCMap->m_nCodeRanges = static_cast<int>(m_nRanges);
    m_pCMap->m_CodeType = PDF_CMAP_MIXED_FOUR_BYTE;
}

void CPDF_CMapParser::Finish() {
    // Only the mixed type can deliver codes above 0xFFFF; for the others the long ranges stay with
    // the parser and are freed with it.
    if (m_pCMap->m_CodeType == PDF_CMAP_MIXED_FOUR_BYTE && m_nLongRanges > 0) {
        std::sort(m_pLongRanges, m_pLongRanges + m_nLongRanges,
                  [](const PDF_LongCodeRange& a, const PDF_LongCodeRange& b) { return a.start < b.start; });
        Mem_Free(m_pCMap->m_pLongRanges, 0);
        m_pCMap->m_pLongRanges = m_pLongRanges;
        m_pCMap->m_nLongRanges = m_nLongRanges;
        // The CMap owns the array now; clearing the pointer keeps the parser's destructor from
        // freeing it.
        m_pLongRanges = nullptr;
        m_nLongRanges = m_nLongCapacity = 0;
    }
}

// ---- CID-to-Unicode maps ----

void CPDF_CIDToUnicodeMap::Load(CPDF_CMapManager* manager, int charset, bool prompt) {
    m_Charset = charset;
    CPDF_CJKDataPackage* package = manager ? manager->GetPackage(prompt) : nullptr;
    if (package) {
        // Builds an entry name such as "CIDInfo_Japan1". If the entry can't be loaded, the block
        // is empty and lookups give 0.
        m_Block.Load(package, CKV_BString(CKV_BStringView("CIDInfo_"), PDF_OrderingFromCharset(charset)).AsView());
    }
}

// For the UCS charset the CID already is the Unicode value. Otherwise the first two bytes of the
// CID's item hold it, and 0 means there is none.
uint16_t CPDF_CIDToUnicodeMap::UnicodeFromCID(uint16_t cid) const {
    if (m_Charset == PDF_CHARSET_UCS) {
        return cid;
    }
    const uint8_t* item = m_Block.GetItem(cid);
    return item ? static_cast<uint16_t>(ReadU16(item)) : 0;
}

// ---- Manager ----

CPDF_CMapManager::~CPDF_CMapManager() {
    KV_POSITION position = KV_MAP_START;
    while (position) {
        CKV_BString name;
        void* cmap = nullptr;
        m_CMaps.GetNextAssoc(position, name, cmap);
        delete static_cast<CPDF_CMap*>(cmap);
    }
    for (CPDF_CIDToUnicodeMap* map : m_CIDToUnicodeMaps) {
        delete map;
    }
    CPDF_CJKDataPackage::Close(m_pPackage);
}

// Returns the shared package, which stays owned by the manager, or null. A failed open isn't
// remembered, so each later call tries the file again.
CPDF_CJKDataPackage* CPDF_CMapManager::GetPackage(bool prompt) {
    m_Lock.Enter();
    CKV_LockHolder hold(&m_Lock);
    if (m_pPackage) {
        return m_pPackage;
    }
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    if (!registry) {
        return nullptr;
    }
    const CKV_BString path = registry->GetModuleFilePath(kPackageModule, kPackageFile);
    m_pPackage = CPDF_CJKDataPackage::Open(path.CStr());
    if (!m_pPackage && prompt && !m_bHostAsked) {
        // Set before the host is called, so the host is asked at most once per manager, even if
        // its handler leads back here.
        m_bHostAsked = 1;
        if (registry->NotifyModuleNotAvailable(kPackageModule)) {
            m_pPackage = CPDF_CJKDataPackage::Open(path.CStr());
        }
    }
    return m_pPackage;
}

// The manager owns the cached CMaps, so callers must not delete them. A CMap whose load failed is
// cached as well, with m_bLoaded at 0, and gets another chance in ReloadAll.
CPDF_CMap* CPDF_CMapManager::GetPredefinedCMap(CKV_BStringView name, bool prompt) {
    m_Lock.Enter();
    CKV_LockHolder hold(&m_Lock);
    void* cached = nullptr;
    // The key is the name as given, so the forms with and without a leading slash are cached
    // separately.
    if (m_CMaps.Lookup(name, cached) && cached) {
        return static_cast<CPDF_CMap*>(cached);
    }
    auto* cmap = new CPDF_CMap;
    if (!cmap) {
        return nullptr;
    }
    CKV_BStringView bare = name;
    if (!bare.IsEmpty() && bare.GetPtr()[0] == '/') {
        bare = CKV_BStringView(bare.GetPtr() + 1, bare.GetLength() - 1);
    }
    // Leads back into GetPackage, which enters m_Lock again on this thread, so the lock must allow
    // nested entry.
    cmap->LoadPredefined(this, bare, prompt);
    if (!name.IsEmpty()) {
        void** slot = m_CMaps.GetValueSlot(name);
        if (!slot) {
            delete cmap;
            return nullptr;
        }
        *slot = cmap;
    }
    return cmap;
}

CPDF_CIDToUnicodeMap* CPDF_CMapManager::GetCIDToUnicodeMap(int charset, bool prompt) {
    if (charset < 0 || charset >= PDF_CHARSET_COUNT) {
        return nullptr;
    }
    m_Lock.Enter();
    CKV_LockHolder hold(&m_Lock);
    if (!m_CIDToUnicodeMaps[charset]) {
        auto* map = new CPDF_CIDToUnicodeMap;
        if (!map) {
            return nullptr;
        }
        map->Load(this, charset, prompt);
        // Stored even if no data was found, so later calls return this same map until ReloadAll
        // fills it.
        m_CIDToUnicodeMaps[charset] = map;
    }
    return m_CIDToUnicodeMaps[charset];
}

// Loads all cached maps again in place, for use once the package has become available. Pointers to
// the maps stay valid, but their tables are freed and rebuilt. The host isn't asked here.
void CPDF_CMapManager::ReloadAll() {
    m_Lock.Enter();
    CKV_LockHolder hold(&m_Lock);
    KV_POSITION position = KV_MAP_START;
    while (position) {
        CKV_BString name;
        void* cmap = nullptr;
        m_CMaps.GetNextAssoc(position, name, cmap);
        auto* loaded = static_cast<CPDF_CMap*>(cmap);
        // LoadPredefined assigns to m_Name, so it gets a view of this separate string instead of
        // one into the member being changed.
        const CKV_BString own = loaded->m_Name;
        loaded->LoadPredefined(this, own.AsView(), false);
    }
    for (int charset = 0; charset < PDF_CHARSET_COUNT; ++charset) {
        if (m_CIDToUnicodeMaps[charset]) {
            m_CIDToUnicodeMaps[charset]->Load(this, charset, false);
        }
    }
}
