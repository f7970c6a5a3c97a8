// The syntax parser: words, strings, names, objects, stream bodies and searching.
#include "pdf_test_util.h"

#include "kvpdfapi/pdf_crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

using kvtest::I;
using kvtest::N;
using kvtest::ParsedText;
using kvtest::ParseText;
using kvtest::S;

namespace {

struct ObjectCase {
    const char* text;
    std::string expected;
};

class ObjectText : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectText, ParsesToValue) {
    const ObjectCase& c = GetParam();
    const ParsedText buffered = ParseText(c.text);
    EXPECT_EQ(buffered.json, c.expected) << c.text;
    // The read window only changes how bytes arrive, never what is parsed; bytes in memory
    // are read in place and stop at the same place.
    EXPECT_EQ(ParseText(c.text, false, 3).json, c.expected) << c.text << " through a 3-byte window";
    const ParsedText inMemory = kvtest::ParseTextInMemory(c.text);
    EXPECT_EQ(inMemory.json, c.expected) << c.text << " in memory";
    EXPECT_EQ(inMemory.pos, buffered.pos) << c.text << " in memory";
}

INSTANTIATE_TEST_SUITE_P(
    Values, ObjectText,
    ::testing::Values(
        // Numbers and keywords.
        ObjectCase{"42", I(42)}, ObjectCase{"-17", I(-17)}, ObjectCase{"+5", I(5)}, ObjectCase{"0.5", "{\"r\": 0.5}"},
        ObjectCase{"-.25", "{\"r\": -0.25}"}, ObjectCase{"true", "{\"b\": true}"},
        ObjectCase{"false", "{\"b\": false}"}, ObjectCase{"null", "null"},
        // Integers: leading zeros, the 32-bit edges (digits that would overflow are dropped),
        // lone and doubled signs; a '.' anywhere makes a real; any other byte, no number.
        ObjectCase{"007", I(7)}, ObjectCase{"-0", I(0)}, ObjectCase{"999999999", I(999999999)},
        ObjectCase{"1234567890", I(1234567890)}, ObjectCase{"00000000012", I(12)},
        ObjectCase{"2147483647", I(2147483647)}, ObjectCase{"2147483648", I(214748364)},
        ObjectCase{"-2147483648", I(-2147483648L)}, ObjectCase{"-2147483649", I(-214748364)},
        ObjectCase{"99999999999999999999", I(999999999)}, ObjectCase{"--1", I(0)}, ObjectCase{"+-1", I(0)},
        ObjectCase{"-", I(0)}, ObjectCase{"+", I(0)}, ObjectCase{"1-2", I(1)}, ObjectCase{"12+", I(12)},
        ObjectCase{"+.5", "{\"r\": 0.5}"}, ObjectCase{"5.", "{\"r\": 5}"}, ObjectCase{".", "{\"r\": 0}"},
        ObjectCase{"-2.5", "{\"r\": -2.5}"}, ObjectCase{"1e5", "null"}, ObjectCase{"12abc", "null"},
        ObjectCase{"[12/A 3(x)4[5]6<<>>7]", "{\"a\": [" + I(12) + ", " + N("A") + ", " + I(3) + ", " + S("x") + ", " +
                                              I(4) + ", {\"a\": [" + I(5) + "]}, " + I(6) + ", {\"d\": {}}, " + I(7) + "]}"},
        // Literal strings: octal escapes of one to three digits, named escapes, nesting and
        // line continuations.
        ObjectCase{"(a\\053b)", S("a+b")}, ObjectCase{"(a\\5b)", S("a\x05" "b")},
        ObjectCase{"(\\0053)", S(std::string("\x05" "3"))}, ObjectCase{"(\\101\\102)", S("AB")},
        ObjectCase{"(\\777)", S("\xff")}, ObjectCase{"(a\\\r\nb)", S("ab")}, ObjectCase{"(a\\\rb)", S("ab")},
        ObjectCase{"(a\\\nb)", S("ab")}, ObjectCase{"(\\n\\r\\t\\b\\f)", S("\n\r\t\b\f")},
        ObjectCase{"(\\(\\)\\\\\\q)", S("()\\q")}, ObjectCase{"(a(b)c)", S("a(b)c")},
        ObjectCase{"(a\r\nb)", S("a\r\nb")}, ObjectCase{"(plain text) 1", S("plain text")}, ObjectCase{"()", S("")}, ObjectCase{"(unterminated", S("unterminated")},
        ObjectCase{"(\\12", S("\n")}, ObjectCase{"(", S("")},
        // Hexadecimal strings.
        ObjectCase{"<48656C6C6F>", "{\"s\": \"48656c6c6f\"}"}, ObjectCase{"<48 6>", S("H`")},
        ObjectCase{"<4 8 6 9>", S("Hi")}, ObjectCase{"<>", S("")}, ObjectCase{"<4x1>", S("A")},
        // Names: escapes decoded, a '#' among the last two bytes kept.
        ObjectCase{"/A#20B", N("A B")}, ObjectCase{"/A#2", N("A#2")}, ObjectCase{"/A#", N("A#")},
        ObjectCase{"/#zz", N(std::string(1, '\0'))}, ObjectCase{"/", N("")},
        ObjectCase{"/Type/Page", N("Type")},
        // Arrays and dictionaries.
        ObjectCase{"[1 2 0 R (x)]", "{\"a\": [" + I(1) + ", {\"ref\": 2}, " + S("x") + "]}"},
        ObjectCase{"[0 0 612 792 3 0 R 4 5]", "{\"a\": [" + I(0) + ", " + I(0) + ", " + I(612) + ", " + I(792) +
                                                  ", {\"ref\": 3}, " + I(4) + ", " + I(5) + "]}"},
        ObjectCase{"[1 0 obj]", "{\"a\": [" + I(1) + ", " + I(0) + "]}"},
        ObjectCase{"[1 2 foo 3]", "{\"a\": [" + I(1) + ", " + I(2) + "]}"},
        ObjectCase{"<< /A 1 /B [/C] >>", "{\"d\": {\"A\": " + I(1) + ", \"B\": {\"a\": [" + N("C") + "]}}}"},
        ObjectCase{"<< /A >>", "{\"d\": {}}"}, ObjectCase{"<< /A 1 /A 2 >>", "{\"d\": {\"A\": " + I(2) + "}}"},
        // A repeated key keeps its place; a long key is found as a short one is.
        ObjectCase{"<< /A 1 /B 2 /A 3 >>", "{\"d\": {\"A\": " + I(3) + ", \"B\": " + I(2) + "}}"},
        ObjectCase{"<< /SeventeenByteKeys 1 /A 2 /SeventeenByteKeys 3 >>",
                   "{\"d\": {\"SeventeenByteKeys\": " + I(3) + ", \"A\": " + I(2) + "}}"},
        ObjectCase{"<< /A#20B 1 >>", "{\"d\": {\"A B\": " + I(1) + "}}"},
        ObjectCase{"<< / 1 >>", "{\"d\": {\"\": " + I(1) + "}}"},
        ObjectCase{"<< 5 /A 1 >>", "{\"d\": {\"A\": " + I(1) + "}}"},
        ObjectCase{"<< /A 1 endobj", "{\"d\": {\"A\": " + I(1) + "}}"}, ObjectCase{"<< /A 1", "null"},
        // Whitespace and comments between words; byte 0x80 separates words.
        ObjectCase{"[1%comment\r2]", "{\"a\": [" + I(1) + ", " + I(2) + "]}"},
        ObjectCase{"[/A\x80/B]", "{\"a\": [" + N("A") + ", " + N("B") + "]}"},
        ObjectCase{"[/A\x81/B]", "{\"a\": [" + N("A\x81") + ", " + N("B") + "]}"},
        // Words that are not objects.
        ObjectCase{"]", "null"}, ObjectCase{"", "null"}, ObjectCase{"endobj", "null"}));

