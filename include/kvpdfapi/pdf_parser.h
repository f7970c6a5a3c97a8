// The file parser: opens a PDF through a random-access reader, reads its cross-reference data
// (classic tables, cross-reference streams, hybrid files, object streams), rebuilds it by
// scanning when it is missing or broken, and serves the document's objects on demand.
#ifndef KVPDFAPI_PDF_PARSER_H
#define KVPDFAPI_PDF_PARSER_H

#include "kvpdfapi/pdf_syntax.h"

class CPDF_Document;
class CPDF_SecurityHandler;

// Results of CPDF_Parser::OpenFromAccess.
enum : int {
    PDFPARSE_ERROR_SUCCESS = 0,
    PDFPARSE_ERROR_FORMAT = 2,
    PDFPARSE_ERROR_PASSWORD = 3,
    PDFPARSE_ERROR_HANDLER = 4,
    PDFPARSE_ERROR_CERT = 5,
};

// Cross-reference entry types.
enum : uint8_t {
    PDF_XREF_FREE = 0,
    PDF_XREF_FILE = 1,
    PDF_XREF_COMPRESSED = 2,
    PDF_XREF_OBJSTREAM = 255,
};

// Random-access reader over memory the caller keeps alive; it never owns the bytes.
class CPDF_MemAccess : public IKV_FileRead {
public:
    CPDF_MemAccess(const uint8_t* data, uint32_t size) : m_pData(data), m_dwSize(size) {}
    virtual ~CPDF_MemAccess() = default;

    using IKV_FileRead::ReadBlock;
    void Release() override { delete this; }
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return m_dwSize; }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override;
    const uint8_t* GetData() const { return m_pData; }

private:
    const uint8_t* m_pData;
    uint32_t m_dwSize;
};

// The read window of every syntax parser the file parser makes.
uint32_t PDF_FileBufferSize();

// Position of "%PDF" within the first 1025 bytes, or -1.
int32_t PDF_FindHeaderOffset(IKV_FileRead* file);

class CPDF_Parser : public IPDF_DocParser {
public:
    // The most entries a cross-reference table holds (object numbers up to 8,388,607).
    static constexpr uint32_t kMaxXrefSize = 0x800000;
    // A classic trailer's Size and a classic subsection's first number stay below this.
    static constexpr uint32_t kMaxTableObjNum = 0x100000;

    CPDF_Parser();
    virtual ~CPDF_Parser();
    CPDF_Parser(const CPDF_Parser&) = delete;
    CPDF_Parser& operator=(const CPDF_Parser&) = delete;

    // Opens bytes the caller keeps alive while the parser lives (no copy).
    int OpenFromBuffer(const uint8_t* data, uint32_t size, int bReParse);
    // With bReParse the existing document is kept and re-attached. With bOwnsFile the parser
    // releases the reader at close (also after a failed open).
    int OpenFromAccess(IKV_FileRead* file, int bReParse, int bOwnsFile);
    void CloseParser(int bReParse);

    CPDF_Document* GetDocument() const { return m_pDocument; }
    CPDF_Dictionary* GetTrailer() const { return m_pTrailer; }
    uint32_t GetLastXRefOffset() const { return m_LastXRefOffset; }
    bool IsXRefStream() const { return m_bXRefStream != 0; }
    CPDF_SecurityHandler* GetSecurityHandler() const { return m_pSecurityHandler; }
    CPDF_SyntaxParser& GetSyntax() { return m_Syntax; }
    CKV_BString GetPassword() const { return m_Password; }
    void SetPassword(const CKV_BString& password) { m_Password = password; }

    // The cross-reference entry of a number: type, offset (or containing stream) and
    // generation; free (0) outside the table.
    uint32_t GetXRefSize() const { return static_cast<uint32_t>(m_Types.GetSize()); }
    uint8_t GetObjectType(uint32_t objnum) const;
    uint32_t GetObjectOffset(uint32_t objnum) const;
    uint16_t GetObjectGenNum(uint32_t objnum) const;

    // IPDF_DocParser
    uint32_t GetRootObjNum() override;
    uint32_t GetInfoObjNum() override;
    CPDF_Object* ParseIndirectObject(CPDF_IndirectObjects* holder, uint32_t objnum,
                                     CPDF_ParseContext* context) override;
    uint32_t GetLastObjNum() override;
    CPDF_Array* GetIDArray() override;
    CPDF_Dictionary* GetEncryptDict() override { return m_pEncryptDict; }
    uint32_t GetPermissions() override;
    int IsOwner() override;
    int IsFormStream(uint32_t objnum, int& bForm) override;
    void DeleteIndirectObject(uint32_t objnum) override;
    int ReloadStream(CPDF_Stream* stream) override;
    uint32_t CountObjectsInUse() override;

private:
    CPDF_IndirectObjects* Holder() const;
    int32_t FindStartXRef();
    int SetupSecurity();

