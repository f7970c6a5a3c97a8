/*
 * Builds GIF files in memory and with Pillow and gifsicle, decodes them through the GIF module and
 * checks headers, frame records, pixels, row order, error texts and allocations. Decode is the
 * common path: Start, ReadHeader, LoadFrameInfo, LoadFrame for each frame, then Finish, with a
 * feeding host supplying the bytes whole, split or one at a time. The module answers through four
 * callbacks, which write into a Decoded by way of the GifHost given to Start. The callbacks and
 * the last error text live in one shared module, so tests that check for an empty text clear it
 * first.
 */
#include "codec/gif_module.h"
#include "codec_test_util.h"
#include "kvcodec/codec_attributes.h"
#include "kvcodec/codec_registry.h"
#include "progressive_host.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Used both to see whether the tool is there and to build the shell commands.
constexpr const char* kGifsicle = "/usr/bin/gifsicle";

// ---- writing test files -------------------------------------------------------------------

// Packs codes least significant bit first, as GIF data holds them.
class CodeWriter {
public:
    // New bits go above those still waiting and full bytes leave from the low end. The 3-bit codes
    // 4, 1, 7 add up to 4 + 8 + 448 = 0x1CC: byte 0xCC goes out and one bit waits. The code is not
    // masked, so it must fit in size bits.
    void Put(int code, int size) {
        m_Bits |= static_cast<uint64_t>(code) << m_Count;
        m_Count += size;
        while (m_Count >= 8) {
            m_Out.push_back(static_cast<uint8_t>(m_Bits));
            m_Bits >>= 8;
            m_Count -= 8;
        }
    }
    // The last byte is filled up with zero bits. The waiting bits are not cleared, so this is
    // meant to be called once.
    Bytes Finish() {
        if (m_Count) {
            m_Out.push_back(static_cast<uint8_t>(m_Bits));
        }
        return m_Out;
    }

private:
    Bytes m_Out;
    uint64_t m_Bits = 0;
    int m_Count = 0;
};

// A plain LZW encoder; without clear_when_full the table stays full and codes stay 12 bits.
Bytes LzwEncode(const Bytes& pixels, int min_code_size, bool clear_when_full = true) {
    // Codes below clear stand for single pixels, clear + 1 ends the data and clear + 2 is the
    // first free entry. A minimum size of 2 gives 4, 5 and 6, with codes starting at 3 bits.
    const int clear = 1 << min_code_size;
    CodeWriter out;
    std::map<std::pair<int, int>, int> table;
    int size = min_code_size + 1;
    int next = clear + 2;
    out.Put(clear, size);
    // -1 means no prefix yet. Empty input never changes it, so the output is then just a clear
    // code and an end code.
    int current = -1;
    for (uint8_t pixel : pixels) {
        if (current < 0) {
            current = pixel;
            continue;
        }
        // Entries are keyed by the code of the prefix and the pixel that follows it, so the
        // longest known string grows one pixel at a time without storing strings.
        auto found = table.find({current, pixel});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        out.Put(current, size);
        if (next < 4096) {
            table[{current, pixel}] = next++;
            // The width grows one entry later than the table alone would suggest, because a
            // decoder lags one entry behind. From 3 bits, adding entry 7 makes next 8 and changes
            // nothing; adding entry 8 makes it 9, and codes become 4 bits wide.
            if (next > (1 << size) && size < 12) {
                ++size;
            }
        } else if (clear_when_full) {
            // The clear code still goes out at the old width, since the reader learns of the reset
            // only from this code. Width and next entry start over after it.
            out.Put(clear, size);
            table.clear();
            size = min_code_size + 1;
            next = clear + 2;
        }
        // The pixel that broke the match was not part of the code just written, so it begins the
        // next string.
        current = pixel;
    }
    if (current >= 0) {
        out.Put(current, size);
    }
    out.Put(clear + 1, size);
    return out.Finish();
}

