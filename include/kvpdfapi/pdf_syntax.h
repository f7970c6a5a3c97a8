// PDF lexing: character classes, the syntax parser over a file, the word parser over memory,
// and the decoding of number-sign escapes in names.
#ifndef KVPDFAPI_PDF_SYNTAX_H
#define KVPDFAPI_PDF_SYNTAX_H

#include "kvpdfapi/pdf_indirect_objects.h"

class CPDF_CryptoHandler;
class IKV_FileRead;

// One class per byte: 'W' whitespace, 'D' delimiter, 'N' numeric, 'R' regular.
extern const char PDF_CharType[256];

inline bool PDF_IsWhitespace(uint8_t ch) { return PDF_CharType[ch] == 'W'; }
inline bool PDF_IsDelimiter(uint8_t ch) { return PDF_CharType[ch] == 'D'; }
inline bool PDF_IsNumeric(uint8_t ch) { return PDF_CharType[ch] == 'N'; }
inline bool PDF_IsRegular(uint8_t ch) { return PDF_CharType[ch] == 'R'; }
constexpr bool PDF_IsDigit(uint8_t ch) { return static_cast<uint8_t>(ch - '0') < 10; }
// The value of eight decimal digits held one to a byte (0 to 9 each, the first digit in the
// lowest byte).
constexpr uint32_t PDF_EightDigitsValue(uint64_t digits) {
    digits = digits * 10 + (digits >> 8);
    digits = ((digits & 0x000000FF000000FF) * (100 + (UINT64_C(1000000) << 32)) +
              ((digits >> 16) & 0x000000FF000000FF) * (1 + (UINT64_C(10000) << 32))) >>
             32;
    return static_cast<uint32_t>(digits);
}

// The value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int PDF_HexDigitValue(uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// The read window of a syntax parser unless its owner chooses another.
constexpr uint32_t PDF_DEFAULT_FILE_BUFFER_SIZE = 512;

// Stream bodies longer than this are refused.
constexpr uint32_t PDF_MAX_STREAM_LENGTH = 0x40000000;

// Deeper nesting of arrays and dictionaries gives null.
constexpr int PDF_MAX_OBJECT_DEPTH = 32;

// Turns the bytes of a file into words and objects. Positions are relative to the header
// offset (the position of "%PDF" in the file).
class CPDF_SyntaxParser final : public CKV_Object {
public:
    explicit CPDF_SyntaxParser(uint32_t bufferSize = PDF_DEFAULT_FILE_BUFFER_SIZE);
    virtual ~CPDF_SyntaxParser();
    CPDF_SyntaxParser(const CPDF_SyntaxParser&) = delete;
    CPDF_SyntaxParser& operator=(const CPDF_SyntaxParser&) = delete;

    // Attaches the parser to a file (not owned) at position 0 and fills the first window.
    void InitParser(IKV_FileRead* file, uint32_t headerOffset);
    void SetCryptoHandler(CPDF_CryptoHandler* crypto) { m_pCryptoHandler = crypto; }
    CPDF_CryptoHandler* GetCryptoHandler() const { return m_pCryptoHandler; }
    // Stream bodies read under this object number are not decrypted.
    void SetExemptObjNum(uint32_t objnum) { m_ExemptObjNum = objnum; }
    // Stream bodies stay in the file instead of being read into memory.
    void SetFileStreams(bool bByReference) { m_bFileStream = bByReference ? 1 : 0; }

    uint32_t GetPos() const { return m_Pos; }
    void SetPos(uint32_t pos) { m_Pos = pos; }
    uint32_t GetHeaderOffset() const { return m_HeaderOffset; }
    uint32_t GetFileSize() const { return m_FileLen; }
    IKV_FileRead* GetFileAccess() const { return m_pFileAccess; }

    // The byte at the position, moving past it; 0 at the end of the file or when the window
    // cannot be filled.
    virtual int GetNextChar(uint8_t& ch);
    // The byte at a position, the position unchanged.
    int GetCharAt(uint32_t pos, uint8_t& ch);

