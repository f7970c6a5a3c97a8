/*
 * Splits a buffer of PDF bytes into words and undoes the escapes in names. The reader's position,
 * m_dwCurPos, is the state shared by the two word methods: GetNextWord skips blanks and comments,
 * takes one word by byte class and leaves the position just past it. GetWord calls it and, when
 * the word opens a string, moves the position on to the string's end. The name functions work on
 * text already cut out and keep no state.
 */
#include "kvpdfapi/pdf_syntax.h"

#include <algorithm>
#include <cstring>

// clang-format off
const char PDF_CharType[256] = {
    // 0x00-0x0F: NUL, TAB, LF, FF and CR are whitespace
    'W', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'W', 'W', 'R', 'W', 'W', 'R', 'R',
    // 0x10-0x1F
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    // 0x20-0x2F:  ! " # $ % & ' ( ) * + , - . /
    'W', 'R', 'R', 'R', 'R', 'D', 'R', 'R', 'D', 'D', 'R', 'N', 'R', 'N', 'N', 'D',
    // 0x30-0x3F: 0-9 : ; < = > ?
    'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'N', 'R', 'R', 'D', 'R', 'D', 'R',
    // 0x40-0x5F: @ A-Z [ \ ] ^ _
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'D', 'R', 'D', 'R', 'R',
    // 0x60-0x7F: ` a-z { | } ~ DEL
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'D', 'R', 'D', 'R', 'R',
    // 0x80 is whitespace; every other byte above 0x7F is regular
    'W', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
    'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R',
};
// clang-format on

// ---- Word parser ----

void CPDF_WordParser::GetNextWord(const uint8_t*& start, uint32_t& length, int& type) {
    // The outputs are set before any byte is read, so at the end of the data the caller gets a
    // null start, length 0 and PDFWORD_NONE.
    start = nullptr;
    length = 0;
    type = PDFWORD_NONE;
    // Whitespace and comments.
    while (true) {
        if (m_dwCurPos >= m_dwSize) {
            return;
        }
        uint8_t ch = m_pData[m_dwCurPos];
        // The percent sign is a delimiter in the table, so it must be caught here or a comment
        // would come out as words. The line end is left in place and the next round skips it as
        // whitespace.
        if (ch == '%') {
            while (m_dwCurPos < m_dwSize && m_pData[m_dwCurPos] != '\r' && m_pData[m_dwCurPos] != '\n') {
                ++m_dwCurPos;
            }
            continue;
        }
        if (!PDF_IsWhitespace(ch)) {
            break;
        }
        ++m_dwCurPos;
    }
    uint32_t first = m_dwCurPos;
    // The word is a pointer into m_pData, so it is usable only as long as that buffer is.
    start = m_pData + first;
    uint8_t ch = m_pData[m_dwCurPos++];
    if (ch == '/') {
        type = PDFWORD_NAME;
        // Digits, plus, minus and period have a class of their own, so both tests are needed to
        // keep a name such as /F1.2 whole. The slash counts in the length, and a lone slash gives
        // a name of length 1.
        while (m_dwCurPos < m_dwSize && (PDF_IsRegular(m_pData[m_dwCurPos]) || PDF_IsNumeric(m_pData[m_dwCurPos]))) {
            ++m_dwCurPos;
        }
    } else if (PDF_IsDelimiter(ch)) {
        type = PDFWORD_DELIMITER;
        // Only a doubled angle bracket makes a two-byte delimiter; the other delimiters stand
        // alone. The bytes <<< give << and then <.
        if ((ch == '<' || ch == '>') && m_dwCurPos < m_dwSize && m_pData[m_dwCurPos] == ch) {
            ++m_dwCurPos;
        }
    } else {
        // A word stays a number while each byte is of the numeric class, so -1.5 is a number and
        // 12a a keyword. The order of signs and periods is not checked.
        type = PDF_IsNumeric(ch) ? PDFWORD_NUMBER : PDFWORD_KEYWORD;
        while (m_dwCurPos < m_dwSize && !PDF_IsDelimiter(m_pData[m_dwCurPos]) &&
               !PDF_IsWhitespace(m_pData[m_dwCurPos])) {
            if (!PDF_IsNumeric(m_pData[m_dwCurPos])) {
                type = PDFWORD_KEYWORD;
            }
            ++m_dwCurPos;
        }
    }
    length = m_dwCurPos - first;
}

CKV_BStringView CPDF_WordParser::GetWord() {
    const uint8_t* start;
    uint32_t length;
    int type;
    GetNextWord(start, length, type);
    // The length test keeps << out of this branch, and it also guards start, which is null at the
    // end of the data. The scan takes in the closing bracket, or runs to the end of the data if
    // there is none.
    if (length == 1 && start[0] == '<') {
        while (m_dwCurPos < m_dwSize && m_pData[m_dwCurPos++] != '>') {
        }
        length = static_cast<uint32_t>(m_pData + m_dwCurPos - start);
    } else if (length == 1 && start[0] == '(') {
        int depth = 1;
        while (m_dwCurPos < m_dwSize && depth > 0) {
            uint8_t ch = m_pData[m_dwCurPos++];
            // The byte after a backslash is stepped over, so an escaped parenthesis does not
            // change the depth. For (a(b)\)) the depth goes 1, 2, 1, then 0 at the last byte, and
            // the length is 8.
            if (ch == '\\') {
                if (m_dwCurPos < m_dwSize) {
                    ++m_dwCurPos;
                }
            } else if (ch == '(') {
                ++depth;
            } else if (ch == ')') {
                --depth;
            }
        }
        length = static_cast<uint32_t>(m_pData + m_dwCurPos - start);
    }
    return CKV_BStringView(start, static_cast<int>(length));
}

// ---- Names ----

CKV_BString PDF_DecodeName(const CKV_BStringView& name) {
    const uint8_t* text = name.GetPtr();
    int length = name.GetLength();
    // The length is tested first so that memchr is not run on an empty name. Without an escape the
    // text is returned as it is.
    if (length <= 0 || !std::memchr(text, '#', static_cast<size_t>(length))) {
        return CKV_BString(name);
    }
    CKV_BString result;
    // Decoding can only shorten the text, so the input length is room enough; CommitBuffer then
    // sets the length really written.
    uint8_t* out = reinterpret_cast<uint8_t*>(result.WritableBuffer(length));
    if (!out) {
        return CKV_BString();
    }
    int written = 0;
    for (int i = 0; i < length; ++i) {
        // An escape needs two bytes after the sign, otherwise the sign is kept as text. In A#20B,
        // i is 1 and below 3, so 2 * 16 + 0 = 32 is written, i moves past the digits and the
        // result is three bytes long.
        if (text[i] == '#' && i < length - 2) {
            // A byte that is not a hex digit counts as zero.
            const int high = std::max(PDF_HexDigitValue(text[i + 1]), 0);
            const int low = std::max(PDF_HexDigitValue(text[i + 2]), 0);
            out[written++] = static_cast<uint8_t>(high * 16 + low);
            i += 2;
        } else {
            out[written++] = text[i];
        }
    }
    result.CommitBuffer(written);
    return result;
}

CKV_BString PDF_DecodeNameString(const CKV_BString& name) {
    if (name.FindChar('#', 0) < 0) {
        return name;
    }
    return PDF_DecodeName(name.AsView());
}

// Limits a value to the range 0 to 1. A NaN fails both comparisons and comes back unchanged.
float PDF_ClampUnit(float value) {
    if (value < 0) {
        return 0;
    }
    return value > 1 ? 1 : value;
}
