/*
 * Cuts the bytes of a PDF file into words and builds objects from the words. Bytes come through a
 * window, which is the whole file when it lies in memory and otherwise a buffer that GetNextChar
 * refills; word readers first try to stay inside the window and fall back to single bytes.
 * ReadObject decides by one word and is called again by ReadArray and ReadDictionary for nested
 * values; a dictionary followed by "stream" goes on to ReadStreamBody. They share m_Pos, counted
 * from the header offset, and one current word, which the next word read replaces. InitParser sets
 * up the window before reading starts.
 */
#include "kvpdfapi/pdf_crypto.h"
#include "kvpdfapi/pdf_parser.h"
#include "kvpdfapi/pdf_syntax.h"
#include "kvplatform/kv_cpu.h"

#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Keys up to this count are stored with a check for repeats; later ones are appended.
constexpr int kCheckedKeys = 31;

// Elements of an array read before they are stored.
constexpr int kArrayBatch = 16;

constexpr char kEndstream[] = "endstream";
constexpr uint32_t kEndstreamLength = 9;

// The value of a number word as an integer, a fraction truncated toward zero.
int32_t DecimalOf(const CKV_BStringView& word) {
    bool bInteger = false;
    int32_t value = 0;
    KV_StringToNumber(word, bInteger, &value);
    if (bInteger) {
        return value;
    }
    // For a word that is not an integer, value holds the bits of a float, so they are copied over
    // unchanged before the conversion.
    float real;
    std::memcpy(&real, &value, sizeof(real));
    return PDF_FloatToInt32(real);
}

// The classes of PDF_CharType as bits, so that one test covers several of them.
enum : uint8_t { kWhite = 1, kDelimiter = 2, kNumeric = 4, kDigit = 8, kEndsWord = kWhite | kDelimiter };

struct ByteClasses {
    uint8_t bits[256];
    ByteClasses() {
        for (int i = 0; i < 256; ++i) {
            const char type = PDF_CharType[i];
            // A byte of no listed type gets 0. ANDing the classes of a word's bytes therefore
            // loses kNumeric as soon as one such byte is met.
            bits[i] = type == 'W' ? kWhite : type == 'D' ? kDelimiter : type == 'N' ? kNumeric : 0;
            if (PDF_IsDigit(static_cast<uint8_t>(i))) {
                bits[i] |= kDigit;
            }
        }
    }
};

// Filled during static initialisation and read-only from then on.
const ByteClasses kClasses;

inline uint8_t ClassOf(uint8_t ch) { return kClasses.bits[ch]; }

// Words of up to this many digits have their value read while they are cut.
constexpr uint32_t kMaxDigits = 9;

// The value of one to eight digits at p, from one load of the eight bytes from p on.
inline uint32_t ShortDigitsValue(const uint8_t* p, uint32_t count) {
    // Eight bytes are loaded whatever count is, so the caller must know that they are readable. A
    // count of 0 is not allowed, since the shift would then be by 64 bits. For "42" the shift is
    // 48: '4' and '2' become the last two of eight digits, and 00000042 is read as 42.
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    // The first digit is the lowest byte: the bytes past the digits leave at the top, zeros
    // (leading zeros of the value) come in at the bottom.
    return PDF_EightDigitsValue((v << (64 - 8 * count)) & 0x0F0F0F0F0F0F0F0FULL);
}

// The value of one to nine digits at p, the window ending at end.
inline uint32_t DigitsValue(const uint8_t* p, uint32_t count, const uint8_t* end) {
    // Near the end of the window an eight-byte load could run past it, so the digits are then
    // taken one at a time.
    if (end - p >= 8) {
        if (count <= 8) {
            return ShortDigitsValue(p, count);
        }
        // The ninth digit is added by hand: "123456789" gives 12345678 * 10 + 9. Nine digits reach
        // 999999999 at most, which still fits an int32_t.
        return ShortDigitsValue(p, 8) * 10 + (p[8] - '0');
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// Whether the length bytes at p hold a '#', the bytes up to end readable.
inline bool HoldsNumberSign(const uint8_t* p, uint32_t length, const uint8_t* end) {
#if defined(__x86_64__)
    // The load takes sixteen bytes even for a shorter word, hence the test against end as well as
    // length.
    if (length <= 16 && end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned signs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('#'))));
        // Signs found past the word are masked off: a length of 3 keeps bits 0 to 2, and a length
        // of 0 keeps none.
        return (signs & ((1u << length) - 1)) != 0;
    }
#else
    (void)end;
#endif
    return std::memchr(p, '#', length) != nullptr;
}

#if defined(__x86_64__)
// The class bits of sixteen bytes come from two tables, one for each half of a byte: a class
// is a set of low halves crossed with a set of high halves, so a byte is in it when both of
// its halves' entries hold the class's bit. Whitespace is NUL, TAB, LF, FF, CR (bit 0) and
// space, 0x80 (bit 1); delimiters % ( ) / (bit 2), < > (bit 3), [ ] { } (bit 4); numbers
// + - . (bit 5) and digits (bit 7).
constexpr char kWhiteBits = 0x03;
// Whitespace bits 0 and 1 together with delimiter bits 2 to 4: what ends a word.
constexpr char kEndBits = 0x1F;
// Bits 5 and 7, so that signs, the point and digits count as parts of a number.
constexpr char kNumberBits = static_cast<char>(0xA0);

// The attribute lets these helpers use SSSE3 in a build for plain x86-64. A function they are
// inlined into needs the same target, and may run only after kWordsBySixteen was found true.
#define KV_SIXTEEN __attribute__((target("ssse3"), always_inline)) inline

// The class bits of the sixteen bytes at p.
KV_SIXTEEN __m128i ClassesOfSixteen(const uint8_t* p) {
    const __m128i lowTable = _mm_setr_epi8(static_cast<char>(0x83), static_cast<char>(0x80), static_cast<char>(0x80),
                                           static_cast<char>(0x80), static_cast<char>(0x80), static_cast<char>(0x84),
                                           static_cast<char>(0x80), static_cast<char>(0x80), static_cast<char>(0x84),
                                           static_cast<char>(0x85), 0x01, 0x30, 0x09, 0x31, 0x28, 0x04);
    const __m128i highTable =
        _mm_setr_epi8(0x01, 0x00, 0x26, static_cast<char>(0x88), 0x00, 0x10, 0x00, 0x10, 0x02, 0, 0, 0, 0, 0, 0, 0);
    // There is no shift for single bytes, so the 16-bit shift drags in bits of the neighbouring
    // byte, which this mask removes. It also clears the top bit of each index; with that bit set
    // the shuffle would give 0 instead of a table entry.
    const __m128i halves = _mm_set1_epi8(0x0F);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_and_si128(_mm_shuffle_epi8(lowTable, _mm_and_si128(bytes, halves)),
                         _mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(bytes, 4), halves)));
}