// Data bytes as sub-blocks of at most `block` bytes, with the terminator.
Bytes SubBlocks(const Bytes& data, size_t block = 255) {
    // block must be from 1 to 255, because each length is stored in one byte. Empty data gives
    // only the terminator.
    Bytes out;
    for (size_t at = 0; at < data.size(); at += block) {
        const size_t n = std::min(block, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    return out;
}

// Low byte first, as GIF stores its numbers. Only the low 16 bits are kept.
void PutLE16(Bytes& out, int value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Appends GIF blocks in the order the methods are called. The constructor writes signature, screen
// size and global colour table, and most block methods return the writer so that calls can be
// chained. Sizes and codes are written as given, without checks, so that tests can build broken
// files too.
class GifWriter {
public:
    GifWriter(int width, int height, int global_entries = 4, const char* signature = "GIF89a") {
        m_Out = KV_Bytes(signature);
        PutLE16(m_Out, width);
        PutLE16(m_Out, height);
        int bits = 0;
        // A colour table holds 2 << bits entries, so the count is rounded up to a power of two: 4
        // gives bits 1 and the packed byte 0x81, 256 gives 7 and 0x87. With 0 entries the packed
        // byte is 0 and no table follows.
        while ((2 << bits) < global_entries) {
            ++bits;
        }
        m_Out.push_back(static_cast<uint8_t>(global_entries ? 0x80 | bits : 0));
        m_Out.push_back(1);   // background
        m_Out.push_back(49);  // aspect ratio byte
        for (int i = 0; global_entries && i < (2 << bits) * 3; ++i) {
            m_Out.push_back(static_cast<uint8_t>(i * 7));
        }
    }
    // Bit 0 of flags says that the transparent index counts, bit 1 asks for user input and the
    // next three bits hold the disposal. 0x0B therefore means transparent, user input and disposal
    // 2.
    GifWriter& Control(int flags, int delay, int transparent) {
        m_Out.insert(m_Out.end(), {0x21, 0xF9, 4, static_cast<uint8_t>(flags)});
        PutLE16(m_Out, delay);
        m_Out.insert(m_Out.end(), {static_cast<uint8_t>(transparent), 0});
        return *this;
    }
    GifWriter& Comment(const Bytes& text) {
        m_Out.insert(m_Out.end(), {0x21, 0xFE});
        Append(SubBlocks(text));
        return *this;
    }
    GifWriter& PlainText(const std::string& text) {
        m_Out.insert(m_Out.end(), {0x21, 0x01, 12, 1, 0, 2, 0, 30, 0, 10, 0, 5, 8, 1, 0});
        // Blocks of 3 bytes spread even a short text over several: "hello" becomes "hel" and "lo".
        Append(SubBlocks(KV_Bytes(text), 3));
        return *this;
    }
    // The looping extension in its usual form: an 11-byte name, then one 3-byte sub-block and the
    // terminator.
    GifWriter& Application() {
        m_Out.insert(m_Out.end(), {0x21, 0xFF, 11});
        Append(KV_Bytes("NETSCAPE2.0"));
        m_Out.insert(m_Out.end(), {3, 1, 0, 0, 0});
        return *this;
    }
    // A frame whose data is given as bytes (already coded).
    GifWriter& FrameData(int left, int top, int width, int height, int flags, int min_code_size, const Bytes& data,
                         size_t block = 255) {
        m_Out.push_back(0x2C);
        PutLE16(m_Out, left);
        PutLE16(m_Out, top);
        PutLE16(m_Out, width);
        PutLE16(m_Out, height);
        m_Out.push_back(static_cast<uint8_t>(flags));
        // Bit 7 announces a local colour table and the low three bits give its size: 0x81 means 2
        // << 1 = 4 entries, the 12 bytes 255 down to 244. The values differ from the global table,
        // so the two cannot be mistaken for each other.
        if (flags & 0x80) {
            for (int i = 0; i < (2 << (flags & 7)) * 3; ++i) {
                m_Out.push_back(static_cast<uint8_t>(255 - i));
            }
        }
        // Written as given even when the data was coded for something else; the failure tests
        // depend on that.
        m_Out.push_back(static_cast<uint8_t>(min_code_size));
        Append(SubBlocks(data, block));
        return *this;
    }
    GifWriter& Frame(int left, int top, int width, int height, int flags, const Bytes& pixels, int min_code_size = 2,
                     size_t block = 255) {
        return FrameData(left, top, width, height, flags, min_code_size, LzwEncode(pixels, min_code_size), block);
    }
    // The trailer goes onto a copy, so the writer itself stays open for more blocks. Raw gives the
    // same bytes without the trailer.
    Bytes Finish() {
        Bytes out = m_Out;
        out.push_back(0x3B);
        return out;
    }
    Bytes Raw() const { return m_Out; }

private:
    void Append(const Bytes& bytes) { m_Out.insert(m_Out.end(), bytes.begin(), bytes.end()); }
    Bytes m_Out;
};

// Each value is below colors, so 4 colours fit the default minimum code size of 2. Mixing x, y and
// their product makes rows differ, so a row put in the wrong place shows.
Bytes Pattern(int width, int height, int colors, int seed = 0) {
    Bytes pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x / 3 + y * y + seed + x * y) % colors);
        }
    }
    return pixels;
}

// ---- decoding through the module -----------------------------------------------------------

struct FrameRecord {
    // The arguments of one frame callback, with the palette copied out of the buffer it came in.
    // transparent stays -1 when the frame names no transparent colour.
    KV_DWORD position = 0;
    CKV_IntRect rect;
    int palette_entries = 0;
    Bytes palette;
    int delay = 0;
    bool user_input = false;
    int transparent = -1;
    int disposal = 0;
    bool interlace = false;
    // Equality covers every field, so a new field is automatically part of the comparison between
    // split and whole feeding.
    bool operator==(const FrameRecord&) const = default;
};

// Everything observable from one decode. records, pixels and order grow by one entry for each
// frame callback, while results grows for each LoadFrame call, so a frame that fails before its
// callback has a result but no record.
struct Decoded {
    int header = -1;
    int width = 0, height = 0, global_entries = 0, background = 0;
    Bytes global_palette;
    int info = -1;
    int frame_count = 0;
    std::vector<int> results;           // LoadFrame's answer per frame
    std::vector<FrameRecord> records;   // frame callback per frame
    std::vector<Bytes> pixels;          // rows delivered, height × width per frame
    std::vector<std::vector<int>> order;
    std::string error;
    float aspect = 0;
    std::string author;
    std::string time;
    std::vector<std::pair<int, int>> origins;
    bool operator==(const Decoded&) const = default;
};

// The pointer given to Start, which the callbacks get back as void*. It points to the feeder and
// the Decoded without owning them, so both must outlive the context.
struct GifHost {
    CKV_FeedingHost* feeder = nullptr;
    Decoded* out = nullptr;
    int frame = 0;
    bool refuse_frame = false;
};

// Tells the module where in the file it stands; only the feeder knows how much has been handed
// over.
void PositionOf(void* host, KV_DWORD* position) {
    *position = static_cast<GifHost*>(host)->feeder->Position();
}

// This may return null under a failing allocator, which is why FrameStarts accepts a missing
// palette.
KV_BYTE* PaletteFor(void*, int, int bytes) {
    return static_cast<KV_BYTE*>(Mem_Allocate(bytes, 0));
}

