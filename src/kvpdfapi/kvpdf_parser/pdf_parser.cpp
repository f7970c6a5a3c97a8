/*
 * Opens a PDF from a reader and afterwards hands out its indirect objects on demand. Opening finds
 * the header, follows startxref through chained tables and cross-reference streams, falls back to
 * a rebuild, then sets up decryption before the document loads. Three parallel arrays indexed by
 * object number hold type, offset and generation; lookups go through them to a file position or
 * into a cached object stream. One syntax parser is shared, so peeking helpers save and restore
 * its position. Its positions count from the header, while the raw reader counts from the start of
 * the file.
 */
#include "kvpdfapi/pdf_parser.h"

#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_security_pubkey.h"
#include "kvpdfapi/pdf_security_standard.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {

constexpr char kStartXRef[] = "startxref";
constexpr uint32_t kStartXRefLength = 9;
// How many candidate positions the startxref search examines, ending at the last one.
constexpr int64_t kStartXRefWindow = 4096;
// Offsets 0 to 1024 are tried for the header, hence 1025 candidates.
constexpr int kHeaderSearchSpan = 1025;
constexpr uint32_t kRecordSize = 20;
// Records are read in blocks of 1024, so the buffer is 20480 bytes however many records a
// subsection claims.
constexpr uint32_t kRecordsPerChunk = 1024;
// A field is gathered byte by byte in a uint64_t, so eight bytes is the widest that loses no high
// bits.
constexpr int kMaxFieldWidth = 8;

// The number itself is carried in the pointer; such a key is never dereferenced.
void* MapKey(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

// Optional sign and leading decimal digits; saturates far beyond every 32-bit value.
int64_t DecimalValue(const uint8_t* text, uint32_t length) {
    uint32_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The value saturates at 2^40. Eighteen digits cannot pass int64, so they are summed first
    // and saturated once; only longer runs saturate digit by digit.
    constexpr int64_t kMost = INT64_C(1) << 40;
    int64_t value = 0;
    // The bound counts from the first digit, so a sign does not use up one of the eighteen.
    // Reading stops at the first non-digit: "-12 7" gives -12, and an empty text or one without
    // leading digits gives 0.
    const uint32_t unclamped = std::min(length, i + 18);
    for (; i < unclamped && PDF_IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
    }
    value = std::min(value, kMost);
    for (; i < length && PDF_IsDigit(text[i]); ++i) {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), kMost);
    }
    return negative ? -value : value;
}

// Whether each of the eight bytes of word is a digit.
bool EightDigits(uint64_t word) {
    // A digit byte has 3 as its high half, and still has it after 6 is added: '9' is 0x39 and
    // becomes 0x3F, but ':' is 0x3A and becomes 0x40. The two halves combine to 0x33 for each
    // digit. A carry into the next byte needs a byte of 0xFA or more, which already fails the
    // first test.
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0;
    return ((word & kHigh) | ((word + 0x0606060606060606) & kHigh) >> 4) == 0x3333333333333333;
}

// The value of eight digit characters, the first in the lowest byte.
uint32_t EightDigitsValue(uint64_t word) { return PDF_EightDigitsValue(word - 0x3030303030303030); }

// A table record's offset field: ten digits read at once where it has that form, else as
// DecimalValue reads it (the same value either way).
int64_t RecordOffset(const uint8_t* record) {
    static_assert(std::endian::native == std::endian::little, "the first digit is the lowest byte");
    uint64_t word;
    std::memcpy(&word, record, sizeof(word));
    // For "0000012345" the first eight digits give 123, and 123 * 100 + 4 * 10 + 5 is 12345. A
    // field with a sign, a space or another stray character among its ten bytes takes the slower
    // path.
    if (EightDigits(word) && PDF_IsDigit(record[8]) && PDF_IsDigit(record[9])) {
        return int64_t{EightDigitsValue(word)} * 100 + (record[8] - '0') * 10 + (record[9] - '0');
    }
    return DecimalValue(record, 10);
}

// A table record's generation field: five digits and a non-digit, read at once behind three
// zeros, else as DecimalValue reads its six bytes.
int64_t RecordGeneration(const uint8_t* record) {
    // The generation starts at byte 11, behind ten offset digits and one separator.
    const uint8_t* field = record + 11;
    uint64_t word;
    std::memcpy(&word, field, sizeof(word));  // within the record's twenty bytes
    // The shift drops the last three loaded bytes and frees the three lowest, which are the first
    // characters, for '0'. "00007" followed by a space thus becomes "00000007" and yields 7.
    word = word << 24 | 0x303030;
    // A sixth digit would count as part of the number in the slow path, so the quick path is taken
    // only when that byte is not a digit.
    if (EightDigits(word) && !PDF_IsDigit(field[5])) {
        return EightDigitsValue(word);
    }
    return DecimalValue(field, 6);
}

int64_t DecimalValue(const CKV_BStringView& word) {
    return DecimalValue(word.GetPtr(), static_cast<uint32_t>(word.GetLength()));
}

// The value of the word the syntax parser has just read: taken from the parser where it read
// the word as one to nine digits, else as DecimalValue gives it.
int64_t WordValue(const CPDF_SyntaxParser& syntax, const CKV_BStringView& word) {
    int32_t value = 0;
    return syntax.LastWordDigits(value) ? value : DecimalValue(word);
}

// A direct number's value (a float truncated), or false for any other value.
bool DirectNumber(const CPDF_Object* obj, int64_t& value) {
    // A reference is not followed here; it counts as "any other value", and the caller's variable
    // is then left as it was.
    if (!obj || obj->GetType() != PDFOBJ_NUMBER) {
        return false;
    }
    value = obj->GetInteger();
    return true;
}

// The object number of a raw reference entry, else 0.
uint32_t ReferencedObjNum(const CPDF_Dictionary* dict, const char* key) {
    const CPDF_Object* obj = dict ? dict->GetElement(key) : nullptr;
    return obj && obj->GetType() == PDFOBJ_REFERENCE ? static_cast<const CPDF_Reference*>(obj)->GetRefObjNum() : 0;
}

// A set of file positions, for cutting loops in Prev chains.
class PositionSet {
public:
    PositionSet() : m_Map(10) {}
    // False when pos was already there (or cannot be remembered).
    bool Insert(uint32_t pos) {
        // Asking for the slot is what adds the key; nothing is stored in it. When no slot can be
        // had the result is false, so a chain walker stops instead of going on without loop
        // protection.
        void* value = nullptr;
        if (m_Map.Lookup(MapKey(pos), value)) {
            return false;
        }
        void** slot = m_Map.GetValueSlot(MapKey(pos));
        return slot != nullptr;
    }

private:
    CKV_PtrMap m_Map;
};

}  // namespace

// ---- Reader over memory ----

bool CPDF_MemAccess::ReadBlock(void* buffer, uint32_t offset, uint32_t size) {
    // The offset is compared first so that the subtraction cannot wrap. Reading zero bytes exactly
    // at the end succeeds.
    if (!buffer || offset > m_dwSize || size > m_dwSize - offset) {
        return false;
    }
    if (size) {
        std::memcpy(buffer, m_pData + offset, size);
    }
    return true;
}