// Bit i set where byte i has any of the class bits (a byte with any of them reaches 0x80 when
// 0x7F is added to it).
KV_SIXTEEN unsigned BitsOf(__m128i classes, char classBits) {
    // The addition saturates: 0x01 becomes 0x80 and 0x00 stays at 0x7F, while 0xA0 stops at 0xFF.
    // With a wrapping addition 0xA0 would end as 0x1F and lose the top bit that movemask collects.
    const __m128i any = _mm_adds_epu8(_mm_and_si128(classes, _mm_set1_epi8(classBits)), _mm_set1_epi8(0x7F));
    return static_cast<unsigned>(_mm_movemask_epi8(any));
}

// Bit i set where byte i is a digit.
KV_SIXTEEN unsigned DigitBitsOf(__m128i classes) { return static_cast<unsigned>(_mm_movemask_epi8(classes)); }

// Asked once at start-up. Both ways of reading must cut the same words and set the same flags,
// since the choice depends on the processor alone.
const bool kWordsBySixteen = KV_CpuHas(KV_CPU_SSSE3);
#endif

}  // namespace

// A size of zero becomes one byte, so that a refill can still bring in the byte asked for.
CPDF_SyntaxParser::CPDF_SyntaxParser(uint32_t bufferSize) : m_BufSize(bufferSize ? bufferSize : 1) {
    m_WordBuffer[0] = 0;
}

// Frees just the parser's own buffer; a window onto a file in memory is not the parser's to free.
CPDF_SyntaxParser::~CPDF_SyntaxParser() { Mem_Free(m_pFileBuf, 0); }

void CPDF_SyntaxParser::InitParser(IKV_FileRead* file, uint32_t headerOffset) {
    m_pFileAccess = file;
    m_HeaderOffset = headerOffset;
    m_FileLen = file ? file->GetSize() : 0;
    m_Pos = 0;
    m_BufOffset = 0;
    m_BufFilled = 0;
    m_WindowShift = headerOffset;
    // Bytes in memory are read where they are: the window is the whole file.
    auto* memory = dynamic_cast<CPDF_MemAccess*>(file);
    // A null file casts to null, and a memory access without data counts as not in memory; both go
    // on to the buffered way.
    m_bInMemory = memory && memory->GetData();
    if (m_bInMemory) {
        m_pWindow = memory->GetData();
        m_BufFilled = m_FileLen;
        return;
    }
    // The buffer is allocated on the first need and kept for later calls. If that fails, m_BufSize
    // becomes 0, which makes the refill in GetNextChar give up.
    if (!m_pFileBuf && m_BufSize) {
        m_pFileBuf = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(m_BufSize), 1, 0));
        if (!m_pFileBuf) {
            m_BufSize = 0;
        }
    }
    m_pWindow = m_pFileBuf;
    uint32_t length = m_BufSize < m_FileLen ? m_BufSize : m_FileLen;
    // A null file has length 0 and so is not asked to read. A failed read leaves the window empty,
    // and GetNextChar tries again when a byte is wanted.
    if (length && m_pFileBuf && file->ReadBlock(m_pFileBuf, 0, length)) {
        m_BufFilled = length;
    }
}

// ---- Bytes ----

int CPDF_SyntaxParser::GetNextChar(uint8_t& ch) {
    // Summed in 64 bits so that a large m_Pos cannot wrap round to a place inside the file. On
    // failure m_Pos stays where it was.
    uint64_t index = static_cast<uint64_t>(m_HeaderOffset) + m_Pos;
    if (index >= m_FileLen) {
        return 0;
    }
    // For a file in memory the window covers the whole length, so this refill is not entered and
    // m_pFileBuf may be null.
    if (index < m_BufOffset || index >= static_cast<uint64_t>(m_BufOffset) + m_BufFilled) {
        uint32_t length = m_BufSize < m_FileLen ? m_BufSize : m_FileLen;
        uint32_t start = static_cast<uint32_t>(index);
        // Near the end of the file the window is pulled back so that it stays full. With 1000
        // bytes, a buffer of 512 and index 900, it starts at 488 and the byte is at 412 in it.
        if (static_cast<uint64_t>(start) + length > m_FileLen) {
            start = m_FileLen - length;
        }
        // Emptied before the read, because a failed read may have changed part of the buffer. A
        // refill also overwrites bytes that m_pWord may point to, so a word needed later has to be
        // copied first.
        m_BufFilled = 0;
        if (!length || !m_pFileBuf || !m_pFileAccess->ReadBlock(m_pFileBuf, start, length)) {
            return 0;
        }
        m_BufOffset = start;
        m_BufFilled = length;
        // Added to m_Pos, the shift gives the index in the window. It can be negative: with a
        // header offset of 10 and a window starting at 100 it is -90, and position 95 is file
        // offset 105, index 5.
        m_WindowShift = static_cast<int64_t>(m_HeaderOffset) - start;
    }
    ch = m_pWindow[index - m_BufOffset];
    ++m_Pos;
    return 1;
}

int CPDF_SyntaxParser::GetCharAt(uint32_t pos, uint8_t& ch) {
    // The position is put back but the window is not: reading far away may refill the buffer,
    // after which pointers into it show other bytes.
    uint32_t saved = m_Pos;
    m_Pos = pos;
    int result = GetNextChar(ch);
    m_Pos = saved;
    return result;
}

// ---- Words ----

void CPDF_SyntaxParser::SkipWhitespace() {
    const uint8_t* at;
    const uint8_t* end;
    if (WindowAt(at, end)) {
        const uint8_t* const start = at;
        while (at < end) {
            if (*at == '%') {
                const uint8_t* lineEnd = at + 1;
                while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
                    ++lineEnd;
                }
                if (lineEnd == end) {
                    break;  // the comment may go on past the window: read on from its '%'
                }
                // Of a CR LF pair only the CR is passed here; the LF is skipped as whitespace on
                // the next turn.
                at = lineEnd + 1;
                continue;
            }
            if (!PDF_IsWhitespace(*at)) {
                m_Pos += static_cast<uint32_t>(at - start);
                return;
            }
            ++at;
        }
        // Here at is either the window's end or the '%' of a comment reaching it. The byte loop
        // below starts from that place and can refill the window.
        m_Pos += static_cast<uint32_t>(at - start);
        if (at == end && WindowReachesFileEnd()) {
            return;
        }
    }
    uint8_t ch;
    while (NextByte(ch)) {
        if (ch == '%') {
            while (NextByte(ch) && ch != '\r' && ch != '\n') {
            }
            continue;
        }
        if (!PDF_IsWhitespace(ch)) {
            // One byte too many was read to see the end of the gap; m_Pos must rest on the word's
            // first byte.
            --m_Pos;
            return;
        }
    }
}

