/*
 * Checks the wide string from the outside, with text read back through CStr and GetLength and
 * sharing detected by comparing pointers. Allocator scopes around chosen calls report the size of
 * a block request or make requests fail. The buffer tests take a buffer, write into it, then
 * commit a length. A random run holds three strings against std::u16string models, formatting is
 * compared with literals and snprintf, and the typed suite at the end puts byte and wide strings
 * through the same move rules.
 */
#include "kvcrt/kv_basic_wstring.h"

#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

std::u16string Units(const CKV_WString& string) {
    return std::u16string(string.CStr(), static_cast<size_t>(string.GetLength()));
}

// Bytes the last block request asked for: 2 × capacity + 14.
int CapacityOf(size_t requestBytes) {
    // Of the 14 bytes, 12 hold count, length and capacity and 2 the terminator. A request of 22
    // bytes gives (22 - 14) / 2 = 4 units.
    return static_cast<int>((requestBytes - 14) / 2);
}

}  // namespace

TEST(WString, CopiesShareAndWritesCopy) {
    CKV_WString a(u"abc");
    CKV_WString b(a);
    CKV_WString c;
    c = a;
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_EQ(a.CStr(), c.CStr());
    c = c;  // self-assignment keeps the shared block
    EXPECT_EQ(a.CStr(), c.CStr());

    {
        CKV_FailingAllocatorScope allocator;
        b += u'd';
        // A shared block is never written: b gets a block of exactly its new length.
        EXPECT_EQ(CapacityOf(allocator.LastSize()), 4);
    }
    EXPECT_TRUE(Units(a) == u"abc");
    EXPECT_TRUE(Units(b) == u"abcd");
    EXPECT_NE(a.CStr(), b.CStr());
    EXPECT_EQ(a.CStr(), c.CStr());

    // Emptying one owner leaves the others.
    c.Empty();
    EXPECT_TRUE(Units(a) == u"abc");
    EXPECT_EQ(c.GetLength(), 0);
    EXPECT_TRUE(Units(c) == u"");
}

TEST(WString, ConstructionAndAssignment) {
    EXPECT_EQ(CKV_WString(nullptr, -1).GetLength(), 0);
    EXPECT_EQ(CKV_WString(u"abc", 0).GetLength(), 0);
    // The count decides, not the terminator: 2 cuts "abc" to "ab", and 3 keeps the zero unit in
    // the middle of the next text.
    EXPECT_TRUE(Units(CKV_WString(u"abc", 2)) == u"ab");
    EXPECT_TRUE(Units(CKV_WString(u"a\0b", 3)) == std::u16string(u"a\0b", 3));
    {
        CKV_FailingAllocatorScope allocator;
        CKV_WString unit(u'\u20AC');
        EXPECT_EQ(allocator.LastSize(), 16u);  // count, length, capacity, unit, terminator
        EXPECT_TRUE(Units(unit) == u"\u20AC");
    }
    CKV_WString s(u"hello");
    s = static_cast<const KV_WChar*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    s = u"hi";
    EXPECT_TRUE(Units(s) == u"hi");
    s = CKV_WStringView();
    EXPECT_EQ(s.GetLength(), 0);
    s = CKV_WStringView(u"xyz", 2);
    EXPECT_TRUE(Units(s) == u"xy");
    // Assigning a view of the string's own text.
    s = CKV_WStringView(s.CStr() + 1, 1);
    // The view pointed at index 1 of the block being assigned to, so that unit has to be read
    // before the block is released or overwritten there.
    EXPECT_TRUE(Units(s) == u"y");
}

TEST(WString, AppendingInPlaceAndToItself) {
    CKV_WString s;
    s += static_cast<const KV_WChar*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    s += u"ab";
    s += s;
    EXPECT_TRUE(Units(s) == u"abab");
    s.Reserve(10);
    const KV_WChar* block = s.CStr();
    s += u"cd";
    EXPECT_EQ(s.CStr(), block);  // room enough: appended in place
    EXPECT_TRUE(Units(s) == u"ababcd");

    CKV_WString empty;
    empty.Reserve(10);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(empty.CStr()[0], 0);
}