// Gives the offset of the first "%PDF", or -1 when there is none, the file is under four bytes or
// the read fails. The three extra window bytes let the last candidate, 1024, be compared in full
// with bytes 1024 to 1027.
int32_t PDF_FindHeaderOffset(IKV_FileRead* file) {
    uint8_t window[kHeaderSearchSpan + 3];
    uint32_t size = file->GetSize();
    uint32_t available = std::min<uint32_t>(size, sizeof(window));
    if (available < 4 || !file->ReadBlock(window, 0, available)) {
        return -1;
    }
    for (uint32_t offset = 0; offset + 4 <= available && offset < kHeaderSearchSpan; ++offset) {
        if (std::memcmp(window + offset, "%PDF", 4) == 0) {
            return static_cast<int32_t>(offset);
        }
    }
    return -1;
}

// ---- Life cycle ----

uint32_t PDF_FileBufferSize() {
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    return registry && registry->m_FileBufSize > 0 ? static_cast<uint32_t>(registry->m_FileBufSize)
                                                   : PDF_DEFAULT_FILE_BUFFER_SIZE;
}

// A decoded object stream and the numbers and offsets of its header, read once.
class CPDF_Parser::ObjectStream {
public:
    // The offset counts from the stream's First value, not from the start of the decoded data.
    struct Entry {
        uint32_t objnum;
        uint32_t offset;
    };

    // Leaving early keeps the entry list empty, so PositionOf answers -1 for every number and the
    // stream simply holds no objects. Such a stream can still be cached like a good one.
    explicit ObjectStream(CPDF_Stream* stream) : m_Syntax(PDF_FileBufferSize()) {
        m_Access.LoadAllData(stream, false, 0, false);
        const CPDF_Dictionary* dict = stream->GetDict();
        const int32_t count = dict ? dict->GetInteger("N") : 0;
        const int64_t first = dict ? dict->GetInteger("First") : 0;
        if (!m_Access.GetData() || count <= 0 || first < 0 || first >= m_Access.GetSize()) {
            return;
        }
        m_First = static_cast<uint32_t>(first);
        // The reader works on the decoded bytes held by m_Access, and the syntax parser keeps the
        // address of m_File. The members are declared in that order so that they are destroyed
        // users first, and the object has to stay at its address.
        m_File = CPDF_MemAccess(m_Access.GetData(), m_Access.GetSize());
        m_Syntax.InitParser(&m_File, 0);
        for (int32_t i = 0; i < count; ++i) {
            int64_t objnum = 0;
            int64_t at = 0;
            // The header is a run of pairs such as "11 0 12 54": object 11 at 0 and object 12 at
            // 54. If the data ends early, the pairs read so far stay usable.
            if (!NextHeaderNumber(objnum) || !NextHeaderNumber(at)) {
                break;
            }
            // Entries that cannot name an object here are left out; the first of a number wins.
            if (objnum < 0 || objnum > UINT32_MAX || at < 0 || at >= m_Access.GetSize() - m_First) {
                continue;
            }
            if (!m_Entries.Add(Entry{static_cast<uint32_t>(objnum), static_cast<uint32_t>(at)})) {
                break;
            }
        }
        Entry* begin = m_Entries.GetData();
        Entry* end = begin + m_Entries.GetSize();
        auto byNumber = [](const Entry& a, const Entry& b) { return a.objnum < b.objnum; };
        // Writers mostly list the numbers in order already.
        if (!std::is_sorted(begin, end, byNumber)) {
            // The sort has to be stable: equal numbers keep their header order, which is how the
            // first of them stays the one that is found.
            std::stable_sort(begin, end, byNumber);
        }
    }

    // The value of the header's next word, false when no word is left.
    bool NextHeaderNumber(int64_t& value) {
        CKV_BStringView word = m_Syntax.GetNextWordView();
        // The value must be taken before another word is read, because the parser remembers digits
        // for its latest word only. A word that is not a number counts as 0; only an empty word
        // ends the header.
        value = WordValue(m_Syntax, word);
        return word.GetLength() != 0;
    }

    // The object at pos of the decoded data, read by the stream's own parser; an object read
    // while that parser is busy with another of the stream gets a parser of its own.
    CPDF_Object* ParseAt(CPDF_IndirectObjects* holder, uint32_t pos, CPDF_ParseContext* context,
                         CPDF_ObjectArena* arena) {
        // Reading an object can lead to a request for another one in the same stream. Moving the
        // shared parser then would lose the place of the outer read, so the inner read works with
        // a local parser over the same bytes.
        if (m_bReading) {
            CPDF_SyntaxParser syntax(PDF_FileBufferSize());
            syntax.InitParser(&m_File, 0);
            syntax.SetPos(pos);
            return syntax.GetObject(holder, 0, 0, 0, context, arena);
        }
        m_bReading = true;
        m_Syntax.SetPos(pos);
        CPDF_Object* obj = m_Syntax.GetObject(holder, 0, 0, 0, context, arena);
        m_bReading = false;
        return obj;
    }

    // The position in the decoded data of the first entry for objnum, or -1.
    int64_t PositionOf(uint32_t objnum) const {
        const Entry* begin = m_Entries.GetData();
        const Entry* end = begin + m_Entries.GetSize();
        // Streams mostly hold a run of consecutive numbers: try the place the number has in it.
        if (begin != end && objnum >= begin->objnum && objnum - begin->objnum < static_cast<uint32_t>(end - begin)) {
            const Entry* guess = begin + (objnum - begin->objnum);
            if (guess->objnum == objnum && (guess == begin || guess[-1].objnum != objnum)) {
                return static_cast<int64_t>(m_First) + guess->offset;
            }
        }
        // Covers gaps and repeats; lower_bound relies on the sort done in the constructor and
        // stops at the first of equal numbers.
        const Entry* at = std::lower_bound(begin, end, objnum,
                                           [](const Entry& e, uint32_t n) { return e.objnum < n; });
        return at != end && at->objnum == objnum ? static_cast<int64_t>(m_First) + at->offset : -1;
    }

private:
    CPDF_StreamAccess m_Access;
    CPDF_MemAccess m_File{nullptr, 0};
    CPDF_SyntaxParser m_Syntax;
    bool m_bReading = false;
    CKV_TypedArray<Entry> m_Entries;
    uint32_t m_First = 0;
};

CPDF_Parser::CPDF_Parser() : m_Syntax(PDF_FileBufferSize()), m_ObjectStreams(10) {}

CPDF_Parser::~CPDF_Parser() { CloseParser(0); }

// Deletes the cached accessors and also clears the last-used shortcut, which would otherwise point
// at a deleted one.
void CPDF_Parser::ReleaseObjectStreams() {
    KV_POSITION pos = KV_MAP_START;
    while (pos) {
        void* key = nullptr;
        void* value = nullptr;
        m_ObjectStreams.GetNextAssoc(pos, key, value);
        delete static_cast<ObjectStream*>(value);
    }
    m_ObjectStreams.RemoveAll();
    m_LastObjectStreamNum = 0;
    m_pLastObjectStream = nullptr;
}

void CPDF_Parser::ReleaseOlderTrailers() {
    for (int i = 0; i < m_OlderTrailers.GetSize(); ++i) {
        static_cast<CPDF_Dictionary*>(m_OlderTrailers[i])->Release();
    }
    m_OlderTrailers.RemoveAll();
}

// Everything learned from one file's positions goes together. Clearing m_bScanned lets
// ScannedOffsetOf scan again for the next file instead of answering from an old scan.
void CPDF_Parser::ClearTables() {
    m_ScannedOffsets.RemoveAll();
    m_bScanned = false;
    m_Offsets.RemoveAll();
    m_Types.RemoveAll();
    m_Generations.RemoveAll();
    m_SortedOffsets.RemoveAll();
}