inline void CPDF_SyntaxParser::ReadNextWord() {
#if defined(__x86_64__)
    // Both readers leave m_Pos alone when they return false, so the slower way can start again
    // from the same place.
    if (kWordsBySixteen ? ReadWordBySixteen() : ReadWordInWindow()) {
        return;
    }
#else
    if (ReadWordInWindow()) {
        return;
    }
#endif
    ReadWordAcrossWindows();
}

void CPDF_SyntaxParser::ReadWordAcrossWindows() {
    // Skipping by bytes may have moved the window on, so the word is tried in the window once more
    // before it is gathered byte by byte.
    SkipWhitespace();
    if (ReadWordInWindow()) {
        return;
    }
    // If the input ends here the word stays empty, and a size of 0 is how callers recognise the
    // end.
    ClearWord();
    ReadWordByBytes();
}

bool CPDF_SyntaxParser::ReadWordInWindow() {
    const uint8_t* at;
    const uint8_t* end;
    if (!WindowAt(at, end)) {
        return false;
    }
    const uint8_t* const base = at;
    while (true) {
        if (at == end) {
            // Whitespace up to the end of the window does not tell whether a word follows in the
            // file, so false is returned with m_Pos unmoved. At the end of the file the result is
            // an empty word.
            if (!WindowReachesFileEnd()) {
                return false;
            }
            m_Pos += static_cast<uint32_t>(at - base);
            ClearWord();
            return true;
        }
        if (ClassOf(*at) & kWhite) {
            ++at;
            continue;
        }
        if (*at != '%') {
            break;
        }
        const uint8_t* lineEnd = at + 1;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') {
            ++lineEnd;
        }
        if (lineEnd == end) {
            return false;  // the comment may go on past the window
        }
        at = lineEnd + 1;
    }
    const uint8_t* const start = at;
    const uint8_t first = *at++;
    int32_t bIsNumber = 0;
    int32_t bDigits = 0;
    uint32_t value = 0;
    // A '/' takes the bytes of its name with it, "<<" and ">>" are one word, and another delimiter
    // is a word by itself.
    if (ClassOf(first) & kDelimiter) {
        if (first == '/') {
            while (at < end && !(ClassOf(*at) & kEndsWord)) {
                ++at;
            }
        } else if ((first == '<' || first == '>') && at < end && *at == first) {
            ++at;
        }
    } else {
        // classes gathers the bits every byte has; value wraps for long words, unused then.
        uint8_t classes = ClassOf(first);
        // The value is built along the way: "120" goes through 1, 12 and 120. It means nothing for
        // a word with other bytes than digits, where bDigits stays 0.
        value = first - '0';
        for (; at < end; ++at) {
            const uint8_t bits = ClassOf(*at);
            if (bits & kEndsWord) {
                break;
            }
            classes &= bits;
            value = value * 10 + (*at - '0');
        }
        // For "-12" kNumeric survives in each byte but '-' has no kDigit, so it is a number
        // without a ready value. For "12a" the 'a' clears both.
        bIsNumber = classes & kNumeric ? 1 : 0;
        bDigits = (classes & kDigit) && at - start <= kMaxDigits ? 1 : 0;
    }
    // A word that reaches the end of the window may go on in the file.
    if (at == end && !WindowReachesFileEnd()) {
        return false;
    }
    // An overlong word is cut to what m_WordBuffer can hold with its closing zero, while m_Pos
    // still moves past the full word. Callers count on the limit when they copy a word into an
    // array of the same size.
    const uint32_t length = static_cast<uint32_t>(at - start);
    TakeWord(start, length < sizeof(m_WordBuffer) - 1 ? length : static_cast<uint32_t>(sizeof(m_WordBuffer) - 1),
             bIsNumber, bDigits, value, static_cast<uint32_t>(at - base));
    return true;
}

#if defined(__x86_64__)
bool CPDF_SyntaxParser::ReadWordBySixteen() {
    const uint8_t* at;
    const uint8_t* end;
    if (!WindowAt(at, end)) {
        return false;
    }
    const uint8_t* const base = at;
    while (end - at >= 16) {
        const __m128i classes = ClassesOfSixteen(at);
        const unsigned white = BitsOf(classes, kWhiteBits);
        if (white == 0xFFFF) {
            // Just the local pointer advances; m_Pos waits for TakeWord, so leaving the loop lets
            // ReadWordInWindow begin again from base.
            at += 16;
            continue;
        }
        // The all-white case was taken out above, so this is at most 15 and start lies within the
        // sixteen bytes.
        const unsigned skipped = static_cast<unsigned>(__builtin_ctz(~white));
        const uint8_t* const start = at + skipped;
        const uint8_t first = *start;
        if (first != '/' && (ClassOf(first) & kDelimiter)) {
            // A comment needs a search for its line end, and a delimiter in the window's last byte
            // has no next byte to compare; both are left to ReadWordInWindow.
            if (first == '%' || start + 1 == end) {
                break;
            }
            const uint32_t length = (first == '<' || first == '>') && start[1] == first ? 2 : 1;
            TakeWord(start, length, 0, 0, 0, static_cast<uint32_t>(start + length - base));
            return true;
        }
        // The bytes after the first up to the next whitespace or delimiter.
        const unsigned ends = BitsOf(classes, kEndBits) >> skipped >> 1;
        // No end in sight: the word touches the last of the sixteen bytes and may be longer.
        if (!ends) {
            break;
        }
        // For "  12 0 R" skipped is 2 and the next end is at bit 4. Shifted down by 3 it is bit 1,
        // which gives a length of 2.
        const uint32_t length = static_cast<uint32_t>(__builtin_ctz(ends)) + 1;
        int32_t bIsNumber = 0;
        int32_t bDigits = 0;
        uint32_t value = 0;
        if (ClassOf(first) & kNumeric) {
            // Covers exactly the word's bytes: length 2 after 2 skipped bytes gives 0b1100. The
            // word is a number when each bit under the mask is set.
            const unsigned mask = ((1u << length) - 1) << skipped;
            bIsNumber = (BitsOf(classes, kNumberBits) & mask) == mask ? 1 : 0;
            if ((DigitBitsOf(classes) & mask) == mask && length <= kMaxDigits) {
                bDigits = 1;
                value = DigitsValue(start, length, end);
            }
        }
        TakeWord(start, length, bIsNumber, bDigits, value, static_cast<uint32_t>(start + length - base));
        return true;
    }
    // Comments, words that go on past the sixteen bytes and the window's last bytes.
    return ReadWordInWindow();
}
#endif

