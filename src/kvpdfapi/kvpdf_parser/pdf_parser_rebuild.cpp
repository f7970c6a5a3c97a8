// Rebuilding the cross-reference information by scanning the whole file once for object
// headers ("N G obj"), "trailer" and "xref" keywords.
#include "kvpdfapi/pdf_document.h"
#include "kvpdfapi/pdf_parser.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The scan reads the file in blocks of this many bytes. Its state outlives a block, so a header
// may straddle two of them.
constexpr uint32_t kScanChunk = 4096;
// Headers with a larger number give no event. This also drops numbers that AppendDigit held at the
// top of their range.
constexpr uint32_t kMaxScannedObjNum = 0x1000000;
// File positions are uint32_t, so they are kept in int64_t where -1 has to mean "not met" without
// clashing with a real position.
constexpr int64_t kNone = -1;

// value * 10 + digit, held at the largest value instead of wrapping.
uint32_t AppendDigit(uint32_t value, uint8_t ch) {
    // Computed in 64 bits: 429496729 followed by '6' gives 4294967296, which is held at
    // 4294967295. A held value stays held, whatever digits follow.
    uint64_t next = static_cast<uint64_t>(value) * 10 + (ch - '0');
    return next > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next);
}

// Where the scan can leave its search: a digit, 't' or 'x' right after whitespace.
bool StartsScan(uint8_t ch) { return PDF_IsDigit(ch) || ch == 't' || ch == 'x'; }

// The first position at or after `from` in data[0, length) where a byte that StartsScan follows
// whitespace; `afterWhite` tells whether the byte before `from` counts as whitespace. Between
// such places the scan only searches, so it may pass over the bytes in between unread. Length
// when there is none.
uint32_t NextScanStart(const uint8_t* data, uint32_t from, uint32_t length, bool afterWhite) {
    uint32_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // These values must be the same set that PDF_IsWhitespace accepts, because the byte loop below
    // and the scanner use that function. If they differ, the result depends on how the data falls
    // into blocks of 16.
    const __m128i tab = _mm_set1_epi8(9), lf = _mm_set1_epi8(10), ff = _mm_set1_epi8(12),
                  cr = _mm_set1_epi8(13), space = _mm_set1_epi8(32), high = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i digit0 = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), t = _mm_set1_epi8('t'),
                  x = _mm_set1_epi8('x');
    // Bit 0 stands for the byte just before the block, which the block itself cannot show.
    unsigned carry = afterWhite ? 1 : 0;
    for (; i + 16 <= length; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i white = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, zero), _mm_cmpeq_epi8(bytes, tab)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, ff))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, space)),
                         _mm_cmpeq_epi8(bytes, high)));
        // The subtraction wraps as unsigned, so one comparison tests the digit range: '7' becomes
        // 7 and min(7, 9) leaves it unchanged, while '/' becomes 255 and min gives 9, which
        // differs.
        const __m128i offset = _mm_sub_epi8(bytes, digit0);
        const __m128i starts = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset),
                                            _mm_or_si128(_mm_cmpeq_epi8(bytes, t), _mm_cmpeq_epi8(bytes, x)));
        const unsigned whiteBits = static_cast<unsigned>(_mm_movemask_epi8(white));
        // The shift moves each whitespace bit onto the byte after it. For " 12" the whitespace
        // bits are 001, shifted 010, and the start bits are 110, so only bit 1, the '1', remains.
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(starts)) & ((whiteBits << 1) | carry);
        if (found) {
            // The lowest set bit is the earliest place in the block. The builtin needs a nonzero
            // argument, which the test above ensures.
            return i + static_cast<uint32_t>(__builtin_ctz(found));
        }
        // Bit 15 belongs to the last byte of the block, the one before the next block.
        carry = whiteBits >> 15;
    }
    afterWhite = carry != 0;
#endif
    // Handles the last bytes that do not fill a block of 16, or the whole range without SSE2.
    for (; i < length; ++i) {
        if (afterWhite && StartsScan(data[i])) {
            return i;
        }
        afterWhite = PDF_IsWhitespace(data[i]);
    }
    return length;
}