// Returns the parser to its unopened state; with bReParse set the document survives, so that its
// objects can be used with newly read tables. Pointers are nulled as their targets go, which makes
// a second call harmless to them.
void CPDF_Parser::CloseParser(int bReParse) {
    // Object-stream accessors may point into streams the document holds: they go first.
    ReleaseObjectStreams();
    if (!bReParse) {
        delete m_pDocument;
        m_pDocument = nullptr;
    }
    if (m_pTrailer) {
        m_pTrailer->Release();
        m_pTrailer = nullptr;
    }
    // The syntax parser lets go of the crypto handler before that handler is deleted.
    m_Syntax.SetCryptoHandler(nullptr);
    m_Syntax.SetExemptObjNum(0);
    delete m_pCryptoHandler;
    m_pCryptoHandler = nullptr;
    delete m_pSecurityHandler;
    m_pSecurityHandler = nullptr;
    // Only a cloned Encrypt dictionary is released here. One reached through a reference belongs
    // to the document's object holder, so just the pointer is dropped.
    if (m_bOwnsEncryptDict && m_pEncryptDict) {
        m_pEncryptDict->Release();
    }
    m_pEncryptDict = nullptr;
    m_bOwnsEncryptDict = false;
    if (m_pFileRead && m_bOwnsFileRead) {
        m_pFileRead->Release();
    }
    m_pFileRead = nullptr;
    m_Syntax.InitParser(nullptr, 0);
    ClearTables();
    ReleaseOlderTrailers();
}

CPDF_IndirectObjects* CPDF_Parser::Holder() const {
    return m_pDocument ? &m_pDocument->GetIndirectObjects() : nullptr;
}

// ---- Open ----

int CPDF_Parser::OpenFromBuffer(const uint8_t* data, uint32_t size, int bReParse) {
    // The reader made here is handed over with ownership, so CloseParser or a failed header search
    // releases it.
    if (!data || size == 0) {
        return PDFPARSE_ERROR_FORMAT;
    }
    auto* access = new CPDF_MemAccess(data, size);
    if (!access) {
        return PDFPARSE_ERROR_FORMAT;
    }
    return OpenFromAccess(access, bReParse, 1);
}

// Gives the header-relative position of the last whole-word "startxref" within the search window,
// or -1. The window is read in one block and then matched in memory.
int32_t CPDF_Parser::FindStartXRef() {
    const int64_t fileSize = m_Syntax.GetFileSize();
    const int64_t header = m_Syntax.GetHeaderOffset();
    // The last position where the keyword can start, and the lowest one examined.
    const int64_t last = fileSize - header - kStartXRefLength;
    // In a file of 10000 bytes with its header at 0, last is 9991 and lowest is 5896, so 4104
    // bytes are read: 4096 starting places plus the eight letters behind the last one. A file
    // shorter than the keyword makes last negative.
    const int64_t lowest = std::max<int64_t>(last - kStartXRefWindow + 1, 0);
    if (last < 0) {
        return -1;
    }
    const uint32_t span = static_cast<uint32_t>(last - lowest + kStartXRefLength);
    auto* window = Mem_AllocateTyped<uint8_t>(static_cast<int>(span));
    if (!window) {
        return -1;
    }
    int32_t found = -1;
    if (m_pFileRead->ReadBlock(window, static_cast<uint32_t>(header + lowest), span)) {
        // Matched backwards from the keyword's last letter.
        int counter = kStartXRefLength - 1;
        for (int64_t p = last + kStartXRefLength - 1; p >= lowest && found < 0; --p) {
            uint8_t ch = window[p - lowest];
            if (ch != static_cast<uint8_t>(kStartXRef[counter])) {
                // 'f' occurs only at the end of the keyword, so a mismatching 'f' may end another
                // candidate and matching goes on with the letter before it. Any other mismatch
                // starts over at the last letter.
                counter = ch == 'f' ? static_cast<int>(kStartXRefLength) - 2 : static_cast<int>(kStartXRefLength) - 1;
                continue;
            }
            if (--counter >= 0) {
                continue;
            }
            // Here p stands on the keyword's first letter. If the match is merely part of a longer
            // word, the search continues further back.
            if (m_Syntax.IsWholeWord(static_cast<uint32_t>(p), reinterpret_cast<const uint8_t*>(kStartXRef),
                                     kStartXRefLength)) {
                found = static_cast<int32_t>(p);
            }
            counter = kStartXRefLength - 1;
        }
    }
    Mem_Free(window, 0);
    return found;
}

