/*
 * Decodes CCITT fax data one bit at a time, searching the code tables linearly, to give a plain
 * result that other decoders can be compared with. Reader keeps a single bit position that all its
 * methods advance. DecodeAll runs once per object: for each row it skips an end-of-line code,
 * decodes into a white line by painting the black runs, and keeps that line as the reference for
 * two-dimensional coding. A damaged row keeps what was painted before the error.
 */
#include "fax_reference.h"

#include "codec/fax_codes.h"
#include "codec/fax_rows.h"

#include <algorithm>

namespace {

// Callers continue only on kTerminated; the other values all end the row.
enum class RunEnd { kTerminated, kTooLong, kNoCode, kNoBits };

class Reader {
public:
    // Rows are padded to 32 bits: 33 columns give (33 + 31) / 32 = 2 words, so 8 bytes. The
    // reference line starts all white.
    Reader(const Bytes& source, const FaxParams& params)
        : m_Src(source), m_Total(source.size() * 8), m_Columns(params.columns), m_Params(params),
          m_Pitch((params.columns + 31) / 32 * 4), m_Ref(m_Pitch, 0xFF), m_Line(m_Pitch, 0xFF) {}

    Bytes DecodeAll() {
        Bytes all;
        for (int row = 0; row < m_Params.rows; ++row) {
            SkipEol();
            // Data that ends early gives fewer rows than asked for, not blank ones.
            if (m_Pos >= m_Total) {
                break;
            }
            std::fill(m_Line.begin(), m_Line.end(), 0xFF);
            // Above 0, a tag bit after the end-of-line code picks the coding of each row, 1 for
            // one-dimensional. Bit() consumes it, so K has to be tested first.
            if (m_Params.K < 0) {
                Decode2D();
            } else if (m_Params.K == 0) {
                Decode1D();
            } else if (Bit()) {
                Decode1D();
            } else {
                Decode2D();
            }
            if (m_Params.K != 0) {
                // Copied before the blackIs1 inversion below, because the reference must keep 1 as
                // white.
                m_Ref = m_Line;
            }
            if (m_Params.endOfLine) {
                SkipEol();
            }
            // Moves to the next byte boundary only over zero bits: from bit 13 it checks 13 to 15
            // and goes on at 16. A set bit there means the rows are not aligned, and alignment
            // stays off for the rest of the data.
            if (m_ByteAlign) {
                size_t at = m_Pos;
                bool zeros = true;
                while (at % 8 != 0) {
                    zeros = zeros && !BitAt(at);
                    ++at;
                }
                if (zeros) {
                    m_Pos = at;
                } else {
                    m_ByteAlign = false;
                }
            }
            for (uint8_t& b : m_Line) {
                b = m_Params.blackIs1 ? static_cast<uint8_t>(~b) : b;
            }
            all.insert(all.end(), m_Line.begin(), m_Line.end());
        }
        return all;
    }

private:
    bool BitAt(size_t at) const { return at < m_Total && (m_Src[at / 8] >> (7 - at % 8)) & 1; }
    int Bit() { return BitAt(m_Pos++) ? 1 : 0; }

    // Steps over one end-of-line code, which is at least 11 zeros and a 1. The count includes the
    // 1, so ten zeros and a 1 give 11 and leave the position alone. If only zeros remain, they are
    // treated as fill and the data ends.
    void SkipEol() {
        size_t at = m_Pos;
        int read = 0;
        for (;;) {
            if (at >= m_Total) {
                m_Pos = m_Total;
                return;
            }
            ++read;
            if (BitAt(at++)) {
                break;
            }
        }
        if (read > 11) {
            m_Pos = at;
        }
    }

