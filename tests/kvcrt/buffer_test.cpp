/*
 * Exercises a growable byte buffer, narrow and wide text builders and a bit reader with small
 * cases whose sizes can be worked out by hand. The buffer and the bit reader also run against
 * string models with fixed random seeds, so a mismatch repeats on the next run. Refused calls must
 * report it by false or 0 and leave contents and position as they were.
 */
#include "kvcrt/kv_basic_buffer.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The length comes from m_DataSize, so the bytes need no terminator and may include zeros.
std::string Contents(const CKV_DataBuf& b) {
    return std::string(reinterpret_cast<const char*>(b.m_pBuffer), b.m_DataSize);
}

}  // namespace

TEST(DataBuf, GrowthByAQuarterAtLeast128) {
    CKV_DataBuf b;
    ASSERT_TRUE(b.AppendBlock("x", 1));
    EXPECT_EQ(b.m_AllocSize, 128);

    CKV_DataBuf c;
    ASSERT_TRUE(c.EstimateSize(1000));
    EXPECT_EQ(c.m_AllocSize, 1000);
    // A null source still adds 1000 to the size, which fills the estimate exactly. One more byte
    // then grows the block by a quarter: 1000 + 250 = 1250.
    ASSERT_TRUE(c.AppendBlock(nullptr, 1000));
    ASSERT_TRUE(c.AppendBlock("y", 1));
    EXPECT_EQ(c.m_AllocSize, 1250);
    EXPECT_EQ(c.m_DataSize, 1001);

    CKV_DataBuf stepped;
    // With a step of 100 the capacity goes up in whole steps, so 250 bytes need three of them,
    // 300.
    stepped.EstimateSize(0, 100);
    ASSERT_TRUE(stepped.AppendBlock(nullptr, 250));
    EXPECT_EQ(stepped.m_AllocSize, 300);
}

TEST(DataBuf, InsertClearAndConvert) {
    CKV_DataBuf b;
    b.AppendBlock("held", 4);
    ASSERT_TRUE(b.InsertBlock(0, ">>", 2));
    // Offset 6 is the current size, so this insert acts as an append.
    ASSERT_TRUE(b.InsertBlock(6, "<", 1));
    ASSERT_TRUE(b.InsertBlock(3, "-", 1));
    EXPECT_EQ(Contents(b), ">>h-eld<");
    // The text is 8 bytes long, so offsets 0 to 8 are valid and 9 is the first one refused.
    EXPECT_FALSE(b.InsertBlock(9, "z", 1));
    EXPECT_FALSE(b.InsertBlock(-1, "z", 1));
    EXPECT_FALSE(b.AppendBlock("z", -1));
    EXPECT_EQ(Contents(b), ">>h-eld<");

    CKV_BString text = b.ToByteString();
    EXPECT_TRUE(text == ">>h-eld<");
    b.Clear();
    EXPECT_EQ(b.m_DataSize, 0);
    EXPECT_NE(b.m_pBuffer, nullptr);
    EXPECT_TRUE(b.ToByteString().IsEmpty());
}

TEST(DataBuf, BytesFromTheBufferItselfSurviveGrowth) {
    CKV_DataBuf b;
    b.AppendBlock("abcdefgh", 8);
    // The source lies in the block that growth may move, so its bytes must outlive the old block.
    // The size goes 16, 32, 64, 128, and the fifth append is the first to outgrow 128.
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(b.AppendBlock(b.m_pBuffer, b.m_DataSize));  // doubles past every capacity
    }
    EXPECT_EQ(b.m_DataSize, 512);
    EXPECT_EQ(Contents(b).substr(504), "abcdefgh");
    // The source, bytes 0 to 3, straddles the insertion point 2. Opening the gap shifts "cd", yet
    // the inserted text must still be the old "abcd".
    ASSERT_TRUE(b.InsertBlock(2, b.m_pBuffer, 4));
    EXPECT_EQ(Contents(b).substr(0, 10), "ababcdcdef");
}

TEST(DataBuf, AttachAndDetach) {
    CKV_DataBuf b;
    b.AppendBlock("old", 3);
    auto* block = static_cast<uint8_t*>(Mem_AllocateArray(5, 1, 0));
    std::memcpy(block, "fresh", 5);
    // The buffer takes over the block itself without copying, as the pointer check after
    // DetachBuffer shows, and its capacity becomes the 5 bytes passed in.
    b.AttachBuffer(block, 5);
    EXPECT_EQ(b.m_AllocSize, 5);
    EXPECT_EQ(Contents(b), "fresh");
    uint8_t* detached = b.DetachBuffer();
    EXPECT_EQ(detached, block);
    EXPECT_EQ(b.m_pBuffer, nullptr);
    EXPECT_EQ(b.m_DataSize, 0);
    EXPECT_EQ(b.m_AllocSize, 0);
    // Detaching hands ownership back, so the test has to free the block.
    Mem_Free(detached, 0);
}

TEST(DataBuf, FailedGrowthIsReportedAndChangesNothing) {
    CKV_DataBuf b;
    b.AppendBlock("abc", 3);
    // The scope starts after the first append, so the 128-byte block already exists and only the
    // growth is refused.
    CKV_FailingAllocatorScope failing(1);
    EXPECT_FALSE(b.AppendBlock(nullptr, 1000));
    EXPECT_EQ(Contents(b), "abc");
    EXPECT_EQ(b.m_AllocSize, 128);
    EXPECT_FALSE(b.ExpandBuffer(2147483647));  // the sum would wrap
}