bool FrameStarts(void* host, KV_DWORD position, const CKV_IntRect& rect, int entries, const KV_BYTE* palette,
                 int delay, bool user_input, int transparent, int disposal, bool interlace) {
    auto* gif = static_cast<GifHost*>(host);
    // Three bytes per entry are copied now, while the palette is at hand. A null palette gives an
    // empty copy even if entries is not 0.
    FrameRecord record{position, rect, entries, Bytes(palette, palette + (palette ? entries * 3 : 0)), delay,
                       user_input, transparent, disposal, interlace};
    gif->out->records.push_back(record);
    // 0xEE marks pixels that no row has written. The Pillow script fills its frames with the same
    // value, so untouched pixels agree on both sides.
    gif->out->pixels.push_back(Bytes(static_cast<size_t>((rect.right - rect.left)) * (rect.bottom - rect.top), 0xEE));
    gif->out->order.emplace_back();
    // The frame is recorded before the answer, so a refused frame still leaves its record.
    // Otherwise the feeder moves to the frame's data, and a seek that fails counts as a refusal.
    return !gif->refuse_frame && gif->feeder->SeekTo(position);
}

// row is the row's place in the picture, not its turn in the stream, so interlaced frames land
// correctly while order keeps the sequence of arrival. FrameStarts must have run first, since
// back() needs a record, and row must lie inside the frame.
void RowDone(void* host, int row, const KV_BYTE* buffer) {
    auto* gif = static_cast<GifHost*>(host);
    const CKV_IntRect& rect = gif->out->records.back().rect;
    const int width = rect.right - rect.left;
    std::memcpy(gif->out->pixels.back().data() + static_cast<size_t>(row) * width, buffer, width);
    gif->out->order.back().push_back(row);
}

CCodec_GifModule& Module() {
    static CCodec_GifModule module;
    // The initialiser of a function-local static runs once, which sets the callbacks on first use
    // and not on later calls. Sharing the module also means that an error text stays until
    // something overwrites it.
    static bool set = (module.SetCallbacks(PositionOf, PaletteFor, FrameStarts, RowDone), true);
    (void)set;
    return module;
}

Decoded Decode(const Bytes& file, CKV_FeedPlan plan = {}, bool refuse_frame = false) {
    CCodec_GifModule& module = Module();
    Decoded out;
    CKV_FeedingHost feeder(file, plan);
    // The host is a local that the module reaches through a pointer, so Finish has to come before
    // this function returns.
    GifHost host{&feeder, &out, 0, refuse_frame};
    void* context = module.Start(&host);
    if (!context) {
        out.error = "no context";
        return out;
    }
    // The feeder must know the module and the context before it can hand over the first bytes.
    feeder.Bind(module, context);
    feeder.Feed();
    void* palette = nullptr;
    // Each step goes through Drive, so the same code serves a file given whole and one given in
    // pieces.
    out.header = feeder.Drive([&] {
        return module.ReadHeader(context, &out.width, &out.height, &out.global_entries, &palette, &out.background);
    });
    if (out.header == 1 && palette) {
        // Copied at once, so the result does not depend on memory belonging to the context.
        out.global_palette.assign(static_cast<KV_BYTE*>(palette),
                                  static_cast<KV_BYTE*>(palette) + out.global_entries * 3);
    }
    if (out.header == 1) {
        out.info = feeder.Drive([&] { return module.LoadFrameInfo(context, &out.frame_count); });
    }
    // Frames are loaded only after a complete scan. One that fails does not stop the loop, so
    // every frame gets an answer in results.
    for (int i = 0; out.info == 1 && i < out.frame_count; ++i) {
        CKV_ImageAttributes attributes;
        out.results.push_back(feeder.Drive([&] { return module.LoadFrame(context, i, &attributes); }));
        // These three are overwritten for each frame and end up holding the last frame's values;
        // origins keeps one pair per frame.
        out.aspect = attributes.m_fAspectRatio;
        out.author = attributes.m_strAuthor.CStr();
        out.time = attributes.m_strTime;
        out.origins.emplace_back(attributes.m_nGifLeft, attributes.m_nGifTop);
    }
    out.error = module.GetLastError();
    module.Finish(context);
    return out;
}

// ---- oracles --------------------------------------------------------------------------------

struct GifsicleFrame {
    // The defaults are what the decoder reports for something the file does not have, since
    // gifsicle prints only what is present.
    int width = 0, height = 0, left = 0, top = 0, transparent = -1, delay = 0, disposal = 0, local = 0;
    bool interlaced = false;
};

int DisposalCode(const std::string& name) {
    static const std::map<std::string, int> codes = {{"none", 0}, {"asis", 1}, {"background", 2},
                                                     {"previous", 3}};
    auto found = codes.find(name);
    // A name outside the table is taken to be the number itself; stoi throws if it is not one, and
    // the test then fails loudly.
    return found == codes.end() ? std::stoi(name) : found->second;
}

std::vector<GifsicleFrame> GifsicleInfo(const Bytes& gif) {
    CKV_OracleRun run;
    run.Put("in.gif", gif);
    EXPECT_TRUE(run.Run(std::string(kGifsicle) + " --info in.gif > info.txt"));
    const Bytes text = run.Get("info.txt");
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::vector<GifsicleFrame> frames;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        // A line such as "+ #0"-style headings opens a new frame; the lines below it, up to the
        // next plus sign, describe that same frame.
        if (word == "+") {
            frames.emplace_back();
            std::string image, index, size;
            words >> image >> index >> size;
            std::sscanf(size.c_str(), "%dx%d", &frames.back().width, &frames.back().height);
        } else if (frames.empty()) {
            continue;
        }
        // The first word of the line has already been read, so it is examined before the next one
        // is fetched.
        do {
            if (word == "at") {
                words >> word;
                std::sscanf(word.c_str(), "%d,%d", &frames.back().left, &frames.back().top);
            } else if (word == "interlaced") {
                frames.back().interlaced = true;
            } else if (word == "transparent") {
                words >> frames.back().transparent;
            } else if (word == "disposal") {
                words >> word;
                frames.back().disposal = DisposalCode(word);
            } else if (word == "delay") {
                words >> word;
                // stod stops at the unit behind the number. Adding 0.5 keeps binary fractions from
                // dropping a step: 0.29 × 100 comes out just below 29 and would be cut to 28.
                frames.back().delay = static_cast<int>(std::stod(word) * 100 + 0.5);
            } else if (word == "local") {
                // Two words stand between "local" and the bracketed entry count, hence three
                // reads.
                words >> word >> word >> word;
                std::sscanf(word.c_str(), "[%d]", &frames.back().local);
            }
        } while (words >> word);
    }
    return frames;
}