    static int Pixel(const Bytes& line, int64_t x) {  // 1 white
        return x < 0 ? 1 : (line[x / 8] >> (7 - x % 8)) & 1;
    }
    void PaintBlack(int64_t from, int64_t to) {
        // Clipping here lets callers pass the start position -1 and runs that go past the row.
        for (int64_t x = std::max<int64_t>(from, 0); x < std::min<int64_t>(to, m_Columns); ++x) {
            m_Line[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    // The first changing element of the reference line after `from` (of any colour when
    // `colour` is negative, else of that colour: 0 white, 1 black).
    int64_t Change(int64_t from, int colour) const {
        // From -1 the search begins at pixel 0, whose left neighbour counts as white, so a black
        // first pixel is a change at 0. With no change left, the result is the column count.
        for (int64_t x = std::max<int64_t>(from + 1, 0); x < m_Columns; ++x) {
            const int pixel = Pixel(m_Ref, x);
            if (pixel != Pixel(m_Ref, x - 1) && (colour < 0 || (1 - pixel) == colour)) {
                return x;
            }
        }
        return m_Columns;
    }

    // Adds up make-up codes until a code below 64 ends the run: 100 pixels are 64 + 36, and
    // exactly 64 still needs a closing 0.
    RunEnd Run(int colour, int64_t& run) {
        const CCodec_FaxCode* codes = colour ? kFaxBlackCodes : kFaxWhiteCodes;
        const int longest = colour ? kFaxBlackCodeBits : kFaxWhiteCodeBits;
        run = 0;
        for (;;) {
            uint32_t bits = 0;
            int length = 0;
            const CCodec_FaxCode* match = nullptr;
            while (!match) {
                if (m_Pos >= m_Total) {
                    return RunEnd::kNoBits;
                }
                bits = (bits << 1) | static_cast<uint32_t>(Bit());
                ++length;
                for (int i = 0; i < kFaxCodeCount; ++i) {
                    if (codes[i].length == length && codes[i].bits == bits) {
                        match = &codes[i];
                    }
                }
                if (!match && length == longest) {
                    // Reads through the next 1 bit, so that an end-of-line code met here is
                    // consumed whole.
                    while (m_Pos < m_Total && !Bit()) {
                    }
                    return RunEnd::kNoCode;
                }
            }
            run += match->run;
            if (match->run < 64) {
                return RunEnd::kTerminated;
            }
            if (run > m_Columns) {
                return RunEnd::kTooLong;
            }
        }
    }

    void Decode1D() {
        int64_t a0 = 0;
        // A row starts with a white run, which has length 0 when the first pixel is black.
        int colour = 0;
        while (m_Pos < m_Total) {
            int64_t run = 0;
            if (Run(colour, run) != RunEnd::kTerminated) {
                return;
            }
            if (colour) {
                PaintBlack(a0, a0 + run);
            }
            a0 += run;
            if (a0 >= m_Columns) {
                return;
            }
            colour ^= 1;
        }
    }

    void Decode2D() {
        // The start lies just before the row, so that a change at pixel 0 can still be found to
        // its right.
        int64_t a0 = -1;
        int colour = 0;
        while (m_Pos < m_Total) {
            // b1 is the next reference change to the opposite colour and b2 the change after it.
            const int64_t b1 = Change(a0, 1 - colour);
            const int64_t b2 = Change(b1, -1);
            const CCodec_FaxModeCode* mode = nullptr;
            uint32_t bits = 0;
            for (int length = 1; !mode; ++length) {
                if (m_Pos >= m_Total) {
                    return;
                }
                bits = (bits << 1) | static_cast<uint32_t>(Bit());
                for (const CCodec_FaxModeCode& code : kFaxModeCodes) {
                    if (code.length == length && code.bits == bits) {
                        mode = &code;
                    }
                }
            }
            switch (mode->mode) {
            case CCodec_FaxMode::kVertical: {
                const int64_t a1 = b1 + mode->offset;
                // The new edge may touch the old one but not lie before it. With b1 = 10 and
                // offset -2 the run ends before pixel 8.
                if (a1 < std::max<int64_t>(a0, 0)) {
                    return;
                }
                if (colour) {
                    PaintBlack(a0, a1);
                }
                if (a1 >= m_Columns) {
                    return;
                }
                a0 = a1;
                colour ^= 1;
                break;
            }
            case CCodec_FaxMode::kHorizontal: {
                int64_t first = 0;
                int64_t second = 0;
                if (Run(colour, first) != RunEnd::kTerminated) {
                    return;
                }
                // Runs count from pixel 0, so the start value -1 must not shorten the first one.
                const int64_t a1 = std::max<int64_t>(a0, 0) + first;
                if (colour) {
                    PaintBlack(a0, a1);
                }
                if (Run(1 - colour, second) != RunEnd::kTerminated) {
                    return;
                }
                if (!colour) {
                    PaintBlack(a1, a1 + second);
                }
                if (a1 + second >= m_Columns) {
                    return;
                }
                // Two runs bring the colour back to where it was, so it is not flipped.
                a0 = a1 + second;
                break;
            }
            case CCodec_FaxMode::kPass:
                if (colour) {
                    PaintBlack(a0, b2);
                }
                if (b2 >= m_Columns) {
                    return;
                }
                // The current run continues beneath the skipped reference run, so the colour
                // stays.
                a0 = b2;
                break;
            case CCodec_FaxMode::kExtension:
                for (int i = 0; i < 3; ++i) {
                    if (m_Pos >= m_Total) {
                        return;
                    }
                    Bit();
                }
                break;
            default:
                m_Pos = std::min(m_Pos + 5, m_Total);
                return;
            }
        }
    }

    // Held by reference, so the source must outlive the reader.
    const Bytes& m_Src;
    size_t m_Total;
    size_t m_Pos = 0;
    int m_Columns;
    FaxParams m_Params;
    // Members are initialised in declaration order: m_Params must precede this flag, and m_Pitch
    // the two lines sized by it.
    bool m_ByteAlign = m_Params.byteAlign;
    int m_Pitch;
    Bytes m_Ref;
    Bytes m_Line;
};

}  // namespace

// Returns the rows back to back, each padded to the 32-bit pitch.
Bytes KV_FaxReferenceDecode(const Bytes& source, const FaxParams& params) {
    return Reader(source, params).DecodeAll();
}