CPDF_SyntaxParser::Tail CPDF_SyntaxParser::ReadReferenceTail() {
    // Called right after a number, this looks for the rest of a reference, such as " 0 R" after
    // "12". Reference moves m_Pos past the 'R'; None and Unknown leave it. None is a firm no,
    // while Unknown sends the caller to ReadNumberOrReferenceByWords.
    const uint8_t* at;
    const uint8_t* end;
    if (!WindowAt(at, end)) {
        return Tail::Unknown;
    }
    const uint8_t* const base = at;
    // What lies past the window's end decides when a word or a gap reaches it.
    const Tail atEnd = WindowReachesFileEnd() ? Tail::None : Tail::Unknown;
    while (at < end && (ClassOf(*at) & kWhite)) {
        ++at;
    }
    if (at == end) {
        return atEnd;
    }
    if (!(ClassOf(*at) & kNumeric)) {
        // A comment may stand between the parts of a reference, so a '%' settles nothing.
        return *at == '%' ? Tail::Unknown : Tail::None;
    }
    while (at < end && (ClassOf(*at) & kNumeric)) {
        ++at;
    }
    if (at == end) {
        return atEnd;
    }
    // A second word like "0R" or "0x" is not a number, and the first number then stands alone.
    if (!(ClassOf(*at) & kEndsWord)) {
        return Tail::None;
    }
    while (at < end && (ClassOf(*at) & kWhite)) {
        ++at;
    }
    if (at == end) {
        return atEnd;
    }
    if (*at != 'R') {
        return *at == '%' ? Tail::Unknown : Tail::None;
    }
    ++at;
    if (at == end) {
        // An 'R' in the window's last byte could be the start of a longer word. At the end of the
        // file it is complete.
        if (atEnd == Tail::Unknown) {
            return Tail::Unknown;
        }
    } else if (!(ClassOf(*at) & kEndsWord)) {
        return Tail::None;
    }
    m_Pos += static_cast<uint32_t>(at - base);
    return Tail::Reference;
}

#if defined(__x86_64__)
CPDF_SyntaxParser::Tail CPDF_SyntaxParser::ReadReferenceTailBySixteen() {
    const uint8_t* at;
    const uint8_t* end;
    if (!WindowAt(at, end) || end - at < 16) {
        return ReadReferenceTail();
    }
    const __m128i classes = ClassesOfSixteen(at);
    // The inversion sets the bits above 15 too, so they are masked off; otherwise a group of
    // sixteen spaces would seem to hold something.
    const unsigned solid = ~BitsOf(classes, kWhiteBits) & 0xFFFF;
    const unsigned numeric = BitsOf(classes, kNumberBits);
    const unsigned ends = BitsOf(classes, kEndBits);
    // The second number, the gap after it and "R" followed by the end of a word, all among the
    // sixteen bytes; anything else the byte way.
    if (!solid) {
        return ReadReferenceTail();
    }
    // For " 0 R/" the second number is at 1, the gap at 2 and the 'R' at 3; the '/' at 4 ends the
    // word, and m_Pos moves on by 4.
    const unsigned second = static_cast<unsigned>(__builtin_ctz(solid));
    if (!(numeric >> second & 1)) {
        return at[second] == '%' ? Tail::Unknown : Tail::None;
    }
    const unsigned pastSecond = ~numeric & 0xFFFF & (~0u << second);
    // The number runs through to the sixteenth byte, so its end is not visible from here.
    if (!pastSecond) {
        return ReadReferenceTail();
    }
    const unsigned gap = static_cast<unsigned>(__builtin_ctz(pastSecond));
    if (!(ends >> gap & 1)) {
        return Tail::None;
    }
    // The byte ending the number may be a delimiter, which is solid too. Then r equals gap, and
    // the test for 'R' turns it down.
    const unsigned third = solid & (~0u << gap);
    if (!third) {
        return ReadReferenceTail();
    }
    const unsigned r = static_cast<unsigned>(__builtin_ctz(third));
    if (at[r] != 'R') {
        return at[r] == '%' ? Tail::Unknown : Tail::None;
    }
    // The byte that must end the word "R" would be the seventeenth.
    if (r == 15) {
        return ReadReferenceTail();
    }
    if (!(ends >> (r + 1) & 1)) {
        return Tail::None;
    }
    m_Pos += r + 1;
    return Tail::Reference;
}
#endif

void CPDF_SyntaxParser::ReadWordByBytes() {
    // Needs ClearWord first and m_Pos on the word's first byte. The size grows from what ClearWord
    // left, and m_bIsNumber is cleared here but never set.
    uint8_t ch;
    if (!NextByte(ch)) {
        return;
    }
    // Bytes beyond the buffer are read but dropped, so a long word is still passed as a whole. One
    // place is kept for the closing zero.
    auto store = [this](uint8_t byte) {
        if (m_WordSize < sizeof(m_WordBuffer) - 1) {
            m_WordBuffer[m_WordSize++] = byte;
        }
    };
    if (PDF_IsDelimiter(ch)) {
        m_bIsNumber = 0;
        store(ch);
        if (ch == '/') {
            while (NextByte(ch)) {
                if (!PDF_IsRegular(ch) && !PDF_IsNumeric(ch)) {
                    // The byte that ended the name belongs to the next word and is given back.
                    --m_Pos;
                    break;
                }
                store(ch);
            }
        } else if (ch == '<' || ch == '>') {
            uint8_t next;
            // If the input ends after a single '<' or '>', that one byte is the word.
            if (NextByte(next)) {
                if (next == ch) {
                    store(next);
                } else {
                    --m_Pos;
                }
            }
        }
    } else {
        store(ch);
        if (!PDF_IsNumeric(ch)) {
            m_bIsNumber = 0;
        }
        while (NextByte(ch)) {
            if (PDF_IsDelimiter(ch) || PDF_IsWhitespace(ch)) {
                --m_Pos;
                break;
            }
            if (!PDF_IsNumeric(ch)) {
                m_bIsNumber = 0;
            }
            store(ch);
        }
    }
    m_WordBuffer[m_WordSize] = 0;
}

inline bool CPDF_SyntaxParser::NameHoldsNumberSign() const {
    // Bytes past a word in the window are file data; past one in the word buffer they may be unset.
    const uint8_t* end = m_pWord == m_WordBuffer ? m_pWord + m_WordSize : m_pWindow + m_BufFilled;
    // The first byte, the '/', is left out. A word must be present, because a size of 0 would wrap
    // to a huge length here.
    return HoldsNumberSign(m_pWord + 1, m_WordSize - 1, end);
}

CKV_BStringView CPDF_SyntaxParser::WordView() const {
    // The view points at the bytes of the current word, so it is good until the next word is read
    // or the window is refilled.
    return CKV_BStringView(m_pWord, static_cast<int>(m_WordSize));
}

