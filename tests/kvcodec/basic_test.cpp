/*
 * Checks the run-length and ASCII85 encoders of the basic codec module, first against small inputs
 * with known output, then by having Ghostscript or Python decode larger inputs back to the source
 * bytes. The tests reach the encoders through EncodeWith, which runs one of them on a fresh module
 * and returns its output as Bytes. The last test calls the module directly, makes an allocation
 * fail and looks at what is left in the output parameters.
 */
#include "codec/basic_module.h"
#include "codec_test_util.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

namespace {

using Encoder = bool (ICodec_BasicModule::*)(const KV_BYTE*, KV_DWORD, KV_BYTE*&, KV_DWORD&);

// Takes the encoder as a member pointer of the interface, so one body serves both encoders. The
// check is an EXPECT because gtest's ASSERT macros need a function that returns void.
Bytes EncodeWith(Encoder encoder, const Bytes& source) {
    CCodec_BasicModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    EXPECT_TRUE((module.*encoder)(source.data(), static_cast<KV_DWORD>(source.size()), out, size));
    return KV_TakeBuffer(out, size);
}

Bytes RunLength(const Bytes& source) {
    return EncodeWith(&ICodec_BasicModule::RunLengthEncode, source);
}

Bytes A85(const Bytes& source) {
    return EncodeWith(&ICodec_BasicModule::A85Encode, source);
}

Bytes Repeat(size_t count, uint8_t value) {
    return Bytes(count, value);
}

// Values wrap after 255, yet neighbours still differ, so the result holds no run at any length.
Bytes Counting(size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(RunLengthEncode, RunRules) {
    struct Case {
        const char* name;
        Bytes source;
        Bytes expected;
    };
    // A length byte n below 128 copies the next n + 1 bytes, one above 128 repeats the next byte
    // 257 - n times, and 0x80 ends the data. So 128 equal bytes give 257 - 128 = 0x81, and a 129th
    // starts a new packet.
    const Case cases[] = {
        {"empty", {}, {0x80}},
        {"one byte", {0x41}, {0x00, 0x41, 0x80}},
        {"pair then literal", {0x41, 0x41, 0x42}, {0xFF, 0x41, 0x00, 0x42, 0x80}},
        {"literal then pair", {0x01, 0x02, 0x03, 0x03}, {0x01, 0x01, 0x02, 0xFF, 0x03, 0x80}},
        {"128 equal", Repeat(128, 7), {0x81, 7, 0x80}},
        {"129 equal", Repeat(129, 7), {0x81, 7, 0x00, 7, 0x80}},
        {"128 distinct", Counting(128), Concat({{0x7F}, Counting(128), {0x80}})},
        {"129 distinct", Counting(129), Concat({{0x7F}, Counting(128), {0x00, 128, 0x80}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunLength(c.source), c.expected) << c.name;
    }
}

TEST(RunLengthEncode, GhostscriptDecodesItBack) {
    KV_REQUIRE_TOOL(kGhostscript);
    // The third input puts runs just below, at and above the limit of 128 side by side, then 255
    // distinct bytes that need two literal packets.
    const Bytes inputs[] = {KV_RunnyBytes(20000, 1), KV_NoiseBytes(3000, 2),
                            Concat({Repeat(127, 1), Repeat(128, 2), Repeat(129, 3), Repeat(130, 4), Counting(255)})};
    for (const Bytes& input : inputs) {
        CKV_OracleRun gs;
        gs.Put("in.bin", RunLength(input));
        ASSERT_TRUE(gs.Run(KV_GhostscriptCopy("/RunLengthDecode filter")));
        EXPECT_EQ(gs.Get("out.bin"), input);
    }
}

TEST(A85Encode, GroupsAndTail) {
    struct Case {
        const char* name;
        Bytes source;
        std::string expected;
    };
    // Four bytes become five base-85 digits, and a tail of n bytes becomes n + 1. The short form z
    // stands for a whole zero group, so a single zero byte has to come out as two digits.
    const Case cases[] = {
        {"empty", {}, "~>"},
        {"zero group", {0, 0, 0, 0}, "z~>"},
        {"zero tail is never z", {0}, "!!~>"},
        {"three bytes", {0x61, 0x62, 0x63}, "@:E^~>"},
        {"full group", {0xFF, 0xFF, 0xFF, 0xFF}, "s8W-!~>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(A85(c.source), KV_Bytes(c.expected)) << c.name;
    }
}

// Lines end after the group that reaches 75 characters, so they hold 75 to 79; no break
// follows the tail.
TEST(A85Encode, LineBreaks) {
    // The 400 noise bytes are 100 whole groups, so the 40 zeros fall on group borders and shrink
    // to ten z characters, which makes line lengths vary. The last 402 bytes leave a tail of two.
    Bytes source = Concat({KV_NoiseBytes(400, 3), Bytes(40, 0), KV_NoiseBytes(402, 4)});
    Bytes encoded = A85(source);
    std::string text(encoded.begin(), encoded.end());
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "~>");
    size_t start = 0;
    int lines = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        size_t length = end - start;
        EXPECT_GE(length, 75u);
        EXPECT_LE(length, 79u);
        ++lines;
    }
    EXPECT_GT(lines, 5);
    // After the last break at most 74 characters of whole groups can stand, then a tail of up to 4
    // and the two closing characters, 80 in all.
    EXPECT_LT(text.size() - start, 82u);
}

TEST(A85Encode, PythonDecodesItBack) {
    KV_REQUIRE_TOOL(kPython);
    const Bytes inputs[] = {KV_NoiseBytes(1001, 5), Concat({Bytes(9, 0), KV_NoiseBytes(10, 6), Bytes(3, 0)}),
                            KV_NoiseBytes(2, 7)};
    for (const Bytes& input : inputs) {
        CKV_OracleRun python;
        // The encoder writes just the closing mark, so the opening one is put in front to give
        // Python the complete Adobe frame.
        python.Put("in.bin", Concat({KV_Bytes("<~"), A85(input)}));
        ASSERT_TRUE(python.RunPython("import base64\n"
                                     "data = open('in.bin', 'rb').read()\n"
                                     "open('out.bin', 'wb').write(base64.a85decode(data, adobe=True))\n"));
        EXPECT_EQ(python.Get("out.bin"), input);
    }
}

TEST(BasicEncoders, FailedAllocationIsReportedAsFailure) {
    CCodec_BasicModule module;
    const Bytes source = KV_NoiseBytes(100, 8);
    // Both outputs start with values that are neither null nor zero, so the checks below show that
    // the encoder itself cleared them.
    KV_BYTE* out = reinterpret_cast<KV_BYTE*>(&module);
    KV_DWORD size = 99;
    CKV_FailingAllocatorScope failing(1);
    EXPECT_FALSE(module.RunLengthEncode(source.data(), 100, out, size));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
    failing.FailAt(1);
    EXPECT_FALSE(module.A85Encode(source.data(), 100, out, size));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