TEST(SyntaxParser, NumberLookaheadStepsBackUnlessReference) {
    struct Case {
        const char* text;
        std::string json;
        uint32_t pos;
    } cases[] = {
        {"12 0 R rest", "{\"ref\": 12}", 6},
        {"12 0 obj", I(12), 2},
        {"12 0", I(12), 2},
        {"12 /R", I(12), 2},
        {"12 0 Rx", I(12), 2},
        // What may end the words, and what may lie between them.
        {"12 0 R", "{\"ref\": 12}", 6},
        {"12 0 R/X", "{\"ref\": 12}", 6},
        {"12 0 R]", "{\"ref\": 12}", 6},
        {"12 0 R%c", "{\"ref\": 12}", 6},
        {"12 0 R\x80", "{\"ref\": 12}", 6},
        {"12\r\n0\tR\n", "{\"ref\": 12}", 7},
        {"12%c\r0 R", "{\"ref\": 12}", 8},
        {"12 0%c\nR x", "{\"ref\": 12}", 8},
        {"12 0 %c", I(12), 2},
        {"12 0 RR", I(12), 2},
        {"12 0 r", I(12), 2},
        {"12 0a R", I(12), 2},
        {"12 0 0 R", I(12), 2},
        {"12 0(x) R", I(12), 2},
        {"12 ", I(12), 2},
        {"12", I(12), 2},
        // Any number words make a reference; the first counts as an integer, its fraction
        // dropped, wrapped to 32 bits.
        {"007 0 R", "{\"ref\": 7}", 7},
        {"12 -1 R", "{\"ref\": 12}", 7},
        {"12 +.5 R", "{\"ref\": 12}", 8},
        {"1.5 0 R", "{\"ref\": 1}", 7},
        {"-1 0 R", "{\"ref\": 4294967295}", 6},
        {"1234567890 0 R", "{\"ref\": 1234567890}", 14},
        {"99999999999 0 R", "{\"ref\": 999999999}", 15},
        // Gaps and numbers long enough to reach past sixteen bytes.
        {"12           0 R", "{\"ref\": 12}", 16},
        {"12 0            R", "{\"ref\": 12}", 17},
        {"12 0             R", "{\"ref\": 12}", 18},
        {"12 000000000000000 R", "{\"ref\": 12}", 20},
        {"12             0 Rx", I(12), 2},
        {"12 0 /R", I(12), 2},
        {"12 0/R", I(12), 2},
        {"12 0]R", I(12), 2},
        {"12 0R", I(12), 2},
    };
    for (const Case& c : cases) {
        for (const ParsedText& parsed :
             {ParseText(c.text), ParseText(c.text, false, 3), kvtest::ParseTextInMemory(c.text)}) {
            EXPECT_EQ(parsed.json, c.json) << c.text;
            EXPECT_EQ(parsed.pos, c.pos) << c.text;
        }
        // After whitespace of every length up to sixteen bytes and with more text behind, so
        // that the three words lie at every place of the sixteen-byte steps or go past them.
        for (uint32_t pad = 0; pad <= 16; ++pad) {
            const std::string text = std::string(pad, ' ') + c.text + std::string(20, ' ');
            const ParsedText parsed = kvtest::ParseTextInMemory(text);
            EXPECT_EQ(parsed.json, c.json) << c.text << " after " << pad;
            EXPECT_EQ(parsed.pos, c.pos + pad) << c.text << " after " << pad;
        }
    }
}

