/*
 * Pins down the byte string's behaviour case by case: text, return values, block sharing,
 * capacities and reference counts. BlockOf reads the block pointer out of a string, so that tests
 * can inspect the block's fields or alter them, while Str copies the text out by length for
 * comparison. Tests that plant a false count or length put a valid one back before the strings are
 * destroyed. Allocation failures come from CKV_FailingAllocatorScope, which is armed for a chosen
 * request.
 */
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_buffer.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// The block behind a string: the string is that one pointer.
CKV_BStringData* BlockOf(const CKV_BString& s) {
    CKV_BStringData* block;
    // Copying the bytes reads the pointer without touching the reference count. The result is
    // borrowed and holds only while some string keeps the block.
    std::memcpy(&block, &s, sizeof block);
    return block;
}

std::string Str(const CKV_BString& s) {
    return std::string(s.CStr(), s.GetLength());
}

}  // namespace

TEST(BString, EmptyIsNullAndReadsAsEmptyText) {
    CKV_BString empty;
    EXPECT_EQ(BlockOf(empty), nullptr);
    EXPECT_STREQ(empty.CStr(), "");
    // A zero-filled object is a valid empty string.
    alignas(CKV_BString) unsigned char zeros[sizeof(CKV_BString)] = {};
    // No constructor or destructor runs on this storage; the object is read purely as zero bytes.
    const CKV_BString& zeroed = *reinterpret_cast<CKV_BString*>(zeros);
    EXPECT_EQ(zeroed.GetLength(), 0);
    EXPECT_TRUE(zeroed == empty);

    const char* none = nullptr;
    // Each of these inputs has no text, and none may allocate: a null pointer with length -1, a
    // zero length over real characters, and empty views alone or joined.
    for (const CKV_BString& s : {CKV_BString(none, -1), CKV_BString("abc", 0), CKV_BString(""),
                                 CKV_BString(reinterpret_cast<const uint8_t*>("x"), 0),
                                 CKV_BString(CKV_BStringView()), CKV_BString(CKV_BStringView(), CKV_BStringView(""))}) {
        EXPECT_EQ(BlockOf(s), nullptr);
    }
}

TEST(BString, ConstructionCopiesExactly) {
    CKV_BString text("abcdef", 3);
    EXPECT_EQ(Str(text), "abc");
    // The capacity is exactly the requested length, with no rounding up and no room counted for a
    // terminator.
    EXPECT_EQ(BlockOf(text)->m_nAllocLength, 3);
    EXPECT_EQ(BlockOf(text)->m_nRefs, 1);

    const uint8_t bytes[] = {'a', 0, 'b'};
    CKV_BString binary(bytes, 3);
    EXPECT_EQ(binary.GetLength(), 3);
    EXPECT_EQ(Str(binary), std::string("a\0b", 3));

    CKV_BString joined(CKV_BStringView("ab"), CKV_BStringView("cde"));
    EXPECT_EQ(Str(joined), "abcde");
    EXPECT_EQ(BlockOf(joined)->m_nAllocLength, 5);
    EXPECT_EQ(Str(CKV_BStringView("x") + "yz"), "xyz");
    // A null pointer on the right counts as empty text.
    EXPECT_EQ(Str(CKV_BStringView("x") + nullptr), "x");
}

TEST(BString, CopiesShareAndWritesUnshare) {
    CKV_BString a("shared");
    CKV_BString b(a);
    // Equal text pointers show that both strings use one block.
    EXPECT_EQ(a.CStr(), b.CStr());
    EXPECT_EQ(BlockOf(a)->m_nRefs, 2);

    CKV_BString c;
    c = a;
    EXPECT_EQ(BlockOf(a)->m_nRefs, 3);
    const CKV_BString& same = c;
    c = same;  // self-assignment changes nothing
    EXPECT_EQ(BlockOf(a)->m_nRefs, 3);

    // Appending to a shared string gives it a block of exactly the combined length.
    b += "!";
    EXPECT_EQ(Str(b), "shared!");
    EXPECT_EQ(BlockOf(b)->m_nAllocLength, 7);
    EXPECT_EQ(BlockOf(b)->m_nRefs, 1);
    EXPECT_EQ(Str(a), "shared");
    EXPECT_EQ(BlockOf(a)->m_nRefs, 2);

    // c leaves the shared block when it is changed. b left it earlier, so the count seen through a
    // drops to 1.
    c.LowerCase();
    c.InsertChar(0, 'X');
    EXPECT_EQ(Str(c), "Xshared");
    EXPECT_EQ(Str(a), "shared");
    EXPECT_EQ(BlockOf(a)->m_nRefs, 1);
}

