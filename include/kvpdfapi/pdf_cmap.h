// CMaps: how the bytes of a CID-keyed font's strings become character codes and the codes CIDs,
// and how CIDs become Unicode values. Predefined CMaps and the CID-to-Unicode tables come from
// the CJK data package KVPDFCJK.BIN of the module "Eastern Asian Language Support"; the
// manager, a member of the page module's font globals, owns and shares them.
#ifndef KVPDFAPI_PDF_CMAP_H
#define KVPDFAPI_PDF_CMAP_H

#include "kvcrt/kv_basic.h"
#include "kvplatform/kv_lock.h"

#include <cstdio>

class CPDF_CMapManager;

// Character collections.
constexpr int PDF_CHARSET_NONE = 0;
constexpr int PDF_CHARSET_GB1 = 1;
constexpr int PDF_CHARSET_CNS1 = 2;
constexpr int PDF_CHARSET_JAPAN1 = 3;
constexpr int PDF_CHARSET_KOREA1 = 4;
constexpr int PDF_CHARSET_UCS = 5;
constexpr int PDF_CHARSET_COUNT = 6;

// Codings of a CMap.
constexpr int PDF_CODING_OTHER = 0;
constexpr int PDF_CODING_GB = 1;
constexpr int PDF_CODING_BIG5 = 2;
constexpr int PDF_CODING_SHIFT_JIS = 3;
constexpr int PDF_CODING_KOREAN = 4;
constexpr int PDF_CODING_UCS2 = 5;
constexpr int PDF_CODING_CID = 6;
constexpr int PDF_CODING_UTF16 = 7;

// How bytes become codes.
constexpr int PDF_CMAP_ONE_BYTE = 0;
constexpr int PDF_CMAP_TWO_BYTE = 1;
constexpr int PDF_CMAP_MIXED_TWO_BYTE = 2;  // one or two bytes, by a lead-byte table
constexpr int PDF_CMAP_MIXED_FOUR_BYTE = 3; // one to four bytes, by codespace ranges

// The charset of an ordering name ("GB1", "CNS1", "Japan1", "Korea1", "UCS"); 0 for any other.
int PDF_CharsetFromOrdering(CKV_BStringView ordering);
// The ordering name of a charset 1-5; empty for 0 and out-of-range values.
CKV_BStringView PDF_OrderingFromCharset(int charset);
// The code page of a charset (0, 936, 950, 932, 949, 1200); 0 out of range.
int PDF_CharsetCodePage(int charset);

// The package: a directory of named entries, read on demand from the open file.
class CPDF_CJKDataPackage : public CKV_Object {
public:
    static constexpr uint32_t kMaxRecordSize = 128;

    // Null when the file cannot be opened or is not a package.
    static CPDF_CJKDataPackage* Open(const char* path);
    static void Close(CPDF_CJKDataPackage* package);

    // The named entry's data (inflated when stored compressed), allocated with Mem_Allocate;
    // the caller frees it. Names compare without regard to ASCII case; the first match wins.
    bool ReadEntry(CKV_BStringView name, uint8_t*& data, uint32_t& size);

private:
    CPDF_CJKDataPackage() = default;
    ~CPDF_CJKDataPackage();
    bool ReadAt(uint64_t offset, void* buffer, uint32_t size);

    std::FILE* m_pFile = nullptr;
    uint32_t m_nEntries = 0;
    uint32_t m_nRecordSize = 0;
    uint32_t m_nDirectoryOffset = 0;
    uint64_t m_nFileSize = 0;
};

// One "KVMP" entry of the package and the start of its table.
class CPDF_CJKDataBlock : public CKV_Object {
public:
    static constexpr uint32_t kHeaderSize = 28;

    CPDF_CJKDataBlock() = default;
    ~CPDF_CJKDataBlock() { Free(); }
    CPDF_CJKDataBlock(const CPDF_CJKDataBlock&) = delete;
    CPDF_CJKDataBlock& operator=(const CPDF_CJKDataBlock&) = delete;

