/*
 * Checks the scanline decoder base class by driving a small counting subclass through it and
 * looking at how often it had to rewind and decode. The stub fills each line with the line's own
 * number, so one byte tells which line came back, and the counters tell whether it was decoded
 * again or came from the cache. The tests cover repeated and earlier lines, the cache that a
 * down-scale request sets up, lines outside the image, failed rewinds and skipping with pauses.
 */
#include "kvcodec/codec_scanline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Line k holds the byte k in each of its `pitch` bytes; counts what the base asks of it.
class CountingDecoder : public CCodec_ScanlineDecoder {
public:
    // Even a pitch of 0 leaves one byte in the buffer, so v_GetNextLine returns a real pointer
    // rather than the possibly null one of an empty vector.
    CountingDecoder(int width, int height, int pitch) : m_Line(pitch > 0 ? pitch : 1) {
        m_OrigWidth = m_OutputWidth = width;
        m_OrigHeight = m_OutputHeight = height;
        m_nComps = 1;
        m_bpc = 8;
        m_Pitch = pitch;
    }

    bool HasCache() const { return m_pDataCache != nullptr; }

    int rewinds = 0;
    int decodes = 0;
    bool rewindFails = false;
    // Output size after a down-scale request: the decoder halves both sizes when asked.
    bool halveOnDownScale = false;

protected:
    bool v_Rewind() override {
        ++rewinds;
        m_Produced = 0;
        return !rewindFails;
    }
    KV_BYTE* v_GetNextLine() override {
        ++decodes;
        std::fill(m_Line.begin(), m_Line.end(), static_cast<KV_BYTE>(m_Produced++));
        return m_Line.data();
    }
    void v_DownScale(int, int) override {
        if (halveOnDownScale) {
            m_OutputWidth = m_OrigWidth / 2;
            m_OutputHeight = m_OrigHeight / 2;
            m_Pitch = m_OutputWidth;
        }
    }

private:
    std::vector<KV_BYTE> m_Line;
    int m_Produced = 0;
};

TEST(ScanlineDecoder, RepeatedLineIsNotDecodedAgainAndEarlierLineRewinds) {
    CountingDecoder decoder(4, 10, 4);
    const KV_BYTE* line3 = decoder.GetScanline(3);
    ASSERT_NE(line3, nullptr);
    EXPECT_EQ(line3[0], 3);
    EXPECT_EQ(decoder.rewinds, 1);
    EXPECT_EQ(decoder.decodes, 4);

    EXPECT_EQ(decoder.GetScanline(3), line3);
    EXPECT_EQ(decoder.decodes, 4);

    // Without a cache an earlier line means decoding again from line 0.
    const KV_BYTE* line1 = decoder.GetScanline(1);
    ASSERT_NE(line1, nullptr);
    EXPECT_EQ(line1[0], 1);
    EXPECT_EQ(decoder.rewinds, 2);
    EXPECT_EQ(decoder.decodes, 6);
}

TEST(ScanlineDecoder, CacheServesEarlierLinesAndSurvivesAnUnchangedDownScale) {
    CountingDecoder decoder(4, 10, 4);
    decoder.DownScale(4, -10);
    ASSERT_TRUE(decoder.HasCache());
    decoder.GetScanline(5);
    EXPECT_EQ(decoder.decodes, 6);
    // Same size as before apart from the sign of the height, so the six cached lines must survive
    // the call.
    decoder.DownScale(4, 10);
    for (int line = 0; line <= 5; ++line) {
        const KV_BYTE* bytes = decoder.GetScanline(line);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(bytes[3], line);
    }
    EXPECT_EQ(decoder.rewinds, 1);
    EXPECT_EQ(decoder.decodes, 6);

    decoder.ClearImageData();
    EXPECT_FALSE(decoder.HasCache());
    EXPECT_EQ(decoder.GetScanline(0)[0], 0);
    EXPECT_EQ(decoder.rewinds, 2);
}

TEST(ScanlineDecoder, ChangedOutputSizeStartsAnEmptyCache) {
    CountingDecoder decoder(8, 8, 8);
    decoder.DownScale(8, 8);
    decoder.GetScanline(3);
    decoder.halveOnDownScale = true;
    // 8 x 8 becomes 4 x 4 with a pitch of 4, so lines cached at the old pitch no longer fit.
    decoder.DownScale(4, 4);
    EXPECT_EQ(decoder.GetHeight(), 4);
    ASSERT_TRUE(decoder.HasCache());
    // The new cache holds nothing: line 0 is decoded again.
    decoder.GetScanline(0);
    EXPECT_EQ(decoder.rewinds, 2);
}

TEST(ScanlineDecoder, LinesOutsideTheImageAreRefused) {
    CountingDecoder decoder(2, 3, 2);
    decoder.DownScale(2, 3);
    for (int line = 0; line < 3; ++line) {
        ASSERT_NE(decoder.GetScanline(line), nullptr);
    }
    EXPECT_EQ(decoder.GetScanline(3), nullptr);
    EXPECT_EQ(decoder.GetScanline(-1), nullptr);
    // Skipping past the end stops at the last line, never writing past the cache.
    EXPECT_FALSE(decoder.SkipToScanline(50, nullptr));
    EXPECT_EQ(decoder.GetScanline(2)[0], 2);
}

TEST(ScanlineDecoder, FailedRewindGivesNoLine) {
    CountingDecoder decoder(2, 3, 2);
    decoder.rewindFails = true;
    EXPECT_EQ(decoder.GetScanline(0), nullptr);
}

// Pauses after every decoded line.
class AlwaysPause : public IKV_PauseCheck {
public:
    bool ShouldPause() override {
        ++asked;
        return true;
    }
    int asked = 0;
};

TEST(ScanlineDecoder, SkipStopsAtOnceWhenPositionedAndResumesAfterPauses) {
    CountingDecoder decoder(2, 10, 2);
    decoder.GetScanline(4);
    int decodes = decoder.decodes;
    EXPECT_FALSE(decoder.SkipToScanline(5, nullptr));
    EXPECT_FALSE(decoder.SkipToScanline(4, nullptr));
    EXPECT_EQ(decoder.decodes, decodes);

    AlwaysPause pause;
    int calls = 0;
    while (decoder.SkipToScanline(8, &pause)) {
        ++calls;
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(pause.asked, 3);
    EXPECT_EQ(decoder.rewinds, 1);
    EXPECT_EQ(decoder.GetScanline(8)[0], 8);
    EXPECT_EQ(decoder.rewinds, 1);
}

// A cache above the allocator's 32-bit limit is not attempted; the decoder runs without one.
TEST(ScanlineDecoder, CacheBeyondThirtyTwoBitsIsLeftOut) {
    // 65536 bytes times 65536 lines is 2^32, one more than 32 bits can hold.
    CountingDecoder decoder(1 << 16, 1 << 16, 1 << 16);
    decoder.DownScale(1 << 16, 1 << 16);
    EXPECT_FALSE(decoder.HasCache());
    ASSERT_NE(decoder.GetScanline(1), nullptr);
    EXPECT_EQ(decoder.GetScanline(0)[0], 0);
    EXPECT_EQ(decoder.rewinds, 2);
}

}  // namespace