    // The next word (empty at the end of input); isNumber tells whether every byte is numeric.
    CKV_BString GetNextWord(bool* isNumber = nullptr);
    // GetNextWord without a copy: the view stays valid until the parser reads again.
    CKV_BStringView GetNextWordView(bool* isNumber = nullptr);
    // Whether the last word read is one to nine decimal digits, with their value.
    bool LastWordDigits(int32_t& value) const {
        value = m_WordValue;
        return m_bDigits != 0;
    }
    CKV_BString ReadString();
    CKV_BString ReadHexString();
    void SkipWhitespace();
    int IsWholeWord(uint32_t start, const uint8_t* word, uint32_t length);
    // Searches for any of the words of a list separated by zero bytes; the index of the word
    // found, or -1. A non-zero limit bounds the scanned range. The position is not changed.
    int SearchMultiWord(const CKV_BStringView& words, bool bWholeWord, uint32_t limit);

    // The next object; with an arena, every part of it is made there (the holder's objects).
    CPDF_Object* GetObject(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                           CPDF_ParseContext* context, CPDF_ObjectArena* arena = nullptr);
    // Like GetObject, but an unterminated array or a key without a value gives null.
    CPDF_Object* GetObjectStrict(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                                 CPDF_ParseContext* context, CPDF_ObjectArena* arena = nullptr);
    // Reads the body after the keyword "stream"; the stream takes over dict, null when the body
    // cannot be read (dict then stays the caller's).
    CPDF_Stream* ReadStreamBody(CPDF_Dictionary* dict, CPDF_ParseContext* context, uint32_t objnum,
                                uint32_t gennum);
    // Re-reads the header of the stream object at pos: the stream's data then lies in the file.
    int ReadStreamHeaderAt(uint32_t pos, CPDF_Stream* stream);

private:
    // The position's index in the window; m_BufFilled or more when it lies outside (before
    // the window the difference wraps to a huge value).
    uint64_t WindowIndex() const { return static_cast<uint64_t>(m_WindowShift + m_Pos); }
    // GetNextChar with the byte taken straight from the window when it is there.
    int NextByte(uint8_t& ch) {
        const uint64_t at = WindowIndex();
        if (at < m_BufFilled) {
            ch = m_pWindow[at];
            ++m_Pos;
            return 1;
        }
        return GetNextChar(ch);
    }
    // The unread bytes of the window from the position on, false when the position lies
    // outside it.
    bool WindowAt(const uint8_t*& at, const uint8_t*& end) const {
        const uint64_t index = WindowIndex();
        if (index >= m_BufFilled) {
            return false;
        }
        at = m_pWindow + index;
        end = m_pWindow + m_BufFilled;
        return true;
    }
    bool WindowReachesFileEnd() const { return static_cast<uint64_t>(m_BufOffset) + m_BufFilled >= m_FileLen; }
    // Word reading into the word buffer: straight from the window when the word ends inside
    // it, else byte by byte. Inline in the parser's own file, the only one that calls it.
    inline void ReadNextWord();
    // ReadNextWord where the word is not found whole in the window.
    void ReadWordAcrossWindows();
    // Whitespace, comments and the word in one pass over the window; false, the position
    // unchanged, when they may go on past it.
    bool ReadWordInWindow();
#if defined(__x86_64__)
    // ReadWordInWindow for processors that class sixteen bytes at once: whitespace is passed
    // over and a word that ends among the sixteen bytes at the position is cut in one step.
    __attribute__((target("ssse3"))) bool ReadWordBySixteen();
#endif
    void ReadWordByBytes();
    // Empties the word (an empty word counts as a number).
    void ClearWord() {
        m_WordSize = 0;
        m_WordBuffer[0] = 0;
        m_pWord = m_WordBuffer;
        m_bIsNumber = 1;
        m_bDigits = 0;
    }
    // Makes the word the length bytes at start (in the window), the position moved by advance.
    void TakeWord(const uint8_t* start, uint32_t length, int32_t bIsNumber, int32_t bDigits, uint32_t value,
                  uint32_t advance) {
        m_WordSize = length;
        m_pWord = start;
        m_bIsNumber = bIsNumber;
        m_bDigits = bDigits;
        m_WordValue = static_cast<int32_t>(value);
        m_Pos += advance;
    }
    enum class Tail { None, Reference, Unknown };
    // After a number word: whether a number word and "R" follow, read from the window and
    // passed over when they do; Unknown when the window cannot tell (comments, its end).
    Tail ReadReferenceTail();
#if defined(__x86_64__)
    // ReadReferenceTail by sixteen bytes at once, as ReadWordBySixteen.
    __attribute__((target("ssse3"))) Tail ReadReferenceTailBySixteen();
#endif
    // A literal string without escapes and nested parentheses, taken whole from the window.
    bool ReadPlainStringInWindow(CKV_BString& text);
    template <size_t N>
    bool WordIs(const char (&text)[N]) const {
        return m_WordSize == N - 1 && __builtin_memcmp(m_pWord, text, N - 1) == 0;
    }
    CKV_BStringView WordView() const;
    // Whether the name word (after its '/') holds a '#' escape. Inline in the parser's own file.
    inline bool NameHoldsNumberSign() const;
    void SkipToLineEnd();
    // GetObject's work with the arena in place.
    CPDF_Object* ReadObjectIn(CPDF_ObjectArena* arena, CPDF_IndirectObjects* holder, uint32_t objnum,
                              uint32_t gennum, int depth, CPDF_ParseContext* context, bool bStrict);
    CPDF_Object* ReadObject(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                            CPDF_ParseContext* context, bool bStrict);
    // After a number word that is not read in place: a reference when a number word and "R"
    // follow, else the number, read word by word.
    CPDF_Object* ReadNumberOrReferenceByWords(CPDF_IndirectObjects* holder);
    // After "[": the elements up to the first word that is no object.
    CPDF_Object* ReadArray(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth, bool bStrict);
    CPDF_Object* ReadDictionary(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                                CPDF_ParseContext* context, bool bStrict, uint32_t dictStart);
    uint32_t FindEndstream(uint32_t start);
    void Decrypt(uint32_t objnum, uint32_t gennum, CKV_BString& text);

