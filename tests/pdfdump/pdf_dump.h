// Test-side views of PDF objects, shared by the pdfdump tool, the PDF tests and the fuzz targets:
// objects as JSON, a file reader over bytes in memory, and a document parser that finds
// objects by scanning text for "N G obj".
//
// JSON form of a value V: {"n": hex of a name's bytes}, {"s": hex of a string's bytes},
// {"i": int}, {"r": float}, {"b": bool}, null, {"a": [V...]}, {"d": {key: V}}, {"ref": N},
// or for a stream {"stream": its dictionary without Length, "len": decoded length or -1,
// "sha256": hex of the decoded bytes or null}, images decoded to their samples. Dictionary keys
// are JSON strings with one character per byte (bytes outside printable ASCII as \u00XX).
#ifndef TESTS_PDFDUMP_PDF_DUMP_H
#define TESTS_PDFDUMP_PDF_DUMP_H

#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_indirect_objects.h"
#include "kvpdfapi/pdf_syntax.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

std::string PdfValueJson(const CPDF_Object* obj);

// Lower-case hex of bytes.
std::string HexOf(const uint8_t* data, size_t size);
inline std::string HexOf(const std::string& bytes) {
    return HexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The PDF module registry with a codec registry in it, as the application sets them up, for
// the life of the object (nothing is done when a registry is there already).
class PdfModules {
public:
    PdfModules();
    ~PdfModules();
    PdfModules(const PdfModules&) = delete;
    PdfModules& operator=(const PdfModules&) = delete;

private:
    bool m_owner = false;
    void* m_codecs = nullptr;
};

// Random-access reader over a copy of some bytes; ReadBlock answers 1 only for a whole block.
class MemoryFileRead : public IKV_FileRead {
public:
    explicit MemoryFileRead(std::string bytes) : m_bytes(std::move(bytes)) {}
    virtual ~MemoryFileRead() = default;
    void Release() override {}
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override;
    // Counts the block reads, for tests of what the parser asks for.
    int Reads() const { return m_reads; }

private:
    std::string m_bytes;
    int m_reads = 0;
};

// A test cipher: every byte XOR the low byte of (object number + generation). Counts the
// decryptions started and finished.
class XorCryptoHandler : public CPDF_CryptoHandler {
public:
    bool Init(CPDF_Dictionary*, CPDF_SecurityHandler*) override { return true; }
    uint32_t DecryptGetSize(uint32_t size) override { return size; }
    void* DecryptStart(uint32_t objnum, uint32_t gennum) override;
    bool DecryptStream(void* context, const uint8_t* src, uint32_t size, CKV_DataBuf& dest) override;
    bool DecryptFinish(void* context, CKV_DataBuf& dest) override;
    uint32_t EncryptGetSize(uint32_t, uint32_t, const uint8_t*, uint32_t size) override { return size; }
    bool EncryptContent(uint32_t, uint32_t, const uint8_t*, uint32_t, uint8_t*, uint32_t&) override { return false; }

    int starts = 0;
    int finishes = 0;
};

// Finds "N G obj" headers by scanning and parses objects from there, so that references,
// stream lengths and nesting resolve through a real holder without cross-reference data.
class ScanDocParser : public IPDF_DocParser {
public:
    explicit ScanDocParser(std::string bytes);
    virtual ~ScanDocParser() = default;

    CPDF_SyntaxParser& Syntax() { return m_syntax; }
    MemoryFileRead& File() { return m_file; }
    // Object numbers found, with their positions (the last header of a number wins).
    const std::map<uint32_t, uint32_t>& Offsets() const { return m_offsets; }
    // The dictionary after the last "trailer", or null (owned by the caller).
    CPDF_Dictionary* ParseTrailer(CPDF_IndirectObjects* holder);
    int Parses() const { return m_parses; }

    uint32_t GetRootObjNum() override { return 0; }
    uint32_t GetInfoObjNum() override { return 0; }
    CPDF_Object* ParseIndirectObject(CPDF_IndirectObjects* holder, uint32_t objnum,
                                     CPDF_ParseContext* context) override;
    uint32_t GetLastObjNum() override { return m_offsets.empty() ? 0 : m_offsets.rbegin()->first; }
    CPDF_Array* GetIDArray() override { return nullptr; }
    CPDF_Dictionary* GetEncryptDict() override { return nullptr; }
    uint32_t GetPermissions() override { return 0xFFFFFFFF; }
    int IsOwner() override { return 1; }
    int IsFormStream(uint32_t, int& bForm) override {
        bForm = 0;
        return 0;
    }
    void DeleteIndirectObject(uint32_t) override {}
    int ReloadStream(CPDF_Stream* stream) override;

private:
    std::string m_bytes;
    MemoryFileRead m_file;
    CPDF_SyntaxParser m_syntax;
    std::map<uint32_t, uint32_t> m_offsets;
    int m_parses = 0;
};

// A classic file holding objects 1 to N (the bodies given, in order) with a cross-reference
// table, and a trailer of /Size and the entries given.
std::string ClassicPdfFile(const std::vector<std::string>& objects, const std::string& trailerEntries);

// A file opened by the file parser with a password: {"open": result, "owner": 1 when opened
// as owner, "key": hex of the file key of an encrypted file, "pages": [object number of each page],
// "trailer": V, "xref": {"N": [type, offset or object stream, generation]}, "objects": {"N": V}}
// with every entry in use; after a failed open only the result and empty parts. With inMemory
// the parser opens the bytes themselves (OpenFromBuffer) instead of reading them through a reader.
std::string PdfDumpText(const std::string& bytes, const std::string& password = "", bool inMemory = false);

// A stream's data decoded through every filter; a last image filter (CCITTFaxDecode,
// DCTDecode, JBIG2Decode with its globals, JPXDecode) decoded by the codec module the page
// layer uses, to the samples as the filter yields them. False when it cannot be decoded.
bool PdfStreamData(const CPDF_Stream* stream, std::vector<uint8_t>& out);
// Writes every stream's decoded data to DIR/<objnum>.bin; the number written, or -1 when the
// file does not open.
int PdfDumpStreams(const std::string& bytes, const std::string& password, const std::string& dir);

}  // namespace kvtest

#endif