TEST(SyntaxParser, ArrayEndsAtUnknownKeywordAndStrictReaderRefusesIt) {
    kvtest::ParsedText parsed = ParseText("[1 2 foo 3]");
    EXPECT_EQ(parsed.pos, 8u) << "the rest of the text stays unread";
    EXPECT_EQ(ParseText("[1 2 foo 3]", true).json, "null");
    EXPECT_EQ(ParseText("[1 2]", true).json, "{\"a\": [" + I(1) + ", " + I(2) + "]}");
    EXPECT_EQ(ParseText("<< /A >>", true).json, "null");
    EXPECT_EQ(ParseText("<< /A 1 /A 2 >>", true).json, "{\"d\": {\"A\": " + I(1) + ", \"A\": " + I(2) + "}}");
    EXPECT_EQ(ParseText("<< / 1 / 2 >>", true).json, "{\"d\": {\"\": " + I(2) + "}}") << "empty keys are checked";
}

TEST(SyntaxParser, RepeatedKeysAreCheckedOnlyAmongTheFirst31) {
    std::string text = "<<";
    for (int i = 0; i < 31; ++i) {
        text += " /K" + std::to_string(i) + " " + std::to_string(i);
    }
    text += " /K0 100 /K31 31 /K31 200 >>";
    kvtest::MemoryFileRead file(text);
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    CPDF_Object* obj = parser.GetObject(nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(obj, nullptr);
    CPDF_Dictionary* dict = obj->GetDict();
    // The 32nd key (a repeat of K0) and later ones are appended without a check.
    EXPECT_EQ(dict->GetCount(), 34);
    EXPECT_EQ(dict->GetInteger("K0"), 0);
    EXPECT_EQ(dict->GetInteger("K31"), 31);
    obj->Release();
}

TEST(SyntaxParser, NestingNeverGoesDeeperThanTheLimit) {
    std::string text = std::string(1000, '[') + std::string(1000, ']');
    kvtest::ParsedText parsed = ParseText(text);
    int depth = 0;
    int deepest = 0;
    for (char ch : parsed.json) {
        depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
        deepest = std::max(deepest, depth);
    }
    EXPECT_EQ(deepest, PDF_MAX_OBJECT_DEPTH + 1);
}

TEST(SyntaxParser, NamesKeepAtMost255Bytes) {
    std::string name(300, 'x');
    EXPECT_EQ(ParseText("/" + name).json, N(name.substr(0, 255)));
    // The rest of the long word is consumed with it.
    EXPECT_EQ(ParseText("/" + name).pos, 301u);
}

TEST(SyntaxParser, WordsAndTheirNumberFlag) {
    kvtest::MemoryFileRead file("  %c\n<<>>[/N 1.5 -x abc(");
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    struct Word {
        const char* text;
        bool number;
    } expected[] = {{"<<", false}, {">>", false}, {"[", false}, {"/N", false}, {"1.5", true},
                    {"-x", false}, {"abc", false}, {"(", false}, {"", true}};
    for (const Word& w : expected) {
        bool isNumber = !w.number;
        EXPECT_EQ(parser.GetNextWord(&isNumber), CKV_BStringView(w.text));
        EXPECT_EQ(isNumber, w.number) << w.text;
    }
}

// A word as the rules of the format cut it, written out here byte by byte as a model of the
// parser: whitespace and comments skipped, a name or a regular word up to the next whitespace
// or delimiter, "<<" and ">>" doubled, any other delimiter alone; at most 256 bytes kept.
struct ModelWord {
    std::string text;
    bool number = true;
    bool digits = false;
    int32_t value = 0;
    uint32_t pos = 0;
};

ModelWord CutModelWord(const std::string& text, uint32_t pos) {
    auto white = [](uint8_t ch) { return ch == 0 || ch == 9 || ch == 10 || ch == 12 || ch == 13 || ch == 32 || ch == 0x80; };
    auto delimiter = [](uint8_t ch) { return std::string_view("()<>[]{}/%").find(static_cast<char>(ch)) != std::string_view::npos; };
    auto at = [&](uint32_t i) { return static_cast<uint8_t>(text[i]); };
    while (pos < text.size()) {
        if (at(pos) == '%') {
            while (pos < text.size() && at(pos) != '\r' && at(pos) != '\n') {
                ++pos;
            }
        } else if (!white(at(pos))) {
            break;
        }
        ++pos;
    }
    ModelWord word;
    if (pos >= text.size()) {
        word.pos = static_cast<uint32_t>(text.size());
        return word;
    }
    uint32_t end = pos + 1;
    const uint8_t first = at(pos);
    if (first == '/' || !delimiter(first)) {
        while (end < text.size() && !white(at(end)) && !delimiter(at(end))) {
            ++end;
        }
    } else if ((first == '<' || first == '>') && end < text.size() && at(end) == first) {
        ++end;
    }
    const std::string whole = text.substr(pos, end - pos);
    word.text = whole.substr(0, 256);
    word.number = !delimiter(first) && whole.find_first_not_of("+-.0123456789") == std::string::npos;
    word.digits = whole.size() <= 9 && whole.find_first_not_of("0123456789") == std::string::npos;
    word.value = word.digits ? std::stoi(whole) : 0;
    word.pos = end;
    return word;
}

TEST(SyntaxParser, WordsMatchTheModelAtEveryWindowEdge) {
    // Words of every kind after whitespace runs of 0 to 19 bytes, so that words start and end
    // at every place of the parser's sixteen-byte steps; the text is then cut after every byte,
    // so that every word also meets the end of the file, and read through windows of several
    // sizes, whose ends fall at every place too.
    const char* words[] = {"<<", "/Type", "/Page", "/MediaBox", "[", "0", "612", "792", "]", ">>", "12", "0", "R",
                           "123456789", "1234567890", "99999999", "00000001", "-1.5", "+3", "12abc", "1-2", "abc",
                           "%comment\r", "%c\n", "/Name#20x", "(str)", "<AB>", "{", "}", ">", "<", "/", "/A/B",
                           "endobj", "stream", "\x81x", "7", "87654321", "4294967296", ".5", "1e5", "endstream",
                           // Delimiters right after words.
                           "abc%c\n", "a(b)", "x[y]{z}<a>", "1/2", "7<<", "/N>>", "x)", "12\x80" "3"};
    const char whitespace[] = {' ', '\t', '\r', '\n', '\f', '\0', '\x80'};
    std::string text;
    int i = 0;
    for (const char* word : words) {
        for (int run = 0; run < (i * 7) % 20; ++run) {
            text += whitespace[(i + run) % 7];
        }
        text += word;
        ++i;
    }
    for (uint32_t cut = 0; cut <= text.size(); ++cut) {
        const std::string part = text.substr(0, cut);
        std::vector<ModelWord> expected;
        for (uint32_t pos = 0;;) {
            expected.push_back(CutModelWord(part, pos));
            pos = expected.back().pos;
            if (expected.back().text.empty()) {
                break;
            }
        }
        CPDF_MemAccess inMemory(reinterpret_cast<const uint8_t*>(part.data()), static_cast<uint32_t>(part.size()));
        kvtest::MemoryFileRead copied(part);
        for (uint32_t window : {0u, 3u, 16u, 17u, 40u}) {
            CPDF_SyntaxParser parser(window ? window : 512);
            parser.InitParser(window ? static_cast<IKV_FileRead*>(&copied) : &inMemory, 0);
            for (const ModelWord& word : expected) {
                bool isNumber = !word.number;
                ASSERT_EQ(parser.GetNextWordView(&isNumber), CKV_BStringView(word.text.data(), static_cast<int>(word.text.size())))
                    << "cut " << cut << " window " << window;
                EXPECT_EQ(isNumber, word.number) << word.text << " cut " << cut << " window " << window;
                // A word read byte by byte across windows gives no value; its reader then
                // works the value out from the word.
                int32_t value = -1;
                const bool digits = parser.LastWordDigits(value);
                if (digits || window == 0) {
                    EXPECT_EQ(digits, word.digits) << word.text << " cut " << cut << " window " << window;
                }
                if (digits) {
                    EXPECT_EQ(value, word.value) << word.text << " cut " << cut << " window " << window;
                }
                ASSERT_EQ(parser.GetPos(), word.pos) << word.text << " cut " << cut << " window " << window;
            }
        }
    }
}

TEST(SyntaxParser, EveryByteSeparatesOrJoinsWordsAsItsClassSays) {
    // Each byte value inside a name, a number and a keyword, at each of the first sixteen
    // places after the position, in texts long enough for the sixteen-byte steps.
    for (int byte = 0; byte < 256; ++byte) {
        for (const char* word : {"/Ab", "12", "ab"}) {
            for (int place = 0; place < 16; ++place) {
                std::string text = std::string(static_cast<size_t>(place), ' ') + word +
                                   static_cast<char>(byte) + word + std::string(20, ' ');
                CPDF_MemAccess file(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
                CPDF_SyntaxParser parser;
                parser.InitParser(&file, 0);
                for (uint32_t pos = 0, count = 0; count < 3; ++count) {
                    const ModelWord expected = CutModelWord(text, pos);
                    bool isNumber = !expected.number;
                    ASSERT_EQ(parser.GetNextWordView(&isNumber),
                              CKV_BStringView(expected.text.data(), static_cast<int>(expected.text.size())))
                        << "byte " << byte << " place " << place;
                    EXPECT_EQ(isNumber, expected.number) << "byte " << byte;
                    int32_t value = -1;
                    EXPECT_EQ(parser.LastWordDigits(value), expected.digits) << "byte " << byte;
                    ASSERT_EQ(parser.GetPos(), expected.pos) << "byte " << byte << " place " << place;
                    pos = expected.pos;
                }
            }
        }
    }
}

TEST(SyntaxParser, DelimiterAtAWindowsLastByteMeetsTheNextWindow) {
    // The first window ends on '<' or '>', which may be doubled by the first byte of the next.
    struct Case {
        const char* tail;
        const char* word;
        uint32_t pos;
    } cases[] = {{"<<", "<<", 17}, {">>", ">>", 17}, {"<a", "<", 16}, {"[[", "[", 16}};
    for (const Case& c : cases) {
        const std::string text = std::string(15, ' ') + c.tail + std::string(20, ' ');
        kvtest::MemoryFileRead file(text);
        CPDF_SyntaxParser parser(16);
        parser.InitParser(&file, 0);
        EXPECT_EQ(parser.GetNextWordView(), CKV_BStringView(c.word)) << c.tail;
        EXPECT_EQ(parser.GetPos(), c.pos) << c.tail;
    }
}

TEST(SyntaxParser, DigitValuesOfEveryLengthAndDigit) {
    // Every digit at every place of words of one to nine digits, each followed by a byte that
    // ends it, read from texts long enough for the parser's sixteen-byte steps.
    for (int length = 1; length <= 9; ++length) {
        for (int place = 0; place < length; ++place) {
            for (char digit = '0'; digit <= '9'; ++digit) {
                std::string word(static_cast<size_t>(length), '5');
                word[static_cast<size_t>(place)] = digit;
                const std::string text = " " + word + "/" + std::string(20, ' ');
                CPDF_MemAccess file(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
                CPDF_SyntaxParser parser;
                parser.InitParser(&file, 0);
                EXPECT_EQ(parser.GetNextWordView(), CKV_BStringView(word.data(), static_cast<int>(word.size())));
                int32_t value = -1;
                EXPECT_TRUE(parser.LastWordDigits(value)) << word;
                EXPECT_EQ(value, std::stoi(word)) << word;
            }
        }
    }
}

TEST(SyntaxParser, NumberSignsInKeysAndNamesAtEveryPlace) {
    // A "#41" escape (or none) at every place of keys and name values of 1 to 20 bytes, so
    // that it falls inside, at the end of and past a sixteen-byte step; read in memory, where
    // the words stay in the file's bytes, and through windows of 16 and 40 bytes, which also
    // end at every place of the words.
    auto decoded = [](const std::string& raw) {
        const size_t sign = raw.find("#41");
        return sign == std::string::npos ? raw : raw.substr(0, sign) + "A" + raw.substr(sign + 3);
    };
    for (size_t length = 1; length <= 20; ++length) {
        for (size_t place = 0; place <= length; ++place) {
            std::string raw(length, 'k');
            if (place < length) {
                raw.replace(place, 1, "#41");
            }
            const std::string key = decoded(raw);
            for (size_t lead = 0; lead < 4; ++lead) {
                const std::string text = std::string(lead, ' ') + "<< /" + raw + " /" + raw + "x >>" + std::string(20, ' ');
                CPDF_MemAccess inMemory(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
                kvtest::MemoryFileRead copied(text);
                for (uint32_t window : {0u, 16u, 40u}) {
                    CPDF_SyntaxParser parser(window ? window : 512);
                    parser.InitParser(window ? static_cast<IKV_FileRead*>(&copied) : &inMemory, 0);
                    CPDF_Object* obj = parser.GetObject(nullptr, 0, 0, 0, nullptr);
                    ASSERT_TRUE(obj && obj->GetType() == PDFOBJ_DICTIONARY) << text << " window " << window;
                    auto* dict = static_cast<CPDF_Dictionary*>(obj);
                    EXPECT_EQ(dict->GetCount(), 1) << text << " window " << window;
                    CPDF_Object* value = dict->GetElement(CKV_BStringView(key.data(), static_cast<int>(key.size())));
                    ASSERT_TRUE(value && value->GetType() == PDFOBJ_NAME) << text << " window " << window;
                    const std::string name = decoded(raw + "x");
                    EXPECT_EQ(value->GetString(), CKV_BStringView(name.data(), static_cast<int>(name.size())))
                        << text << " window " << window;
                    obj->Release();
                }
            }
        }
    }
}

TEST(SyntaxParser, HeaderOffsetShiftsEveryPosition) {
    kvtest::MemoryFileRead file("garbage%PDF 7 0 R");
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 7);
    parser.SetPos(4);
    CPDF_Object* obj = parser.GetObject(nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(kvtest::PdfValueJson(obj), "{\"ref\": 7}");
    obj->Release();
    uint8_t ch = 0;
    EXPECT_TRUE(parser.GetCharAt(0, ch));
    EXPECT_EQ(ch, '%');
    EXPECT_FALSE(parser.GetCharAt(10, ch)) << "past the end of the file";
}

// ---- Searching ----

TEST(SyntaxParser, SearchMultiWordFindsTheFirstWholeWord) {
    const char list[] = "/Form\0stream";
    CKV_BStringView words(list, 12);
    struct Case {
        const char* text;
        bool whole;
        uint32_t limit;
        int expected;
    } cases[] = {
        {"<< /Subtype /Form >> stream", true, 0, 0},
        {"<< /Length 3 >> stream", true, 0, 1},
        {"<< /Formula 1 >> stream", true, 0, 1},
        {"<< /Formula 1 >> stream", false, 0, 0},
        {"<< /X 1 >> streams", true, 0, -1},
        {"<< /X 1 >> xstream", true, 0, -1},
        {"<< /X 1 >> /Form", true, 8, -1},
        {"<< /X 1 >> /Form", true, 16, 0},
        {"", true, 0, -1},
    };
    for (const Case& c : cases) {
        kvtest::MemoryFileRead file(c.text);
        CPDF_SyntaxParser parser;
        parser.InitParser(&file, 0);
        EXPECT_EQ(parser.SearchMultiWord(words, c.whole, c.limit), c.expected) << c.text;
        EXPECT_EQ(parser.GetPos(), 0u) << "the position is kept";
    }
}

// ---- Stream bodies ----

struct StreamRead {
    std::string json;
    long length;  // Length in the dictionary afterwards
    uint32_t dataStart;
    uint32_t dataEnd;
    uint32_t pos;
};

StreamRead ReadStream(const std::string& text, bool byReference = false) {
    kvtest::MemoryFileRead file(text);
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    parser.SetFileStreams(byReference);
    CPDF_ParseContext context;
    CPDF_Object* obj = parser.GetObject(nullptr, 0, 0, 0, &context);
    StreamRead result{kvtest::PdfValueJson(obj), -1, context.m_DataStart, context.m_DataEnd, parser.GetPos()};
    if (obj && obj->GetDict()) {
        result.length = obj->GetDict()->GetInteger("Length");
    }
    if (obj) {
        obj->Release();
    }
    return result;
}

TEST(SyntaxParser, StreamLengthIsCheckedAgainstEndstream) {
    struct Case {
        const char* name;
        std::string text;
        long length;
    } cases[] = {
        {"exact", "<< /Length 10 >>stream\n0123456789\nendstream", 10},
        {"exact after CR LF", "<< /Length 10 >>stream\r\n0123456789endstream", 10},
        {"too short", "<< /Length 10 >>stream\n0123456789abcd\nendstream", 15},
        {"too long", "<< /Length 50 >>stream\n0123456789\nendstream", 11},
        {"missing", "<< >>stream\nabc\nendstream", 4},
        {"negative", "<< /Length -3 >>stream\nabc\nendstream", -1},
        {"no endstream, past the end", "<< /Length 500 >>stream\nabc", 500},
        {"reference without holder", "<< /Length 3 0 R >>stream\nabcdef\nendstream", 7},
    };
    for (const Case& c : cases) {
        StreamRead read = ReadStream(c.text);
        if (c.length < 0) {
            EXPECT_EQ(read.json, "null") << c.name;
            continue;
        }
        EXPECT_EQ(read.length, c.length) << c.name;
        EXPECT_NE(read.json.find("\"stream\""), std::string::npos) << c.name;
    }
}

TEST(SyntaxParser, StreamBodyReportsItsPlaceAndEndsAfterEndstream) {
    std::string text = "<< /Length 4 >>\nstream\r\nabcd\nendstream\nendobj";
    StreamRead read = ReadStream(text);
    EXPECT_EQ(read.dataStart, text.find("abcd"));
    EXPECT_EQ(read.dataEnd, text.find("abcd") + 4);
    EXPECT_EQ(read.pos, text.find("\nendobj"));
    // With the body left in the file the same bytes are reachable.
    EXPECT_EQ(ReadStream(text, true).json, read.json);
}

TEST(SyntaxParser, EndstreamFoundEarlyCountsTheLineBytesAsData) {
    // Length 10 while "endstream" begins 14 bytes after the data start.
    std::string text = "<< /Length 10 >>stream\n0123456789abcdendstream";
    StreamRead read = ReadStream(text);
    EXPECT_EQ(read.length, 14);
    EXPECT_EQ(read.dataEnd - read.dataStart, 14u);
}

// Records the largest block requested from the memory manager.
struct LargestRequest {
    static size_t largest;
    static void OnAllocate(CKV_MemoryManager*, void*, size_t size, unsigned) { largest = std::max(largest, size); }
    static void OnAllocateDebug(CKV_MemoryManager*, void*, size_t size, unsigned, const char*, int) {
        largest = std::max(largest, size);
    }
    static void OnReallocate(CKV_MemoryManager*, void*, void*, size_t size, unsigned) {
        largest = std::max(largest, size);
    }
    static void OnFree(CKV_MemoryManager*, void*, unsigned) {}
};
size_t LargestRequest::largest = 0;

TEST(SyntaxParser, HugeLengthInATinyFileAllocatesOnlyWhatTheFileHolds) {
    KV_AllocationHooks hooks = {LargestRequest::OnAllocate, LargestRequest::OnAllocateDebug,
                                LargestRequest::OnReallocate, LargestRequest::OnFree};
    CKV_MemoryManager* manager = Mem_GetManager();
    KV_AllocationHooks* saved = manager->hooks;
    LargestRequest::largest = 0;
    manager->hooks = &hooks;
    StreamRead read = ReadStream("<< /Length 1073741824 >>stream\nabc");
    manager->hooks = saved;
    EXPECT_NE(read.json, "null");
    EXPECT_LT(LargestRequest::largest, 4096u);
    EXPECT_EQ(read.dataEnd - read.dataStart, 3u) << "clamped to the bytes left";
    EXPECT_EQ(ReadStream("<< /Length 1073741825 >>stream\nabc").json, "null") << "above 1 GiB";
}

TEST(SyntaxParser, StringsAndBodiesAreDecryptedUnderTheObjectNumber) {
    // Object 3, generation 1: key byte 4. "(e`)" holds 'e' ^ 4 = 'a', '`' ^ 4 = 'd'.
    std::string text = "<< /S (e`) /H <6560> /Length 2 >>stream\ne`\nendstream";
    kvtest::MemoryFileRead file(text);
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    kvtest::XorCryptoHandler crypto;
    parser.SetCryptoHandler(&crypto);
    CPDF_Object* obj = parser.GetObject(nullptr, 3, 1, 0, nullptr);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->GetType(), PDFOBJ_STREAM);
    auto* stream = static_cast<CPDF_Stream*>(obj);
    EXPECT_EQ(stream->GetDict()->GetString("S"), CKV_BStringView("ad"));
    EXPECT_EQ(stream->GetDict()->GetString("H"), CKV_BStringView("ad"));
    ASSERT_EQ(stream->GetRawSize(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->GetInMemoryData()), 2), "ad");
    EXPECT_EQ(crypto.starts, crypto.finishes);
    obj->Release();

    // The exempt object's body stays as it is; its strings are still decrypted.
    parser.SetExemptObjNum(3);
    parser.SetPos(0);
    obj = parser.GetObject(nullptr, 3, 1, 0, nullptr);
    ASSERT_NE(obj, nullptr);
    stream = static_cast<CPDF_Stream*>(obj);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->GetInMemoryData()), 2), "e`");
    EXPECT_EQ(stream->GetDict()->GetString("S"), CKV_BStringView("ad"));
    obj->Release();
}