// Random appends and inserts against std::string as the model.
TEST(DataBuf, MatchesAStringModel) {
    std::mt19937 random(7);
    CKV_DataBuf b;
    std::string model;
    for (int step = 0; step < 5000; step++) {
        std::string piece(random() % 40, static_cast<char>('a' + random() % 26));
        if (random() % 2) {
            ASSERT_TRUE(b.AppendBlock(piece.data(), static_cast<int>(piece.size())));
            model += piece;
        } else {
            // The modulus is size + 1, so an insert at the very end is drawn too.
            int at = static_cast<int>(random() % (model.size() + 1));
            ASSERT_TRUE(b.InsertBlock(at, piece.data(), static_cast<int>(piece.size())));
            model.insert(at, piece);
        }
        // Clearing at steps 0, 997 and so on checks that an emptied buffer can be filled again.
        if (step % 997 == 0) {
            b.Clear();
            model.clear();
        }
    }
    EXPECT_EQ(Contents(b), model);
}

TEST(TextBuilder, AppendsTextNumbersAndFloats) {
    CKV_ByteTextBuilder builder;
    builder.AppendText("w=").AppendInteger(-42).AppendText(" f=").AppendFloat(1.5).AppendText(" ").AppendFloat(
        0.1);
    // The smallest int is written as a difference because 2147483648 does not fit an int literal.
    builder.AppendText(" ").AppendInteger(-2147483647 - 1);
    EXPECT_TRUE(builder.ToByteString() == "w=-42 f=1.5 0.1 -2147483648");

    CKV_WideTextBuilder wide;
    wide.AppendChar(u'a').AppendChar(0x20AC);
    wide.AppendUnits(u"bc", 2);
    // The length counts 16-bit units, not bytes.
    EXPECT_EQ(wide.GetLength(), 4);
    EXPECT_EQ(std::u16string(wide.GetUnits(), 4), u"a\u20ACbc");
    EXPECT_EQ(wide.m_AllocSize, 128);
}

// ---- bit reader

TEST(BitReader, ReadsMostSignificantFirst) {
    const uint8_t bytes[] = {0xAB, 0xCD};
    CKV_BitReader r;
    r.Init(bytes, 2);
    EXPECT_EQ(r.m_TotalBits, 16u);
    EXPECT_EQ(r.GetBits(12), 0xABCu);
    EXPECT_EQ(r.GetBits(4), 0xDu);
    EXPECT_TRUE(r.IsEOF());

    const uint8_t five[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    r.Init(five, 5);
    EXPECT_EQ(r.GetBits(32), 0x12345678u);
    // From bit 4 a 32-bit read ends at bit 36, inside the fifth byte. ByteAlign then moves to 40
    // and leaves an aligned position alone.
    r.m_BitPos = 4;
    EXPECT_EQ(r.GetBits(32), 0x23456789u);  // spans five bytes
    EXPECT_EQ(r.m_BitPos, 36u);
    r.ByteAlign();
    EXPECT_EQ(r.m_BitPos, 40u);
    r.ByteAlign();
    EXPECT_EQ(r.m_BitPos, 40u);
}

struct RefusedRead {
    uint32_t position;
    uint32_t n;
};

TEST(BitReader, RefusesReadsPastTheEndWithoutMoving) {
    const uint8_t one[] = {0xFF};
    // The reader holds 8 bits. Position 0xFFFFFFFF plus 2 wraps to 1 in 32 bits, so a plain sum
    // check would accept it.
    for (const RefusedRead& c : {RefusedRead{6, 3}, RefusedRead{0, 0}, RefusedRead{0, 33}, RefusedRead{0, 9},
                                 RefusedRead{8, 1}, RefusedRead{0xFFFFFFFF, 2}, RefusedRead{0xFFFFFFF0, 32}}) {
        CKV_BitReader r;
        r.Init(one, 1);
        r.m_BitPos = c.position;
        EXPECT_EQ(r.GetBits(c.n), 0u) << c.position << "+" << c.n;
        EXPECT_EQ(r.m_BitPos, c.position);
    }
    CKV_BitReader r;
    r.Init(one, 1);
    r.m_BitPos = 6;
    EXPECT_EQ(r.GetBits(2), 3u);
}

TEST(BitReader, MatchesABitStringModel) {
    std::mt19937 random(99);
    std::vector<uint8_t> bytes(64);
    std::string bits;
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
        for (int i = 7; i >= 0; i--) {
            bits += ((b >> i) & 1) ? '1' : '0';
        }
    }
    CKV_BitReader r;
    r.Init(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Ends at the first read that does not fit in the 512 bits. Since n is at least 1, standing
    // exactly at the end also stops the loop.
    while (true) {
        uint32_t n = 1 + random() % 32;
        uint32_t position = r.m_BitPos;
        uint32_t value = r.GetBits(n);
        if (position + n > bits.size()) {
            EXPECT_EQ(r.m_BitPos, position);
            break;
        }
        EXPECT_EQ(value, static_cast<uint32_t>(std::stoull(bits.substr(position, n), nullptr, 2)));
    }
}
