// Typefaces opened from memory and through the font mapper, their advances against fontTools'
// metrics, and the fitting of a variable substitute's width axis.
#include "kvge/kv_font_manager.h"
#include "kvge/kv_typeface.h"

#include "glyph_test_support.h"
#include "support/kv_test_fonts.h"

#include FT_MULTIPLE_MASTERS_H

#include <cstdlib>

namespace {

// Opens typefaces from byte buffers and by substitute lookup, then compares their advances, font
// data and design coordinates with values read independently. Where a test depends on the alias
// setting of the mapper, it sets KV_FONT_ALIASES first and then destroys and recreates the
// graphics module, so that the new module starts under that setting. The width axis tests change
// the design of the face and read it back through FreeType; that design is state of the face, so
// the order of measuring and adjusting matters. The constant is there for the call in its
// initializer, which runs before the tests.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

using TypefaceTest = GlyphTest;

// A face is shared with the manager's table only as long as a typeface holds it.
bool ManagerHolds(FT_Face face) {
    // The call needs both outputs, but only its result is of interest: it tells whether the face
    // is still known.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    return CKV_GraphicsModule::Get()->GetFontManager()->GetFaceData(face, data, size);
}

// The design coordinate of an axis as the engine reports it.
FT_Fixed DesignCoordinate(FT_Face face, int axis) {
    // FreeType sets the coordinates beyond the axes of the face to 0, so a face with fewer than
    // four is fine. Values are 16.16 fixed point: 400 is read as 400 * 65536.
    FT_Fixed coords[4] = {};
    EXPECT_EQ(FT_Get_Var_Design_Coordinates(face, 4, coords), 0);
    return coords[axis];
}

// Measures in font units under the design the face has at this moment, then scales to thousandths
// of an em. GlyphAdvance cannot stand in for it, since that measures at the default design.
int UnscaledAdvanceNow(FT_Face face, uint32_t glyph) {
    EXPECT_EQ(FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH), 0);
    return static_cast<int>(face->glyph->metrics.horiAdvance * 1000 / face->units_per_EM);
}

}  // namespace