// A file whose reads of more than one window fail, as a device error would.
class WindowOnlyFile : public IKV_FileRead {
public:
    explicit WindowOnlyFile(std::string bytes) : m_file(std::move(bytes)) {}
    void Release() override {}
    bool IsEOF() override { return false; }
    uint32_t GetPosition() override { return 0; }
    uint32_t ReadBlock(void*, uint32_t) override { return 0; }
    uint32_t GetSize() override { return m_file.GetSize(); }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override {
        return size <= PDF_DEFAULT_FILE_BUFFER_SIZE && m_file.ReadBlock(buffer, offset, size);
    }

private:
    kvtest::MemoryFileRead m_file;
};

TEST(SyntaxParser, BodyThatCannotBeReadIsZerosNotLeftoverMemory) {
    std::string body(600, 'x');
    WindowOnlyFile file("<< /Length 600 >>stream\n" + body + "\nendstream");
    CPDF_SyntaxParser parser;
    parser.InitParser(&file, 0);
    CPDF_Object* obj = parser.GetObject(nullptr, 0, 0, 0, nullptr);
    ASSERT_NE(obj, nullptr);
    ASSERT_EQ(obj->GetType(), PDFOBJ_STREAM);
    auto* stream = static_cast<CPDF_Stream*>(obj);
    ASSERT_EQ(stream->GetRawSize(), 600u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->GetInMemoryData()), 600), std::string(600, '\0'));
    obj->Release();
}

