/*
 * Checks the GDI font calls against outside answers: what a Python script reports through Oracle,
 * and the raw bytes of the installed font files. SelectedFont turns a face request into a context
 * with that font selected, and the tests read names, tables and metrics back through it, while
 * EnumerateAll gathers the enumeration callback's rows into a list. A test that needs the script
 * skips itself when the answer is empty, so a missing tool does not count as a failure. The alias
 * test changes a process-wide environment variable and removes it at its end.
 */
#include "kvwin/kv_wingdi.h"

#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs during static initialization, so the call is made before a test body creates its first
// font.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

// GetFontData wants the tag's first character in the lowest byte, so "head" becomes 0x64616568.
// Going through uint8_t keeps a char above 0x7F from sign-extending over the other bytes. The tag
// needs at least four characters.
constexpr DWORD WindowsTag(const char* tag) {
    return static_cast<DWORD>(static_cast<uint8_t>(tag[0])) | static_cast<DWORD>(static_cast<uint8_t>(tag[1])) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(tag[2])) << 16 | static_cast<DWORD>(static_cast<uint8_t>(tag[3])) << 24;
}

// The arguments are pasted into the command line as they are, so a caller quotes whatever contains
// spaces.
std::string Oracle(const std::string& arguments) {
    std::string output;
    if (!KV_TestRunCommand(KV_TestPython() + " " + KV_TestSourceDir() + "/tests/kvwin/font_oracle.py " + arguments,
                           output)) {
        // A failed command looks the same as one that printed nothing, and callers take both as a
        // reason to skip.
        return {};
    }
    // Strips the trailing newlines. When nothing else was printed the search gives npos, and npos
    // + 1 is 0, which leaves an empty string.
    return output.substr(0, output.find_last_not_of('\n') + 1);
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened gives
// an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory context with a font of the request selected, released with it.
class SelectedFont {
public:
    // The negative height asks for an em of 1000 units instead of a cell of that height, which is
    // why the metric tests can scale by 1000. The old font is stored in the body, once both the
    // context and the font exist.
    SelectedFont(const char* face, int weight = 400, int italic = 0, int charset = DEFAULT_CHARSET, int pitch = 0)
        : dc(CreateCompatibleDC(nullptr)),
          font(CreateFontA(-1000, 0, 0, 0, weight, static_cast<DWORD>(italic), 0, 0, static_cast<DWORD>(charset),
                           OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, static_cast<DWORD>(pitch), face)) {
        old = SelectObject(dc, font);
    }
    ~SelectedFont() {
        // The font has to leave the context before it is deleted, and the context goes last
        // because the reselection still needs it.
        SelectObject(dc, old);
        DeleteObject(font);
        DeleteDC(dc);
    }
    std::string Face() const {
        // Zeroed, so that a call which writes nothing yields an empty name.
        char name[100] = {};
        GetTextFaceA(dc, sizeof name, name);
        return name;
    }
    // Asks for the size with no buffer, then fetches that many bytes. Tag 0 stands for the whole
    // font. A missing table comes back as the text "error", so tests can compare it like data.
    std::string Data(DWORD tag) const {
        DWORD size = GetFontData(dc, tag, 0, nullptr, 0);
        // GDI_ERROR is the largest DWORD, so it must be caught before the value is used as a
        // string length.
        if (size == GDI_ERROR) {
            return "error";
        }
        std::string bytes(size, '\0');
        EXPECT_EQ(GetFontData(dc, tag, 0, bytes.data(), size), size);
        return bytes;
    }

    HDC dc;
    HFONT font;
    HGDIOBJ old = nullptr;
};

struct Enumerated {
    std::string family;
    int charset;
    DWORD type;
};

// DEFAULT_CHARSET with an empty face name asks for every family in every character set. The lambda
// has to convert to a plain callback and so cannot capture; the list reaches it through the
// LPARAM.
std::vector<Enumerated> EnumerateAll() {
    std::vector<Enumerated> list;
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExA(
        dc, &lf,
        [](const LOGFONTA* font, const TEXTMETRICA* tm, DWORD type, LPARAM data) {
            EXPECT_EQ(tm->tmCharSet, font->lfCharSet);
            reinterpret_cast<std::vector<Enumerated>*>(data)->push_back({font->lfFaceName, font->lfCharSet, type});
            // A zero here would end the enumeration after the first row.
            return 1;
        },
        reinterpret_cast<LPARAM>(&list), 0);
    DeleteDC(dc);
    return list;
}

}  // namespace

