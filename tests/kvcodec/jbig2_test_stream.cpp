/*
 * Builds complete JBIG2 inputs out of single segments and reads them back as plain images through
 * the module or jbig2dec. A test makes segment data with the region, dictionary, text or table
 * builders, wraps it in segments, numbers them and joins them into a file or a bare stream.
 * Numbering comes before joining, because the joined bytes already hold the numbers. Both module
 * readings turn the pixels to 1 for black, so results compare directly with the source images.
 */
#include "jbig2_test_stream.h"

#include "codec/jbig2_module.h"
#include "codec_oracle.h"
#include "kvcrt/kv_stream.h"

#include <cstring>

namespace {

void Append(JBig2Bytes& out, const JBig2Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Holds only a reference, so the bytes must outlive it. It lives on the stack of
// JBig2TestDecodeFile, which is why Release frees nothing.
class MemoryFile final : public IKV_FileRead {
public:
    explicit MemoryFile(const JBig2Bytes& bytes) : m_Bytes(bytes) {}
    void Release() override {}
    bool IsEOF() override { return m_Position >= m_Bytes.size(); }
    uint32_t GetPosition() override { return m_Position; }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_Bytes.size()); }
    uint32_t ReadBlock(void* buffer, uint32_t size) override {
        // Cut to what is left, so a read at the end returns 0 and m_Position never passes the
        // size.
        const uint32_t n = std::min<uint32_t>(size, GetSize() - m_Position);
        std::memcpy(buffer, m_Bytes.data() + m_Position, n);
        m_Position += n;
        return n;
    }
    bool ReadBlock(void* buffer, uint32_t offset, uint32_t size) override {
        // Size is compared with what remains after offset, since offset + size could wrap in 32
        // bits. The read is all or nothing and leaves m_Position alone.
        if (offset >= m_Bytes.size() || size > m_Bytes.size() - offset) {
            return false;
        }
        std::memcpy(buffer, m_Bytes.data() + offset, size);
        return true;
    }

private:
    const JBig2Bytes& m_Bytes;
    uint32_t m_Position = 0;
};

}  // namespace

// Fills in segment numbers from first on.
void JBig2TestNumber(std::vector<JBig2TestSegment>& segments, uint32_t first) {
    for (JBig2TestSegment& segment : segments) {
        segment.number = first++;
    }
}

// Page information, the body, end of page; numbered from first.
std::vector<JBig2TestSegment> JBig2TestPage(uint32_t first, uint32_t width, uint32_t height,
                                            std::vector<JBig2TestSegment> body, uint8_t flags, uint16_t striping) {
    std::vector<JBig2TestSegment> all;
    // Numbers already set in the body are overwritten: with first 0 and two body segments, page
    // information is 0, the body 1 and 2, end of page 3. Referred-to numbers must be chosen to
    // match.
    all.push_back(JBig2TestSegmentOf(48, JBig2TestPageInformation(width, height, flags, striping)));
    for (JBig2TestSegment& segment : body) {
        all.push_back(std::move(segment));
    }
    all.push_back(JBig2TestSegmentOf(49, {}));
    JBig2TestNumber(all, first);
    return all;
}

// Region data moved to (x, y) with operator op.
JBig2Bytes JBig2TestPlaced(JBig2Bytes data, int x, int y, int op) {
    // The region's size fills the first 8 bytes and is kept; position and operator from byte 8 on
    // are replaced, so the zero size passed here goes unused.
    const JBig2Bytes info = JBig2TestRegionInfo(0, 0, x, y, op);
    std::copy(info.begin() + 8, info.end(), data.begin() + 8);
    return data;
}

JBig2Bytes JBig2TestGenericRegion(const JBig2TestImage& image, const JBig2TestGeneric& params, bool mmr) {
    return JBig2TestGenericSegment(image, params, mmr,
                                   mmr ? JBig2TestMmrData(image) : JBig2TestGenericData(image, params));
}

