// The ToUnicode map: bfchar and bfrange sections of a ToUnicode CMap.
#include "kvpdfapi/pdf_cmap.h"
#include "kvpdfapi/pdf_filters.h"
#include "kvpdfapi/pdf_font_encoding.h"
#include "kvpdfapi/pdf_module.h"
#include "kvpdfapi/pdf_page_module.h"
#include "kvpdfapi/pdf_syntax.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// "<hex>" as UTF-16 units, four digits each up to the first non-digit; an incomplete last
// group is dropped. Any other word gives empty text.
CKV_WString TextOf(const CKV_BStringView& word) {
    const uint8_t* text = word.GetPtr();
    const int length = word.GetLength();
    if (length == 0 || text[0] != '<') {
        return CKV_WString();
    }
    // Counting starts past the '<', so digits - 1 is the number of hex digits. "<00410042>" has
    // eight and gives two units, 0x0041 and 0x0042; "<0041004>" has seven and gives one. Text
    // beyond kMaxTextUnits is cut off.
    int digits = 1;
    while (digits < length && PDF_HexDigitValue(text[digits]) >= 0) {
        ++digits;
    }
    const int units = std::min((digits - 1) / 4, CPDF_ToUnicodeMap::kMaxTextUnits);
    CKV_WString result;
    KV_WChar* out = units > 0 ? result.WritableBuffer(units) : nullptr;
    if (!out) {
        return result;
    }
    for (int u = 0; u < units; ++u) {
        uint32_t unit = 0;
        for (int d = 0; d < 4; ++d) {
            unit = unit * 16 + static_cast<uint32_t>(PDF_HexDigitValue(text[1 + u * 4 + d]));
        }
        out[u] = static_cast<KV_WChar>(unit);
    }
    result.CommitBuffer(units);
    return result;
}

bool IsWord(const CKV_BStringView& word, const char* text) { return word == CKV_BStringView(text); }

}  // namespace

void CPDF_ToUnicodeMap::Load(const CPDF_Stream* stream) {
    CPDF_StreamAccess access;
    access.LoadAllData(stream, false, 0, false);
    Parse(access.GetData(), access.GetSize());
}

// A single unit is kept in the entry itself. A longer text goes to m_MultiCharBuf as its length
// followed by its units, and the entry holds the offset of that length marked with kMultiUnit: a
// first text "fi" writes 2, f, i at offset 0, and the next text starts at offset 3. An empty text
// adds nothing, so an earlier entry for the code stands.
void CPDF_ToUnicodeMap::Store(Entries& entries, uint32_t code, const CKV_WString& text) {
    const int length = text.GetLength();
    if (length == 1) {
        entries.emplace_back(code, text.CStr()[0]);
        return;
    }
    if (length == 0) {
        return;
    }
    const int offset = m_MultiCharBuf.GetLength();
    m_MultiCharBuf.AppendChar(static_cast<KV_WChar>(length)).AppendUnits(text.CStr(), length);
    if (m_MultiCharBuf.HasFailed()) {
        // Keep only whole texts.
        m_MultiCharBuf.Clear();
        // Brings the buffer back to its length before this text, counted in bytes at two per unit,
        // so offsets already given out stay in range.
        m_MultiCharBuf.AppendBlock(nullptr, offset * 2);
        return;
    }
    entries.emplace_back(code, kMultiUnit | static_cast<uint32_t>(offset));
}