CKV_BStringView CPDF_SyntaxParser::GetNextWordView(bool* isNumber) {
    ReadNextWord();
    if (isNumber) {
        *isNumber = m_bIsNumber != 0;
    }
    return WordView();
}

CKV_BString CPDF_SyntaxParser::GetNextWord(bool* isNumber) { return CKV_BString(GetNextWordView(isNumber)); }

// ---- Strings ----

bool CPDF_SyntaxParser::ReadPlainStringInWindow(CKV_BString& text) {
    // Handles a string whose first special byte is its closing ')'. For a nested '(', a backslash
    // or the end of the window it returns false with m_Pos unmoved, and ReadString starts over
    // from the first byte.
    const uint8_t* start;
    const uint8_t* end;
    if (!WindowAt(start, end)) {
        return false;
    }
    for (const uint8_t* at = start; at < end; ++at) {
        if (*at == ')') {
            text = CKV_BString(start, static_cast<int>(at - start));
            m_Pos += static_cast<uint32_t>(at + 1 - start);
            return true;
        }
        if (*at == '(' || *at == '\\') {
            return false;
        }
    }
    return false;
}

CKV_BString CPDF_SyntaxParser::ReadString() {
    CKV_BString plain;
    if (ReadPlainStringInWindow(plain)) {
        return plain;
    }
    CKV_DataBuf buffer;
    uint8_t ch;
    if (!NextByte(ch)) {
        return CKV_BString();
    }
    enum { kNormal, kEscape, kOctal } state = kNormal;
    int depth = 0;
    int octalValue = 0;
    int octalDigits = 0;
    auto append = [&buffer](uint8_t byte) { buffer.AppendBlock(&byte, 1); };
    while (true) {
        switch (state) {
            case kNormal:
                if (ch == ')') {
                    // A ')' closes the string only at depth 0. Inner pairs are part of the text:
                    // "a(b)c)" gives "a(b)c".
                    if (depth == 0) {
                        return buffer.ToByteString();
                    }
                    --depth;
                    append(ch);
                } else if (ch == '(') {
                    ++depth;
                    append(ch);
                } else if (ch == '\\') {
                    state = kEscape;
                } else {
                    append(ch);
                }
                break;
            case kEscape:
                state = kNormal;
                if (ch >= '0' && ch <= '7') {
                    octalValue = ch - '0';
                    octalDigits = 1;
                    state = kOctal;
                } else if (ch == 'n') {
                    append('\n');
                } else if (ch == 'r') {
                    append('\r');
                } else if (ch == 't') {
                    append('\t');
                } else if (ch == 'b') {
                    append('\b');
                } else if (ch == 'f') {
                    append('\f');
                } else if (ch == '\r') {
                    // Line continuation; a LF after the CR belongs to it.
                    uint8_t next;
                    // Another byte than LF is given back, as it is already the next character of
                    // the string.
                    if (NextByte(next) && next != '\n') {
                        --m_Pos;
                    }
                } else if (ch != '\n') {
                    // An unknown escape loses its backslash and keeps the byte, so an escaped
                    // parenthesis is stored without changing depth. A backslash before LF adds
                    // nothing.
                    append(ch);
                }
                break;
            case kOctal:
                if (ch >= '0' && ch <= '7') {
                    // "\101" goes through 1 and 8 to 65, the letter A. Three digits can exceed a
                    // byte, and the cast keeps the low eight bits: "\777" is 511 and is stored as
                    // 255.
                    octalValue = octalValue * 8 + (ch - '0');
                    if (++octalDigits == 3) {
                        append(static_cast<uint8_t>(octalValue));
                        state = kNormal;
                    }
                } else {
                    append(static_cast<uint8_t>(octalValue));
                    state = kNormal;
                    // Skips the read at the foot of the loop. In "\53)" the ')' ends the escape,
                    // 43 is stored, and the same ')' then closes the string.
                    continue;  // the byte is read again as a normal one
                }
                break;
        }
        // A string that is never closed yields what was gathered up to the end of the input.
        if (!NextByte(ch)) {
            break;
        }
    }
    // The end of input inside an octal escape keeps the digits read so far.
    if (state == kOctal) {
        append(static_cast<uint8_t>(octalValue));
    }
    return buffer.ToByteString();
}

CKV_BString CPDF_SyntaxParser::ReadHexString() {
    CKV_DataBuf buffer;
    uint8_t ch;
    // Holds the first digit of a pair, or -1 while none is waiting.
    int high = -1;
    while (NextByte(ch) && ch != '>') {
        const int digit = PDF_HexDigitValue(ch);
        if (digit < 0) {
            // Whitespace and other bytes that are not hex digits are passed over, even between the
            // two digits of a pair.
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            uint8_t byte = static_cast<uint8_t>(high * 16 + digit);
            buffer.AppendBlock(&byte, 1);
            high = -1;
        }
    }
    // An odd last digit counts as if a 0 followed: "<414>" gives the bytes 0x41 and 0x40.
    if (high >= 0) {
        uint8_t byte = static_cast<uint8_t>(high * 16);
        buffer.AppendBlock(&byte, 1);
    }
    return buffer.ToByteString();
}

void CPDF_SyntaxParser::Decrypt(uint32_t objnum, uint32_t gennum, CKV_BString& text) {
    // Without a handler the text stays as read. The numbers are those of the indirect object
    // around the string, handed down through nested arrays and dictionaries.
    if (m_pCryptoHandler) {
        m_pCryptoHandler->DecryptInPlace(objnum, gennum, text);
    }
}

// ---- Searching ----

int CPDF_SyntaxParser::IsWholeWord(uint32_t start, const uint8_t* word, uint32_t length) {
    uint8_t ch;
    // At the end of the file GetCharAt returns 0, which counts as a proper end of the word.
    if (GetCharAt(start + length, ch) && (PDF_IsNumeric(ch) || PDF_IsRegular(ch))) {
        return 0;
    }
    // A word that begins with a delimiter or whitespace separates itself from what stands before
    // it. For others, "obj" inside "endobj" is refused because of the 'd'. The test of start keeps
    // start - 1 from wrapping.
    if (length && !PDF_IsDelimiter(word[0]) && !PDF_IsWhitespace(word[0]) && start > 0 &&
        GetCharAt(start - 1, ch) && (PDF_IsNumeric(ch) || PDF_IsRegular(ch))) {
        return 0;
    }
    return 1;
}

