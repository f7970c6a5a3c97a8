#include "codec/flate_module.h"
#include "codec_test_util.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Packs (code, width) pairs most significant bit first.
Bytes PackCodes(const std::vector<std::pair<int, int>>& codes) {
    Bytes bytes;
    uint64_t bits = 0;
    int count = 0;
    for (auto [code, width] : codes) {
        bits = (bits << width) | static_cast<uint64_t>(code);
        count += width;
        while (count >= 8) {
            bytes.push_back(static_cast<uint8_t>(bits >> (count - 8)));
            count -= 8;
        }
    }
    if (count > 0) {
        bytes.push_back(static_cast<uint8_t>(bits << (8 - count)));
    }
    return bytes;
}

struct LzwResult {
    KV_DWORD consumed;
    Bytes data;
};

LzwResult DecodeLzw(const Bytes& source, bool early) {
    CCodec_FlateModule module;
    KV_BYTE* out = nullptr;
    KV_DWORD size = 0;
    KV_DWORD consumed = module.FlateOrLZWDecode(true, source.data(), static_cast<KV_DWORD>(source.size()), early, 0,
                                                1, 8, 1, 0, out, size);
    return {consumed, KV_TakeBuffer(out, size)};
}

TEST(LzwDecode, SmallStreams) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> codes;
        Bytes expected;
    };
    const Case cases[] = {
        {"code not yet defined after a clear", {{256, 9}, {65, 9}, {258, 9}, {257, 9}}, {0x41, 0x41, 0x41}},
        {"no end code", {{65, 9}, {66, 9}, {258, 9}}, {0x41, 0x42, 0x41, 0x42}},
        {"data after the end code is ignored", {{66, 9}, {257, 9}, {65, 9}}, {0x42}},
    };
    for (const Case& c : cases) {
        LzwResult r = DecodeLzw(PackCodes(c.codes), true);
        EXPECT_EQ(r.data, c.expected) << c.name;
    }
    // The consumed count ends at the last whole code read.
    EXPECT_EQ(DecodeLzw(PackCodes({{65, 9}, {66, 9}}), true).consumed, 3u);
}

TEST(LzwDecode, FailuresGiveAllOnes) {
    const Bytes streams[] = {
        PackCodes({{258, 9}, {257, 9}}),
        PackCodes({{65, 9}, {256, 9}, {300, 9}}),
        PackCodes({{256, 9}, {257, 9}}),
        {},
    };
    for (const Bytes& stream : streams) {
        EXPECT_EQ(DecodeLzw(stream, true).consumed, kCodec_DecodeFailed);
    }
    // A failed output allocation is a failure too, never an empty success.
    Bytes stream = PackCodes({{65, 9}, {66, 9}, {257, 9}});
    CKV_FailingAllocatorScope failing(1);
    EXPECT_EQ(DecodeLzw(stream, true).consumed, kCodec_DecodeFailed);
}

// A bounded caller gets all or nothing: output beyond the limit fails.
TEST(LzwDecode, OutputLimitBoundsTheResult) {
    const Bytes stream = PackCodes({{65, 9}, {66, 9}, {258, 9}, {257, 9}});
    CCodec_FlateModule module;
    for (KV_DWORD limit : {3u, 4u, 5u}) {
        KV_BYTE* out = nullptr;
        KV_DWORD size = 0;
        KV_DWORD consumed = module.FlateOrLZWDecode(true, stream.data(), static_cast<KV_DWORD>(stream.size()), true,
                                                    0, 1, 8, 1, 0, out, size, limit);
        Bytes data = KV_TakeBuffer(out, size);
        if (limit < 4) {
            EXPECT_EQ(consumed, kCodec_DecodeFailed) << "limit " << limit;
        } else {
            EXPECT_EQ(data, (Bytes{0x41, 0x42, 0x41, 0x42})) << "limit " << limit;
        }
    }
}

// The width grows to 10 bits once the next code plus EarlyChange reaches 512.
TEST(LzwDecode, WidthSwitchFollowsEarlyChange) {
    for (bool early : {true, false}) {
        std::vector<std::pair<int, int>> codes = {{256, 9}};
        Bytes expected;
        // Each literal after the first adds one entry; entry count + EarlyChange = 254 switches.
        const int literals = early ? 254 : 255;
        for (int i = 0; i < literals; ++i) {
            codes.push_back({i % 256, 9});
            expected.push_back(static_cast<uint8_t>(i % 256));
        }
        codes.push_back({0x41, 10});
        codes.push_back({257, 10});
        expected.push_back(0x41);
        EXPECT_EQ(DecodeLzw(PackCodes(codes), early).data, expected) << "EarlyChange " << early;
    }
}

// ghostscript's encoder runs through every width switch and clears its table when it is full.
TEST(LzwDecode, DecodesGhostscriptLzwEncode) {
    KV_REQUIRE_TOOL(kGhostscript);
    const Bytes inputs[] = {KV_NoiseBytes(12000, 31), KV_RunnyBytes(100000, 32), Bytes(20000, 0x41)};
    for (int early : {0, 1}) {
        for (const Bytes& input : inputs) {
            CKV_OracleRun gs;
            gs.Put("in.bin", input);
            ASSERT_TRUE(gs.Run(
                KV_GhostscriptCopy("", "<< /EarlyChange " + std::to_string(early) + " >> /LZWEncode filter")));
            const Bytes encoded = gs.Get("out.bin");
            LzwResult r = DecodeLzw(encoded, early != 0);
            EXPECT_EQ(r.data, input) << "EarlyChange " << early << ", " << input.size() << " bytes";
            EXPECT_EQ(r.consumed, encoded.size());
            if (input.size() == 12000) {
                // The other reading of the switches goes wrong at the first of them.
                EXPECT_NE(DecodeLzw(encoded, early == 0).data, input);
            }
        }
    }
}

}  // namespace