// Wrong-kind calls come first, and the name queries after them show that both handles still work.
// Then the font is deleted while selected, which leaves the context holding a stale handle.
TEST(FontCalls, StaleAndWrongKindHandlesFailWithoutEffect) {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(-1000, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Liberation Sans");
    ASSERT_NE(dc, nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(DeleteObject(reinterpret_cast<HGDIOBJ>(dc)), 0);  // a context is no object
    EXPECT_EQ(DeleteDC(reinterpret_cast<HDC>(font)), 0);        // nor a font a context
    EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(font), font), nullptr);
    EXPECT_EQ(SelectObject(dc, font), nullptr);  // the stock font was selected
    char name[100];
    // With a buffer the count leaves out the terminating zero: 10 + 1 + 4 = 15 for "Liberation
    // Sans".
    EXPECT_EQ(GetTextFaceA(dc, sizeof name, name), 15);
    EXPECT_STREQ(name, "Liberation Sans");
    EXPECT_EQ(GetTextFaceA(dc, 0, nullptr), 16);  // the size with the zero
    EXPECT_EQ(GetTextFaceA(dc, 4, name), 3);      // cut to fit
    EXPECT_STREQ(name, "Lib");

    EXPECT_EQ(DeleteObject(font), 1);
    EXPECT_EQ(DeleteObject(font), 0);  // stale
    // The context is alive but its font is gone, so each query gives its own failure value: 0 for
    // most, GDI_ERROR for GetFontData.
    EXPECT_EQ(GetTextFaceA(dc, sizeof name, name), 0);
    EXPECT_EQ(GetFontData(dc, 0, 0, nullptr, 0), GDI_ERROR);
    TEXTMETRICA tm;
    EXPECT_EQ(GetTextMetricsA(dc, &tm), 0);
    int width;
    EXPECT_EQ(GetCharWidthA(dc, 65, 65, &width), 0);
    EXPECT_EQ(GetOutlineTextMetricsA(dc, 0, nullptr), 0u);
    // A new object in the freed slot is not reached through the old handle.
    HFONT next = CreateFontA(-1000, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "DejaVu Sans");
    EXPECT_NE(next, font);
    EXPECT_EQ(SelectObject(dc, font), nullptr);
    EXPECT_EQ(DeleteObject(next), 1);
    EXPECT_EQ(DeleteDC(dc), 1);
    EXPECT_EQ(DeleteDC(dc), 0);
    EXPECT_EQ(GetTextFaceA(dc, sizeof name, name), 0);
}