// Closing first matters, since the old reader, tables and handlers are replaced below. Once the
// header is found, failures return with the state half filled; the next CloseParser cleans it up.
int CPDF_Parser::OpenFromAccess(IKV_FileRead* file, int bReParse, int bOwnsFile) {
    CloseParser(bReParse);
    m_LastXRefOffset = 0;
    m_bXRefStream = 0;
    m_bOwnsFileRead = bOwnsFile;
    m_pFileRead = file;
    int32_t headerOffset = PDF_FindHeaderOffset(file);
    if (headerOffset < 0) {
        // An owned reader is released at once, and the pointer is cleared so that CloseParser does
        // not release it a second time.
        if (m_bOwnsFileRead) {
            m_pFileRead->Release();
        }
        m_pFileRead = nullptr;
        return PDFPARSE_ERROR_FORMAT;
    }
    m_Syntax.InitParser(file, static_cast<uint32_t>(headerOffset));
    // A re-parse keeps the document it has; without one it makes one like a first open.
    if (!m_pDocument) {
        m_pDocument = new CPDF_Document(this);
        if (!m_pDocument) {
            return PDFPARSE_ERROR_FORMAT;
        }
    }

    bool bRebuilt = false;
    int32_t startxref = FindStartXRef();
    if (startxref >= 0) {
        m_Syntax.SetPos(static_cast<uint32_t>(startxref));
        // The keyword's position is recorded as a boundary too, which gives an object placed just
        // before it an end in IsFormStream.
        AddSortedOffset(static_cast<uint32_t>(startxref));
        m_Syntax.GetNextWord();
        bool isNumber = false;
        CKV_BString word = m_Syntax.GetNextWord(&isNumber);
        if (!isNumber || word.GetLength() == 0) {
            return PDFPARSE_ERROR_FORMAT;
        }
        int64_t offset = DecimalValue(word);
        // A value that does not fit 32 bits becomes 0 instead of being cut to some unrelated
        // position. The table form is tried first, then the stream form, and only when both fail
        // are the tables rebuilt.
        m_LastXRefOffset = offset >= 0 && offset <= UINT32_MAX ? static_cast<uint32_t>(offset) : 0;
        if (!ReadXrefTableChain(m_LastXRefOffset) && !ReadXrefStreamChain(m_LastXRefOffset)) {
            RebuildCrossRef();
            bRebuilt = true;
            m_LastXRefOffset = 0;
        }
    } else {
        RebuildCrossRef();
        bRebuilt = true;
    }
    if (!m_pTrailer) {
        return PDFPARSE_ERROR_FORMAT;
    }

    CPDF_Object* encrypt = m_pTrailer->GetElement("Encrypt");
    if (encrypt && encrypt->GetType() == PDFOBJ_DICTIONARY) {
        // A copy of our own: a rebuild replaces the trailer under the security handler.
        m_pEncryptDict = static_cast<CPDF_Dictionary*>(encrypt->Clone());
        m_bOwnsEncryptDict = m_pEncryptDict != nullptr;
    } else if (encrypt && encrypt->GetType() == PDFOBJ_REFERENCE) {
        // This object is fetched while the syntax parser has no crypto handler, and the document's
        // holder keeps it.
        m_pEncryptDict = CPDF_Object::DictOf(
            Holder()->GetIndirectObject(static_cast<CPDF_Reference*>(encrypt)->GetRefObjNum()));
    }
    // Decryption has to be in place before the document loads, because the objects read from then
    // on pass through the syntax parser that SetupSecurity equips.
    if (m_pEncryptDict) {
        int result = SetupSecurity();
        if (result != PDFPARSE_ERROR_SUCCESS) {
            return result;
        }
    }

    m_pDocument->LoadFromParser();
    // Tables can read well and still lead nowhere, so a missing root or an empty page count earns
    // one rebuild. After that rebuild a root is enough, even with no pages; if a rebuild had
    // already happened, the open fails here.
    if (!m_pDocument->GetRoot() || m_pDocument->GetPageCount() == 0) {
        if (bRebuilt) {
            return PDFPARSE_ERROR_FORMAT;
        }
        RebuildCrossRef();
        bRebuilt = true;
        m_pDocument->LoadFromParser();
        if (!m_pDocument->GetRoot()) {
            return PDFPARSE_ERROR_FORMAT;
        }
    }
    // The trailer must name the root by reference, as a direct dictionary has no object number to
    // give.
    if (GetRootObjNum() == 0) {
        RebuildCrossRef();
        if (GetRootObjNum() == 0) {
            return PDFPARSE_ERROR_FORMAT;
        }
    }
    // Most files give their offsets in a few ascending runs (the tables in file order, the
    // sections' own positions): merge the runs, and sort only when there are many.
    uint32_t* begin = m_SortedOffsets.GetData();
    uint32_t* end = begin + m_SortedOffsets.GetSize();
    constexpr size_t kMergedRuns = 16;
    std::vector<uint32_t*> runs;
    // Collecting stops at the seventeenth run, which is enough to know that sorting is the choice.
    // Equal neighbours stay in one run. The result must be ascending because IsFormStream and
    // ParseIndirectObject search it by bisection.
    for (uint32_t* run = begin; run != end && runs.size() <= kMergedRuns; run = std::is_sorted_until(run, end)) {
        runs.push_back(run);
    }
    if (runs.size() > kMergedRuns) {
        std::sort(begin, end);
    } else {
        // Before step i, everything ahead of runs[i] is already sorted. With 5 9 20 | 7 8 | 30 the
        // first step gives 5 7 8 9 20, and the second merges 30 onto it.
        for (size_t i = 1; i < runs.size(); ++i) {
            std::inplace_merge(begin, runs[i], i + 1 < runs.size() ? runs[i + 1] : end);
        }
    }
    if (bReParse) {
        m_pDocument->GetIndirectObjects().ReloadFileStreams();
    }
    // When metadata is left unencrypted, its object number is exempted from decryption. This waits
    // until now because the number comes from the loaded root.
    if (m_pSecurityHandler && !m_pSecurityHandler->IsMetadataEncrypted()) {
        if (uint32_t metadata = ReferencedObjNum(m_pDocument->GetRoot(), "Metadata")) {
            m_Syntax.SetExemptObjNum(metadata);
        }
    }
    return PDFPARSE_ERROR_SUCCESS;
}

// Picks a handler by the Filter name, lets it check access and then makes the cipher from it. The
// handler is stored before the cipher is made, so if that step fails CloseParser still deletes it.
int CPDF_Parser::SetupSecurity() {
    CKV_BString filter = m_pEncryptDict->GetString("Filter");
    CPDF_SecurityHandler* handler = nullptr;
    // The code for a refused OnInit depends on the kind of handler: a password error for the
    // standard one, a certificate error for public keys, a handler error for a registered one.
    int failure = PDFPARSE_ERROR_HANDLER;
    if (filter == CKV_BStringView("Standard")) {
        handler = new CPDF_StandardSecurityHandler;
        failure = PDFPARSE_ERROR_PASSWORD;
    } else if (filter == CKV_BStringView("Adobe.PubSec")) {
        handler = new CPDF_PubKeySecurityHandler;
        failure = PDFPARSE_ERROR_CERT;
    } else if (CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get()) {
        handler = registry->FindSecurityHandler(filter.AsView());
        // The callback gets a chance to register the missing handler, which is why the same name
        // is looked up twice.
        if (!handler && registry->m_pMissingSecurityHandlerCallback) {
            registry->NotifyMissingSecurityHandler(filter.CStr());
            handler = registry->FindSecurityHandler(filter.AsView());
        }
    }
    if (!handler) {
        return PDFPARSE_ERROR_HANDLER;
    }
    if (!handler->OnInit(this, m_pEncryptDict)) {
        delete handler;
        return failure;
    }
    m_pSecurityHandler = handler;
    CPDF_CryptoHandler* crypto = handler->CreateCryptoHandler();
    if (!crypto || !crypto->Init(m_pEncryptDict, handler)) {
        delete crypto;
        return PDFPARSE_ERROR_HANDLER;
    }
    m_pCryptoHandler = crypto;
    m_Syntax.SetCryptoHandler(crypto);
    return PDFPARSE_ERROR_SUCCESS;
}

// ---- Tables ----

bool CPDF_Parser::ResizeTables(uint32_t size) {
    // The size limit is checked before the conversion to int. For 10000 entries the growth step is
    // 5000; small tables grow by 1024.
    if (size > kMaxXrefSize) {
        return false;
    }
    int n = static_cast<int>(size);
    // Growth by half the size keeps one-by-one growth linear.
    int step = std::max(n / 2, 1024);
    return m_Offsets.SetSize(n, step) && m_Types.SetSize(n, step) && m_Generations.SetSize(n, step);
}

// Tables may name numbers beyond the trailer's Size, so storing an entry can enlarge the arrays.
// False means the number is over the limit or memory ran out.
bool CPDF_Parser::EnsureEntry(uint32_t objnum) {
    return objnum < static_cast<uint32_t>(m_Types.GetSize()) || ResizeTables(objnum + 1);
}

// Numbers outside the table count as free, so callers that switch on the type need no range check
// before indexing the arrays.
uint8_t CPDF_Parser::GetObjectType(uint32_t objnum) const {
    return objnum < GetXRefSize() ? m_Types[static_cast<int>(objnum)] : static_cast<uint8_t>(PDF_XREF_FREE);
}

uint32_t CPDF_Parser::GetObjectOffset(uint32_t objnum) const {
    return objnum < GetXRefSize() ? m_Offsets[static_cast<int>(objnum)] : 0;
}

uint16_t CPDF_Parser::GetObjectGenNum(uint32_t objnum) const {
    return objnum < GetXRefSize() ? m_Generations[static_cast<int>(objnum)] : 0;
}

// ---- Objects at positions ----