int CPDF_SyntaxParser::SearchMultiWord(const CKV_BStringView& words, bool bWholeWord, uint32_t limit) {
    struct Candidate {
        const uint8_t* text;
        uint32_t length;
        uint32_t matched;
    };
    // The words are separated by zero bytes. The result is the index of the word found first, or
    // -1; empty entries are not counted in that index.
    const uint8_t* list = words.GetPtr();
    uint32_t listLength = static_cast<uint32_t>(words.GetLength());
    int count = 0;
    for (uint32_t i = 0; i < listLength; ++i) {
        if (list[i] && (i == 0 || list[i - 1] == 0)) {
            ++count;
        }
    }
    if (count == 0) {
        return -1;
    }
    Candidate* candidates = Mem_AllocateTyped<Candidate>(count);
    if (!candidates) {
        return -1;
    }
    int index = 0;
    for (uint32_t i = 0; i < listLength; ++i) {
        if (list[i] && (i == 0 || list[i - 1] == 0)) {
            uint32_t end = i;
            while (end < listLength && list[end]) {
                ++end;
            }
            candidates[index++] = {list + i, end - i, 0};
        }
    }
    uint32_t saved = m_Pos;
    uint32_t start = m_Pos;
    int found = -1;
    uint8_t ch;
    // A limit of 0 means no limit; otherwise it is the number of bytes to read from the starting
    // position.
    while (found < 0 && (limit == 0 || m_Pos - start < limit) && GetNextChar(ch)) {
        for (int i = 0; i < count && found < 0; ++i) {
            Candidate& c = candidates[i];
            // The words are matched side by side in a single pass, each with its own count of
            // bytes matched. When two end on the same byte, the earlier in the list wins.
            if (ch == c.text[c.matched]) {
                if (++c.matched < c.length) {
                    continue;
                }
                uint32_t wordStart = m_Pos - c.length;
                if (!bWholeWord || IsWholeWord(wordStart, c.text, c.length)) {
                    found = i;
                    break;
                }
            }
            // After a mismatch or a refused match the byte may itself begin the word. A word of
            // one letter stays at 0, since a count of 1 would point past its text.
            c.matched = ch == c.text[0] && c.length > 1 ? 1 : 0;
        }
    }
    Mem_Free(candidates, 0);
    // The position is restored even after a hit, so the caller learns which word comes first but
    // not where.
    m_Pos = saved;
    return found;
}

// ---- Objects ----

CPDF_Object* CPDF_SyntaxParser::GetObject(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                                          CPDF_ParseContext* context, CPDF_ObjectArena* arena) {
    return ReadObjectIn(arena, holder, objnum, gennum, depth, context, false);
}

CPDF_Object* CPDF_SyntaxParser::GetObjectStrict(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum,
                                                int depth, CPDF_ParseContext* context, CPDF_ObjectArena* arena) {
    return ReadObjectIn(arena, holder, objnum, gennum, depth, context, true);
}

// A read may come back into the parser for another object (an indirect stream length), with an
// arena of its own or none: each call has its own, and the caller's is put back after it.
CPDF_Object* CPDF_SyntaxParser::ReadObjectIn(CPDF_ObjectArena* arena, CPDF_IndirectObjects* holder, uint32_t objnum,
                                             uint32_t gennum, int depth, CPDF_ParseContext* context, bool bStrict) {
    CPDF_ObjectArena* const outer = m_pArena;
    m_pArena = arena;
    CPDF_Object* obj = ReadObject(holder, objnum, gennum, depth, context, bStrict);
    m_pArena = outer;
    return obj;
}

CPDF_Object* CPDF_SyntaxParser::ReadObject(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                                           CPDF_ParseContext* context, bool bStrict) {
    // ReadArray and ReadDictionary pass depth + 1, so this bounds the recursion, and with it the
    // stack, for deeply nested input.
    if (depth > PDF_MAX_OBJECT_DEPTH) {
        return nullptr;
    }
    uint32_t wordStart = m_Pos;
    ReadNextWord();
    if (m_WordSize == 0) {
        return nullptr;
    }
    if (m_bIsNumber) {
        if (m_bDigits) {
            const int32_t value = m_WordValue;
            const uint32_t afterFirst = m_Pos;
#if defined(__x86_64__)
            const Tail tail = kWordsBySixteen ? ReadReferenceTailBySixteen() : ReadReferenceTail();
#else
            const Tail tail = ReadReferenceTail();
#endif
            switch (tail) {
                case Tail::Reference:
                    // The value is the object number. The second number was checked for its form
                    // and is not passed on.
                    return CPDF_Object::New<CPDF_Reference>(m_pArena, holder, static_cast<uint32_t>(value));
                case Tail::None:
                    m_Pos = afterFirst;
                    return CPDF_Object::New<CPDF_Number>(m_pArena, value);
                case Tail::Unknown:
                    break;
            }
        }
        // The tail readers changed neither m_Pos nor the current word on their way here, so the
        // words can be read from behind the first number.
        return ReadNumberOrReferenceByWords(holder);
    }
    switch (m_pWord[0]) {
        case 't':
        case 'f':
            if (WordIs("true") || WordIs("false")) {
                return CPDF_Object::New<CPDF_Boolean>(m_pArena, WordIs("true") ? 1 : 0);
            }
            break;
        case 'n':
            if (WordIs("null")) {
                return CPDF_Object::New<CPDF_Null>(m_pArena);
            }
            break;
        case '/': {
            // The slash is not part of the name; a '/' by itself gives an empty name.
            const CKV_BStringView name(m_pWord + 1, static_cast<int>(m_WordSize - 1));
            return CPDF_Object::New<CPDF_Name>(m_pArena, NameHoldsNumberSign() ? PDF_DecodeName(name) : CKV_BString(name));
        }
        case '(': {
            CKV_BString text = ReadString();
            Decrypt(objnum, gennum, text);
            return CPDF_Object::New<CPDF_String>(m_pArena, text, 0);
        }
        case '<':
            if (WordIs("<<")) {
                return ReadDictionary(holder, objnum, gennum, depth, context, bStrict, wordStart);
            }
            {
                CKV_BString text = ReadHexString();
                Decrypt(objnum, gennum, text);
                return CPDF_Object::New<CPDF_String>(m_pArena, text, 1);
            }
        case '[':
            return ReadArray(holder, objnum, gennum, depth, bStrict);
        case '>':
            if (WordIs(">>")) {
                // Put back for the dictionary around it: in "/Key >>" the value is missing, and
                // ReadDictionary must still find its own end.
                m_Pos = wordStart;
            }
            break;
        default:
            break;
    }
    // Words such as "]" end up here. They stay the current word, which is what ReadArray tests
    // after its loop.
    return nullptr;
}

CPDF_Object* CPDF_SyntaxParser::ReadNumberOrReferenceByWords(CPDF_IndirectObjects* holder) {
    uint32_t afterFirst = m_Pos;
    // Reading on replaces the current word and may refill the window, so the first number is
    // copied. It fits because a word is shorter than m_WordBuffer.
    uint8_t first[sizeof(m_WordBuffer)];
    std::memcpy(first, m_pWord, m_WordSize);
    CKV_BStringView firstView(first, static_cast<int>(m_WordSize));
    ReadNextWord();
    if (m_bIsNumber) {
        ReadNextWord();
        if (WordIs("R")) {
            return CPDF_Object::New<CPDF_Reference>(m_pArena, holder, static_cast<uint32_t>(DecimalOf(firstView)));
        }
    }
    // Not a reference: the words looked at are given back to be read as objects of their own.
    m_Pos = afterFirst;
    return CPDF_Object::New<CPDF_Number>(m_pArena, firstView);
}