// What the bytes read so far may be the beginning of. ObjNum to Obj follow the parts of "N G obj"
// in order, while Trailer and Xref match their words letter by letter. A byte that does not fit
// drops the candidate and returns to Searching.
enum class Scan {
    Searching,
    AfterWhitespace,
    ObjNum,
    AfterObjNum,
    GenNum,
    AfterGenNum,
    Obj,
    Trailer,
    Xref,
};

// A reader limited to the bytes before an end position of another reader.
class FileWindow : public IKV_FileRead {
public:
    // The underlying reader is borrowed and must outlive the window. Clamping to its size keeps
    // GetSize truthful when `end` lies beyond the file.
    FileWindow(IKV_FileRead* file, uint32_t end) : m_pFile(file), m_End(std::min(end, file->GetSize())) {}
    virtual ~FileWindow() = default;

    using IKV_FileRead::ReadBlock;
    // Does nothing, because the window is a local of RebuildCrossRef and must not be deleted
    // through the interface.
    void Release() override {}
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    // Sequential reading is not supported: a parser on a window has to use the overload that takes
    // an offset.
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return m_End; }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override {
        // Subtracting instead of adding avoids a wrap, and the first test keeps the subtraction
        // from going below zero. With an end of 100, a read of 20 bytes at 90 fails as a whole,
        // since 20 > 10; it is not shortened.
        return offset <= m_End && size <= m_End - offset && m_pFile->ReadBlock(buffer, offset, size);
    }

private:
    IKV_FileRead* m_pFile;
    uint32_t m_End;
};

}  // namespace