// Pillow's own LZW decoder run over each frame's data: the colour indexes, and the offset at
// which Pillow finds the data.
struct PillowFrame {
    int offset = 0;
    Bytes indexes;
};

std::vector<PillowFrame> PillowFrames(const Bytes& gif) {
    CKV_OracleRun run;
    run.Put("in.gif", gif);
    // For each frame the script writes the data offset and the pixel count as 4-byte little-endian
    // numbers, then the pixels. Running the raw decoder gives colour indexes before any
    // compositing, which is what the module's rows hold.
    EXPECT_TRUE(run.RunPython(R"(
from PIL import Image
data = open('in.gif', 'rb').read()
im = Image.open('in.gif')
with open('out.bin', 'wb') as out:
    for i in range(im.n_frames):
        im.seek(i)
        tag, (x0, y0, x1, y1), offset, args = im.tile[0]
        w, h = x1 - x0, y1 - y0
        frame = Image.new('L', (w, h), 0xEE)
        decoder = Image._getdecoder('L', 'gif', args)
        decoder.setimage(frame.im, (0, 0, w, h))
        decoder.decode(data[offset:])
        decoder.cleanup()
        pixels = frame.tobytes()
        out.write(offset.to_bytes(4, 'little') + len(pixels).to_bytes(4, 'little') + pixels)
)"));
    const Bytes bin = run.Get("out.bin");
    std::vector<PillowFrame> frames;
    // Stops when fewer than 8 bytes are left for a frame's two numbers. The copies below take them
    // in host byte order, so the host has to be little-endian like the script's output.
    for (size_t at = 0; at + 8 <= bin.size();) {
        PillowFrame frame;
        std::memcpy(&frame.offset, &bin[at], 4);
        uint32_t length;
        std::memcpy(&length, &bin[at + 4], 4);
        frame.indexes.assign(bin.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             bin.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        frames.push_back(frame);
        at += 8 + length;
    }
    return frames;
}

// The oracle files: made by Pillow and by gifsicle, once per run.
const std::map<std::string, Bytes>& OracleFiles() {
    // Built on first use and shared by all tests. Without the tools the map is empty, so callers
    // either require the tools before looking up a name or just loop over what is there.
    static const std::map<std::string, Bytes> files = [] {
        std::map<std::string, Bytes> made;
        if (!KV_HaveTool(kGifsicle) || !KV_HavePythonModule("PIL")) {
            return made;
        }
        CKV_OracleRun run;
        // The order matters, because both gifsicle commands read what the script wrote. local.gif
        // joins frames with different palettes and moves the second to 5,4, which brings in a
        // local colour table and an offset frame.
        if (!run.RunPython(R"(
from PIL import Image
frames = []
for i in range(4):
    im = Image.new('P', (23, 17), 0)
    im.putpalette([(j * 37 + i * 11) % 256 for j in range(3 * 64)])
    im.putdata([(x * (i + 1) + y * y + i) % (16 << (i % 3)) for y in range(17) for x in range(23)])
    frames.append(im)
frames[0].save('pillow.gif', save_all=True, append_images=frames[1:], duration=[100, 200, 30, 70],
               disposal=[0, 1, 2, 3], transparency=3, loop=0, comment=b'made by a test')
big = Image.new('P', (64, 48))
big.putpalette([v for j in range(256) for v in (j, 255 - j, (j * 7) % 256)])
big.putdata([(x + 64 * y) * 7 % 256 for y in range(48) for x in range(64)])
big.save('big.gif')
)") ||
            !run.Run(std::string(kGifsicle) + " -i --comment 'interlaced by gifsicle' pillow.gif > interlaced.gif") ||
            !run.Run(std::string(kGifsicle) + " big.gif '#0' --position 5,4 pillow.gif '#1' > local.gif")) {
            return made;
        }
        for (const char* name : {"pillow.gif", "big.gif", "interlaced.gif", "local.gif"}) {
            made[name] = run.Get(name);
        }
        return made;
    }();
    return files;
}

class GifOracleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GifOracleTest, FramesMatchGifsicleAndPixelsMatchPillow) {
    KV_REQUIRE_TOOL(kGifsicle);
    KV_REQUIRE_PYTHON_MODULE("PIL");
    // at throws for a missing name, so oracle files that could not be made fail the test instead
    // of passing unseen.
    const Bytes& file = OracleFiles().at(GetParam());
    ASSERT_FALSE(file.empty());
    const Decoded decoded = Decode(file);
    ASSERT_EQ(decoded.info, 1) << decoded.error;
    const std::vector<GifsicleFrame> info = GifsicleInfo(file);
    const std::vector<PillowFrame> pillow = PillowFrames(file);
    // Asserted, because the loop below uses one index for all three lists.
    ASSERT_EQ(decoded.frame_count, static_cast<int>(info.size()));
    ASSERT_EQ(pillow.size(), info.size());
    for (size_t i = 0; i < info.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded.results[i], 1) << decoded.error;
        const FrameRecord& record = decoded.records[i];
        // The tool gives a corner and a size, while the record holds right and bottom edges: 23 ×
        // 17 at 5,4 becomes 5, 4, 28, 21.
        EXPECT_EQ(record.rect, CKV_IntRect(info[i].left, info[i].top, info[i].left + info[i].width,
                                           info[i].top + info[i].height));
        EXPECT_EQ(record.transparent, info[i].transparent);
        EXPECT_EQ(record.delay, info[i].delay);
        EXPECT_EQ(record.disposal, info[i].disposal);
        EXPECT_EQ(record.interlace, info[i].interlaced);
        EXPECT_EQ(record.palette_entries, info[i].local);
        // Host and module must agree on where a frame's data begins, since the feeder seeks to
        // this offset before decoding.
        EXPECT_EQ(static_cast<int>(record.position), pillow[i].offset);
        EXPECT_EQ(decoded.pixels[i], pillow[i].indexes);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GifOracleTest, ::testing::Values("pillow.gif", "big.gif", "interlaced.gif",
                                                                 "local.gif"),
                         [](const auto& info) {
                             // gtest allows no dots in parameter names, so the extension is cut
                             // off.
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// ---- feeding ---------------------------------------------------------------------------------

std::vector<Bytes> FeedingFiles() {
    std::vector<Bytes> files;
    for (const auto& [name, file] : OracleFiles()) {
        // The splitting test decodes a file once for every possible cut, so its cost grows with
        // the square of the size.
        if (file.size() < 4000) {
            files.push_back(file);
        }
    }
    // Kept last, because the allocation test picks it with back(). It passes through each kind of
    // block the writer knows, and sub-blocks of 5 and 2 bytes put many block borders inside the
    // codes.
    files.push_back(GifWriter(12, 9)
                        .Comment(KV_Bytes("first"))
                        .PlainText("plain text here")
                        .Application()
                        .Control(0x05, 7, 2)
                        .Frame(1, 1, 10, 7, 0x40, Pattern(10, 7, 4), 2, 5)
                        .Frame(0, 0, 12, 9, 0x81, Pattern(12, 9, 4, 3), 2, 2)
                        .Finish());
    return files;
}

TEST(GifFeeding, EverySplitAndByteByByteGiveTheSameRowsAndRecords) {
    const std::vector<Bytes> files = FeedingFiles();
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(f);
        const Bytes& file = files[f];
        const Decoded whole = Decode(file);
        ASSERT_EQ(whole.info, 1) << whole.error;
        ASSERT_GE(whole.frame_count, 1);
        // Every cut that leaves bytes on both sides is tried, so headers, colour tables, sub-block
        // lengths and single codes each get split somewhere.
        for (size_t split = 1; split < file.size(); ++split) {
            const Decoded fed = Decode(file, {split, 0});
            ASSERT_EQ(fed, whole) << "split " << split;
        }
        // The byte-by-byte plan stops the decoder at all of these places within one run.
        EXPECT_EQ(Decode(file, {0, 1}), whole) << "byte by byte";
    }
}

TEST(GifFeeding, EveryFailedAllocationFailsCleanly) {
    const Bytes file = FeedingFiles().back();
    const Decoded whole = Decode(file);
    // n moves the failing request one further each round. The loop ends once a run makes fewer
    // than n requests: nothing failed in it, so it must equal the undisturbed result.
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Cleared before the failing scope starts, so any text seen afterwards comes from this
        // round.
        std::strcpy(const_cast<char*>(Module().GetLastError()), "");
        CKV_FailingAllocatorScope failing(n);
        const Decoded decoded = Decode(file);
        if (failing.Requests() < n) {
            EXPECT_EQ(decoded, whole);
            break;
        }
        if (decoded.error.empty()) {
            // Only a local colour table went missing.
            EXPECT_EQ(decoded.results, whole.results);
        } else if (decoded.error != "no context") {
            // "no context" is this file's own word for a null from Start, where the module had
            // nothing to report through. Any other failure has to name memory as the reason.
            EXPECT_EQ(decoded.error, "Out Of Memory");
        }
    }
}

TEST(GifFeeding, NothingIsAllocatedPerRowOrPerCode) {
    auto allocations = [](int height) {
        const Bytes file = GifWriter(40, height).Frame(0, 0, 40, height, 0, Pattern(40, height, 4)).Finish();
        Decoded out;
        CKV_FeedingHost feeder(file, {});
        GifHost host{&feeder, &out};
        CCodec_GifModule& module = Module();
        void* context = module.Start(&host);
        feeder.Bind(module, context);
        feeder.Feed();
        int w, h, entries, background, count;
        void* palette;
        EXPECT_EQ(module.ReadHeader(context, &w, &h, &entries, &palette, &background), 1);
        EXPECT_EQ(module.LoadFrameInfo(context, &count), 1);
        long made = 0;
        // made is overwritten in each pass and so returns the count of the second one, when the
        // decoder's tables already exist.
        for (int pass = 0; pass < 2; ++pass) {
            CKV_AllocationCounter counter;
            EXPECT_EQ(feeder.Drive([&] { return module.LoadFrame(context, 0, nullptr); }), 1);
            made = counter.Count();
        }
        module.Finish(context);
        EXPECT_EQ(static_cast<int>(out.order.back().size()), height);
        return made;
    };
    // The second decode of a frame allocates its row buffer only; the first also the tables.
    EXPECT_EQ(allocations(2), 1);
    // The same count for 2 rows and for 300 shows that it does not depend on the number of rows or
    // codes.
    EXPECT_EQ(allocations(300), 1);
}

// ---- the decoder's rules, on hand-built files -----------------------------------------------

TEST(GifHeader, SignaturesTablesAndSplits) {
    // The fifth character of the signature may be anything, as "GIF8Xa" shows, while a different
    // fourth or last one is refused. A header without a global table is still valid and reports 0
    // entries.
    struct Case {
        const char* signature;
        int global_entries;
        int expected;
        int table_entries;
    } cases[] = {
        {"GIF87a", 4, 1, 4}, {"GIF89a", 256, 1, 256}, {"GIF8Xa", 2, 1, 2}, {"GIF90a", 4, 0, 0},
        {"GIF89b", 4, 0, 0}, {"GIF89a", 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        const Decoded decoded = Decode(GifWriter(5, 5, c.global_entries, c.signature).Finish());
        EXPECT_EQ(decoded.header, c.expected);
        EXPECT_EQ(decoded.global_entries, c.table_entries);
        if (c.expected == 0) {
            EXPECT_EQ(decoded.error, "Not A Gif Image");
        }
    }
    // Packed byte 0xF7: 256 entries; 0x80: 2.
    Bytes file = GifWriter(5, 5, 0).Finish();
    // Offset 10 is the packed byte, behind 6 bytes of signature and 4 of screen size. The table
    // starts at 13 and needs 256 × 3 = 768 bytes here, 2 × 3 = 6 in the next case.
    file[10] = 0xF7;
    file.insert(file.begin() + 13, 768, 9);
    EXPECT_EQ(Decode(file).global_entries, 256);
    file = GifWriter(5, 5, 0).Finish();
    file[10] = 0x80;
    file.insert(file.begin() + 13, 6, 9);
    EXPECT_EQ(Decode(file).global_entries, 2);

    // A header cut after 5 bytes asks for more, and the rest completes it.
    CCodec_GifModule& module = Module();
    Decoded out;
    const Bytes header = GifWriter(7, 3, 4).Raw();
    CKV_FeedingHost feeder(header, {});
    GifHost host{&feeder, &out};
    void* context = module.Start(&host);
    int w = 0, h = 0, entries = 0, background = 0;
    void* palette = nullptr;
    module.Input(context, header.data(), 5);
    EXPECT_EQ(module.ReadHeader(context, &w, &h, &entries, &palette, &background), 2);
    // All 5 bytes are still reported as unread: a header that is not complete takes nothing. That
    // is why the next Input starts again at the beginning of the header and not at byte 5.
    EXPECT_EQ(module.GetAvailInput(context, nullptr), 5u);
    module.Input(context, header.data(), static_cast<KV_DWORD>(header.size()));
    EXPECT_EQ(module.ReadHeader(context, &w, &h, &entries, &palette, &background), 1);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(entries, 4);
    EXPECT_EQ(background, 1);
    // The 4 entries of 3 bytes follow directly behind the 13 bytes of signature and screen
    // descriptor.
    EXPECT_EQ(std::memcmp(palette, header.data() + 13, 12), 0);
    module.Finish(context);
}

TEST(GifFrames, FailuresAndTheirTexts) {
    const Bytes pixels = Pattern(4, 3, 4);
    // Wraps hand-made code data in an otherwise valid 4 × 3 file, so that only the data can be at
    // fault.
    auto frame = [&](int min_code_size, const Bytes& data) {
        return GifWriter(4, 3).FrameData(0, 0, 4, 3, 0, min_code_size, data).Finish();
    };
    Bytes end_only = LzwEncode({}, 2);
    CodeWriter stray;  // after a clear code, code 7 names no entry
    stray.Put(4, 3);
    stray.Put(7, 3);
    stray.Put(5, 3);
    CodeWriter past;  // code 7 where the next free entry is 6
    past.Put(4, 3);
    past.Put(1, 3);
    past.Put(7, 3);
    // With a minimum code size of 12, clear and end would be 4096 and 4097 and need 13 bits, more
    // than the 12 that GIF codes may have.
    CodeWriter at_12;
    at_12.Put(4096, 13);
    at_12.Put(4097, 13);
    // The one byte kept holds the 3-bit clear code, one pixel code and 2 bits of the next, so the
    // data stops in the middle of a code.
    Bytes no_end = LzwEncode(pixels, 2);
    no_end.resize(1);
    // info is the answer expected from the scan and frame the one from LoadFrame, with -1 where
    // the scan already fails. The first case reaches 10 + 91 = 101 on a screen 100 wide. Width 0
    // passes the scan and fails only when the frame is loaded. An end code alone counts as
    // success.
    struct Case {
        const char* name;
        Bytes file;
        int info;
        int frame;
        const char* error;
    } cases[] = {
        {"frame past the screen", GifWriter(100, 20).Frame(10, 0, 91, 1, 0, Pattern(91, 1, 4)).Finish(), 0, -1,
         "Image Data Out Of LSD, The File May Be Corrupt"},
        {"no screen size", GifWriter(0, 20).Frame(0, 0, 1, 1, 0, {1}).Finish(), 0, -1, "No Image Header Info"},
        {"width 0", GifWriter(4, 3).Frame(0, 0, 0, 3, 0, {}).Finish(), 1, 0, "Out Of Memory"},
        {"minimum code size 12", frame(12, at_12.Finish()), 1, 0, "Decode Image Data Error"},
        {"minimum code size 13", frame(13, at_12.Finish()), 1, 0, "Decode Image Data Error"},
        {"first code names no entry", frame(2, stray.Finish()), 1, 0, "Decode Image Data Error"},
        {"code past the next entry", frame(2, past.Finish()), 1, 0, "Decode Image Data Error"},
        {"data ends before the end code", frame(2, no_end), 1, 0, "Decode Image Data Error"},
        {"only an end code", frame(2, end_only), 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case expects an empty text, which would otherwise still be the one left by the
        // case before it.
        std::strcpy(const_cast<char*>(Module().GetLastError()), "");
        const Decoded decoded = Decode(c.file);
        EXPECT_EQ(decoded.info, c.info);
        if (c.frame >= 0) {
            ASSERT_EQ(decoded.results.size(), 1u);
            EXPECT_EQ(decoded.results[0], c.frame);
        }
        EXPECT_EQ(decoded.error, c.error);
    }
}

TEST(GifFrames, LzwOwnReasonsAreRecordedFirst) {
    // The decoder writes its reason into the buffer it was given, so driving it directly shows the
    // more exact text; through the module, the bad-code cases above report a general one.
    char text[256] = {};
    CGif_LzwDecoder lzw(text);
    lzw.Init(2);
    CodeWriter stray;
    stray.Put(4, 3);
    // 6 is the first free entry. Right after a clear code there is no previous string to build it
    // from, so it cannot be decoded.
    stray.Put(6, 3);
    const Bytes data = stray.Finish();
    lzw.SetInput(data.data(), static_cast<KV_DWORD>(data.size()));
    KV_BYTE row[8];
    KV_DWORD fill = 0;
    EXPECT_EQ(lzw.Decode(row, fill, 8), CGif_LzwDecoder::Result::kError);
    EXPECT_STREQ(text, "Decode Error, Out Of Range");
}

TEST(GifFrames, InterlacedRowOrder) {
    // The passes take every 8th row from 0, every 8th from 4, every 4th from 2 and every 2nd from
    // 1. Height 10 gives 0 8, 4, 2 6, 1 3 5 7 9; in short frames some passes are empty, as the
    // second is for height 3.
    struct Case {
        int height;
        std::vector<int> order;
    } cases[] = {
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}}, {3, {0, 2, 1}}, {1, {0}}, {2, {0, 1}}, {5, {0, 4, 2, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        const Bytes pixels = Pattern(6, c.height, 4);
        const Decoded decoded = Decode(GifWriter(6, c.height).Frame(0, 0, 6, c.height, 0x40, pixels).Finish());
        ASSERT_EQ(decoded.results, std::vector<int>{1});
        EXPECT_EQ(decoded.order[0], c.order);
        // Rows come in file order: row k of the stream lands at order[k].
        for (size_t k = 0; k < c.order.size(); ++k) {
            EXPECT_EQ(std::memcmp(&decoded.pixels[0][static_cast<size_t>(c.order[k]) * 6], &pixels[k * 6], 6), 0);
        }
    }
}

TEST(GifFrames, FullTableWithoutClearKeepsTwelveBitCodes) {
    Bytes pixels(60000);
    uint32_t state = 1;
    // A fixed generator with 32-bit wraparound gives the same noisy pixels on each run. Noise
    // seldom repeats, so the 3838 free entries (4096 - 258) are used up well before the 60000
    // pixels end.
    for (uint8_t& pixel : pixels) {
        state = state * 1103515245u + 12345u;
        pixel = static_cast<uint8_t>(state >> 24);
    }
    const Bytes data = LzwEncode(pixels, 8, false);
    const Decoded decoded =
        Decode(GifWriter(300, 200, 256).FrameData(0, 0, 300, 200, 0, 8, data).Finish());
    ASSERT_EQ(decoded.results, std::vector<int>{1}) << decoded.error;
    // Past that point the decoder must neither add entries nor widen its codes, while the old
    // entries stay in use.
    EXPECT_EQ(decoded.pixels[0], pixels);
}

// Data for four rows goes into a frame of three: 20 pixels, of which the last 5 must be dropped
// without an error or a fourth row.
TEST(GifFrames, DataPastTheLastRowIsDroppedAndAShortFrameEndsOnItsLastRow) {
    Bytes long_data = Pattern(5, 4, 4);
    const Decoded longer = Decode(GifWriter(5, 3).Frame(0, 0, 5, 3, 0, long_data).Finish());
    ASSERT_EQ(longer.results, std::vector<int>{1});
    EXPECT_EQ(longer.order[0], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(longer.pixels[0], Bytes(long_data.begin(), long_data.begin() + 15));
    // 7 pixels of a 5 × 3 frame: row 1 keeps the tail of row 0.
    const Bytes short_data = {0, 1, 2, 3, 0, 3, 2};
    const Decoded shorter = Decode(GifWriter(5, 3).Frame(0, 0, 5, 3, 0, short_data).Finish());
    ASSERT_EQ(shorter.results, std::vector<int>{1});
    // Row 1 is delivered although only 2 of its 5 pixels came; row 2 never is. Hence only the
    // first 10 bytes are compared: 3, 2 and then 2, 3, 0, which row 0 left in the buffer.
    EXPECT_EQ(shorter.order[0], (std::vector<int>{0, 1}));
    EXPECT_EQ(Bytes(shorter.pixels[0].begin(), shorter.pixels[0].begin() + 10),
              (Bytes{0, 1, 2, 3, 0, 3, 2, 2, 3, 0}));
}

TEST(GifFrames, RecordsCommentsAndAttributes) {
    // Two counted strings: 5 and the letters, then 0x14 = 20 for the 19 characters of the time and
    // its closing zero.
    Bytes comment = {5, 'A', 'u', 't', 'h', 'r', 0x14};
    const std::string time = "2024:02:29 23:59:58";
    comment.insert(comment.end(), time.begin(), time.end());
    comment.push_back(0);
    // The attribute comment comes second, so it is the later of the two that must supply author
    // and time.
    const Bytes file = GifWriter(20, 10)
                           .Comment(KV_Bytes("an earlier comment that is long"))
                           .Comment(comment)
                           .PlainText("hello")
                           .Control(0x0B, 250, 3)
                           .Frame(2, 3, 4, 5, 0x81, Pattern(4, 5, 4))
                           .Finish();
    const Decoded decoded = Decode(file);
    ASSERT_EQ(decoded.results, std::vector<int>{1}) << decoded.error;
    const FrameRecord& record = decoded.records[0];
    // Corner 2,3 plus size 4 × 5 gives the far edges 6 and 8.
    EXPECT_EQ(record.rect, CKV_IntRect(2, 3, 6, 8));
    EXPECT_EQ(record.palette_entries, 4);
    EXPECT_EQ(record.palette, (Bytes{255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244}));
    EXPECT_EQ(record.delay, 250);
    EXPECT_TRUE(record.user_input);
    EXPECT_EQ(record.transparent, 3);
    EXPECT_EQ(record.disposal, 2);
    EXPECT_FALSE(record.interlace);
    // The aspect ratio is the header byte itself, without the conversion to a real ratio.
    EXPECT_EQ(decoded.aspect, 49.0f);
    EXPECT_EQ(decoded.author, "Authr");
    EXPECT_EQ(decoded.time, time);
    EXPECT_EQ(decoded.origins[0], std::make_pair(2, 3));

    // The graphic control went to the plain text, so a second frame has none.
    const Bytes second = GifWriter(20, 10).Control(0x01, 9, 1).PlainText("x").Frame(0, 0, 2, 2, 0, {1, 2, 3, 0})
                             .Finish();
    // A graphic control applies only to the next picture or text block, so the defaults of -1 and
    // 0 must be back for the frame.
    const Decoded plain = Decode(second);
    ASSERT_EQ(plain.results, std::vector<int>{1});
    EXPECT_EQ(plain.records[0].transparent, -1);
    EXPECT_EQ(plain.records[0].delay, 0);

    // A length past the comment's end leaves the attributes as they were.
    Bytes bad = comment;
    // The comment has 27 bytes, so a first string of 200 would run past its end.
    bad[0] = 200;
    const Decoded untouched = Decode(GifWriter(4, 4).Comment(bad).Frame(0, 0, 1, 1, 0, {0}).Finish());
    EXPECT_EQ(untouched.author, "");
    EXPECT_EQ(untouched.time, "");
}

TEST(GifModule, CallbacksOrderAndRefusals) {
    CCodec_GifModule bare;
    EXPECT_EQ(bare.Start(nullptr), nullptr);
    // Three of the four callbacks are not enough, and Start refuses when one is missing.
    bare.SetCallbacks(PositionOf, PaletteFor, FrameStarts, nullptr);
    EXPECT_EQ(bare.Start(nullptr), nullptr);
    bare.Finish(nullptr);

    const Bytes file = GifWriter(4, 4).Frame(0, 0, 4, 4, 0, Pattern(4, 4, 4)).Finish();
    // The host turns the frame down in its callback. LoadFrame must then fail with a text of its
    // own, without reading any data.
    const Decoded refused = Decode(file, {}, true);
    EXPECT_EQ(refused.results, std::vector<int>{0});
    EXPECT_EQ(refused.error, "Error Read Record Position Data");

    // LoadFrame before the scan reached the trailer, and for a frame that does not exist.
    CCodec_GifModule& module = Module();
    Decoded out;
    CKV_FeedingHost feeder(file, {});
    GifHost host{&feeder, &out};
    void* context = module.Start(&host);
    feeder.Bind(module, context);
    module.Input(context, file.data(), static_cast<KV_DWORD>(file.size()));
    // The whole file has been handed over, but without a header or a scan there are no frames to
    // load yet.
    EXPECT_EQ(module.LoadFrame(context, 0, nullptr), 0);
    int w, h, entries, background, count = 0;
    void* palette;
    EXPECT_EQ(module.ReadHeader(context, &w, &h, &entries, &palette, &background), 1);
    // Input goes on behind the 13 header bytes and the 12 of the colour table, and leaves out the
    // trailer. The scan therefore finds the frame but asks for more instead of finishing.
    module.Input(context, file.data() + 13 + 12, static_cast<KV_DWORD>(file.size() - 13 - 12 - 1));
    EXPECT_EQ(module.LoadFrameInfo(context, &count), 2);
    std::strcpy(const_cast<char*>(module.GetLastError()), "");
    // A frame that was found still cannot be loaded until the scan has seen the trailer.
    EXPECT_EQ(module.LoadFrame(context, 0, nullptr), 0);
    EXPECT_STREQ(module.GetLastError(), "Decode Image Data Error");
    EXPECT_EQ(module.LoadFrame(context, 5, nullptr), 0);
    module.Finish(context);
}

// The same sequence as Decode, but through the interface that the registry gives out, with a
// module that no other test has touched. That is why the error text can be expected to be empty
// and Start to refuse until the callbacks are set.
TEST(GifModule, WorksThroughTheRegistry) {
    CCodec_ModuleRegistry* registry = CCodec_ModuleRegistry::Create();
    ASSERT_NE(registry, nullptr);
    ICodec_GifModule* module = registry->GetGifModule();
    EXPECT_STREQ(module->GetLastError(), "");
    EXPECT_EQ(module->Start(nullptr), nullptr);
    module->SetCallbacks(PositionOf, PaletteFor, FrameStarts, RowDone);
    const Bytes file = GifWriter(3, 2).Frame(0, 0, 3, 2, 0, {1, 2, 3, 3, 2, 1}).Finish();
    Decoded out;
    CKV_FeedingHost feeder(file, {});
    GifHost host{&feeder, &out};
    void* context = module->Start(&host);
    ASSERT_NE(context, nullptr);
    feeder.Bind(*module, context);
    feeder.Feed();
    int w, h, entries, background, count;
    void* palette;
    EXPECT_EQ(module->ReadHeader(context, &w, &h, &entries, &palette, &background), 1);
    EXPECT_EQ(module->LoadFrameInfo(context, &count), 1);
    EXPECT_EQ(feeder.Drive([&] { return module->LoadFrame(context, 0, nullptr); }), 1);
    EXPECT_EQ(out.pixels[0], (Bytes{1, 2, 3, 3, 2, 1}));
    // The context goes first, since the module it belongs to was obtained from the registry
    // destroyed on the next line.
    module->Finish(context);
    CCodec_ModuleRegistry::Destroy(registry);
}

}  // namespace