TEST(WString, FailedAllocationsKeepTheOldText) {
    CKV_WString shared(u"abc");
    // Sharing the block matters here: none of the changes below may write in place, so each needs
    // a new block and meets the failing allocator.
    CKV_WString s(shared);
    CKV_FailingAllocatorScope allocator;
    allocator.FailAt(1, true);
    s += u"def";
    EXPECT_TRUE(Units(s) == u"abc");
    s = CKV_WStringView(u"longer text");
    EXPECT_TRUE(Units(s) == u"abc");
    // The return value is the length after the call. Without a block for a private copy nothing is
    // removed, so it is 3 and not 2.
    EXPECT_EQ(s.RemoveRange(0, 1), 3);
    EXPECT_TRUE(Units(shared) == u"abc");
    CKV_WString fresh(u"x");
    EXPECT_EQ(fresh.GetLength(), 0);
    EXPECT_EQ(s.WritableBuffer(100), nullptr);
}

TEST(WString, WritableBufferAndCommit) {
    CKV_WString s;
    // Null is also the answer when an empty string is asked for 0 units, so it does not by itself
    // mean a failed allocation.
    EXPECT_EQ(s.WritableBuffer(0), nullptr);
    KV_WChar* buffer = s.WritableBuffer(10);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    buffer[0] = 'h';
    buffer[1] = 'i';
    buffer[2] = 0;
    s.CommitBuffer();
    EXPECT_TRUE(Units(s) == u"hi");

    // A commit up to the first zero never reads past the capacity.
    buffer = s.WritableBuffer(4);
    // Asking for 4 keeps the block with room for 10, so these writes stay inside it. No zero is
    // left among the ten units, and the commit has to stop at the capacity.
    for (int i = 0; i < 10; ++i) {
        buffer[i] = 'x';
    }
    s.CommitBuffer(-1);
    EXPECT_EQ(s.GetLength(), 10);

    s.WritableBuffer(10);
    s.CommitBuffer(0);
    EXPECT_EQ(s.GetLength(), 0);

    // Writing through the buffer of a shared string leaves the other owner alone.
    CKV_WString a(u"abc");
    CKV_WString b(a);
    b.WritableBuffer(3)[0] = 'X';
    b.CommitBuffer(3);
    EXPECT_TRUE(Units(a) == u"abc");
    EXPECT_TRUE(Units(b) == u"Xbc");
}

TEST(WStringDeathTest, CommitBeyondTheCapacityStops) {
    CKV_WString s(u"abc");
    // A block made for "abc" has capacity 3, so committing 4 is one too many. The pattern matches
    // the message of an assertion, so the test needs a build with assertions enabled.
    s.WritableBuffer(3);
    EXPECT_DEATH(s.CommitBuffer(4), "Assertion failed: newLength <= .*m_nAllocLength");
}

TEST(WString, FindRemoveTrim) {
    CKV_WString s(std::u16string(u"ab\0ca", 5).data(), 5);
    EXPECT_EQ(s.FindChar('b'), 1);
    EXPECT_EQ(s.FindChar('c'), -1);  // the embedded zero ends the search
    EXPECT_EQ(s.FindChar(0), 2);
    EXPECT_EQ(s.FindChar('a', 1), -1);
    EXPECT_EQ(s.FindChar('a', 5), -1);
    EXPECT_EQ(CKV_WString(u"ab").FindChar(0, 1), 2);  // the terminator

    struct RemoveCase {
        const char16_t* text;
        int index, count, result;
        const char16_t* expected;
    };
    // A negative index counts as 0 without shortening the count: -3 with 1 removes just the 'a'. A
    // count past the end is cut, so 2 with 99 leaves "ab"; an index equal to the length removes
    // nothing.
    const RemoveCase removes[] = {
        {u"abcd", 1, 2, 2, u"ad"},   {u"abcd", 0, 0, 4, u"abcd"}, {u"abcd", 4, 1, 4, u"abcd"},
        {u"abcd", -3, 1, 3, u"bcd"}, {u"abcd", 2, 99, 2, u"ab"},  {u"abcd", 0, 4, 0, u""},
        {u"", 0, 1, 0, u""},
    };
    for (const RemoveCase& c : removes) {
        CKV_WString text(c.text);
        CKV_WString other(text);
        EXPECT_EQ(text.RemoveRange(c.index, c.count), c.result) << c.index << "," << c.count;
        EXPECT_TRUE(Units(text) == c.expected) << c.index << "," << c.count;
        EXPECT_TRUE(Units(other) == c.text);
    }

    struct TrimCase {
        std::u16string text;
        const char16_t* set;
        std::u16string expected;
    };
    // Trimming goes backwards until a unit outside the set: "xyzzy" loses y, z, z and y and stops
    // at x. "a b" keeps its space because b stands after it.
    const TrimCase trims[] = {
        {u"ab \r\n", u" \t\r\n", u"ab"},
        {u" \t", u" \t\r\n", u""},
        {u"ab", u"", u"ab"},
        {u"a b", u" \t\r\n", u"a b"},
        {std::u16string(u"ab\0 \0", 5), u" ", u"ab"},  // zero units count as in the set
        {u"", u" ", u""},
        {u"xyzzy", u"yz", u"x"},
    };
    for (const TrimCase& c : trims) {
        CKV_WString text(c.text.data(), static_cast<int>(c.text.size()));
        text.TrimRight(c.set);
        EXPECT_TRUE(Units(text) == c.expected);
    }
}