// Families in byte order, each family's character sets in a row and once; the charsets of
// pinned faces are their OS/2 code page bits (fontTools); every TrueType family resolves to
// itself through CreateFontA.
TEST(FontCalls, EnumerationMatchesTheFontTables) {
    std::vector<Enumerated> list = EnumerateAll();
    ASSERT_FALSE(list.empty());
    // The vectors keep enumeration order, which the comparison with the script's list relies on.
    std::map<std::string, std::vector<int>> charsets;
    std::set<std::string> closed;
    for (size_t i = 0; i < list.size(); ++i) {
        // A change of family closes the previous one. For A, A, B, A the last row fails twice: B
        // is not below A, and A is already closed.
        if (i > 0 && list[i].family != list[i - 1].family) {
            EXPECT_LT(list[i - 1].family, list[i].family);
            closed.insert(list[i - 1].family);
        }
        EXPECT_EQ(closed.count(list[i].family), 0u) << list[i].family;
        charsets[list[i].family].push_back(list[i].charset);
    }
    for (auto& [family, sets] : charsets) {
        // A repeated charset makes the set smaller than the vector.
        EXPECT_EQ(std::set<int>(sets.begin(), sets.end()).size(), sets.size()) << family;
    }

    struct Row {
        const char* family;
        const char* file;
        int index;
    };
    // The index selects the member of a .ttc collection; single-font files use 0.
    const Row rows[] = {
        {"Liberation Sans", "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0},
        {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
        {"IPAGothic", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", 0},
        {"UnDotum", "/usr/share/fonts/truetype/unfonts-core/UnDotum.ttf", 0},
        {"WenQuanYi Zen Hei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0},
        {"AR PL UMing TW", "/usr/share/fonts/truetype/arphic/uming.ttc", 2},
    };
    for (const Row& row : rows) {
        std::string expected = Oracle(std::string("charsets ") + row.file + " " + std::to_string(row.index));
        if (expected.empty()) {
            GTEST_SKIP() << "fontTools not available";
        }
        std::string ours;
        // A family that was not enumerated gets an empty entry here, so it fails the comparison as
        // an empty string. The loop below passes over it because no row of the list carries its
        // name.
        for (int cs : charsets[row.family]) {
            ours += (ours.empty() ? "" : " ") + std::to_string(cs);
        }
        EXPECT_EQ(ours, expected) << row.family;
    }

    for (const auto& [family, sets] : charsets) {
        bool trueType = false;
        for (const Enumerated& e : list) {
            trueType = trueType || (e.family == family && e.type == TRUETYPE_FONTTYPE);
        }
        // SelectedFont requests TrueType faces only, so a family without a TrueType entry is not
        // expected to resolve to itself.
        if (trueType) {
            EXPECT_EQ(SelectedFont(family.c_str()).Face(), family);
        }
    }
}

// The face CreateFontA picks is fontconfig's: the same file and member as fc-match's.
TEST(FontCalls, CreateFontMatchesFcMatch) {
    struct Row {
        const char* face;
        int weight;
        int italic;
        int charset;
        int pitch;
        const char* pattern;
    };
    // Each request is paired with the pattern meant to find the same font: charset 134 goes with
    // zh-cn, 128 with ja and 129 with ko. The unknown face tests fallback by charset, and the
    // empty face fallback by pitch and family.
    const Row rows[] = {
        {"Liberation Serif", 700, 1, 0, 0, "Liberation Serif:weight=bold:slant=italic"},
        {"DejaVu Sans", 400, 0, 0, 0, "DejaVu Sans:weight=regular:slant=roman"},
        {"DejaVu Sans", 700, 0, 0, 0, "DejaVu Sans:weight=bold:slant=roman"},
        {"WenQuanYi Zen Hei Mono", 400, 0, 134, 0, "WenQuanYi Zen Hei Mono:weight=regular:slant=roman:lang=zh-cn"},
        {"NoSuchFace", 400, 0, 128, 0, "NoSuchFace:weight=regular:slant=roman:lang=ja"},
        {"NoSuchFace", 400, 0, 129, 0, "NoSuchFace:weight=regular:slant=roman:lang=ko"},
        {"", 400, 0, 0, FF_ROMAN, "serif:weight=regular:slant=roman"},
        {"", 400, 0, 0, FIXED_PITCH | FF_MODERN, "monospace:weight=regular:slant=roman:spacing=mono"},
    };
    for (const Row& row : rows) {
        // The quotes hold the pattern together, since family names contain spaces.
        std::string expected = Oracle(std::string("match '") + row.pattern + ":width=100'");
        if (expected.empty()) {
            GTEST_SKIP() << "fc-match or fontTools not available";
        }
        // The answer is a path, an index and a size separated by blanks; the index is read to get
        // to the size.
        std::istringstream in(expected);
        std::string file;
        int index = 0;
        DWORD size = 0;
        in >> file >> index >> size;
        SelectedFont font(row.face, row.weight, row.italic, row.charset, row.pitch);
        EXPECT_EQ(GetFontData(font.dc, 0, 0, nullptr, 0), size) << row.pattern << " -> " << file;
        std::string bytes = FileBytes(file);
        // Compares with the last size bytes of the file: all of it for a single font, or from the
        // member's start to the end of the file for a collection.
        EXPECT_EQ(font.Data(0), bytes.substr(bytes.size() - size)) << row.pattern;
    }
}

// Whole fonts, collection members and tables as fontTools reads them; sizes, short buffers
// and offsets as Windows answers them.
TEST(FontCalls, FontDataOfFontsMembersAndTables) {
    struct Row {
        const char* face;
        const char* file;
        int index;
    };
    const Row rows[] = {
        {"Liberation Mono", "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf", 0},
        {"WenQuanYi Zen Hei Sharp", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 2},
        {"AR PL UMing HK", "/usr/share/fonts/truetype/arphic/uming.ttc", 1},
        {"IPAMincho", "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf", 0},
    };
    for (const Row& row : rows) {
        SelectedFont font(row.face);
        // If the face resolved to something else, the comparisons below would read a different
        // font from the file in the row.
        ASSERT_EQ(font.Face(), row.face);
        std::string file = FileBytes(row.file);
        bool collection = file.compare(0, 4, "ttcf") == 0;
        size_t start = 0;
        if (collection) {
            // A collection's header has its big-endian member offsets from byte 12 on, four bytes
            // each, so member 2 is found at byte 20.
            const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + 12 + 4 * row.index;
            // The top byte is widened before the shift, since an int would overflow for values
            // from 0x80 on.
            start = static_cast<size_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
        }
        EXPECT_EQ(font.Data(0), file.substr(start)) << row.face;
        // The "ttcf" tag reaches the whole collection file, and a single font has no such table.
        EXPECT_EQ(font.Data(WindowsTag("ttcf")), collection ? file : std::string("error")) << row.face;
        for (const char* tag : {"cmap", "head", "name", "OS/2"}) {
            std::string hex = Oracle(std::string("table ") + row.file + " " + std::to_string(row.index) + " " + tag);
            if (hex.empty()) {
                GTEST_SKIP() << "fontTools not available";
            }
            EXPECT_EQ(font.Data(WindowsTag(tag)), KV_TestFromHex(hex)) << row.face << " " << tag;
        }
        EXPECT_EQ(GetFontData(font.dc, WindowsTag("zzzz"), 0, nullptr, 0), GDI_ERROR);
        // A short buffer gets what fits; an offset counts into the table; past its end fails.
        std::string head = font.Data(WindowsTag("head"));
        char part[8];
        // Offset 4 with eight bytes of room gives bytes 4 to 11. In a head table of 54 bytes,
        // offset 52 leaves two bytes to copy and offset 55 fails.
        EXPECT_EQ(GetFontData(font.dc, WindowsTag("head"), 4, part, sizeof part), sizeof part);
        EXPECT_EQ(std::string(part, sizeof part), head.substr(4, 8));
        EXPECT_EQ(GetFontData(font.dc, WindowsTag("head"), static_cast<DWORD>(head.size()) - 2, part, sizeof part), 2u);
        EXPECT_EQ(GetFontData(font.dc, WindowsTag("head"), static_cast<DWORD>(head.size()) + 1, part, sizeof part),
                  GDI_ERROR);
    }
}

// Advances of codes 32..255 through the character set's code page, and outline metrics, at
// an em of 1000, against fontTools' hmtx, head, post and OS/2 tables.
TEST(FontCalls, WidthsAndOutlineMetricsFromTheTables) {
    struct Row {
        const char* face;
        int weight;
        int italic;
        int charset;
        const char* file;
        const char* codePage;
    };
    // The code page must match the charset, as the script maps codes through it: 0 with 1252, 204
    // with 1251, 161 with 1253, 128 with 932.
    const Row rows[] = {
        {"Liberation Serif", 400, 1, 0, "/usr/share/fonts/truetype/liberation2/LiberationSerif-Italic.ttf", "1252"},
        {"DejaVu Sans", 700, 0, 204, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "1251"},
        {"DejaVu Sans", 400, 0, 161, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "1253"},
        {"IPAGothic", 400, 0, 128, "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", "932"},
    };
    for (const Row& row : rows) {
        std::string widths = Oracle(std::string("widths ") + row.file + " 0 " + row.codePage);
        std::string outline = Oracle(std::string("outline ") + row.file + " 0");
        if (widths.empty() || outline.empty()) {
            GTEST_SKIP() << "fontTools not available";
        }
        SelectedFont font(row.face, row.weight, row.italic, row.charset);
        TEXTMETRICA tm{};
        ASSERT_EQ(GetTextMetricsA(font.dc, &tm), 1);
        EXPECT_EQ(tm.tmCharSet, row.charset) << row.face;
        // Both ends of the range count: 255 - 32 + 1 = 224.
        std::vector<int> ours(224);
        ASSERT_EQ(GetCharWidthA(font.dc, 32, 255, ours.data()), 1);
        std::string text;
        for (int w : ours) {
            text += (text.empty() ? "" : " ") + std::to_string(w);
        }
        EXPECT_EQ(text, widths) << row.face << " " << row.codePage;

        // The size exceeds the structure because the name strings follow it, so it is asked for
        // first and the buffer made to fit.
        UINT size = GetOutlineTextMetricsA(font.dc, 0, nullptr);
        ASSERT_GT(size, sizeof(OUTLINETEXTMETRICA));
        std::vector<char> buffer(size);
        auto* otm = reinterpret_cast<OUTLINETEXTMETRICA*>(buffer.data());
        ASSERT_EQ(GetOutlineTextMetricsA(font.dc, size, otm), size);
        // The order of these fields has to match the script's output, since the two are compared
        // as one string.
        std::ostringstream metrics;
        metrics << otm->otmrcFontBox.left << " " << otm->otmrcFontBox.top << " " << otm->otmrcFontBox.right << " "
                << otm->otmrcFontBox.bottom << " " << otm->otmItalicAngle << " " << otm->otmsCapEmHeight << " "
                << tm.tmAscent << " " << tm.tmDescent << " " << tm.tmAveCharWidth << " " << tm.tmWeight;
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        // With an em of 1000, the internal leading is what the cell has beyond it: a height of
        // 1107 would give 107.
        EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight - 1000);
        EXPECT_EQ(metrics.str(), outline) << row.face;
        EXPECT_EQ(otm->otmSize, size);
        // The name member is typed as a pointer but holds an offset from the start of the
        // structure.
        EXPECT_STREQ(buffer.data() + reinterpret_cast<uintptr_t>(otm->otmpFamilyName), row.face);
        EXPECT_EQ(otm->otmTextMetrics.tmCharSet, row.charset);
    }
}

// The common Windows faces are the installed faces that stand in for them, and only with the
// table on.
TEST(FontCalls, WindowsAliasesFollowTheSetting) {
    struct Row {
        const char* windowsFace;
        const char* target;
    };
    const Row rows[] = {{"Arial", "Liberation Sans"}, {"Times New Roman", "Liberation Serif"},
                        {"MS PGothic", "IPAPGothic"}, {"SimSun", "AR PL UMing CN"},
                        {"MingLiU", "AR PL UMing TW"}, {"KaiTi", "AR PL UKai CN"},
                        {"Gulim", "UnDotum"}};
    // Both settings run in one process, so enumeration and font creation must follow the
    // variable's current value, not one remembered from the first pass.
    for (const char* setting : {"1", "0"}) {
        setenv("KV_FONT_ALIASES", setting, 1);
        bool on = setting[0] == '1';
        std::set<std::string> families;
        for (const Enumerated& e : EnumerateAll()) {
            families.insert(e.family);
        }
        for (const Row& row : rows) {
            EXPECT_EQ(families.count(row.windowsFace), on ? 1u : 0u) << row.windowsFace;
            SelectedFont alias(row.windowsFace);
            SelectedFont target(row.target);
            if (on) {
                EXPECT_EQ(alias.Face(), row.windowsFace);
                // The alias reports the name asked for, while its head table shows that the
                // target's file is behind it.
                EXPECT_EQ(alias.Data(WindowsTag("head")), target.Data(WindowsTag("head"))) << row.windowsFace;
            } else {
                EXPECT_NE(alias.Face(), row.windowsFace);
            }
        }
    }
    // Later tests in this process should not inherit the last setting.
    unsetenv("KV_FONT_ALIASES");
}

// A face with only a (3, 0) cmap is a symbol face: its character set is 2 and its codes are
// found at 0xF000 + code (the tests' own font: units per em 2048, advances 1229 at 0x20, 1843
// at 0x41, 1024 at 0x61, .notdef 1000).
TEST(FontCalls, SymbolFaceWidthsAtF000) {
    SelectedFont font("KvTestSymbol");
    // Without the font, the request resolves to some other face, so the name tells whether it is
    // installed.
    if (font.Face() != "KvTestSymbol") {
        GTEST_SKIP() << "the tests' symbol font was not made (fontTools missing)";
    }
    TEXTMETRICA tm{};
    ASSERT_EQ(GetTextMetricsA(font.dc, &tm), 1);
    EXPECT_EQ(tm.tmCharSet, SYMBOL_CHARSET);
    int widths[3];
    // Only the middle code, 0x41, has a glyph; its neighbours fall back to .notdef.
    ASSERT_EQ(GetCharWidthA(font.dc, 0x40, 0x42, widths), 1);
    EXPECT_EQ(widths[0], 488);  // .notdef: 1000 * 1000 / 2048 = 488.3
    // 1843 * 1000 / 2048 = 899.9, so the width is rounded to the nearest unit; cutting it off
    // would give 899.
    EXPECT_EQ(widths[1], 900);  // 899.9
    EXPECT_EQ(widths[2], 488);
    ASSERT_EQ(GetCharWidthA(font.dc, 0x20, 0x20, widths), 1);
    EXPECT_EQ(widths[0], 600);  // 600.1
    ASSERT_EQ(GetCharWidthA(font.dc, 0x61, 0x61, widths), 1);
    EXPECT_EQ(widths[0], 500);
    bool symbolOnly = true;
    int seen = 0;
    for (const Enumerated& e : EnumerateAll()) {
        if (e.family == "KvTestSymbol") {
            symbolOnly = symbolOnly && e.charset == SYMBOL_CHARSET;
            ++seen;
        }
    }
    EXPECT_TRUE(symbolOnly);
    // The flag above also stays true when no row was found, so the count is needed to prove that
    // the face was listed, and once.
    EXPECT_EQ(seen, 1);
}
