// The glyph-name values against FreeType's own, and the built-in font programs as FreeType opens
// them from memory.
#include "kvge/kv_builtin_fonts.h"
#include "kvge/kv_glyph_names.h"

#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

class FreeTypeTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&m_Library), 0); }
    void TearDown() override {
        for (FT_Face face : m_Faces) {
            FT_Done_Face(face);
        }
        FT_Done_FreeType(m_Library);
    }

    FT_Face OpenMemory(const uint8_t* data, uint32_t size) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(m_Library, data, static_cast<FT_Long>(size), 0, &face) != 0) {
            return nullptr;
        }
        m_Faces.push_back(face);
        return face;
    }

    // A built-in face, or null (with a failure) when its file is missing.
    FT_Face OpenBuiltin(int id) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_TRUE(KV_GetBuiltinFont(id, data, size)) << KV_BuiltinFontFileName(id);
        return data ? OpenMemory(data, size) : nullptr;
    }

    FT_Library m_Library = nullptr;
    std::vector<FT_Face> m_Faces;
};

std::string OracleOutput(const std::string& arguments) {
    std::string output;
    std::string command = KV_TestPython() + " tests/kvge/font_oracle.py " + arguments;
    EXPECT_TRUE(KV_TestRunCommand(command, output)) << command;
    return output;
}

std::string UrwFont(const char* file) {
    return std::string("/usr/share/fonts/opentype/urw-base35/") + file;
}

// The built-in faces are made from the URW fonts: without them there are none to test.
#define KV_REQUIRE_URW_FONTS()                                                   \
    do {                                                                         \
        if (!std::filesystem::exists(UrwFont("NimbusSans-Regular.otf"))) {       \
            GTEST_SKIP() << "fonts-urw-base35 is not installed";                 \
        }                                                                        \
    } while (0)

FT_UInt GlyphByName(FT_Face face, const char* name) {
    return FT_Get_Name_Index(face, const_cast<FT_String*>(name));
}

// The advance of a glyph in font units under the unscaled load the typefaces use.
FT_Pos UnscaledAdvance(FT_Face face, FT_UInt glyph) {
    EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH), 0);
    return face->glyph->metrics.horiAdvance;
}

void SetDesign(FT_Face face, int weight, int width) {
    FT_Fixed coordinates[2] = {static_cast<FT_Fixed>(weight) * 65536, static_cast<FT_Fixed>(width) * 65536};
    ASSERT_EQ(FT_Set_Var_Design_Coordinates(face, 2, coordinates), 0);
}

struct VariableFace {
    int id;
    const char* source;       // the regular face it is made from
    const char* boldSource;   // the bold face its bold design weight should match
    const char* stemGlyph;    // a glyph whose ink width shows the weight
    int weight[3];            // minimum, default, maximum
    int width[3];
    int boldWeight;
};
const VariableFace kVariableFaces[] = {
    {KV_BUILTIN_SANS, "NimbusSans-Regular.otf", "NimbusSans-Bold.otf", "l", {50, 400, 1450}, {50, 750, 1450}, 700},
    {KV_BUILTIN_SERIF, "NimbusRoman-Regular.otf", "NimbusRoman-Bold.otf", "I", {110, 320, 790}, {100, 500, 900}, 560},
};

}  // namespace