CPDF_Object* CPDF_Parser::ParseObjectWith(CPDF_SyntaxParser& syntax, CPDF_IndirectObjects* holder, uint32_t pos,
                                          uint32_t objnum, CPDF_ParseContext* context, bool bStrict,
                                          CPDF_ObjectArena* arena) {
    // Reads an object such as "12 0 obj" at a given position and puts the parser back afterwards,
    // so it can be called in the middle of another read. An objnum of 0 accepts whatever number
    // stands there; otherwise a different number gives null. The numbers passed on are those found
    // in the file.
    uint32_t saved = syntax.GetPos();
    syntax.SetPos(pos);
    CPDF_Object* obj = nullptr;
    bool isNumber = false;
    CKV_BStringView word = syntax.GetNextWordView(&isNumber);
    int64_t number = WordValue(syntax, word);
    if (isNumber && word.GetLength() && (objnum == 0 || number == objnum)) {
        word = syntax.GetNextWordView(&isNumber);
        int64_t gennum = WordValue(syntax, word);
        if (isNumber && word.GetLength() && syntax.GetNextWordView() == CKV_BStringView("obj", 3)) {
            uint32_t realnum = number >= 0 && number <= UINT32_MAX ? static_cast<uint32_t>(number) : 0;
            uint32_t realgen = gennum >= 0 && gennum <= UINT32_MAX ? static_cast<uint32_t>(gennum) : 0;
            obj = bStrict ? syntax.GetObjectStrict(holder, realnum, realgen, 0, context, arena)
                          : syntax.GetObject(holder, realnum, realgen, 0, context, arena);
        }
    }
    syntax.SetPos(saved);
    return obj;
}

CPDF_Object* CPDF_Parser::ParseObjectAt(CPDF_IndirectObjects* holder, uint32_t pos, uint32_t objnum,
                                        CPDF_ParseContext* context, CPDF_ObjectArena* arena) {
    return ParseObjectWith(m_Syntax, holder, pos, objnum, context, false, arena);
}

CPDF_Object* CPDF_Parser::ParseObjectAtStrict(CPDF_IndirectObjects* holder, uint32_t pos, uint32_t objnum,
                                              CPDF_ParseContext* context) {
    return ParseObjectWith(m_Syntax, holder, pos, objnum, context, true);
}

// The parser must already stand before the keyword, where a successful ReadXrefTable leaves it.
// The caller owns the dictionary returned; an object of another type is released here.
CPDF_Dictionary* CPDF_Parser::ReadTrailer() {
    if (m_Syntax.GetNextWord() != CKV_BStringView("trailer")) {
        return nullptr;
    }
    CPDF_Object* obj = m_Syntax.GetObject(Holder(), 0, 0, 0, nullptr);
    if (obj && obj->GetType() == PDFOBJ_DICTIONARY) {
        return static_cast<CPDF_Dictionary*>(obj);
    }
    if (obj) {
        obj->Release();
    }
    return nullptr;
}

// ---- Classic tables ----

CKV_BString CPDF_Parser::WordAt(uint32_t pos, bool* isNumber) {
    // Peeks at a word without disturbing whoever is reading with the shared parser.
    uint32_t saved = m_Syntax.GetPos();
    m_Syntax.SetPos(pos);
    CKV_BString word = m_Syntax.GetNextWord(isNumber);
    m_Syntax.SetPos(saved);
    return word;
}

bool CPDF_Parser::IsXrefTableAt(uint32_t pos) { return WordAt(pos) == CKV_BStringView("xref"); }

// Whether a record may set the entry of objnum: under Keep, entries set by a newer section stay,
// except an object stream whose position is not known yet.
bool CPDF_Parser::MaySetEntry(uint32_t objnum, XrefRead mode) const {
    if (mode != XrefRead::Keep) {
        return true;
    }
    // A compressed entry can mark its container as an object stream before the container's own
    // record has been read. Offset 0 then means "position still wanted", so an older section may
    // supply it.
    uint8_t type = m_Types[static_cast<int>(objnum)];
    return type == PDF_XREF_FREE || (type == PDF_XREF_OBJSTREAM && m_Offsets[static_cast<int>(objnum)] == 0);
}

// Walks the subsections of a table and leaves the parser on the first word that is not a number,
// ready for ReadTrailer. Skip stores nothing and just gets past the records. False comes from a
// missing keyword, the file's end or a bad record.
bool CPDF_Parser::ReadXrefTable(uint32_t pos, uint32_t streamPos, bool bFirst, XrefRead mode) {
    const bool bSkip = mode == XrefRead::Skip;
    // A hybrid section's stream is newer than the older sections read before, and its own
    // table wins over it: read oldest first, the stream goes first, overriding, and the table
    // then overrides it; read newest first, the table goes first and the stream fills the rest.
    uint32_t prev = 0;
    if (streamPos && mode == XrefRead::Override && !ReadXrefStream(streamPos, prev, false, XrefRead::Override)) {
        return false;
    }
    m_Syntax.SetPos(pos);
    if (m_Syntax.GetNextWord() != CKV_BStringView("xref")) {
        return false;
    }
    AddSortedOffset(pos);
    if (streamPos) {
        AddSortedOffset(streamPos);
    }
    const uint64_t fileEnd = m_Syntax.GetFileSize();
    const uint64_t header = m_Syntax.GetHeaderOffset();
    uint8_t* chunk = nullptr;
    bool result = false;
    for (;;) {
        uint32_t wordStart = m_Syntax.GetPos();
        bool isNumber = false;
        CKV_BString word = m_Syntax.GetNextWord(&isNumber);
        if (word.GetLength() == 0) {
            break;
        }
        if (!isNumber) {
            // The word is put back because it is normally "trailer", which the next reader expects
            // to find. Running out of words before it makes the table invalid.
            m_Syntax.SetPos(wordStart);
            result = true;
            break;
        }
        int64_t first = DecimalValue(word);
        if (first < 0 || first >= kMaxTableObjNum) {
            break;
        }
        word = m_Syntax.GetNextWord(&isNumber);
        int64_t count = isNumber ? std::max<int64_t>(DecimalValue(word), 0) : 0;
        // Records are addressed by arithmetic from here, so the position has to be exactly on the
        // first one.
        m_Syntax.SkipWhitespace();
        const uint32_t start = m_Syntax.GetPos();
        // No more records than the rest of the file can hold.
        const uint64_t room = fileEnd > header + start ? (fileEnd - header - start) / kRecordSize : 0;
        count = std::min<int64_t>(count, static_cast<int64_t>(room));
        if (!bSkip && count > 0) {
            if (!chunk && !(chunk = Mem_AllocateTyped<uint8_t>(kRecordSize * kRecordsPerChunk))) {
                break;
            }
            bool bad = false;
            for (int64_t done = 0; done < count && !bad;) {
                uint32_t records = static_cast<uint32_t>(std::min<int64_t>(count - done, kRecordsPerChunk));
                // The header offset is added because the raw reader, unlike the syntax parser,
                // counts from the start of the file.
                uint32_t at = static_cast<uint32_t>(header + start + done * kRecordSize);
                if (!m_pFileRead->ReadBlock(chunk, at, records * kRecordSize)) {
                    bad = true;
                    break;
                }
                for (uint32_t i = 0; i < records; ++i) {
                    const uint8_t* record = chunk + i * kRecordSize;
                    uint32_t objnum = static_cast<uint32_t>(first + done + i);
                    // Ten digits, a separator, five digits and another separator put the type
                    // letter at index 17.
                    if (record[17] == 'f') {
                        // If the first record of the oldest section is free, it is taken as object
                        // 0 even when its subsection starts at 1. The records after it keep the
                        // numbers counted from the subsection's start.
                        if (bFirst) {
                            objnum = 0;
                        }
                        bFirst = false;
                        if (EnsureEntry(objnum) && MaySetEntry(objnum, mode)) {
                            m_Offsets[static_cast<int>(objnum)] = 0;
                            m_Types[static_cast<int>(objnum)] = PDF_XREF_FREE;
                        }
                        continue;
                    }
                    bFirst = false;
                    int64_t offset = RecordOffset(record);
                    // Zero is also what unreadable text yields, so the ten characters are checked:
                    // true zeros pass, anything else rejects the whole table and lets the caller
                    // try another way.
                    if (offset == 0) {
                        for (int k = 0; k < 10; ++k) {
                            bad = bad || record[k] < '0' || record[k] > '9';
                        }
                        if (bad) {
                            break;
                        }
                    }
                    // A number that cannot be stored or is already taken costs just this record,
                    // not the table.
                    if (!EnsureEntry(objnum) || !MaySetEntry(objnum, mode)) {
                        continue;
                    }
                    uint32_t position = static_cast<uint32_t>(std::min<int64_t>(offset, UINT32_MAX));
                    m_Offsets[static_cast<int>(objnum)] = position;
                    m_Generations[static_cast<int>(objnum)] =
                        static_cast<uint16_t>(std::min<int64_t>(RecordGeneration(record), 0xFFFF));
                    // An object stream named by a hybrid section's stream stays one.
                    if (m_Types[static_cast<int>(objnum)] != PDF_XREF_OBJSTREAM) {
                        m_Types[static_cast<int>(objnum)] = PDF_XREF_FILE;
                    }
                    AddSortedOffset(position);
                }
                done += records;
            }
            if (bad) {
                break;
            }
        }
        // The next subsection is reached by counting twenty bytes per record, which is how Skip
        // passes them without a read.
        m_Syntax.SetPos(static_cast<uint32_t>(start + count * kRecordSize));
    }
    Mem_Free(chunk, 0);
    if (result && streamPos && mode == XrefRead::Keep) {
        // Reading the stream moves the parser, so the place of the trailer is kept and restored.
        uint32_t end = m_Syntax.GetPos();
        result = ReadXrefStream(streamPos, prev, false, XrefRead::Keep);
        m_Syntax.SetPos(end);
    }
    return result;
}