CPDF_Object* CPDF_SyntaxParser::ReadArray(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum, int depth,
                                          bool bStrict) {
    CPDF_Array* array = CPDF_Object::New<CPDF_Array>(m_pArena);
    if (!array) {
        return nullptr;
    }
    // Elements are gathered a batch at a time: an array of up to a batch gets one buffer of
    // its exact size.
    CPDF_Object* batch[kArrayBatch];
    int count = 0;
    // The first null ends the array, be it for "]", the end of the input or an unknown word.
    // Elements get no context and are not read strictly, since both concern the outermost object.
    while (CPDF_Object* element = ReadObject(holder, objnum, gennum, depth + 1, nullptr, false)) {
        batch[count++] = element;
        // Emptying the batch as soon as it is full keeps the next store inside it. An array of 20
        // elements is added as 16 here and 4 after the loop.
        if (count == kArrayBatch) {
            count = 0;
            if (!array->AddAll(batch, kArrayBatch)) {
                array->Destroy();
                return nullptr;
            }
        }
    }
    if (!array->AddAll(batch, count)) {
        array->Destroy();
        return nullptr;
    }
    // The word that stopped the loop is still current. Strict reading insists on "]", while the
    // other kind keeps the elements it has.
    if (bStrict && !WordIs("]")) {
        array->Destroy();
        return nullptr;
    }
    return array;
}

CPDF_Object* CPDF_SyntaxParser::ReadDictionary(CPDF_IndirectObjects* holder, uint32_t objnum, uint32_t gennum,
                                               int depth, CPDF_ParseContext* context, bool bStrict,
                                               uint32_t dictStart) {
    if (context) {
        context->m_DictStart = dictStart;
    }
    CPDF_Dictionary* dict = CPDF_Object::New<CPDF_Dictionary>(m_pArena);
    if (!dict) {
        return nullptr;
    }
    int keyCount = 0;
    while (true) {
        uint32_t wordStart = m_Pos;
        ReadNextWord();
        if (m_WordSize == 0) {
            dict->Destroy();
            return nullptr;
        }
        if (WordIs(">>")) {
            break;
        }
        // Accepts a dictionary without its ">>" and leaves "endobj" to be read by the caller.
        if (WordIs("endobj")) {
            m_Pos = wordStart;
            break;
        }
        // Words that are not names cannot be keys and are skipped until the next name or the end.
        if (m_pWord[0] != '/') {
            continue;
        }
        ++keyCount;
        // Keys are copied into the map; only an escaped key needs a string of its own, and a
        // key in a file in memory stays where it is while its value is read.
        CKV_BStringView rawKey(m_pWord + 1, static_cast<int>(m_WordSize - 1));
        uint8_t keyBytes[sizeof(m_WordBuffer)];
        CKV_BString decodedKey;
        CKV_BStringView key;
        if (NameHoldsNumberSign()) {
            decodedKey = PDF_DecodeName(rawKey);
            key = decodedKey.AsView();
        } else if (m_bInMemory && m_pWord != m_WordBuffer) {
            key = rawKey;
        } else {
            // Reading the value would replace these bytes, by the next word or by a refill. The
            // array is local, so nested dictionaries do not disturb each other's keys.
            std::memcpy(keyBytes, rawKey.GetPtr(), static_cast<size_t>(rawKey.GetLength()));
            key = CKV_BStringView(keyBytes, rawKey.GetLength());
        }
        CPDF_Object* value = ReadObject(holder, objnum, gennum, depth + 1, nullptr, false);
        // A key without a value makes a strict read fail; otherwise the key is dropped and reading
        // goes on.
        if (!value) {
            if (bStrict) {
                dict->Destroy();
                return nullptr;
            }
            continue;
        }
        // A repeated key replaces the earlier value; a new one is appended.
        const bool bChecked = key.GetLength() == 0 || (!bStrict && keyCount <= kCheckedKeys);
        // The look for a repeat is left out in strict mode and after the 31st key, which keeps
        // large dictionaries from being searched again for each new key. An empty key takes the
        // checked way in either case.
        if (bChecked) {
            dict->SetOrAddValue(key, value);
        } else {
            dict->AddValue(key, value);
        }
    }
    if (context) {
        context->m_DictEnd = m_Pos;
        if (context->m_Flags & PDF_PARSE_DICT_ONLY) {
            // Tell the caller whether a stream body was left unread.
            uint32_t afterDict = m_Pos;
            ReadNextWord();
            if (WordIs("stream")) {
                context->m_Flags |= PDF_PARSE_STREAM_FOLLOWS;
            }
            m_Pos = afterDict;
            return dict;
        }
    }
    uint32_t afterDict = m_Pos;
    ReadNextWord();
    // The word belongs to whatever follows the dictionary and is given back.
    if (!WordIs("stream")) {
        m_Pos = afterDict;
        return dict;
    }
    if (m_pCryptoHandler && dict->GetString("Type") == "XRef") {
        // Cross-reference streams are never encrypted: read this one again in the clear.
        dict->Destroy();
        CPDF_CryptoHandler* crypto = m_pCryptoHandler;
        // With no handler, strings in the second reading stay as they are, the stream body is not
        // decrypted, and this branch cannot be entered again.
        m_pCryptoHandler = nullptr;
        m_Pos = dictStart;
        // ReadDictionary starts behind the "<<", so that word has to be taken first.
        ReadNextWord();
        CPDF_Object* clear = ReadDictionary(holder, objnum, gennum, depth, context, bStrict, dictStart);
        m_pCryptoHandler = crypto;
        return clear;
    }
    CPDF_Stream* stream = ReadStreamBody(dict, context, objnum, gennum);
    if (!stream) {
        // On failure ReadStreamBody has not destroyed the dictionary, so it is done here; on
        // success it went into the stream.
        dict->Destroy();
        return nullptr;
    }
    return stream;
}

// ---- Stream bodies ----

void CPDF_SyntaxParser::SkipToLineEnd() {
    uint8_t ch;
    while (NextByte(ch)) {
        if (ch == '\n') {
            return;
        }
        if (ch == '\r') {
            // CR LF is one line end. After a lone CR the byte read is already data and is given
            // back.
            if (NextByte(ch) && ch != '\n') {
                --m_Pos;
            }
            return;
        }
    }
}