TEST(WString, GetIntegerAndGetFloat) {
    // Digits add up modulo 2^32 and the sum is read as signed: 12345678901 - 3 × 4294967296 =
    // -539222987. Reading stops at the first other character, so "-12x" gives -12, and "+5" and "
    // 7" give 0 as neither a plus nor a space is accepted in front.
    const std::pair<const char16_t*, int> integers[] = {
        {u"", 0},         {u"42", 42},      {u"-12x", -12},          {u"+5", 0},
        {u"4294967295", -1}, {u"2147483648", -2147483647 - 1}, {u"-0", 0}, {u"00017", 17},
        {u"12345678901", -539222987},  // wraps in 32 bits
        {u" 7", 0},
    };
    for (const auto& [text, value] : integers) {
        EXPECT_EQ(CKV_WString(text).GetInteger(), value) << std::string(text, text + std::char_traits<char16_t>::length(text));
    }
    // A leading plus is accepted here, unlike in GetInteger. For "1a" the sum is 1 × 10 + (97 -
    // 48) = 59. The expected values are exact in binary, so plain equality holds.
    const std::pair<const char16_t*, float> floats[] = {
        {u"", 0.0f},     {u"-2.5", -2.5f},  {u".5", 0.5f},   {u"+3", 3.0f},  {u"12.", 12.0f},
        {u"1a", 59.0f},  // units before the point are taken as digits unchecked
    };
    for (const auto& [text, value] : floats) {
        EXPECT_EQ(CKV_WString(text).GetFloat(), value);
    }
    EXPECT_NEAR(CKV_WString(u"0.125").GetFloat(), 0.125f, 1e-7f);
    EXPECT_NEAR(CKV_WString(u"-123.456").GetFloat(), -123.456f, 1e-4f);
}

TEST(WString, CodePageConversionsUseWindows1252) {
    // Every byte of the code page, the five C1 bytes included, comes back unchanged.
    std::string all;
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    CKV_WString wide = CKV_WString::FromByteText(all.data(), static_cast<int>(all.size()));
    ASSERT_EQ(wide.GetLength(), 255);
    EXPECT_EQ(wide.CStr()[0x80 - 1], 0x20AC);
    // 0x81 has no character in the code page; it maps to the unit of the same value so that the
    // way back can restore the byte.
    EXPECT_EQ(wide.CStr()[0x81 - 1], 0x0081);
    EXPECT_EQ(wide.CStr()[0xE9 - 1], 0x00E9);

    CKV_BString bytes;
    const CKV_CodePageMap* map = CKV_CodePageMap::GetDefault();
    map->ToBytes(bytes, map, wide);
    EXPECT_EQ(std::string(bytes.CStr(), static_cast<size_t>(bytes.GetLength())), all);

    map->ToBytes(bytes, map, CKV_WStringView(u"\u4E00x"));
    EXPECT_EQ(std::string(bytes.CStr()), "?x");
    map->ToBytes(bytes, map, CKV_WStringView());
    EXPECT_EQ(bytes.GetLength(), 0);
    EXPECT_EQ(CKV_WString::FromByteText("").GetLength(), 0);
    EXPECT_TRUE(Units(CKV_WString::FromByteText("caf\xE9")) == u"caf\u00E9");
}