TEST(BString, NegativeCountBlockIsCopiedNotShared) {
    CKV_BString pinned("pinned");
    // A negative count marks a block that must not gain further owners, so copying, assigning from
    // it and Head all have to duplicate the bytes.
    BlockOf(pinned)->m_nRefs = -1;
    CKV_BString copy(pinned);
    EXPECT_NE(copy.CStr(), pinned.CStr());
    EXPECT_EQ(Str(copy), "pinned");

    CKV_BString assigned("other");
    assigned = pinned;
    EXPECT_NE(assigned.CStr(), pinned.CStr());
    EXPECT_EQ(Str(assigned), "pinned");

    // Assigning onto the pinned string copies into its block.
    CKV_BString source("abc");
    const char* block = pinned.CStr();
    pinned = source;
    EXPECT_EQ(pinned.CStr(), block);
    EXPECT_EQ(Str(pinned), "abc");
    // The source keeps a count of 1 because its bytes were copied and its block was not taken
    // over.
    EXPECT_EQ(BlockOf(source)->m_nRefs, 1);
    EXPECT_EQ(Str(pinned.Head(10)), "abc");
    // Head(10) covers the whole text, which for an ordinary block would return a sharing string;
    // the negative count forces a copy.
    EXPECT_NE(pinned.Head(10).CStr(), block);
    // Restores the count of a single owner before the destructor of pinned runs.
    BlockOf(pinned)->m_nRefs = 1;
}

TEST(BString, ComparisonAndCaseFolding) {
    CKV_BString ab("ab");
    EXPECT_EQ(ab.Compare("abc"), -1);
    EXPECT_EQ(CKV_BString("abc").Compare("ab"), 1);
    EXPECT_EQ(ab.Compare("ab"), 0);
    // 0xE9 is 233 and 'z' is 122. Compared as signed characters, 0xE9 would be -23 and the order
    // would flip.
    EXPECT_EQ(CKV_BString("\xE9").Compare("z"), 1);  // unsigned bytes
    EXPECT_EQ(CKV_BString().Compare("a"), -1);
    EXPECT_EQ(CKV_BString().Compare(""), 0);

    EXPECT_TRUE(ab == "ab");
    EXPECT_FALSE(ab == "abc");
    EXPECT_TRUE(CKV_BString() == CKV_BStringView());
    // The strings differ only after the zero byte, so the comparison must go by length and not
    // stop there.
    EXPECT_TRUE(CKV_BString("a\0b", 3) != CKV_BString("a\0c", 3));

    EXPECT_TRUE(CKV_BString("TyPe").EqualNoCase("type"));
    EXPECT_FALSE(CKV_BString("\xC9").EqualNoCase("\xE9"));  // only A-Z fold
    // '[' is 0x5B and '{' is 0x7B, 0x20 apart just like a letter pair, so folding by that bit
    // without a range check would wrongly match them.
    EXPECT_FALSE(CKV_BString("[").EqualNoCase("{"));
}

TEST(BString, ReadTag) {
    // Four bytes are packed with the first one highest, and bytes past the end count as zero: 'T'
    // is 0x54 and 'y' is 0x79, giving 0x54790000.
    EXPECT_EQ(CKV_BString("Ty").ReadTag(0), 0x54790000u);
    EXPECT_EQ(CKV_BString("Type").ReadTag(0), 0x54797065u);
    EXPECT_EQ(CKV_BString("Types").ReadTag(1), 0x79706573u);
    EXPECT_EQ(CKV_BString("Type").ReadTag(4), 0u);
    EXPECT_EQ(CKV_BString().ReadTag(0), 0u);
    // Bytes must be widened as unsigned; sign extension of 0xFF or a later high byte would spoil
    // the rest of the tag.
    EXPECT_EQ(CKV_BStringView("\xFF\x01").ReadTag(0), 0xFF010000u);
}

struct SubstringCase {
    int first;
    int count;
    const char* expected;
    // True when the result covers the whole source, which is then returned as another owner of the
    // same block and not as a copy.
    bool shares;
};