// Skip mode serves to get past the records to the trailer. A missing Prev gives 0, the end of the
// chain, while a Prev that is not a direct number rejects the section.
CPDF_Dictionary* CPDF_Parser::ReadTableTrailer(uint32_t pos, int64_t& prev) {
    prev = 0;
    if (!ReadXrefTable(pos, 0, false, XrefRead::Skip)) {
        return nullptr;
    }
    CPDF_Dictionary* trailer = ReadTrailer();
    CPDF_Object* prevObj = trailer ? trailer->GetElement("Prev") : nullptr;
    if (prevObj && !DirectNumber(prevObj, prev)) {
        trailer->Release();
        return nullptr;
    }
    return trailer;
}

bool CPDF_Parser::ReadOlderTableTrailer(uint32_t pos, int64_t& prev, uint32_t& xrefStm) {
    CPDF_Dictionary* older = ReadTableTrailer(pos, prev);
    // Older trailers are kept in m_OlderTrailers and released from there. If the list cannot take
    // one, it is released at once so that it does not leak.
    if (!older || !m_OlderTrailers.Add(older)) {
        if (older) {
            older->Release();
        }
        return false;
    }
    int32_t stm = older->GetInteger("XRefStm");
    xrefStm = stm > 0 ? static_cast<uint32_t>(stm) : 0;
    return true;
}

// Works in two passes: the first follows Prev from the newest section and lists what it finds, the
// second fills the tables from that list. The newest trailer becomes m_pTrailer before the chain
// is checked.
bool CPDF_Parser::ReadXrefTableChain(uint32_t pos) {
    int64_t prev = 0;
    CPDF_Dictionary* trailer = ReadTableTrailer(pos, prev);
    if (!trailer) {
        return false;
    }
    if (m_pTrailer) {
        m_pTrailer->Release();
    }
    m_pTrailer = trailer;
    int64_t size = 0;
    // The tables are sized before the sections are read, because cross-reference streams do not
    // enlarge them.
    if (!DirectNumber(trailer->GetElement("Size"), size) || size < 1 || size > kMaxTableObjNum ||
        !ResizeTables(static_cast<uint32_t>(size))) {
        return false;
    }
    // Sections newest first; they are read oldest first below. An older section may be a
    // cross-reference stream (an original whose update was written as a table).
    CKV_TypedArray<uint32_t> sections;
    CKV_TypedArray<uint32_t> streams;
    CKV_TypedArray<uint8_t> isTable;
    int64_t xrefStm = 0;
    DirectNumber(trailer->GetElement("XRefStm"), xrefStm);
    // The three lists run in parallel: position, hybrid stream position (0 for none) and whether
    // the section is a table.
    if (!sections.Add(pos) || !streams.Add(static_cast<uint32_t>(std::clamp<int64_t>(xrefStm, 0, UINT32_MAX))) ||
        !isTable.Add(1)) {
        return false;
    }
    PositionSet seen;
    seen.Insert(pos);
    bool ok = true;
    while (ok && prev != 0) {
        // A negative Prev, or one naming a section already read, breaks the chain.
        if (prev < 0 || prev > UINT32_MAX || !seen.Insert(static_cast<uint32_t>(prev))) {
            ok = false;
            break;
        }
        uint32_t section = static_cast<uint32_t>(prev);
        if (!IsXrefTableAt(section)) {
            uint32_t streamPrev = 0;
            // Skip reads the stream's dictionary for its Prev and leaves the tables untouched; its
            // entries come in the second pass.
            ok = ReadXrefStream(section, streamPrev, false, XrefRead::Skip) && sections.Add(section) &&
                 streams.Add(0) && isTable.Add(0);
            prev = streamPrev;
            continue;
        }
        uint32_t olderStm = 0;
        ok = ReadOlderTableTrailer(section, prev, olderStm) && sections.Add(section) && streams.Add(olderStm) &&
             isTable.Add(1);
    }
    // For sections listed as 900, 500, 100 the order is 100, 500, 900. Every read overrides, so
    // the newest record of an object is the one that remains. The oldest section alone is flagged
    // as first.
    for (int i = sections.GetSize() - 1; ok && i >= 0; --i) {
        uint32_t streamPrev = 0;
        ok = isTable[i] ? ReadXrefTable(sections[i], streams[i], i == sections.GetSize() - 1, XrefRead::Override)
                        : ReadXrefStream(sections[i], streamPrev, false, XrefRead::Override);
    }
    if (!ok) {
        // A failed chain gives back its older trailers, so the stream attempt that follows starts
        // with an empty list.
        ReleaseOlderTrailers();
    }
    return ok;
}

// ---- Cross-reference streams ----

bool CPDF_Parser::ReadXrefStreamChain(uint32_t pos) {
    PositionSet seen;
    seen.Insert(pos);
    uint32_t prev = 0;
    if (!ReadXrefStream(pos, prev, true, XrefRead::Keep)) {
        return false;
    }
    while (prev) {
        if (!seen.Insert(prev)) {
            return false;
        }
        uint32_t section = prev;
        if (!IsXrefTableAt(section)) {
            if (!ReadXrefStream(section, prev, false, XrefRead::Keep)) {
                return false;
            }
            continue;
        }
        // An older classic table (an original whose update was written as a stream).
        int64_t tablePrev = 0;
        uint32_t olderStm = 0;
        if (!ReadOlderTableTrailer(section, tablePrev, olderStm) || tablePrev < 0 || tablePrev > UINT32_MAX ||
            !ReadXrefTable(section, olderStm, false, XrefRead::Keep)) {
            return false;
        }
        prev = static_cast<uint32_t>(tablePrev);
    }
    ReleaseObjectStreams();
    m_ObjectStreams.InitHashTable(101, false);
    m_bXRefStream = 1;
    return true;
}