// Feeds every byte of the file once through the scanner; the events come out in file order.
bool CPDF_Parser::ScanFile(CKV_TypedArray<ScanEvent>& events) {
    const uint32_t header = m_Syntax.GetHeaderOffset();
    const uint32_t fileSize = m_Syntax.GetFileSize();
    auto* buffer = Mem_AllocateTyped<uint8_t>(static_cast<int>(kScanChunk));
    if (!buffer) {
        return false;
    }
    // This and the variables below live outside the block loop, so that a number or keyword begun
    // in one block is finished in the next.
    Scan state = Scan::Searching;
    uint32_t objnum = 0;
    uint32_t objStart = 0;
    uint32_t gennum = 0;
    uint32_t genStart = 0;
    int keyword = 0;
    bool ok = true;
    auto add = [&](ScanEvent::Kind kind, uint32_t pos, uint32_t num, uint32_t gen) {
        // After one failed Add, ok stays false: later events are skipped, the outer loop stops
        // after the current block, and the caller gets false.
        ok = ok && events.Add(ScanEvent{kind, pos, num, gen});
    };
    for (uint32_t chunkStart = header; ok && chunkStart < fileSize;) {
        uint32_t length = std::min(kScanChunk, fileSize - chunkStart);
        if (!m_pFileRead->ReadBlock(buffer, chunkStart, length)) {
            // A failed read ends the scan but leaves ok true, so the events gathered up to here
            // are still used.
            break;
        }
        for (uint32_t i = 0; i < length; ++i) {
            if (state == Scan::Searching || state == Scan::AfterWhitespace) {
                // Most bytes lie inside words and stream data: on to the next place where a
                // number or keyword may start.
                i = NextScanStart(buffer, i, length, state == Scan::AfterWhitespace);
                if (i == length) {
                    // No start in the rest of the block. Its last byte decides whether the first
                    // byte of the next block follows whitespace; length is at least 1 here.
                    state = PDF_IsWhitespace(buffer[length - 1]) ? Scan::AfterWhitespace : Scan::Searching;
                    break;
                }
                if (PDF_IsDigit(buffer[i])) {
                    objnum = buffer[i] - '0';
                    objStart = chunkStart + i;
                    state = Scan::ObjNum;
                } else {
                    state = buffer[i] == 't' ? Scan::Trailer : Scan::Xref;
                    // Counts the letters matched so far, the first one included, and so is also
                    // the index of the next letter expected.
                    keyword = 1;
                }
                continue;
            }
            const uint8_t ch = buffer[i];
            const uint32_t pos = chunkStart + i;
            const bool white = PDF_IsWhitespace(ch);
            switch (state) {
                case Scan::Searching:
                case Scan::AfterWhitespace:
                    break;
                case Scan::ObjNum:
                    if (PDF_IsDigit(ch)) {
                        objnum = AppendDigit(objnum, ch);
                    } else {
                        // Whitespace has to end the number: "12/" or "12a" cannot begin a header.
                        state = white ? Scan::AfterObjNum : Scan::Searching;
                    }
                    break;
                case Scan::AfterObjNum:
                    if (white) {
                        break;
                    }
                    if (PDF_IsDigit(ch)) {
                        gennum = ch - '0';
                        genStart = pos;
                        state = Scan::GenNum;
                    } else if (ch == 't') {
                        // Whitespace came just before, so this 't' may begin a trailer although a
                        // number was read first.
                        state = Scan::Trailer;
                        keyword = 1;
                    } else {
                        state = Scan::Searching;
                    }
                    break;
                case Scan::GenNum:
                    if (PDF_IsDigit(ch)) {
                        gennum = AppendDigit(gennum, ch);
                    } else {
                        state = white ? Scan::AfterGenNum : Scan::Searching;
                    }
                    break;
                case Scan::AfterGenNum:
                    if (ch == 'o') {
                        state = Scan::Obj;
                        keyword = 1;
                    } else if (white) {
                    } else if (PDF_IsDigit(ch)) {
                        // Three numbers in a row: the last two may still be a header.
                        objnum = gennum;
                        // For "612 7 0 obj" the scan holds 612 and 7 when it meets the 0. The pair
                        // shifts to 7 and 0, and the start moves along to the 7.
                        objStart = genStart;
                        gennum = ch - '0';
                        genStart = pos;
                        state = Scan::GenNum;
                    } else if (ch == 't') {
                        state = Scan::Trailer;
                        keyword = 1;
                    } else {
                        state = Scan::Searching;
                    }
                    break;
                case Scan::Obj:
                    if (keyword < 3) {
                        if (ch == "obj"[keyword]) {
                            ++keyword;
                        } else {
                            state = Scan::Searching;
                        }
                        break;
                    }
                    // This is the byte after "obj". "1 0 obj<<" passes, "1 0 object" does not.
                    if ((white || PDF_IsDelimiter(ch)) && objnum <= kMaxScannedObjNum) {
                        add(ScanEvent::Object, objStart, objnum, gennum);
                    }
                    state = Scan::Searching;
                    break;
                case Scan::Trailer:
                    if (keyword < 7) {
                        if (ch == "trailer"[keyword]) {
                            ++keyword;
                        } else {
                            state = Scan::Searching;
                        }
                        break;
                    }
                    if (white || PDF_IsDelimiter(ch)) {
                        // pos is the byte after the keyword, so a keyword at 1000 is seen at 1007.
                        // Being absolute, pos works across block borders too.
                        add(ScanEvent::Trailer, pos - 7, 0, 0);
                    }
                    state = Scan::Searching;
                    break;
                case Scan::Xref:
                    if (keyword < 4) {
                        if (ch == "xref"[keyword]) {
                            ++keyword;
                        } else {
                            state = Scan::Searching;
                        }
                        break;
                    }
                    // Any byte may follow here. "startxref" never gives this event, because its
                    // 'x' does not come after whitespace.
                    add(ScanEvent::Xref, pos - 4, 0, 0);
                    state = Scan::Searching;
                    break;
            }
        }
        chunkStart += length;
    }
    Mem_Free(buffer, 0);
    return ok;
}