// ---- Word parser ----

TEST(WordParser, WordsTypesAndWholeStrings) {
    std::string text = " %c\r/Name#20x 12 -1.5 1a << >> [ ] { <AB> (a(b)\\)c) ( /End";
    CPDF_WordParser words(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    struct Word {
        const char* text;
        int type;
    } expected[] = {{"/Name#20x", PDFWORD_NAME}, {"12", PDFWORD_NUMBER},  {"-1.5", PDFWORD_NUMBER},
                    {"1a", PDFWORD_KEYWORD},     {"<<", PDFWORD_DELIMITER}, {">>", PDFWORD_DELIMITER},
                    {"[", PDFWORD_DELIMITER},    {"]", PDFWORD_DELIMITER},  {"{", PDFWORD_DELIMITER}};
    for (const Word& w : expected) {
        const uint8_t* start = nullptr;
        uint32_t length = 0;
        int type = -1;
        words.GetNextWord(start, length, type);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(start), length), w.text);
        EXPECT_EQ(type, w.type) << w.text;
    }
    // GetWord takes strings whole: a hexadecimal one, then a nested literal with an escape.
    CKV_BStringView hex = words.GetWord();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hex.GetPtr()), hex.GetLength()), "<AB>");
    CKV_BStringView literal = words.GetWord();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(literal.GetPtr()), literal.GetLength()),
              "(a(b)\\)c)");
    // An unterminated string runs to the end of the data.
    CKV_BStringView open = words.GetWord();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(open.GetPtr()), open.GetLength()), "( /End");
    EXPECT_EQ(words.GetWord().GetLength(), 0);
}

TEST(NameCoding, DecodeNameTable) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {{"A#20B", "A B"},  {"A#2", "A#2"}, {"#41#42", "AB"}, {"#4", "#4"},
                 {"#g1", "\x01"}, {"Plain", "Plain"}, {"", ""}, {"a##41", "a\x04" "1"}};
    for (const Case& c : cases) {
        CKV_BString decoded = PDF_DecodeName(CKV_BStringView(c.in.data(), static_cast<int>(c.in.size())));
        EXPECT_EQ(std::string(decoded.CStr(), decoded.GetLength()), c.out) << c.in;
    }
    EXPECT_EQ(PDF_ClampUnit(-0.5f), 0.0f);
    EXPECT_EQ(PDF_ClampUnit(0.25f), 0.25f);
    EXPECT_EQ(PDF_ClampUnit(7.0f), 1.0f);
}

}  // namespace