JBig2TestGeneric JBig2TestNominal(int gbtemplate, bool tpgdon) {
    JBig2TestGeneric params;
    params.gbtemplate = gbtemplate;
    params.tpgdon = tpgdon;
    JBig2TestNominalAt(gbtemplate, params.at);
    return params;
}

JBig2Bytes JBig2TestBE32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
}

std::vector<JBig2TestNewSymbol> JBig2TestPlain(const std::vector<JBig2TestImage>& images) {
    std::vector<JBig2TestNewSymbol> symbols;
    for (const JBig2TestImage& image : images) {
        // A reference of -1 with no aggregate instances suits dictionaries without refagg, where
        // each symbol is coded by its own bitmap.
        symbols.push_back({image, -1, 0, 0, {}});
    }
    return symbols;
}

JBig2Bytes JBig2TestDictionarySegment(const JBig2TestDictionary& dict, const std::vector<JBig2TestImage>& symbols) {
    const auto n = static_cast<uint32_t>(symbols.size());
    JBig2Bytes out = JBig2TestDictionaryHeader(dict, n, n);
    const JBig2Bytes data = JBig2TestDictionaryData(dict, {}, JBig2TestPlain(symbols));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Text region segment data; Huffman regions give every symbol a code of the same length.
JBig2Bytes JBig2TestTextSegment(const JBig2TestText& text, const std::vector<JBig2TestImage>& symbols,
                                const std::vector<JBig2TestInstance>& instances) {
    // The smallest length that numbers the symbols: 5 symbols take 3 bits, 1 symbol takes 0. The
    // arithmetic coder gets this value as it is, while a Huffman code needs at least one bit.
    int bits = 0;
    while ((size_t{1} << bits) < symbols.size()) {
        ++bits;
    }
    const std::vector<int> lengths(text.huffman ? symbols.size() : 0, std::max(bits, 1));
    JBig2Bytes out = JBig2TestTextHeader(text, static_cast<uint32_t>(instances.size()), lengths);
    JBig2Bytes data;
    if (text.huffman) {
        data = JBig2TestTextHuffman(text, symbols, instances, lengths);
    } else {
        CJBig2TestMqEncoder mq(kJBig2TestContexts);
        JBig2TestEncodeText(mq, text, symbols, instances, bits);
        data = mq.Finish();
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

JBig2Bytes JBig2TestOrganisedFile(const std::vector<JBig2TestSegment>& segments, JBig2TestOrganisation organisation,
                                  bool page_count) {
    JBig2Bytes out = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    const uint8_t sequential = organisation == JBig2TestOrganisation::kRandomAccess ? 0 : 1;
    // Bit 0 says sequential; bit 1 says that the page count is unknown, and its four bytes are
    // then left out. kEmbedded is written as sequential too.
    out.push_back(static_cast<uint8_t>(sequential | (page_count ? 0 : 2)));
    if (page_count) {
        Append(out, {0, 0, 0, 1});
    }
    if (sequential) {
        Append(out, JBig2TestStream(segments));
        return out;
    }
    // The headers end with an end-of-file segment.
    std::vector<JBig2TestSegment> all = segments;
    JBig2TestSegment end;
    end.number = all.empty() ? 0 : all.back().number + 1;
    end.type = 51;
    end.page = 0;
    all.push_back(end);
    for (const JBig2TestSegment& segment : all) {
        const JBig2Bytes whole = JBig2TestSegmentBytes(segment);
        // The data comes last in a whole segment, so dropping data.size() bytes from the end
        // leaves the header.
        out.insert(out.end(), whole.begin(), whole.end() - static_cast<ptrdiff_t>(segment.data.size()));
    }
    // A reader locates the data by adding up the lengths in the headers, so the order must be the
    // same as above.
    for (const JBig2TestSegment& segment : segments) {
        Append(out, segment.data);
    }
    return out;
}

JBig2Bytes JBig2TestStream(const std::vector<JBig2TestSegment>& segments) {
    JBig2Bytes out;
    for (const JBig2TestSegment& segment : segments) {
        Append(out, JBig2TestSegmentBytes(segment));
    }
    return out;
}

JBig2Bytes JBig2TestTableSegment(const CJBig2_StandardHuffmanTable& table) {
    // Lines are taken as value lines, lower range, upper range and, with HTOOB, out-of-band: 15
    // lines with HTOOB hold 12 value lines.
    const int values = table.count - 2 - (table.HTOOB ? 1 : 0);
    const CJBig2_HuffmanLine* lines = table.lines;
    CJBig2TestBitWriter out;
    // Four bits hold every prefix and range length of the value lines.
    out.Byte(static_cast<uint8_t>((table.HTOOB ? 1 : 0) | 3 << 1 | 3 << 4));
    // Only the two ends of the value range are stored. A reader rebuilds the starts between them
    // by adding 1 << RANGELEN line by line, so the value lines must ascend without gaps.
    out.BE32(static_cast<uint32_t>(lines[0].RANGELOW));
    out.BE32(static_cast<uint32_t>(lines[values + 1].RANGELOW));
    for (int i = 0; i < values; ++i) {
        out.Write(static_cast<uint32_t>(lines[i].PREFLEN), 4);
        out.Write(static_cast<uint32_t>(lines[i].RANGELEN), 4);
    }
    out.Write(static_cast<uint32_t>(lines[values].PREFLEN), 4);
    out.Write(static_cast<uint32_t>(lines[values + 1].PREFLEN), 4);
    if (table.HTOOB) {
        out.Write(static_cast<uint32_t>(lines[values + 2].PREFLEN), 4);
    }
    out.AlignToByte();
    return out.Bytes();
}

std::optional<JBig2TestImage> JBig2TestDecodeFile(const JBig2Bytes& file) {
    CCodec_Jbig2Module module;
    MemoryFile input(file);
    int width = 0;
    int height = 0;
    int pitch = 0;
    KV_BYTE* buffer = nullptr;
    if (!module.DecodeFile(&input, width, height, pitch, buffer)) {
        return std::nullopt;
    }
    JBig2TestImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The leftmost pixel is in the highest bit: x = 10 is in byte 1, shifted down by 5.
            image.Set(x, y, (buffer[static_cast<size_t>(y) * pitch + x / 8] >> (7 - x % 8)) & 1);
        }
    }
    Mem_Free(buffer, 0);
    return image;
}

std::optional<JBig2TestImage> JBig2TestDecodeStream(const JBig2Bytes& stream, const JBig2Bytes& globals, int width,
                                                    int height) {
    CCodec_Jbig2Module module;
    // Rows of an odd pitch, as PDF images have them.
    const unsigned pitch = static_cast<unsigned>((width + 7) / 8 + 1);
    // Each row has a spare byte (width 16 gives a pitch of 3), so a decoder that packed rows
    // tightly would give a wrong image.
    JBig2Bytes rows(size_t{pitch} * static_cast<size_t>(height));
    if (!module.DecodeStream(width, static_cast<unsigned>(height), stream.data(), static_cast<int>(stream.size()),
                             globals.empty() ? nullptr : globals.data(), static_cast<int>(globals.size()), rows.data(),
                             pitch)) {
        return std::nullopt;
    }
    JBig2TestImage image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.Set(x, y, 1 - ((rows[static_cast<size_t>(y) * pitch + x / 8] >> (7 - x % 8)) & 1));
        }
    }
    return image;
}

JBig2TestImage JBig2TestJbig2decEmbedded(const JBig2Bytes& stream, const JBig2Bytes& globals) {
    CKV_OracleRun run;
    // Written even when empty, because the command line always names it. It goes before the page
    // so that its segments are known when the page refers to them.
    run.Put("globals.jb2", globals);
    run.Put("page.jb2", stream);
    if (!run.Run("/usr/bin/jbig2dec -q -t pbm -o out.pbm globals.jb2 page.jb2 2>/dev/null")) {
        return {};
    }
    return JBig2TestReadPbm(run.Get("out.pbm"));
}