    uint32_t m_Pos = 0;
    int32_t m_bFileStream = 0;
    uint32_t m_ExemptObjNum = 0;
    IKV_FileRead* m_pFileAccess = nullptr;
    uint32_t m_HeaderOffset = 0;
    uint32_t m_FileLen = 0;
    // The window: the file itself when it lies in memory, else m_pFileBuf.
    const uint8_t* m_pWindow = nullptr;
    uint8_t* m_pFileBuf = nullptr;
    uint32_t m_BufSize;
    uint32_t m_BufOffset = 0;
    // Bytes of the window that hold file data.
    uint32_t m_BufFilled = 0;
    // m_HeaderOffset - m_BufOffset: added to a position, its index in the window.
    int64_t m_WindowShift = 0;
    CPDF_CryptoHandler* m_pCryptoHandler = nullptr;
    // Where the objects being read are made: the arena of the GetObject call under way, if any.
    CPDF_ObjectArena* m_pArena = nullptr;
    bool m_bInMemory = false;
    // The last word: in the window where it lies whole there, else copied into m_WordBuffer;
    // at most 256 bytes of it count.
    const uint8_t* m_pWord = m_WordBuffer;
    // Bytes past the word are never read: the constructor sets only the first.
    uint8_t m_WordBuffer[257];
    uint32_t m_WordSize = 0;
    int32_t m_bIsNumber = 0;
    // Set when the word is one to nine decimal digits, m_WordValue then their value.
    int32_t m_bDigits = 0;
    int32_t m_WordValue = 0;
};

// Word types of CPDF_WordParser::GetNextWord.
enum : int {
    PDFWORD_NONE = 0,
    PDFWORD_NUMBER = 1,
    PDFWORD_KEYWORD = 2,
    PDFWORD_DELIMITER = 3,
    PDFWORD_NAME = 4,
};

// A light lexer over bytes in memory (CMaps, font programs, calculator functions).
class CPDF_WordParser {
public:
    CPDF_WordParser(const uint8_t* data, uint32_t size) : m_pData(data), m_dwSize(size) {}

    // Start, length and type of the next word; length 0 and type 0 at the end.
    void GetNextWord(const uint8_t*& start, uint32_t& length, int& type);
    // The next word, a hexadecimal string "<...>" or a literal string "(...)" taken whole.
    CKV_BStringView GetWord();

    uint32_t GetPos() const { return m_dwCurPos; }
    void SetPos(uint32_t pos) { m_dwCurPos = pos < m_dwSize ? pos : m_dwSize; }

private:
    const uint8_t* m_pData;
    uint32_t m_dwSize;
    uint32_t m_dwCurPos = 0;
};

// A name with its "#xx" escapes decoded.
CKV_BString PDF_DecodeName(const CKV_BStringView& name);
// PDF_DecodeName when the text holds '#', else the same string.
CKV_BString PDF_DecodeNameString(const CKV_BString& name);
// Clamps to [0, 1].
float PDF_ClampUnit(float value);

#endif