TEST(BString, SubstringHeadTail) {
    CKV_BString s("abcdef");
    // A negative start is raised to 0 without shortening the count, so (-3, 2) gives "ab". In (1,
    // 2147483647) the sum start + count would overflow an int, so the count has to be limited by
    // what remains: 6 - 1 = 5 characters.
    for (const SubstringCase& c : {SubstringCase{2, 100, "cdef", false}, SubstringCase{0, 6, "abcdef", true},
                                   SubstringCase{6, 1, "", false}, SubstringCase{-1, 0, "", false},
                                   SubstringCase{-3, 2, "ab", false}, SubstringCase{1, 2147483647, "bcdef", false},
                                   SubstringCase{7, 1, "", false}, SubstringCase{0, 100, "abcdef", true}}) {
        CKV_BString sub = s.Substring(c.first, c.count);
        EXPECT_EQ(Str(sub), c.expected) << c.first << "," << c.count;
        EXPECT_EQ(sub.CStr() == s.CStr(), c.shares) << c.first << "," << c.count;
    }
    EXPECT_EQ(Str(s.SubstringFrom(4)), "ef");
    EXPECT_EQ(Str(s.SubstringFrom(-4)), "abcdef");
    EXPECT_EQ(s.Head(-1).GetLength(), 0);
    EXPECT_EQ(s.Tail(0).GetLength(), 0);
    EXPECT_EQ(s.Head(6).CStr(), s.CStr());
    EXPECT_EQ(s.Tail(99).CStr(), s.CStr());
    EXPECT_EQ(Str(s.Head(2)), "ab");
    EXPECT_EQ(Str(s.Tail(2)), "ef");
    EXPECT_EQ(CKV_BString().Tail(3).GetLength(), 0);
}

TEST(BString, Search) {
    CKV_BString s("xxxab");
    // Position 3 is the last place where two characters still fit in five. Starts at the length
    // and beyond it both give -1.
    EXPECT_EQ(s.FindSubstring("ab", 3), 3);
    EXPECT_EQ(s.FindSubstring("ab", 5), -1);
    EXPECT_EQ(s.FindSubstring("ab", 6), -1);
    EXPECT_EQ(s.FindSubstring("", 0), -1);
    EXPECT_EQ(s.FindSubstring("xab"), 2);
    EXPECT_EQ(s.FindSubstring("abc"), -1);
    EXPECT_EQ(CKV_BString().FindSubstring("a"), -1);

    CKV_BString z("ab\0cb", 5);
    EXPECT_EQ(z.FindChar('b'), 1);
    EXPECT_EQ(z.FindChar('b', 2), -1);  // the embedded zero ends the search
    // The zero that ends the search is itself a valid match, and so is the terminator in the next
    // check.
    EXPECT_EQ(z.FindChar('\0'), 2);
    EXPECT_EQ(CKV_BString("ab").FindChar('\0'), 2);
    EXPECT_EQ(z.FindChar('a', 5), -1);
    // Substring search goes by length and passes the embedded zero that stops FindChar.
    EXPECT_EQ(z.FindSubstring(CKV_BStringView("cb")), 3);

    const uint8_t data[] = {1, 2, 1, 2, 3};
    const uint8_t needle[] = {1, 2, 3};
    // The first attempt matches 1, 2 and fails on the third byte; the match starts at offset 2. A
    // needle longer than the data, or an empty one, gives null.
    EXPECT_EQ(Str_FindBytes(data, 5, needle, 3), data + 2);
    EXPECT_EQ(Str_FindBytes(data, 2, needle, 3), nullptr);
    EXPECT_EQ(Str_FindBytes(data, 5, needle, 0), nullptr);
}

struct ReplaceCase {
    const char* text;
    const char* old;
    const char* replacement;
    const char* expected;
    int count;
};

TEST(BString, ReplaceAll) {
    // Matches are taken from the left without overlap: "aaaa" holds two of "aa", and "aaa" holds
    // one with an "a" left over, giving "xyza".
    for (const ReplaceCase& c : {ReplaceCase{"aaaa", "aa", "b", "bb", 2}, ReplaceCase{"abab", "ab", "", "", 2},
                                 ReplaceCase{"aaa", "aa", "xyz", "xyza", 1}, ReplaceCase{"abc", "d", "e", "abc", 0},
                                 ReplaceCase{"a.b.c", ".", "::", "a::b::c", 2}, ReplaceCase{"", "a", "b", "", 0}}) {
        CKV_BString s(c.text);
        // The second owner shows that the replacement goes into a new block and leaves the shared
        // one as it was.
        CKV_BString before(s);
        EXPECT_EQ(s.ReplaceAll(c.old, c.replacement), c.count) << c.text;
        EXPECT_EQ(Str(s), c.expected) << c.text;
        EXPECT_EQ(Str(before), c.text);
        // An empty result has no block to inspect, and with no match the original block simply
        // stays.
        if (!s.IsEmpty() && c.count > 0) {
            EXPECT_EQ(BlockOf(s)->m_nAllocLength, s.GetLength());
        }
    }
    CKV_BString s("abc");
    EXPECT_EQ(s.ReplaceAll("", "x"), 0);
}