    // A CID-to-Unicode entry: the table of items from the first to the last CID. False, and
    // nothing held, when the entry is missing or malformed.
    bool Load(CPDF_CJKDataPackage* package, CKV_BStringView name);
    // The item of a CID, or null outside the table (or without one).
    const uint8_t* GetItem(uint32_t code) const;
    bool HasTable() const { return m_pTable != nullptr; }

private:
    void Free();

    uint8_t* m_pData = nullptr;
    const uint8_t* m_pTable = nullptr;
    uint32_t m_FirstCID = 0;
    uint32_t m_LastCID = 0;
    uint32_t m_ItemSize = 0;
};

// One codespace range: 1-4 bytes; only the first byteCount bytes of each bound count.
struct PDF_CodespaceRange {
    int byteCount;
    uint8_t lower[4];
    uint8_t upper[4];
};

// A mapping of codes above 65535: start code to start + span get CID to CID + span.
struct PDF_LongCodeRange {
    uint32_t start;
    uint16_t cid;
    uint16_t span;
};

class CPDF_CMap : public CKV_Object {
public:
    CPDF_CMap() = default;
    ~CPDF_CMap();
    CPDF_CMap(const CPDF_CMap&) = delete;
    CPDF_CMap& operator=(const CPDF_CMap&) = delete;

    // A predefined CMap by name ("Identity-H", "GBK-EUC-V", ...), its table from the package.
    bool LoadPredefined(CPDF_CMapManager* manager, CKV_BStringView name, bool prompt);
    // A CMap stream's decoded data.
    void LoadEmbedded(const uint8_t* data, uint32_t size);

    // The next code of a string; offset moves past its bytes and never past size. A code cut
    // off by the end is made of the bytes present, the missing low bytes 0.
    uint32_t GetNextChar(const uint8_t* bytes, uint32_t size, uint32_t& offset) const {
        if (offset >= size || m_CodeType == PDF_CMAP_MIXED_FOUR_BYTE) {
            return NextCodeByRanges(bytes, size, offset);
        }
        const uint32_t first = bytes[offset++];
        const bool pair = m_CodeType == PDF_CMAP_TWO_BYTE ||
                          (m_CodeType == PDF_CMAP_MIXED_TWO_BYTE && m_pLeadBytes && m_pLeadBytes[first]);
        if (!pair) {
            return first;
        }
        return first * 256u + (offset < size ? bytes[offset++] : 0u);
    }
    // The number of codes GetNextChar yields over the string.
    uint32_t CountChar(const uint8_t* bytes, uint32_t size) const;
    // Writes the code's bytes (up to 4) to out; the count written.
    int AppendChar(uint8_t* out, uint32_t code) const;
    uint16_t CIDFromCharCode(uint32_t code) const {
        if (m_pMapping && code < 65536 && m_Coding != PDF_CODING_CID) {
            return m_pMapping[code];
        }
        return CIDFromOtherCode(code);
    }

    bool IsLoaded() const { return m_bLoaded; }
    bool IsVertWriting() const { return m_bVertical; }
    bool IsIdentity() const { return m_Coding == PDF_CODING_CID; }

    CKV_BString m_Name;
    int m_bVertical = 0;
    int m_Charset = PDF_CHARSET_NONE;
    int m_Coding = PDF_CODING_OTHER;
    int m_CodeType = PDF_CMAP_TWO_BYTE;
    int m_nCodeRanges = 0;
    uint8_t* m_pLeadBytes = nullptr;                  // 256 flags, code type 2
    PDF_CodespaceRange* m_pCodeRanges = nullptr;      // code type 3
    uint16_t* m_pMapping = nullptr;                   // 65536 CIDs by code
    uint32_t m_nLongRanges = 0;
    PDF_LongCodeRange* m_pLongRanges = nullptr;       // sorted by start code
    int m_bLoaded = 0;

private:
    friend class CPDF_CMapParser;
    void FreeTables();
    uint32_t CodeLength(uint32_t code) const;
    // GetNextChar for CMaps read by codespace ranges, and at the end of the string.
    uint32_t NextCodeByRanges(const uint8_t* bytes, uint32_t size, uint32_t& offset) const;
    // CIDFromCharCode for Identity CMaps, CMaps without a table and codes above 65535.
    uint16_t CIDFromOtherCode(uint32_t code) const;
};