TEST_F(TypefaceTest, AdvancesAreTheMetricsInThousandthsOfAnEm) {
    for (const char* font : {kLiberationSerif, kDejaVuSans, kNimbusRoman}) {
        SCOPED_TRACE(font);
        // Declared before the typeface and so destroyed after it: the typeface points into these
        // bytes, as the GetFontData check shows, and does not copy them.
        std::vector<uint8_t> bytes = KV_TestReadFile(font);
        int unitsPerEm = 0;
        std::map<uint32_t, int> advances = KV_TestHmtx(font, unitsPerEm);
        // With an empty table the loop below would pass without checking a glyph.
        ASSERT_GT(advances.size(), 100u);
        CKV_Typeface typeface;
        ASSERT_EQ(typeface.OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
        EXPECT_TRUE(typeface.IsEmbedded());
        EXPECT_EQ(typeface.GetSubstitute(), nullptr);
        EXPECT_EQ(typeface.GetFontData(), bytes.data());
        EXPECT_EQ(typeface.GetFontDataSize(), bytes.size());
        EXPECT_EQ(typeface.GetFace()->size->metrics.x_ppem, 64);
        for (const auto& [glyph, advance] : advances) {
            // The integer division cuts off the fraction, so 1139 units of 2048 give 556, not
            // 556.15.
            ASSERT_EQ(typeface.GlyphAdvance(glyph), advance * 1000 / unitsPerEm) << "glyph " << glyph;
        }
        EXPECT_EQ(typeface.GlyphAdvance(static_cast<uint32_t>(advances.size()) + 5), 0);  // no such glyph
    }
}

TEST_F(TypefaceTest, BytesThatAreNoFontGiveNoFaceButCountAsEmbedded) {
    const uint8_t junk[] = "no font program at all";
    CKV_Typeface typeface;
    EXPECT_EQ(typeface.OpenFromMemory(junk, sizeof junk), 0);
    // A failed open still keeps the pointer to the bytes and counts as embedded, so GetFace is
    // what tells whether there is a usable font.
    EXPECT_EQ(typeface.GetFace(), nullptr);
    EXPECT_TRUE(typeface.IsEmbedded());
    EXPECT_EQ(typeface.GetFontData(), junk);
    EXPECT_EQ(typeface.GlyphAdvance(1), 0);
}

TEST_F(TypefaceTest, AFaceWithoutUnitsPerEmReportsTheRawAdvance) {
    // A bitmap font with a strike of 64 pixels: the engine gives it no units per em.
    const std::string bdf =
        "STARTFONT 2.1\nFONT -kv-test-medium-r-normal--64-640-75-75-c-370-iso10646-1\nSIZE 64 75 75\n"
        "FONTBOUNDINGBOX 8 1 0 0\nSTARTPROPERTIES 3\nPIXEL_SIZE 64\nFONT_ASCENT 60\nFONT_DESCENT 4\n"
        "ENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 578 0\nDWIDTH 37 0\nBBX 8 1 0 0\n"
        "BITMAP\nFF\nENDCHAR\nENDFONT\n";
    CKV_Typeface typeface;
    ASSERT_EQ(typeface.OpenFromMemory(reinterpret_cast<const uint8_t*>(bdf.data()), static_cast<uint32_t>(bdf.size())),
              1);
    // Scaling to thousandths would divide by this zero, which is why the advance comes back as it
    // is: 37 pixels in 26.6 format, 2368.
    ASSERT_EQ(typeface.GetFace()->units_per_EM, 0);
    const FT_UInt glyph = FT_Get_Char_Index(typeface.GetFace(), 'A');
    ASSERT_NE(glyph, 0u);
    EXPECT_EQ(typeface.GlyphAdvance(glyph), 37 * 64);  // the 26.6 advance, unscaled
}

TEST_F(TypefaceTest, SubstitutesComeFromTheMapperWithTheirOwnersData) {
    struct Case {
        const char* aliases;
        const char* family;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"1", "Times New Roman", KV_TestReadFile(kLiberationSerif)},
        {"0", "Kelvore Serif", KV_TestBuiltinFont(KV_BUILTIN_SERIF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // Set before the module is created again, since the same name has to lead to a different
        // family in each case.
        setenv("KV_FONT_ALIASES", c.aliases, 1);
        CKV_GraphicsModule::Destroy();
        CKV_GraphicsModule::Create();
        CKV_Typeface typeface;
        EXPECT_EQ(typeface.PickSubstitute(CKV_BString("Times-Roman"), 0, 0, 0, 0, 0, 1), 1);
        EXPECT_FALSE(typeface.IsEmbedded());
        EXPECT_TRUE(typeface.IsVertical());
        ASSERT_NE(typeface.GetSubstitute(), nullptr);
        EXPECT_STREQ(typeface.GetSubstitute()->m_Family.CStr(), c.family);
        ASSERT_NE(typeface.GetFace(), nullptr);
        EXPECT_EQ(typeface.GetFace()->size->metrics.x_ppem, 64);
        // Empty expected data would agree with a typeface that has no data at all.
        ASSERT_FALSE(c.data.empty());
        // The size has to agree before the bytes are read through the pointer. They are compared
        // by value because the typeface shows its owner's copy, not this one.
        ASSERT_EQ(typeface.GetFontDataSize(), c.data.size());
        EXPECT_EQ(std::vector<uint8_t>(typeface.GetFontData(), typeface.GetFontData() + typeface.GetFontDataSize()),
                  c.data);
    }
    unsetenv("KV_FONT_ALIASES");
}

TEST_F(TypefaceTest, ASharedSubstituteFaceClosesAfterTheLastTypeface) {
    unsetenv("KV_FONT_ALIASES");
    // On the heap, so that the test decides when each of the two lets go of the shared face.
    auto* first = new CKV_Typeface;
    auto* second = new CKV_Typeface;
    first->PickSubstitute(CKV_BString("Arial"), 1, 0, 0, 0, 0, 0);
    second->PickSubstitute(CKV_BString("Arial"), 1, 0, 0, 0, 0, 0);
    FT_Face face = first->GetFace();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(second->GetFace(), face);
    EXPECT_STREQ(FT_Get_Postscript_Name(face), "LiberationSans");
    delete first;
    EXPECT_TRUE(ManagerHolds(face));
    // The remaining typeface still measures after the first is gone.
    EXPECT_EQ(second->GlyphAdvance(FT_Get_Char_Index(face, 'a')), 1139 * 1000 / 2048);
    delete second;
    EXPECT_FALSE(ManagerHolds(face));
}

TEST_F(TypefaceTest, AVariableSubstituteMeasuresAtItsDefaultDesign) {
    setenv("KV_FONT_ALIASES", "0", 1);
    CKV_GraphicsModule::Destroy();
    CKV_GraphicsModule::Create();
    // KV_TestHmtx reads a font by path, so the built-in bytes go to a temporary file first.
    std::string file = KV_TestWriteTemp("KelvoreSans.ttf", KV_TestBuiltinFont(KV_BUILTIN_SANS));
    int unitsPerEm = 0;
    std::map<uint32_t, int> advances = KV_TestHmtx(file, unitsPerEm);
    ASSERT_FALSE(advances.empty());
    CKV_Typeface typeface;
    typeface.PickSubstitute(CKV_BString("Helvetica-Bold"), 0, 0, 0, 0, 0, 0);
    unsetenv("KV_FONT_ALIASES");
    ASSERT_NE(typeface.GetFace(), nullptr);
    ASSERT_EQ(typeface.GetSubstitute()->m_SubstFlags & KV_SUBST_MULTIPLEMASTER, KV_SUBST_MULTIPLEMASTER);
    // The numbers passed with the name are all 0, so the weight comes from "Bold" in the name.
    EXPECT_EQ(typeface.GetSubstitute()->m_Weight, 700);
    FT_Face face = typeface.GetFace();
    const FT_UInt a = FT_Get_Char_Index(face, 'a');
    // A design set elsewhere does not change what the typeface measures.
    typeface.AdjustMultipleMaster(a, 900, 1200);
    EXPECT_EQ(typeface.GlyphAdvance(a), advances[a] * 1000 / unitsPerEm);
    // Measuring put the face back from the design set above to 400 on axis 0 and 750 on axis 1.
    EXPECT_EQ(DesignCoordinate(face, 0), 400 * 65536);
    EXPECT_EQ(DesignCoordinate(face, 1), 750 * 65536);
}

TEST_F(TypefaceTest, TheWidthAxisIsFittedToTheTargetAdvance) {
    setenv("KV_FONT_ALIASES", "0", 1);
    CKV_GraphicsModule::Destroy();
    CKV_GraphicsModule::Create();
    CKV_Typeface typeface;
    typeface.PickSubstitute(CKV_BString("Times-Bold"), 0, 0, 0, 0, 0, 0);
    unsetenv("KV_FONT_ALIASES");
    FT_Face face = typeface.GetFace();
    ASSERT_NE(face, nullptr);
    EXPECT_STREQ(typeface.GetSubstitute()->m_Family.CStr(), "Kelvore Serif");
    for (char c : {'a', 'M', 'i'}) {
        const FT_UInt glyph = FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
        // Taken before the axis is adjusted; the targets are 70, 100 and 130 percent of it, so 500
        // would give 350, 500 and 650.
        const int natural = typeface.GlyphAdvance(glyph);
        for (int target : {natural * 7 / 10, natural, natural * 13 / 10}) {
            SCOPED_TRACE(std::string(1, c) + " target " + std::to_string(target));
            typeface.AdjustMultipleMaster(glyph, target, 560);
            EXPECT_EQ(DesignCoordinate(face, 0), 560 * 65536);
            // One thousandth of slack covers the fractions cut off by integer arithmetic.
            EXPECT_NEAR(UnscaledAdvanceNow(face, glyph), target, 1);
        }
    }
    // A glyph that does not load has one advance at both ends: the axis stays at its maximum.
    typeface.AdjustMultipleMaster(face->num_glyphs + 10, 500, 0);
    FT_MM_Var* mm = nullptr;
    ASSERT_EQ(FT_Get_MM_Var(face, &mm), 0);
    // Dividing and multiplying by 65536 drops the fraction, as the axis is set in whole units. The
    // weight of 0 passed above leaves axis 0 at its default.
    EXPECT_EQ(DesignCoordinate(face, 1), mm->axis[1].maximum / 65536 * 65536);
    EXPECT_EQ(DesignCoordinate(face, 0), mm->axis[0].def / 65536 * 65536);
    // FreeType allocated the description, and it has to be freed through the library the face
    // belongs to.
    FT_Done_MM_Var(face->glyph->library, mm);
}