TEST(BString, InsertAndRemoveChar) {
    CKV_BString s("ab");
    // Positions are clamped to the text: 99 becomes 2 and appends, and -5 further down becomes 0
    // and prepends.
    EXPECT_EQ(s.InsertChar(99, 'x'), 3);
    EXPECT_EQ(Str(s), "abx");
    EXPECT_EQ(BlockOf(s)->m_nAllocLength, 3);
    CKV_BString t("ab");
    EXPECT_EQ(t.InsertChar(-5, 'x'), 3);
    EXPECT_EQ(Str(t), "xab");
    CKV_BString e;
    EXPECT_EQ(e.InsertChar(0, 'q'), 1);
    EXPECT_EQ(Str(e), "q");

    CKV_BString r("a-b-c-");
    EXPECT_EQ(r.RemoveChar('-'), 3);
    EXPECT_EQ(Str(r), "abc");
    CKV_BString all("zzz");
    EXPECT_EQ(all.RemoveChar('z'), 3);
    // Removing the last character releases the block, which returns the string to its null form.
    EXPECT_EQ(BlockOf(all), nullptr);
    EXPECT_EQ(CKV_BString().RemoveChar('a'), 0);
}

TEST(BString, LowerCaseFoldsAsciiUpToFirstZero) {
    // 0xC9 lies outside A-Z and is kept, and XY stays in capitals because it follows the zero.
    CKV_BString s("AbC\xC9Z\0XY", 8);
    s.LowerCase();
    EXPECT_EQ(Str(s), std::string("abc\xC9z\0XY", 8));
}

TEST(BString, WritableBufferAndCommit) {
    CKV_BString s;
    EXPECT_EQ(s.WritableBuffer(0), nullptr);
    EXPECT_EQ(BlockOf(s), nullptr);

    char* p = s.WritableBuffer(10);
    ASSERT_NE(p, nullptr);
    // The room is reserved but the length stays 0 until CommitBuffer sets it.
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(BlockOf(s)->m_nAllocLength, 10);
    // Committing no text gives the block up, so the string is null again.
    s.CommitBuffer(0);
    EXPECT_EQ(BlockOf(s), nullptr);

    // Filled to the brim without a terminator, a scan stops at the capacity.
    p = s.WritableBuffer(4);
    std::memcpy(p, "wxyz", 4);
    s.CommitBuffer(-1);
    EXPECT_EQ(Str(s), "wxyz");

    // A shared block is replaced by a private one holding the text.
    CKV_BString other(s);
    p = s.WritableBuffer(2);
    EXPECT_NE(p, other.CStr());
    // Two bytes were asked for, but the new block must hold the existing four, so the larger
    // number sets the capacity.
    EXPECT_EQ(BlockOf(s)->m_nAllocLength, 4);
    p[1] = 0;
    // With -1 the length is found by scanning for the zero just stored at index 1, which leaves
    // "w".
    s.CommitBuffer(-1);
    EXPECT_EQ(Str(s), "w");
    EXPECT_EQ(Str(other), "wxyz");

    // A block that is large enough and private is returned unchanged.
    p = s.WritableBuffer(3);
    EXPECT_EQ(s.WritableBuffer(2), p);
    std::memcpy(p, "abc", 3);
    // The committed length decides, not what was written: the third character is dropped.
    s.CommitBuffer(2);
    EXPECT_EQ(Str(s), "ab");
}

TEST(BStringDeathTest, CommitBeyondCapacityAsserts) {
    // The statement runs in a child process, since the assertion ends it. The capacity is 4, so
    // committing 5 is one too many; the pattern is matched against the child's error output.
    EXPECT_DEATH(
        {
            CKV_BString s;
            s.WritableBuffer(4);
            s.CommitBuffer(5);
        },
        "Assertion failed: newLength <= .*m_nAllocLength");
}

struct IntCase {
    int value;
    // The cases show three bits: 1 treats the value as signed, 2 writes hexadecimal, and 4
    // together with 2 uses capitals. So 3 turns -255 into "-ff", and 0 reads -1 as 4294967295.
    uint32_t flags;
    const char* expected;
};

