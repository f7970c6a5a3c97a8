/*
 * Tests the file and memory streams, mostly through the read and write interfaces that callers
 * hold. File tests work in a fresh temporary folder that is deleted after each test, and they
 * check whole-block reads, wide path names and appending writes. Memory tests compare a fixed
 * caller buffer with one that grows. The streams are created with new and given back with Release
 * instead of delete, so a test must not touch one after releasing it.
 */
#include "kvcodec/codec_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class CodecStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/kvcodec-streams-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string WriteFile(const std::string& name, const std::string& bytes) {
        std::string path = dir + "/" + name;
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the caller opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::string dir;
};

// Blocks are delivered whole or refused: a block cut at the end would leave stale bytes.
TEST_F(CodecStreamsTest, FileReadDeliversWholeBlocksOnly) {
    auto* file = new CCodec_FileRead;
    ASSERT_TRUE(file->Open(WriteFile("ten.bin", "0123456789").c_str()));
    IKV_FileRead* stream = file;
    EXPECT_EQ(stream->GetSize(), 10u);
    char buffer[16] = {};
    EXPECT_TRUE(stream->ReadBlock(buffer, 0, 10));
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    std::memset(buffer, '.', sizeof(buffer));
    EXPECT_TRUE(stream->ReadBlock(buffer, 8, 2));
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_FALSE(stream->ReadBlock(buffer, 8, 3));
    EXPECT_FALSE(stream->ReadBlock(buffer, 10, 1));
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a plain check against the size of 10.
    EXPECT_FALSE(stream->ReadBlock(buffer, 0xFFFFFFFFu, 2));
    EXPECT_EQ(stream->ReadBlock(buffer, 4), 0u);
    stream->Release();

    file = new CCodec_FileRead;
    EXPECT_FALSE(file->Open((dir + "/missing.bin").c_str()));
    file->Release();
}

TEST_F(CodecStreamsTest, WidePathsNameFilesInUtf8) {
    WriteFile("d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC.bin", "abc");
    // The folder name is plain ASCII, so widening it character by character is a correct
    // conversion.
    const std::u16string wide = std::u16string(dir.begin(), dir.end()) + u"/d\u00e9j\u00e0 vu \u20ac.bin";
    auto* file = new CCodec_FileRead;
    ASSERT_TRUE(file->Open(wide.c_str()));
    EXPECT_EQ(file->GetSize(), 3u);
    file->Release();

    auto* out = new CCodec_FileWrite;
    const std::u16string written = std::u16string(dir.begin(), dir.end()) + u"/\u00fcber.bin";
    ASSERT_TRUE(out->Open(written.c_str()));
    EXPECT_TRUE(out->WriteBlock("xy", 2));
    out->Release();
    // The literal is split because a hex escape takes every hex digit that follows, and the b and
    // e of "ber" are such digits.
    EXPECT_TRUE(std::filesystem::exists(dir + "/\xC3\xBC" "ber.bin"));

    // A name the wide open cannot find is tried once more in the default code page.
    WriteFile("caf\xE9.bin", "1252");
    // The file name holds the single byte E9; as UTF-8 the wide name asks for C3 A9, which does
    // not exist here.
    file = new CCodec_FileRead;
    ASSERT_TRUE(file->Open((std::u16string(dir.begin(), dir.end()) + u"/caf\u00e9.bin").c_str()));
    EXPECT_EQ(file->GetSize(), 4u);
    file->Release();

    file = new CCodec_FileRead;
    EXPECT_FALSE(file->Open((std::u16string(dir.begin(), dir.end()) + u"/\xD800.bin").c_str()));
    file->Release();
}

TEST_F(CodecStreamsTest, FileWriteAppendsAndReportsItsSize) {
    const std::string path = dir + "/out.bin";
    auto* file = new CCodec_FileWrite;
    ASSERT_TRUE(file->Open(path.c_str()));
    IKV_FileWrite* stream = file;
    EXPECT_TRUE(stream->WriteBlock("hello ", 6));
    EXPECT_EQ(stream->GetSize(), 6);
    EXPECT_TRUE(stream->WriteBlock("world", 5));
    EXPECT_FALSE(stream->WriteBlock("X", 0, 1));
    EXPECT_TRUE(stream->Flush());
    EXPECT_EQ(stream->GetSize(), 11);
    stream->Release();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello world");

    file = new CCodec_FileWrite;
    EXPECT_FALSE(file->Open((dir + "/no/such/folder.bin").c_str()));
    EXPECT_FALSE(file->WriteBlock("x", 1));
    file->Release();
}

// Caller memory (here on the stack) is read in place, never written, grown or freed.
TEST(CodecMemAccess, CallerMemoryIsReadOnlyAndStaysTheCallers) {
    KV_BYTE bytes[6] = {1, 2, 3, 4, 5, 6};
    auto* memory = new CCodec_MemAccess(bytes, sizeof(bytes));
    IKV_FileRead* reader = memory;
    IKV_FileWrite* writer = memory;
    EXPECT_EQ(reader->GetSize(), 6u);
    KV_BYTE buffer[6] = {};
    EXPECT_TRUE(reader->ReadBlock(buffer, 2, 4));
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(buffer[3], 6);
    EXPECT_FALSE(reader->ReadBlock(buffer, 4, 3));
    // Offset 6 is already past the last byte, so even an empty block is refused there.
    EXPECT_FALSE(reader->ReadBlock(buffer, 6, 0));
    EXPECT_FALSE(writer->WriteBlock("zz", 2));
    EXPECT_EQ(writer->GetSize(), 6);
    reader->Release();
    EXPECT_EQ(bytes[5], 6);
}

TEST(CodecMemAccess, GrowableBufferCollectsWritesAndReadsThemBack) {
    auto* memory = new CCodec_MemAccess(4, 16);
    IKV_FileWrite* writer = memory;
    IKV_FileRead* reader = memory;
    std::string expected;
    // Ten pieces of 8 bytes and ninety of 9 make 890 bytes, far above both constructor arguments,
    // so the buffer has to grow on the way.
    for (int i = 0; i < 100; ++i) {
        std::string piece = "block " + std::to_string(i) + ";";
        ASSERT_TRUE(writer->WriteBlock(piece.data(), static_cast<uint32_t>(piece.size())));
        expected += piece;
    }
    EXPECT_TRUE(writer->Flush());
    EXPECT_FALSE(writer->WriteBlock("x", 0, 1));
    EXPECT_EQ(writer->GetSize(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(reader->GetSize(), expected.size());
    std::string back(expected.size(), '\0');
    EXPECT_TRUE(reader->ReadBlock(back.data(), 0, static_cast<uint32_t>(back.size())));
    EXPECT_EQ(back, expected);
    // Released through the write side, the whole object goes.
    writer->Release();
}

}  // namespace