// A random mix of the modifying operations against std::u16string, with sharing in between.
TEST(WString, RandomOperationsMatchAModel) {
    std::mt19937 random(7);
    CKV_WString strings[3];
    std::u16string models[3];
    for (int step = 0; step < 20000; ++step) {
        int i = static_cast<int>(random() % 3);
        int j = static_cast<int>(random() % 3);
        CKV_WString& s = strings[i];
        std::u16string& m = models[i];
        int length = static_cast<int>(m.size());
        // Above 40 units the step is always the halving of case 6, which holds back the growth
        // from strings being appended to each other.
        switch (length > 40 ? 6 : random() % 7) {
            case 0:
                s = strings[j];
                models[i] = std::u16string(models[j]);
                break;
            case 1: {
                KV_WChar unit = static_cast<KV_WChar>(u'a' + random() % 4);
                s += unit;
                m += unit;
                break;
            }
            case 2:
                s += strings[j];
                m += std::u16string(models[j]);
                break;
            case 3: {
                int index = static_cast<int>(random() % (length + 2)) - 1;
                int count = static_cast<int>(random() % 4);
                int expected = length;
                // std::u16string::erase throws for an index past the size, so the model is guarded
                // and clamped; a count beyond the end is cut by erase itself.
                if (length > 0 && count > 0 && index < length) {
                    index = index < 0 ? 0 : index;
                    m.erase(static_cast<size_t>(index), static_cast<size_t>(count));
                    expected = static_cast<int>(m.size());
                }
                EXPECT_EQ(s.RemoveRange(index, count), expected);
                break;
            }
            case 4:
                s.TrimRight(u"ab");
                while (!m.empty() && (m.back() == u'a' || m.back() == u'b')) {
                    m.pop_back();
                }
                break;
            case 5:
                s.Reserve(static_cast<int>(random() % 12));
                break;
            case 6:
                // Both lines need the size before the cut: 5 units become 2 in each. With resize
                // first, the string would get 1.
                s = CKV_WStringView(m.data(), static_cast<int>(m.size() / 2));
                m.resize(m.size() / 2);
                break;
        }
        ASSERT_TRUE(Units(s) == m) << "step " << step;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Units(strings[i]) == models[i]);
    }
}

