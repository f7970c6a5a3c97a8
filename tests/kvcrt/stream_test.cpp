// The buffered reader over one block of memory.
#include "kvcrt/kv_stream.h"

#include <gtest/gtest.h>

namespace {

TEST(DataBufAcc, PresentsTheBlockOnce) {
    static const uint8_t data[] = {'<', 'a', '/', '>'};
    auto* stream = new CXML_DataBufAcc(data, sizeof(data));
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->IsEOF());
    EXPECT_EQ(stream->GetPosition(), 0u);
    // ReadBlock copies nothing although four bytes are ahead: this reader hands its data out
    // through ReadNextBlock and the GetBlock accessors.
    uint8_t scratch[4];
    EXPECT_EQ(stream->ReadBlock(scratch, sizeof(scratch)), 0u);

    auto expectWholeBlock = [&]() {
        EXPECT_EQ(stream->GetBlockBuffer(), data);
        EXPECT_EQ(stream->GetBlockSize(), sizeof(data));
        EXPECT_EQ(stream->GetBlockOffset(), 0u);
        EXPECT_EQ(stream->GetPosition(), sizeof(data));
        EXPECT_TRUE(stream->IsEOF());
    };
    EXPECT_TRUE(stream->ReadNextBlock(false));
    expectWholeBlock();
    // The one block has been presented, so asking for another fails; passing true rewinds and
    // presents the same block again.
    EXPECT_FALSE(stream->ReadNextBlock(false));
    EXPECT_TRUE(stream->ReadNextBlock(true));
    expectWholeBlock();
    stream->Release();

    auto* empty = new CXML_DataBufAcc(data, 0);
    EXPECT_TRUE(empty->IsEOF());
    // With a size of zero even a rewind has no block to present.
    EXPECT_FALSE(empty->ReadNextBlock(true));
    empty->Release();
}

}  // namespace