// Each candidate met by the scan is parsed at most once, and only up to the next one: a
// dictionary left open, or a run of repeated headers, never makes a parse read on to the
// end of the file once per candidate.
void CPDF_Parser::RebuildCrossRef() {
    ClearTables();
    // The old trailer has to go first: readTrailer adopts the first dictionary it finds only while
    // m_pTrailer is null.
    if (m_pTrailer) {
        m_pTrailer->Release();
        m_pTrailer = nullptr;
    }
    CKV_TypedArray<ScanEvent> events;
    if (!ScanFile(events)) {
        // Leaves the tables empty and no trailer set.
        return;
    }
    // The tables take their size once, from the largest number they can hold.
    uint32_t largest = 0;
    for (int i = 0; i < events.GetSize(); ++i) {
        // Numbers from kMaxXrefSize up do not count, so one stray huge header cannot inflate the
        // tables.
        if (events[i].kind == ScanEvent::Object && events[i].objnum < kMaxXrefSize) {
            largest = std::max(largest, events[i].objnum);
        }
    }
    if (largest > 0) {
        EnsureEntry(largest);
    }
    const uint32_t header = m_Syntax.GetHeaderOffset();
    const uint32_t fileSize = m_Syntax.GetFileSize();
    // Trailers found here are read as plain text: a security handler never decrypts them.
    CPDF_CryptoHandler* crypto = m_Syntax.GetCryptoHandler();
    // Each path from here must reach the last line, which puts the handler back. A return added in
    // between would leave m_Syntax without it.
    m_Syntax.SetCryptoHandler(nullptr);

    bool bTrailerMet = false;
    int64_t lastObj = kNone;
    int64_t lastTrailer = kNone;
    int64_t lastXref = kNone;

    // Enters one header in the tables. Table offsets count from the header offset, while event
    // positions count from the start of the file.
    auto registerObject = [&](const ScanEvent& event, CPDF_SyntaxParser& bounded) {
        const uint32_t num = event.objnum;
        const uint32_t relative = event.pos - header;
        // Done before any check, so the start of a definition that is turned down is listed as
        // well.
        AddSortedOffset(relative);
        lastObj = event.pos;
        // Offset 0 means "no entry". A real header cannot have it, because the scan needs a
        // whitespace byte before the number and so reports no position at the header offset
        // itself.
        if (num < GetXRefSize() && m_Offsets[static_cast<int>(num)] != 0) {
            // A second definition: it replaces the first only after a trailer, at an equal or
            // higher generation, and only when it reads as a whole object.
            CPDF_Object* obj = ParseObjectWith(bounded, Holder(), relative, num, nullptr, true);
            if (!obj) {
                return;
            }
            // The parse was only a test of readability; the tables keep offsets, not objects.
            obj->Release();
            // Say object 7 generation 0 stands at 500 and again at 9000. With a trailer between
            // them, 0 <= 0 holds and 9000 wins; without one, 500 stays.
            if (bTrailerMet && m_Generations[static_cast<int>(num)] <= event.gennum) {
                m_Offsets[static_cast<int>(num)] = relative;
                m_Generations[static_cast<int>(num)] = static_cast<uint16_t>(event.gennum);
            }
            return;
        }
        if (!EnsureEntry(num)) {
            return;
        }
        m_Offsets[static_cast<int>(num)] = relative;
        m_Types[static_cast<int>(num)] = PDF_XREF_FILE;
        m_Generations[static_cast<int>(num)] = static_cast<uint16_t>(event.gennum);
    };

    // The first readable trailer becomes m_pTrailer; later ones can add or replace keys in it.
    auto readTrailer = [&](const ScanEvent& event, CPDF_SyntaxParser& bounded) {
        lastTrailer = event.pos;
        // Skips the seven letters of the keyword and turns the file position into one relative to
        // the header offset.
        bounded.SetPos(event.pos + 7 - header);
        CPDF_Object* obj = bounded.GetObject(Holder(), 0, 0, 0, nullptr);
        if (!obj) {
            return;
        }
        if (obj->GetType() != PDFOBJ_DICTIONARY) {
            obj->Release();
            return;
        }
        auto* dict = static_cast<CPDF_Dictionary*>(obj);
        if (!m_pTrailer) {
            // Ownership passes to the parser here, which is why this branch has no Release.
            m_pTrailer = dict;
            if (bounded.GetNextWord() == CKV_BStringView("startxref")) {
                bool isNumber = false;
                CKV_BString word = bounded.GetNextWord(&isNumber);
                if (isNumber && word.GetLength()) {
                    uint32_t value = 0;
                    // Stops at the first byte that is not a digit; AppendDigit keeps an overlong
                    // number from wrapping.
                    for (int i = 0; i < word.GetLength() && PDF_IsDigit(word.GetPtr()[i]); ++i) {
                        value = AppendDigit(value, word.GetPtr()[i]);
                    }
                    m_LastXRefOffset = value;
                }
            }
        } else {
            CPDF_Object* root = dict->GetElement("Root");
            uint32_t rootNum = root && root->GetType() == PDFOBJ_REFERENCE
                                   ? static_cast<CPDF_Reference*>(root)->GetRefObjNum()
                                   : 0;
            // A Root must be a reference to an object already registered. Events come in file
            // order, so that object has to stand before this trailer. A direct Root gives rootNum
            // 0 and blocks the merge, while a missing Root allows it.
            bool merge = !root || (rootNum && rootNum < GetXRefSize() && m_Offsets[static_cast<int>(rootNum)] != 0);
            if (merge) {
                int at = dict->GetStartPosition();
                while (at) {
                    CKV_BString key;
                    CPDF_Object* value = dict->GetNextElement(at, key);
                    if (value) {
                        // Cloned because the dictionary and its values are released below. A key
                        // present in both takes the later value.
                        m_pTrailer->SetAt(key, value->Clone());
                    }
                }
            }
            dict->Release();
        }
        // Reached only when a dictionary was read, merged or not. From here on, repeated objects
        // may replace earlier ones.
        bTrailerMet = true;
    };

    for (int i = 0; i < events.GetSize(); ++i) {
        const ScanEvent& event = events[i];
        if (event.kind == ScanEvent::Xref) {
            lastXref = event.pos;
            continue;
        }
        // Must agree with the test in registerObject: a repeated definition missed here would be
        // parsed through m_Syntax, with no end set by the next candidate.
        const bool parses = event.kind == ScanEvent::Trailer ||
                            (event.objnum < GetXRefSize() && m_Offsets[static_cast<int>(event.objnum)] != 0);
        if (!parses) {
            registerObject(event, m_Syntax);
            continue;
        }
        // The text of a candidate ends where the next one begins (a trailer's after its keyword).
        uint32_t end = fileSize;
        for (int k = i + 1; k < events.GetSize(); ++k) {
            // With a trailer at 5000 and the next object at 5200, the window ends at 5200.
            // "startxref" is no event, so it and its number stay inside the window.
            if (events[k].pos > event.pos + 7) {
                end = events[k].pos;
                break;
            }
        }
        // Declared before the parser that reads through it, so it is destroyed after it.
        FileWindow window(m_pFileRead, end);
        CPDF_SyntaxParser bounded(PDF_FileBufferSize());
        // The same header offset as m_Syntax uses, so positions mean the same in both parsers.
        bounded.InitParser(&window, header);
        if (event.kind == ScanEvent::Trailer) {
            readTrailer(event, bounded);
        } else {
            registerObject(event, bounded);
        }
    }

    // Finds where the last object must end. With the last object at 9000, "xref" at 9400 and a
    // trailer at 9900 the end is 9400; without the "xref" it is 9900, and with neither it is the
    // file size.
    int64_t end = fileSize;
    if (lastObj != kNone) {
        if (lastXref != kNone && lastXref > lastObj) {
            end = lastXref;
        } else if (lastTrailer != kNone && lastTrailer > lastObj) {
            end = lastTrailer;
        }
    }
    // Closes the sorted list, so that the last object also has an offset after it.
    AddSortedOffset(static_cast<uint32_t>(end - header));
    m_Syntax.SetCryptoHandler(crypto);
}