bool CPDF_Parser::ReadXrefStream(uint32_t pos, uint32_t& prev, bool bFirst, XrefRead mode) {
    prev = 0;
    // The object number is given as 0 because only the position is known, not which object holds
    // the section.
    CPDF_Object* obj = ParseObjectAt(Holder(), pos, 0, nullptr);
    if (!obj || obj->GetType() != PDFOBJ_STREAM) {
        if (obj) {
            obj->Release();
        }
        return false;
    }
    auto* stream = static_cast<CPDF_Stream*>(obj);
    CPDF_Dictionary* dict = stream->GetDict();
    int32_t prevValue = dict ? dict->GetInteger("Prev") : 0;
    prev = prevValue > 0 ? static_cast<uint32_t>(prevValue) : 0;
    if (mode == XrefRead::Skip) {
        obj->Release();
        return true;
    }
    int32_t size = dict ? dict->GetInteger("Size") : -1;
    // The dictionary is cloned because the stream is released at the end, whereas the trailer has
    // to stay.
    auto* copy = dict ? static_cast<CPDF_Dictionary*>(dict->Clone()) : nullptr;
    bool ok = copy && size >= 0 && static_cast<uint32_t>(size) <= kMaxXrefSize;
    if (ok && bFirst) {
        if (m_pTrailer) {
            m_pTrailer->Release();
        }
        m_pTrailer = copy;
        copy = nullptr;
        // The arrays are emptied before resizing, which discards entries left by a failed attempt
        // to read tables; under Keep those would otherwise block the right ones.
        m_Offsets.RemoveAll();
        m_Types.RemoveAll();
        m_Generations.RemoveAll();
        ok = ResizeTables(static_cast<uint32_t>(size));
    } else if (ok) {
        // Once the list holds the copy, the local pointer is cleared; a copy that found no owner
        // is released just below.
        ok = m_OlderTrailers.Add(copy) != 0;
        copy = ok ? nullptr : copy;
    }
    if (copy) {
        copy->Release();
    }

    // Field widths.
    int widths[3] = {0, 0, 0};
    uint32_t total = 0;
    CPDF_Array* w = ok ? dict->GetArray("W") : nullptr;
    ok = ok && w && w->GetCount() >= 3;
    // W may have more than three widths. The extra ones are not decoded but still count towards
    // the record length, or later records would be read from the wrong place. Widths 1, 2 and 1
    // make records of four bytes.
    for (int i = 0; ok && i < w->GetCount(); ++i) {
        int32_t width = w->GetInteger(i);
        ok = width >= 0 && width <= kMaxFieldWidth;
        if (i < 3) {
            widths[i] = width;
        }
        total += static_cast<uint32_t>(width);
    }
    ok = ok && total > 0;

    CPDF_StreamAccess access;
    if (ok) {
        access.LoadAllData(stream, false, 0, false);
    }
    const uint8_t* data = access.GetData();
    const uint64_t dataSize = access.GetSize();
    const uint64_t tableSize = static_cast<uint32_t>(m_Types.GetSize());
    CPDF_Array* index = ok ? dict->GetArray("Index") : nullptr;
    // Without an Index the records describe one run from 0 up to Size.
    const int pairs = index ? index->GetCount() / 2 : 1;
    uint64_t record = 0;
    for (int pair = 0; ok && pair < pairs; ++pair) {
        int64_t first = index ? index->GetInteger(pair * 2) : 0;
        int64_t count = index ? index->GetInteger(pair * 2 + 1) : size;
        // A run is used only if its records lie within the decoded data and its numbers within the
        // tables, so the inner loop can index both unchecked.
        if (first < 0 || count < 0 || (record + count) * total > dataSize ||
            static_cast<uint64_t>(first + count) > tableSize) {
            continue;
        }
        for (int64_t j = 0; j < count; ++j) {
            const uint8_t* entry = data + (record + j) * total;
            uint64_t fields[2] = {0, 0};
            for (int f = 0; f < 2; ++f) {
                for (int k = 0; k < widths[f]; ++k) {
                    // The most significant byte comes first: 0x01 0x2C gives 1 * 256 + 44 = 300.
                    fields[f] = (fields[f] << 8) | *entry++;
                }
            }
            // A type field of width 0 means that every record is an ordinary object at a file
            // position.
            uint8_t type = widths[0] ? static_cast<uint8_t>(fields[0]) : static_cast<uint8_t>(PDF_XREF_FILE);
            uint32_t field2 = static_cast<uint32_t>(fields[1]);
            int m = static_cast<int>(first + j);
            // An entry already marked as an object stream keeps that type and takes just its
            // position.
            if (m_Types[m] == PDF_XREF_OBJSTREAM) {
                m_Offsets[m] = field2;
            } else if (m_Types[m] == PDF_XREF_FREE || mode == XrefRead::Override) {
                m_Types[m] = type;
                if (type == PDF_XREF_FREE) {
                    m_Offsets[m] = 0;
                } else if (type == PDF_XREF_FILE) {
                    m_Offsets[m] = field2;
                    AddSortedOffset(field2);
                } else {
                    // For a compressed object the second field is the number of the object stream
                    // holding it, and m_Offsets stores that number instead of a position. The
                    // container is marked so that its own record later supplies its place. A
                    // container outside the tables fails the section.
                    if (field2 >= tableSize) {
                        ok = false;
                        break;
                    }
                    m_Types[static_cast<int>(field2)] = PDF_XREF_OBJSTREAM;
                    m_Offsets[m] = field2;
                }
            }
        }
        record += static_cast<uint64_t>(count);
    }
    obj->Release();
    return ok;
}

// ---- Objects on demand ----

CPDF_Parser::ObjectStream* CPDF_Parser::GetObjectStream(uint32_t objnum) {
    // Neighbouring objects often share a stream, so the last one is kept at hand. 0 marks an empty
    // shortcut and is therefore excluded.
    if (objnum && objnum == m_LastObjectStreamNum) {
        return m_pLastObjectStream;
    }
    void* cached = nullptr;
    if (m_ObjectStreams.Lookup(MapKey(objnum), cached)) {
        m_LastObjectStreamNum = objnum;
        m_pLastObjectStream = static_cast<ObjectStream*>(cached);
        return m_pLastObjectStream;
    }
    CPDF_IndirectObjects* holder = Holder();
    // The stream comes from the document's holder, which keeps it; the accessor made from it is
    // owned by the cache here.
    CPDF_Object* obj = holder ? holder->GetIndirectObject(objnum) : nullptr;
    if (!obj || obj->GetType() != PDFOBJ_STREAM) {
        return nullptr;
    }
    auto* stream = new ObjectStream(static_cast<CPDF_Stream*>(obj));
    if (!stream) {
        return nullptr;
    }
    void** slot = m_ObjectStreams.GetValueSlot(MapKey(objnum));
    if (!slot) {
        delete stream;
        return nullptr;
    }
    *slot = stream;
    m_LastObjectStreamNum = objnum;
    m_pLastObjectStream = stream;
    return stream;
}

CPDF_Object* CPDF_Parser::ParseFromObjectStream(CPDF_IndirectObjects* holder, uint32_t objnum,
                                                CPDF_ParseContext* context, CPDF_ObjectArena* arena) {
    // For compressed entries the offset array holds the number of the containing stream. The
    // caller has checked through the type that objnum is inside the table.
    ObjectStream* stream = GetObjectStream(m_Offsets[static_cast<int>(objnum)]);
    int64_t pos = stream ? stream->PositionOf(objnum) : -1;
    if (pos < 0) {
        return nullptr;
    }
    return stream->ParseAt(holder, static_cast<uint32_t>(pos), context, arena);
}