// Reads the words of a CMap stream into a CMap.
class CPDF_CMapParser {
public:
    explicit CPDF_CMapParser(CPDF_CMap* cmap) : m_pCMap(cmap) {}
    ~CPDF_CMapParser();
    CPDF_CMapParser(const CPDF_CMapParser&) = delete;
    CPDF_CMapParser& operator=(const CPDF_CMapParser&) = delete;

    void ParseWord(CKV_BStringView word);
    // Hands the collected long-code ranges to the CMap (code type 3 only) and ends the parse.
    void Finish();

    // "<hex>" or decimal digits into 32 bits (wrapping), up to the first byte that is not a
    // digit of the base.
    static uint32_t GetCode(CKV_BStringView word);
    // False when the lower word gives no valid range (more than 4 bytes, an upper bound shorter
    // than the lower one).
    static bool GetCodeRange(PDF_CodespaceRange& range, CKV_BStringView lower, CKV_BStringView upper);
    static CKV_BStringView GetString(CKV_BStringView word);

private:
    enum State { kNone, kChars, kRanges, kRegistry, kOrdering, kSupplement, kWMode, kCodespace };

    void StoreMapping(uint32_t low, uint32_t high, uint32_t cid);
    // One range sets a one- or two-byte code type; two or more make the CMap read by ranges.
    void EndCodespace();
    template <typename T>
    static bool Append(T*& items, uint32_t& count, uint32_t& capacity, const T& item);

    CPDF_CMap* m_pCMap;
    State m_State = kNone;
    uint32_t m_nNumbers = 0;
    uint32_t m_Numbers[3] = {};
    CKV_BString m_PreviousWord;
    PDF_CodespaceRange* m_pRanges = nullptr;
    uint32_t m_nRanges = 0;
    uint32_t m_nRangeCapacity = 0;
    PDF_LongCodeRange* m_pLongRanges = nullptr;
    uint32_t m_nLongRanges = 0;
    uint32_t m_nLongCapacity = 0;
};

class CPDF_CIDToUnicodeMap : public CKV_Object {
public:
    void Load(CPDF_CMapManager* manager, int charset, bool prompt);
    uint16_t UnicodeFromCID(uint16_t cid) const;
    bool IsUsable() const { return m_Charset == PDF_CHARSET_UCS || m_Block.HasTable(); }

    int m_Charset = PDF_CHARSET_NONE;
    CPDF_CJKDataBlock m_Block;
};

class CPDF_CMapManager : public CKV_Object {
public:
    CPDF_CMapManager() : m_CMaps(10) {}
    ~CPDF_CMapManager();
    CPDF_CMapManager(const CPDF_CMapManager&) = delete;
    CPDF_CMapManager& operator=(const CPDF_CMapManager&) = delete;

    CPDF_CJKDataPackage* GetPackage(bool prompt);
    // Never null while memory lasts; a CMap whose load failed is not marked loaded. A CMap asked
    // for with an empty name is not cached and belongs to the caller.
    CPDF_CMap* GetPredefinedCMap(CKV_BStringView name, bool prompt);
    // Null for a charset outside 0-5.
    CPDF_CIDToUnicodeMap* GetCIDToUnicodeMap(int charset, bool prompt);
    // Reloads every CMap and map in place, so that fonts pick up a package installed since.
    void ReloadAll();

private:
    CKV_Lock m_Lock;
    int m_bHostAsked = 0;
    CPDF_CJKDataPackage* m_pPackage = nullptr;
    CKV_StringMap m_CMaps;
    CPDF_CIDToUnicodeMap* m_CIDToUnicodeMaps[PDF_CHARSET_COUNT] = {};
};

#endif