namespace {

std::u16string Formatted(const KV_WChar* format, ...) {
    va_list args;
    va_start(args, format);
    // Starts with text so that output appended to the old content instead of replacing it would
    // show.
    CKV_WString s(u"old text");
    s.FormatV(format, args);
    va_end(args);
    return Units(s);
}

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

TEST(WStringFormat, TextRolesAreSwappedForWideOutput) {
    struct Case {
        std::u16string result;
        std::u16string expected;
    };
    // A plain s or c takes wide text and the capital forms take narrow text; a prefix l or h
    // settles the width whatever the letter's case. Precision counts units. A negative * width
    // gives an error text, where the C library would take it as left alignment.
    const Case cases[] = {
        {Formatted(u"%d-%s", 7, u"x"), u"7-x"},
        {Formatted(u"%s|%ls|%S|%hs|%hS|%lS", u"w1", u"w2", "n1", "n2", "n3", u"w3"), u"w1|w2|n1|n2|n3|w3"},
        {Formatted(u"%c%C%lc%hc", u'\u20AC', 'b', u'\u00E9', 'd'), u"\u20ACb\u00E9d"},
        {Formatted(u"[%5s][%-4S][%.2s]", u"ab", "cd", u"\u4E00\u4E01\u4E02"), u"[   ab][cd  ][\u4E00\u4E01]"},
        {Formatted(u"%s", static_cast<const KV_WChar*>(nullptr)), u"(null)"},
        {Formatted(u"100%%"), u"100%"},
        {Formatted(u""), u""},
        {Formatted(u"%131073d", 1), u"Bad width"},
        {Formatted(u"%.200000f", 1.0), u"Bad precision"},
        {Formatted(u"%*d", -1, 5), u"Bad width"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.result == c.expected) << std::string(c.expected.begin(), c.expected.end());
    }
}

// Numbers against the C library's narrow formatter in the "C" locale.
TEST(WStringFormat, NumbersMatchTheCLibrary) {
    char expected[256];
    std::snprintf(expected, sizeof expected, "%d|%5.2f|%x|%08X|%lld|%e|%g|%+d|%u", -42, 3.14159, 255, 0xBEEFu,
                  -1234567890123LL, 6.02e23, 0.0001, 5, 4000000000u);
    EXPECT_TRUE(Formatted(u"%d|%5.2f|%x|%08X|%I64d|%e|%g|%+d|%u", -42, 3.14159, 255, 0xBEEFu, -1234567890123LL,
                          6.02e23, 0.0001, 5, 4000000000u) == Widen(expected));
    // A hundred places go beyond the 17 significant digits that identify a double, so filling up
    // with zeros after those would not match.
    std::snprintf(expected, sizeof expected, "%.100f", 1.0 / 3);
    EXPECT_TRUE(Formatted(u"%.100f", 1.0 / 3) == Widen(expected));
}

TEST(WStringFormat, LongResultsAndArgumentsFromTheStringItself) {
    std::u16string longText(5000, u'\u00E9');
    EXPECT_TRUE(Formatted(u"<%s>", longText.c_str()) == u"<" + longText + u">");
    CKV_WString s(u"abc");
    // Both arguments point into the block that is being replaced, so the result must be finished
    // before the old text goes.
    s.Format(u"%s-%s", s.CStr(), s.CStr());
    EXPECT_TRUE(Units(s) == u"abc-abc");
}

// ---- One set of sharing rules for both strings ------------------------------------------

namespace {

template <typename S>
struct StringKind;
template <>
struct StringKind<CKV_BString> {
    using Block = CKV_BStringData;
    static CKV_BString Make(const char* ascii) { return CKV_BString(ascii); }
};
template <>
struct StringKind<CKV_WString> {
    using Block = CKV_WStringData;
    static CKV_WString Make(const char* ascii) { return CKV_WString::FromUTF8(ascii); }
};

template <typename S>
typename StringKind<S>::Block* BlockOf(const S& s) {
    typename StringKind<S>::Block* block;
    // Relies on the block pointer being the first thing in the string object. memcpy reads it
    // without naming a private member or aliasing the object as another type; a string without a
    // block yields null.
    std::memcpy(&block, &s, sizeof block);
    return block;
}

template <typename S>
std::string Ascii(const S& s) {
    std::string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        out += static_cast<char>(s.CStr()[i]);
    }
    return out;
}

template <typename S>
class SharedTextRules : public ::testing::Test {};
using StringTypes = ::testing::Types<CKV_BString, CKV_WString>;
TYPED_TEST_SUITE(SharedTextRules, StringTypes);

}  // namespace

// A block with a negative owner count is copied, never shared or handed on: moving from or
// onto a string that holds one copies the text, exactly as copy assignment does.
TYPED_TEST(SharedTextRules, MovesOfPinnedBlocksCopyAsAssignmentDoes) {
    using S = TypeParam;
    S pinned = StringKind<S>::Make("pinned");
    // Set by hand in the block itself; the last line of the test puts the count back to 1 before
    // the strings are destroyed.
    BlockOf(pinned)->m_nRefs = -1;

    S target = StringKind<S>::Make("target");
    target = std::move(pinned);
    EXPECT_EQ(Ascii(target), "pinned");
    EXPECT_NE(BlockOf(target), BlockOf(pinned));
    EXPECT_EQ(BlockOf(target)->m_nRefs, 1);
    EXPECT_EQ(Ascii(pinned), "pinned");

    // Kept to show that the 3 units of "abc" are written into the existing pinned block of 6
    // rather than replacing it.
    const auto* block = BlockOf(pinned);
    S source = StringKind<S>::Make("abc");
    pinned = std::move(source);
    EXPECT_EQ(BlockOf(pinned), block);
    EXPECT_EQ(Ascii(pinned), "abc");

    S plain = StringKind<S>::Make("plain");
    const auto* plainBlock = BlockOf(plain);
    target = std::move(plain);
    EXPECT_EQ(BlockOf(target), plainBlock);
    EXPECT_EQ(BlockOf(plain), nullptr);
    BlockOf(pinned)->m_nRefs = 1;
}