// Bare CFF fonts whose glyphs carry the test names: FreeType's synthesised Unicode charmap must
// give each glyph the value ps_unicode_value gives its name (the variant bit aside).
TEST_F(FreeTypeTest, GlyphNameValuesMatchFreeTypesCharmaps) {
    std::string dir = testing::TempDir() + "kv_glyph_names_" + std::to_string(getpid());
    std::istringstream paths(OracleOutput("namefonts " + dir));
    int fonts = 0;
    int named = 0;
    for (std::string path; std::getline(paths, path); ++fonts) {
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Face(m_Library, path.c_str(), 0, &face), 0) << path;
        m_Faces.push_back(face);
        ASSERT_FALSE(FT_IS_SFNT(face));
        // A font none of whose names has a value gets no Unicode charmap.
        std::map<FT_UInt, std::set<FT_ULong>> codes;
        if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
            FT_UInt glyph = 0;
            for (FT_ULong code = FT_Get_First_Char(face, &glyph); glyph != 0;
                 code = FT_Get_Next_Char(face, code, &glyph)) {
                codes[glyph].insert(code);
            }
        }
        for (FT_UInt g = 1; g < static_cast<FT_UInt>(face->num_glyphs); ++g) {
            char name[64];
            ASSERT_EQ(FT_Get_Glyph_Name(face, g, name, sizeof name), 0);
            uint32_t value = ps_unicode_value(name) & ~KV_GLYPH_VARIANT_BIT;
            if (value) {
                ++named;
                EXPECT_EQ(codes[g].count(value), 1u) << name << " gives " << value;
            } else {
                EXPECT_TRUE(codes[g].empty()) << name << " has a character for FreeType";
            }
        }
    }
    std::filesystem::remove_all(dir);
    EXPECT_GT(fonts, 10);
    EXPECT_GT(named, 4000);
}

TEST_F(FreeTypeTest, SymbolAndDingbatsAreBareCffWithTheirEncodingsGlyphs) {
    KV_REQUIRE_URW_FONTS();
    struct Case {
        int id;
        int encoding;
        std::set<std::string> lacking;  // names of the encoding the URW face has no glyph for
    };
    const Case cases[] = {
        {KV_BUILTIN_SYMBOL, KV_ENCODING_SYMBOL, {}},
        {KV_BUILTIN_DINGBATS, KV_ENCODING_ZAPFDINGBATS, {}},
    };
    for (const Case& c : cases) {
        FT_Face face = OpenBuiltin(c.id);
        ASSERT_NE(face, nullptr) << KV_BuiltinFontFileName(c.id);
        EXPECT_FALSE(FT_IS_SFNT(face));
        EXPECT_TRUE(FT_HAS_GLYPH_NAMES(face));
        int found = 0;
        for (int code = 32; code < 256; ++code) {
            const char* name = KV_EncodingGlyphName(c.encoding, code);
            if (name && !c.lacking.count(name)) {
                EXPECT_NE(GlyphByName(face, name), 0u) << KV_BuiltinFontFileName(c.id) << " lacks " << name;
                ++found;
            }
        }
        EXPECT_GT(found, 180);
    }
}

TEST_F(FreeTypeTest, VariableFacesHaveTheDesignAxesAndRegularAdvancesAtTheDefault) {
    KV_REQUIRE_URW_FONTS();
    for (const VariableFace& v : kVariableFaces) {
        SCOPED_TRACE(KV_BuiltinFontFileName(v.id));
        FT_Face face = OpenBuiltin(v.id);
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(FT_HAS_MULTIPLE_MASTERS(face));
        EXPECT_TRUE(FT_HAS_GLYPH_NAMES(face));
        FT_MM_Var* mm = nullptr;
        ASSERT_EQ(FT_Get_MM_Var(face, &mm), 0);
        ASSERT_EQ(mm->num_axis, 2u);
        const FT_ULong tags[2] = {FT_MAKE_TAG('w', 'g', 'h', 't'), FT_MAKE_TAG('w', 'd', 't', 'h')};
        const int* ranges[2] = {v.weight, v.width};
        for (int axis = 0; axis < 2; ++axis) {
            EXPECT_EQ(mm->axis[axis].tag, tags[axis]);
            EXPECT_EQ(mm->axis[axis].minimum / 65536, ranges[axis][0]);
            EXPECT_EQ(mm->axis[axis].def / 65536, ranges[axis][1]);
            EXPECT_EQ(mm->axis[axis].maximum / 65536, ranges[axis][2]);
        }
        FT_Done_MM_Var(m_Library, mm);

        // At the default design every advance is the regular face's.
        std::istringstream advances(OracleOutput(std::string("advances ") + UrwFont(v.source)));
        int compared = 0;
        for (std::string name; advances >> name;) {
            FT_Pos expected = 0;
            advances >> expected;
            FT_UInt glyph = GlyphByName(face, name.c_str());
            ASSERT_TRUE(glyph != 0 || name == ".notdef") << name;
            EXPECT_EQ(UnscaledAdvance(face, glyph), expected) << name;
            ++compared;
        }
        EXPECT_GT(compared, 800);
    }
}