TEST(BString, FromInt) {
    for (const IntCase& c : {IntCase{-255, 1, "-255"}, IntCase{255, 2, "ff"}, IntCase{255, 6, "FF"},
                             IntCase{-1, 0, "4294967295"}, IntCase{0, 1, "0"}, IntCase{0, 2, "0"},
                             IntCase{INT32_MIN, 1, "-2147483648"}, IntCase{INT32_MIN, 0, "2147483648"},
                             IntCase{-255, 3, "-ff"}, IntCase{-1, 6, "FFFFFFFF"}}) {
        EXPECT_EQ(Str(CKV_BString::FromInt(c.value, c.flags)), c.expected) << c.value << "/" << c.flags;
    }
}

TEST(BString, AppendingSumsBeyondTheLimitChangeNothing) {
    // A fake block whose length is near the limit: the sum must not wrap.
    CKV_BString s("abc");
    CKV_BStringData* block = BlockOf(s);
    block->m_nDataLength = CKV_BString::kMaxLength;
    s += "xy";
    EXPECT_EQ(s.GetLength(), CKV_BString::kMaxLength);
    // A refused insert returns the unchanged length.
    EXPECT_EQ(s.InsertChar(0, 'x'), CKV_BString::kMaxLength);
    // The real length must be back before Str reads the text, or it would copy far past the three
    // characters in the block.
    block->m_nDataLength = 3;
    EXPECT_EQ(Str(s), "abc");

    // Views claiming huge lengths: the sums are refused before any byte is read.
    const char few[] = "xyz";
    // The view claims 2^30 bytes over a four-byte array. Joining two such views would need 2^31
    // bytes, one more than an int can hold.
    CKV_BStringView huge(few, 1 << 30);
    CKV_BString joined(huge, CKV_BStringView(few, 1 << 30));
    EXPECT_EQ(BlockOf(joined), nullptr);
    CKV_BString twice("aa");
    EXPECT_EQ(twice.ReplaceAll("a", huge), 0);  // 2 + 2 x (2^30 - 1) is beyond the limit
    EXPECT_EQ(Str(twice), "aa");
}

TEST(BString, FailedAllocationKeepsTheOldValue) {
    CKV_BString s("keep");
    // With a second owner, a write to s cannot be done in place and has to request a block, which
    // is the request that fails.
    CKV_BString shared(s);
    {
        CKV_FailingAllocatorScope failing(1);
        s += "more";
        EXPECT_EQ(Str(s), "keep");
        // The scope fails one numbered request, so it is armed again before each operation.
        failing.FailAt(1);
        s = CKV_BStringView("other text");
        EXPECT_EQ(Str(s), "keep");
        failing.FailAt(1);
        EXPECT_EQ(s.WritableBuffer(100), nullptr);
        EXPECT_EQ(Str(s), "keep");
        failing.FailAt(1);
        // A failed replacement reports 0 although "e" occurs twice, so the count tells the caller
        // that nothing changed.
        EXPECT_EQ(s.ReplaceAll("e", "E"), 0);
        EXPECT_EQ(Str(s), "keep");
        failing.FailAt(1);
        // On failure InsertChar returns the old length, 4, and not 5.
        EXPECT_EQ(s.InsertChar(0, '>'), 4);
        failing.FailAt(1);
        s.Format("%d", 12345);
        EXPECT_EQ(Str(s), "keep");
        failing.FailAt(1);
        CKV_BString fresh("fresh text");
        // A constructor has no old value to keep, so its failure shows as an empty string.
        EXPECT_EQ(fresh.GetLength(), 0);
    }
    // After all the failures both strings still share the first block with a count of 2, so no
    // failed path dropped or added a reference.
    EXPECT_EQ(BlockOf(shared), BlockOf(s));
    EXPECT_EQ(BlockOf(s)->m_nRefs, 2);
}

TEST(BString, AssignFromBuffer) {
    CKV_DataBuf buffer;
    buffer.AppendBlock("a\0b", 3);
    CKV_BString s("old");
    s.AssignFromBuffer(buffer);
    // The buffer's size sets the length, so the embedded zero is carried over.
    EXPECT_EQ(Str(s), std::string("a\0b", 3));
    buffer.Clear();
    s.AssignFromBuffer(buffer);
    // An empty buffer clears the string and leaves it without a block.
    EXPECT_EQ(BlockOf(s), nullptr);
}