uint32_t CPDF_SyntaxParser::FindEndstream(uint32_t start) {
    m_Pos = start;
    uint32_t matched = 0;
    uint8_t ch;
    while (NextByte(ch)) {
        if (ch == static_cast<uint8_t>(kEndstream[matched])) {
            if (++matched == kEndstreamLength) {
                // m_Pos is past the keyword by now, so its length is taken off to give where it
                // starts.
                return m_Pos - kEndstreamLength;
            }
        } else {
            // The byte that broke the match may start a new one: in "eendstream" the second 'e' is
            // counted as the first letter.
            matched = ch == 'e' ? 1 : 0;
        }
    }
    return UINT32_MAX;
}

CPDF_Stream* CPDF_SyntaxParser::ReadStreamBody(CPDF_Dictionary* dict, CPDF_ParseContext* context, uint32_t objnum,
                                               uint32_t gennum) {
    uint32_t length = 0;
    CPDF_Object* lengthObj = dict->GetElement("Length");
    // A reference without an object list cannot be looked up, so the length stays 0.
    if (lengthObj && !(lengthObj->GetType() == PDFOBJ_REFERENCE &&
                       !static_cast<CPDF_Reference*>(lengthObj)->GetObjList())) {
        // An indirect length may be fetched through this same parser, which would move m_Pos away
        // from the stream.
        uint32_t saved = m_Pos;
        // A negative length wraps to 2147483648 or more, so the limit below meets it as a very
        // large one.
        length = static_cast<uint32_t>(lengthObj->GetInteger());
        m_Pos = saved;
    }
    if (length > PDF_MAX_STREAM_LENGTH) {
        return nullptr;
    }
    // "stream" was the last word read; the body begins after the end of its line.
    SkipToLineEnd();
    uint32_t dataStart = m_Pos;
    if (context) {
        context->m_DataStart = dataStart;
    }
    // A length from the file never reaches past its end.
    uint64_t dataAbsolute = static_cast<uint64_t>(m_HeaderOffset) + dataStart;
    // Compared in 64 bits, and 0 when the body would start at or past the end of the file.
    uint32_t left = dataAbsolute < m_FileLen ? static_cast<uint32_t>(m_FileLen - dataAbsolute) : 0;
    if (length > left) {
        length = left;
    }
    bool bDecrypt = m_pCryptoHandler && objnum != m_ExemptObjNum;
    // Where the word after the body ends, once it was read there as "endstream".
    uint32_t afterEndstream = 0;
    // The length is checked by looking for "endstream" behind the body, and the body is searched
    // if it is not there. A body to be decrypted keeps the length it was given.
    if (!bDecrypt) {
        m_Pos = dataStart + length;
        ReadNextWord();
        // Comparing the beginning alone also accepts "endstream" run together with the next word.
        if (m_WordSize < kEndstreamLength || std::memcmp(m_pWord, kEndstream, kEndstreamLength) != 0) {
            uint32_t found = FindEndstream(dataStart);
            if (found != UINT32_MAX) {
                length = found - dataStart;
                // Keeps the dictionary in step with the length found by the search.
                dict->SetAtInteger("Length", static_cast<int32_t>(length));
            }
        } else {
            afterEndstream = m_Pos;
        }
    }
    m_Pos = dataStart;
    CPDF_CryptoHandler* crypto = bDecrypt ? m_pCryptoHandler : nullptr;
    CPDF_Stream* stream = nullptr;
    if (m_bFileStream) {
        // The stream gets the file and the place of its body in it, so no body bytes are read
        // here.
        stream = CPDF_Object::New<CPDF_Stream>(m_pArena, m_pFileAccess, crypto, static_cast<uint32_t>(dataAbsolute), length,
                                               dict, static_cast<int32_t>(gennum));
        if (!stream) {
            return nullptr;
        }
        m_Pos = dataStart + length;
    } else {
        uint8_t* data = nullptr;
        if (crypto && length && m_bInMemory) {
            // Decrypted straight from the file's bytes.
            m_Pos = dataStart + length;
            // The window of a file in memory begins at file offset 0, so the absolute offset is
            // also the index.
            data = crypto->DecryptCopy(objnum, gennum, m_pWindow + dataAbsolute, length);
        } else if (length) {
            data = static_cast<uint8_t*>(Mem_AllocateArray(static_cast<int>(length), 1, 0));
            if (!data) {
                return nullptr;
            }
            if (m_pFileAccess->ReadBlock(data, static_cast<uint32_t>(dataAbsolute), length)) {
                // Set only after a successful read. After a failed one m_Pos stays at the start of
                // the data, and the last test below then reads a word from there.
                m_Pos = dataStart + length;
            } else {
                // Never hand out uninitialised bytes for a body that could not be read.
                std::memset(data, 0, length);
            }
            if (crypto) {
                // The returned pointer replaces data; it is the one given to the stream, or freed
                // if the stream cannot be made.
                data = crypto->DecryptBody(objnum, gennum, data, length);
            }
        }
        stream = CPDF_Object::New<CPDF_Stream>(m_pArena, data, length, dict);
        if (!stream) {
            Mem_Free(data, 0);
            return nullptr;
        }
    }
    if (context) {
        context->m_DataEnd = dataStart + length;
    }
    // The word after the body, unless it is the one read above.
    if (afterEndstream && m_Pos == dataStart + length) {
        // Saves reading "endstream" twice; either way m_Pos ends up behind the word that follows
        // the body.
        m_Pos = afterEndstream;
    } else {
        ReadNextWord();
    }
    return stream;
}

int CPDF_SyntaxParser::ReadStreamHeaderAt(uint32_t pos, CPDF_Stream* stream) {
    m_Pos = pos;
    // Passes the three words of an object header, such as "12 0 obj", without checking them.
    ReadNextWord();
    ReadNextWord();
    ReadNextWord();
    CPDF_ParseContext context;
    // With this flag ReadDictionary stops at the end of the dictionary and gives "stream" back.
    context.m_Flags = PDF_PARSE_DICT_ONLY;
    CPDF_Object* obj = GetObject(nullptr, 0, 0, 0, &context);
    // Takes the word "stream" and the rest of its line, so that m_Pos stands on the first byte of
    // the body for InitFromFile.
    ReadNextWord();
    SkipToLineEnd();
    // Without a dictionary the stream stays as it was: a stream always has one.
    if (!obj || obj->GetType() != PDFOBJ_DICTIONARY) {
        if (obj) {
            obj->Destroy();
        }
        return 0;
    }
    // The header offset is added because the stream is given a place in the file, while m_Pos
    // counts from the header. The dictionary goes to the stream and is not destroyed here.
    stream->InitFromFile(m_pFileAccess, m_pCryptoHandler, m_HeaderOffset + m_Pos, static_cast<CPDF_Dictionary*>(obj));
    return 1;
}