TEST_F(FreeTypeTest, VariableFacesVaryAdvancesAlongWidthAndInkAlongWeight) {
    KV_REQUIRE_URW_FONTS();
    for (const VariableFace& v : kVariableFaces) {
        SCOPED_TRACE(KV_BuiltinFontFileName(v.id));
        FT_Face face = OpenBuiltin(v.id);
        ASSERT_NE(face, nullptr);
        FT_UInt n = FT_Get_Char_Index(face, 'n');
        FT_UInt stem = GlyphByName(face, v.stemGlyph);
        ASSERT_NE(n, 0u);

        // The advance of "n" rises along the width axis, at the default and at the bold weight,
        // and linearly, so that a linear fit of the width coordinate is exact.
        for (int weight : {v.weight[1], v.boldWeight}) {
            FT_Pos previous = 0;
            std::vector<FT_Pos> steps;
            for (int i = 0; i <= 8; ++i) {
                SetDesign(face, weight, v.width[0] + (v.width[2] - v.width[0]) * i / 8);
                FT_Pos advance = UnscaledAdvance(face, n);
                EXPECT_GT(advance, previous) << "width step " << i;
                steps.push_back(advance - previous);
                previous = advance;
            }
            for (size_t i = 2; i < steps.size(); ++i) {
                EXPECT_NEAR(steps[i], steps[1], 2) << "width step " << i;
            }
        }

        // The ink of a rendered stem grows along the weight axis.
        ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 100), 0);
        long previous = 0;
        for (int i = 0; i <= 6; ++i) {
            SetDesign(face, v.weight[0] + (v.weight[2] - v.weight[0]) * i / 6, v.width[1]);
            ASSERT_EQ(FT_Load_Glyph(face, stem, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            long ink = 0;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                for (unsigned col = 0; col < bitmap.width; ++col) {
                    ink += bitmap.buffer[row * bitmap.pitch + col];
                }
            }
            EXPECT_GT(ink, previous) << "weight step " << i;
            previous = ink;
        }

        // The bold design weight has the stem of the family's bold face.
        SetDesign(face, v.boldWeight, v.width[1]);
        ASSERT_EQ(FT_Load_Glyph(face, stem, FT_LOAD_NO_SCALE), 0);
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        long boldInk = std::stol(OracleOutput(std::string("inkwidth ") + UrwFont(v.boldSource) + " " + v.stemGlyph));
        EXPECT_NEAR(box.xMax - box.xMin, boldInk, 12);
    }
}

TEST(BuiltinFonts, UnknownIdsHaveNoData) {
    for (int id : {-1, static_cast<int>(KV_BUILTIN_FONT_COUNT)}) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>("x");
        uint32_t size = 1;
        EXPECT_FALSE(KV_GetBuiltinFont(id, data, size));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(KV_BuiltinFontFileName(id), nullptr);
    }
    // Read once: the same bytes on every call.
    KV_REQUIRE_URW_FONTS();
    const uint8_t* first = nullptr;
    const uint8_t* second = nullptr;
    uint32_t size1 = 0, size2 = 0;
    ASSERT_TRUE(KV_GetBuiltinFont(KV_BUILTIN_SYMBOL, first, size1));
    ASSERT_TRUE(KV_GetBuiltinFont(KV_BUILTIN_SYMBOL, second, size2));
    EXPECT_EQ(first, second);
    EXPECT_EQ(size1, size2);
}