    // The object whose header is at pos; with an arena (the holder's, for an object it loads)
    // it is made there.
    CPDF_Object* ParseObjectAt(CPDF_IndirectObjects* holder, uint32_t pos, uint32_t objnum,
                               CPDF_ParseContext* context, CPDF_ObjectArena* arena = nullptr);
    CPDF_Object* ParseObjectAtStrict(CPDF_IndirectObjects* holder, uint32_t pos, uint32_t objnum,
                                     CPDF_ParseContext* context);
    CPDF_Object* ParseObjectWith(CPDF_SyntaxParser& syntax, CPDF_IndirectObjects* holder, uint32_t pos,
                                 uint32_t objnum, CPDF_ParseContext* context, bool bStrict,
                                 CPDF_ObjectArena* arena = nullptr);
    CPDF_Dictionary* ReadTrailer();

    // How a cross-reference section is read: only to find what follows it (its trailer, its
    // Prev), newest first keeping entries already set, or oldest first overriding them.
    enum class XrefRead { Skip, Keep, Override };
    // The word at pos, the read position left where it was.
    CKV_BString WordAt(uint32_t pos, bool* isNumber = nullptr);
    bool IsXrefTableAt(uint32_t pos);
    bool MaySetEntry(uint32_t objnum, XrefRead mode) const;
    bool ReadXrefTable(uint32_t pos, uint32_t streamPos, bool bFirst, XrefRead mode);
    // The trailer after the table at pos (the caller's), with its Prev; null when either is bad.
    CPDF_Dictionary* ReadTableTrailer(uint32_t pos, int64_t& prev);
    // The same for an older table, its trailer kept with the older ones, with the position of
    // its hybrid stream (0 for none); false when the trailer is bad or cannot be kept.
    bool ReadOlderTableTrailer(uint32_t pos, int64_t& prev, uint32_t& xrefStm);
    // Chains led by a table or by a stream; each follows older sections of either kind.
    bool ReadXrefTableChain(uint32_t pos);
    bool ReadXrefStream(uint32_t pos, uint32_t& prev, bool bFirst, XrefRead mode);
    bool ReadXrefStreamChain(uint32_t pos);
    class ObjectStream;
    ObjectStream* GetObjectStream(uint32_t objnum);
    CPDF_Object* ParseFromObjectStream(CPDF_IndirectObjects* holder, uint32_t objnum, CPDF_ParseContext* context,
                                       CPDF_ObjectArena* arena);
    void RebuildCrossRef();

    // What the scan of the whole file meets: object headers ("N G obj"), "trailer" and "xref"
    // keywords, each at the absolute position where it starts.
    struct ScanEvent {
        enum Kind : uint32_t { Object, Trailer, Xref } kind;
        uint32_t pos;
        uint32_t objnum;
        uint32_t gennum;
    };
    bool ScanFile(CKV_TypedArray<ScanEvent>& events);
    // Whether the text at pos is the header of an object other than objnum.
    bool HeadsAnotherObject(uint32_t pos, uint32_t objnum);
    // Where the scan of the file finds the last header of objnum, or 0; the scan runs once.
    uint32_t ScannedOffsetOf(uint32_t objnum);

    // Grows the tables to hold objnum; false when it is out of bounds or memory runs out.
    bool EnsureEntry(uint32_t objnum);
    bool ResizeTables(uint32_t size);
    void ClearTables();
    void AddSortedOffset(uint32_t pos) { m_SortedOffsets.Add(pos); }
    void ReleaseObjectStreams();
    void ReleaseOlderTrailers();

    CPDF_Document* m_pDocument = nullptr;
    CPDF_SyntaxParser m_Syntax;
    CPDF_Dictionary* m_pTrailer = nullptr;
    // The trailer's Encrypt dictionary: a copy of a direct one (owned), or the document's.
    CPDF_Dictionary* m_pEncryptDict = nullptr;
    bool m_bOwnsEncryptDict = false;
    uint32_t m_LastXRefOffset = 0;
    int32_t m_bXRefStream = 0;
    CPDF_SecurityHandler* m_pSecurityHandler = nullptr;
    CPDF_CryptoHandler* m_pCryptoHandler = nullptr;
    CKV_BString m_Password;
    CKV_TypedArray<uint32_t> m_Offsets;
    CKV_TypedArray<uint8_t> m_Types;
    // Every object, cross-reference section and startxref position met, sorted at open's end.
    CKV_TypedArray<uint32_t> m_SortedOffsets;
    CKV_TypedArray<uint16_t> m_Generations;
    // Positions of the object headers the scan found, by number, once a lookup needed them.
    CKV_TypedArray<uint32_t> m_ScannedOffsets;
    bool m_bScanned = false;
    CKV_PtrArray m_OlderTrailers;
    int32_t m_bOwnsFileRead = 1;
    IKV_FileRead* m_pFileRead = nullptr;
    CKV_PtrMap m_ObjectStreams;
    // The object stream asked for last, ahead of the map: objects of one stream come in runs.
    uint32_t m_LastObjectStreamNum = 0;
    ObjectStream* m_pLastObjectStream = nullptr;
};

#endif