// Tells a wrong offset from an object that merely failed to parse. Only a different number at that
// place, say 15 where 12 was asked for, justifies scanning the whole file.
bool CPDF_Parser::HeadsAnotherObject(uint32_t pos, uint32_t objnum) {
    bool isNumber = false;
    CKV_BString word = WordAt(pos, &isNumber);
    return isNumber && word.GetLength() && DecimalValue(word) != objnum;
}

uint32_t CPDF_Parser::ScannedOffsetOf(uint32_t objnum) {
    if (!m_bScanned) {
        // The flag is set before the work, so a scan that fails is not repeated for every lookup.
        // From then on a result of 0 means that no position is known.
        m_bScanned = true;
        CKV_TypedArray<ScanEvent> events;
        if (ScanFile(events) && m_ScannedOffsets.SetSize(static_cast<int>(GetXRefSize()), -1)) {
            const uint32_t header = m_Syntax.GetHeaderOffset();
            // The last header of a number is its newest definition.
            for (int i = 0; i < events.GetSize(); ++i) {
                if (events[i].kind == ScanEvent::Object && events[i].objnum < GetXRefSize()) {
                    // Later events overwrite earlier ones. Scan positions count from the start of
                    // the file, so the header offset is subtracted to match the tables.
                    m_ScannedOffsets[static_cast<int>(events[i].objnum)] = events[i].pos - header;
                }
            }
        }
    }
    return objnum < static_cast<uint32_t>(m_ScannedOffsets.GetSize()) ? m_ScannedOffsets[static_cast<int>(objnum)] : 0;
}

CPDF_Object* CPDF_Parser::ParseIndirectObject(CPDF_IndirectObjects* holder, uint32_t objnum,
                                              CPDF_ParseContext* context) {
    // The object becomes the holder's: it is made in the holder's arena.
    CPDF_ObjectArena* arena = holder ? holder->GetArena() : nullptr;
    switch (GetObjectType(objnum)) {
        case PDF_XREF_FILE:
        case PDF_XREF_OBJSTREAM: {
            uint32_t offset = m_Offsets[static_cast<int>(objnum)];
            CPDF_Object* obj = offset ? ParseObjectAt(holder, offset, objnum, context, arena) : nullptr;
            if (!obj && offset && HeadsAnotherObject(offset, objnum)) {
                // The entry points at another object: the object is where the scan finds it.
                uint32_t found = ScannedOffsetOf(objnum);
                if (found && found != offset) {
                    // The corrected position is kept in the table, so the next request for this
                    // object goes straight there.
                    m_Offsets[static_cast<int>(objnum)] = found;
                    // Known as an object boundary from now on, for the form-stream probe.
                    const uint32_t* begin = m_SortedOffsets.GetData();
                    const uint32_t* at = std::lower_bound(begin, begin + m_SortedOffsets.GetSize(), found);
                    // Inserting at the bisection point keeps the list ascending; appending would
                    // break the searches that depend on it.
                    m_SortedOffsets.InsertAt(static_cast<int>(at - begin), found);
                    obj = ParseObjectAt(holder, found, objnum, context, arena);
                }
            }
            return obj;
        }
        case PDF_XREF_COMPRESSED:
            return ParseFromObjectStream(holder, objnum, context, arena);
        default:
            return nullptr;
    }
}

// ---- The document's questions ----

uint32_t CPDF_Parser::GetRootObjNum() { return ReferencedObjNum(m_pTrailer, "Root"); }

uint32_t CPDF_Parser::GetInfoObjNum() { return ReferencedObjNum(m_pTrailer, "Info"); }

uint32_t CPDF_Parser::GetLastObjNum() { return GetXRefSize() ? GetXRefSize() - 1 : 0; }

uint32_t CPDF_Parser::CountObjectsInUse() {
    const uint8_t* types = m_Types.GetData();
    return static_cast<uint32_t>(GetXRefSize() - std::count(types, types + GetXRefSize(), PDF_XREF_FREE));
}

CPDF_Array* CPDF_Parser::GetIDArray() {
    CPDF_Object* id = m_pTrailer ? m_pTrailer->GetElement("ID") : nullptr;
    if (!id) {
        return nullptr;
    }
    if (id->GetType() == PDFOBJ_REFERENCE) {
        // An indirect ID is parsed once and takes the place of its reference in the trailer, so
        // later calls find it there directly.
        id = ParseIndirectObject(nullptr, static_cast<CPDF_Reference*>(id)->GetRefObjNum(), nullptr);
        m_pTrailer->SetAt("ID", id);
    }
    return id && id->GetType() == PDFOBJ_ARRAY ? static_cast<CPDF_Array*>(id) : nullptr;
}

uint32_t CPDF_Parser::GetPermissions() {
    // Without a security handler nothing restricts the document, so every permission bit is set.
    return m_pSecurityHandler ? m_pSecurityHandler->GetPermissions() : 0xFFFFFFFF;
}

int CPDF_Parser::IsOwner() { return m_pSecurityHandler ? m_pSecurityHandler->IsOwner() : 1; }

// The return value says whether the question could be settled, and bForm carries the answer. Free
// and compressed objects settle it as "no", as a PDF stream cannot sit inside an object stream.
int CPDF_Parser::IsFormStream(uint32_t objnum, int& bForm) {
    bForm = 0;
    uint8_t type = GetObjectType(objnum);
    if (type == PDF_XREF_FREE || type == PDF_XREF_COMPRESSED) {
        return 1;
    }
    uint32_t offset = m_Offsets[static_cast<int>(objnum)];
    const uint32_t* begin = m_SortedOffsets.GetData();
    const uint32_t* end = begin + m_SortedOffsets.GetSize();
    const uint32_t* at = std::lower_bound(begin, end, offset);
    if (at == end || *at != offset) {
        return 1;
    }
    // The object's text ends where the next recorded position begins; the last has no end.
    const uint32_t* next = std::upper_bound(at, end, offset);
    if (next == end) {
        return 0;
    }
    uint32_t saved = m_Syntax.GetPos();
    m_Syntax.SetPos(offset);
    // The two words are separated by a zero byte, so the length 12 is given explicitly. Index 0
    // means that "/Form" was met, and the search for "stream" keeps it from going on into the
    // stream's data.
    bForm = m_Syntax.SearchMultiWord(CKV_BStringView("/Form\0stream", 12), true, *next - offset) == 0;
    m_Syntax.SetPos(saved);
    return 1;
}

void CPDF_Parser::DeleteIndirectObject(uint32_t objnum) {
    if (objnum < GetXRefSize()) {
        // Marking the entry free is enough to make ParseIndirectObject return null; the stored
        // offset and generation stay as they are.
        m_Types[static_cast<int>(objnum)] = PDF_XREF_FREE;
    }
}

int CPDF_Parser::ReloadStream(CPDF_Stream* stream) {
    uint32_t objnum = stream->GetObjNum();
    uint8_t type = GetObjectType(objnum);
    // Only an object with a file position of its own can be read again. For a compressed entry the
    // offset array holds a stream number, which must not be used as a position.
    if ((type != PDF_XREF_FILE && type != PDF_XREF_OBJSTREAM) || m_Offsets[static_cast<int>(objnum)] == 0) {
        return 0;
    }
    m_Syntax.ReadStreamHeaderAt(m_Offsets[static_cast<int>(objnum)], stream);
    return 1;
}