void CPDF_ToUnicodeMap::Parse(const uint8_t* data, uint32_t size) {
    if (!data) {
        return;
    }
    // Entries in the order the CMap gives them, sorted once at the end: codes in any order
    // load in n log n, and a later entry for a code replaces an earlier one.
    Entries entries;
    entries.reserve(size / 8);
    CPDF_WordParser parser(data, size);
    while (true) {
        const CKV_BStringView word = parser.GetWord();
        if (word.IsEmpty()) {
            break;
        }
        if (IsWord(word, "beginbfchar")) {
            while (true) {
                const CKV_BStringView source = parser.GetWord();
                if (source.IsEmpty() || IsWord(source, "endbfchar")) {
                    break;
                }
                Store(entries, CPDF_CMapParser::GetCode(source), TextOf(parser.GetWord()));
            }
        } else if (IsWord(word, "beginbfrange")) {
            while (true) {
                const CKV_BStringView lowWord = parser.GetWord();
                if (lowWord.IsEmpty() || IsWord(lowWord, "endbfrange")) {
                    break;
                }
                const CKV_BStringView highWord = parser.GetWord();
                if (highWord.IsEmpty()) {
                    break;
                }
                const uint32_t low = CPDF_CMapParser::GetCode(lowWord);
                // A range varies in its last byte alone: the upper bytes come from the low code,
                // so low 0x1234 with high 0x13FF runs to 0x12FF. That bounds a range to 256 codes,
                // and a last byte below the low code's gives an empty range.
                const uint32_t high = (low & ~0xFFu) | (CPDF_CMapParser::GetCode(highWord) & 0xFFu);
                // With this bound the test code <= high would hold for every 32-bit value and the
                // loops below would not end.
                if (high == 0xFFFFFFFFu) {
                    break;
                }
                const CKV_BStringView start = parser.GetWord();
                if (IsWord(start, "[")) {
                    for (uint32_t code = low; code <= high; ++code) {
                        Store(entries, code, TextOf(parser.GetWord()));
                    }
                    // Takes the closing bracket, so the next word read is the low code of the
                    // following range.
                    parser.GetWord();
                } else {
                    // A counter, not a text: a start of several units counts as one number,
                    // of which each code keeps the low 16 bits.
                    const uint32_t value = CPDF_CMapParser::GetCode(start);
                    // Low 0x41, high 0x43 and start 0x61 give 0x41 to 0x61, 0x42 to 0x62 and 0x43
                    // to 0x63.
                    for (uint32_t code = low; code <= high; ++code) {
                        entries.emplace_back(code, (value + (code - low)) & 0xFFFFu);
                    }
                }
            }
        } else if (IsWord(word, "/Adobe-GB1-UCS2")) {
            m_Collection = 1;
        } else if (IsWord(word, "/Adobe-CNS1-UCS2")) {
            m_Collection = 2;
        } else if (IsWord(word, "/Adobe-Japan1-UCS2")) {
            m_Collection = 3;
        } else if (IsWord(word, "/Adobe-Korea1-UCS2")) {
            m_Collection = 4;
        }
    }
    // The sort has to be stable: entries of one code must stay in reading order, because the loop
    // below stores the last of each run. Entries (5, A), (3, B), (5, C) become 3 to B and 5 to C.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The count is capped before it is multiplied by 8, so the size passed on fits an int.
    m_Map.EstimateSize(static_cast<int>(std::min<size_t>(entries.size(), INT32_MAX / 8) * 8), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 == entries.size() || entries[i + 1].first != entries[i].first) {
            m_Map.SetAt(entries[i].first, static_cast<int32_t>(entries[i].second));
        }
    }
    CPDF_ModuleRegistry* registry = CPDF_ModuleRegistry::Get();
    CPDF_FontGlobals* globals = registry && registry->GetPageModule() ? registry->GetPageModule()->GetFontGlobals()
                                                                      : nullptr;
    // The collection's map is a fallback for codes without an entry. It is left unset when the
    // CMap names no known collection or the page module is not there.
    if (m_Collection && globals) {
        m_pCIDToUnicode = globals->m_CMapManager.GetCIDToUnicodeMap(m_Collection, false);
    }
}

// The map's own entries come first. The collection's map is asked just for codes up to 0xFFFF,
// because its key is 16 bits wide and a larger code would be cut to a different one. Empty text
// means neither knows the code.
CKV_WString CPDF_ToUnicodeMap::Lookup(uint32_t code) const {
    int32_t stored = 0;
    if (!m_Map.Lookup(code, stored)) {
        const KV_WChar unit = m_pCIDToUnicode && code <= 0xFFFF
                                  ? m_pCIDToUnicode->UnicodeFromCID(static_cast<uint16_t>(code))
                                  : 0;
        return unit ? CKV_WString(unit) : CKV_WString();
    }
    const uint32_t value = static_cast<uint32_t>(stored);
    if (!(value & kMultiUnit)) {
        return CKV_WString(static_cast<KV_WChar>(value));
    }
    const uint32_t offset = value & ~kMultiUnit;
    const uint32_t total = static_cast<uint32_t>(m_MultiCharBuf.GetLength());
    // The offset must be below the total before the length unit is read. That also keeps the
    // subtraction below from wrapping: with a total of 3 and offset 0, a length of 2 just fits.
    if (offset >= total) {
        return CKV_WString();
    }
    const KV_WChar* units = m_MultiCharBuf.GetUnits() + offset;
    const uint32_t length = units[0];
    if (length > total - offset - 1) {
        return CKV_WString();
    }
    return CKV_WString(units + 1, static_cast<int>(length));
}

// Searches the map entry by entry and returns the first match in the map's own order, which need
// not be the lowest code. Entries marked kMultiUnit hold an offset instead of a unit, and the
// collection's map is not searched. A result of 0 can mean no match or code 0.
uint32_t CPDF_ToUnicodeMap::ReverseLookup(KV_WChar unit) const {
    int position = m_Map.GetStartPosition();
    while (position) {
        uint32_t code = 0;
        int32_t value = 0;
        m_Map.GetNextAssoc(position, code, value);
        if (static_cast<uint32_t>(value) == unit) {
            return code;
        }
    }
    return 0;
}
