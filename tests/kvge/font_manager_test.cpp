// The font manager's shared faces, and the bounded readers of collection headers and name
// tables.
#include "kvge/kv_font_manager.h"
#include "kvge/kv_win32_font_info.h"

#include "support/kv_test_fonts.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// Initialized before main runs, so the pinning call comes ahead of the first manager a test
// builds.
const bool kPinnedFonts = KV_TestUsePinnedFonts();

// The sort makes the result independent of the map's iteration order, so tests can compare it with
// a literal list.
std::vector<std::string> Keys(const CKV_FontManager& manager) {
    std::vector<std::string> keys;
    KV_POSITION pos = KV_MAP_START;
    // The start position is non-null even for an empty map, so the count check is what keeps
    // GetNextAssoc from being called with no entry to return.
    while (pos && manager.m_FaceMap.GetCount() > 0) {
        CKV_BString key;
        void* value;
        manager.m_FaceMap.GetNextAssoc(pos, key, value);
        keys.push_back(key.CStr());
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The result points at the table's own entry, not a copy. Callers dereference it unchecked, so the
// key must be present; look it up again after a release, since the last one removes the entry.
KV_CachedFace* Entry(const CKV_FontManager& manager, const std::string& key) {
    void* value = nullptr;
    manager.m_FaceMap.Lookup(CKV_BStringView(key.c_str()), value);
    return static_cast<KV_CachedFace*>(value);
}

// The alias variable is cleared before the font info is created, so a value left in the
// environment cannot change which faces the names resolve to.
struct ManagerFixture {
    ManagerFixture() {
        unsetenv("KV_FONT_ALIASES");
        manager.SetSystemFontInfo(new CWin32FontInfo);
    }
    // Flags, weight and angle are passed as 0, so any style has to come from the name itself, as
    // in "Arial,Bold". The substitution record is dropped; only the face is of interest here.
    FT_Face Get(const char* name, int trueType = 1, int codePage = 0) {
        CKV_FontSubstitute subst;
        return manager.GetSubstitute(CKV_BString(name), trueType, 0, 0, 0, codePage, &subst);
    }
    CKV_FontManager manager;
};

// A file that cannot be opened gives an empty string, not an error.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// High byte first: 0x1234 becomes 12 34. Only the low 16 bits of the value survive.
std::string BE16(int v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// The high half goes first, so 300 becomes 00 00 01 2C.
std::string BE32(uint32_t v) {
    return BE16(static_cast<int>(v >> 16)) + BE16(static_cast<int>(v & 0xFFFF));
}

}  // namespace

TEST(FontManager, RequestsForOneFaceShareItUntilTheLastRelease) {
    ManagerFixture fixture;
    FT_Face first = fixture.Get("Arial,Bold");
    FT_Face second = fixture.Get("Helvetica-Bold", 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Both names end at one key, which carries the resolved family and weight instead of the
    // requested name.
    EXPECT_EQ(Keys(fixture.manager), std::vector<std::string>{"Arial,700N"});
    // The count follows requests, not distinct pointers: two Get calls returned one face, and each
    // owes a release.
    EXPECT_EQ(Entry(fixture.manager, "Arial,700N")->m_RefCount, 2);
    fixture.manager.ReleaseFace(first);
    EXPECT_EQ(Entry(fixture.manager, "Arial,700N")->m_RefCount, 1);
    fixture.manager.ReleaseFace(second);
    EXPECT_TRUE(Keys(fixture.manager).empty());
    fixture.manager.ReleaseFace(nullptr);  // nothing
}

TEST(FontManager, BoldAndRegularAreTwoEntriesWithTheirOwnData) {
    ManagerFixture fixture;
    FT_Face bold = fixture.Get("Arial,Bold");
    FT_Face regular = fixture.Get("Arial");
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(regular, nullptr);
    EXPECT_NE(bold, regular);
    EXPECT_EQ(Keys(fixture.manager), (std::vector<std::string>{"Arial,400N", "Arial,700N"}));
    EXPECT_NE(Entry(fixture.manager, "Arial,400N")->m_pFontData, Entry(fixture.manager, "Arial,700N")->m_pFontData);
    // A built-in face is not in the table and a release leaves it alone.
    FT_Face builtin = fixture.Get("NoSuchFace", 0);
    fixture.manager.ReleaseFace(builtin);
    EXPECT_EQ(Keys(fixture.manager).size(), 2u);
    fixture.manager.ReleaseFace(bold);
    fixture.manager.ReleaseFace(regular);
}

// Fonts of one collection share its entry and data, each in its own slot; the entry has a
// slot for every font of the collection and goes with the last release.
TEST(FontManager, OneEntryPerCollection) {
    ManagerFixture fixture;
    // Listed in the order of the fonts in the collection, because the loop derives the expected
    // face index from the position here.
    const char* members[] = {"AR PL UMing CN", "AR PL UMing HK", "AR PL UMing TW", "AR PL UMing TW MBE"};
    std::vector<FT_Face> faces;
    for (const char* member : members) {
        faces.push_back(fixture.Get(member));
        ASSERT_NE(faces.back(), nullptr) << member;
        // The face is already in the vector, hence the minus one: the third member is checked when
        // the size is 3 and must have index 2.
        EXPECT_EQ(faces.back()->face_index, static_cast<FT_Long>(faces.size() - 1)) << member;
    }
    std::string file = FileBytes("/usr/share/fonts/truetype/arphic/uming.ttc");
    std::vector<std::string> keys = Keys(fixture.manager);
    ASSERT_EQ(keys.size(), 1u);
    // The part of the key before the colon is the file size in decimal.
    EXPECT_EQ(keys[0].substr(0, keys[0].find(':')), std::to_string(file.size()));
    KV_CachedFace* entry = Entry(fixture.manager, keys[0]);
    EXPECT_EQ(entry->m_Kind, 2);
    EXPECT_EQ(entry->m_Faces.size(), 4u);
    EXPECT_EQ(entry->m_RefCount, 4);
    // The entry holds the whole collection file, not just the part belonging to one font.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->m_pFontData), file.size()), file);
    for (FT_Face face : faces) {
        fixture.manager.ReleaseFace(face);
    }
    EXPECT_TRUE(Keys(fixture.manager).empty());
}

TEST(FontManager, AnUnknownOffsetOpensTheFirstFont) {
    std::string file = FileBytes("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
    ASSERT_FALSE(file.empty());
    CKV_FontManager manager;
    // The test never deletes this array: once added, the entry hands out this same pointer as its
    // shared data.
    auto* data = new uint8_t[file.size()];
    std::memcpy(data, file.data(), file.size());
    uint32_t size = static_cast<uint32_t>(file.size());
    uint32_t checksum = KV_CollectionChecksum(data, size);
    FT_Face face = manager.AddCachedCollection(size, checksum, data, 12345);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->face_index, 0);
    uint8_t* shared = nullptr;
    const auto* header = reinterpret_cast<const uint8_t*>(file.data());
    // The offsets start at byte 12 with four bytes each, so bytes 16 to 19 hold the second font's.
    // The first byte is widened before the shift because a value of 128 or more shifted by 24
    // would overflow int.
    uint32_t offset1 = static_cast<uint32_t>(header[16]) << 24 | header[17] << 16 | header[18] << 8 | header[19];
    FT_Face second = manager.FindCachedCollectionFace(size, checksum, offset1, shared);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->face_index, 1);
    EXPECT_EQ(shared, data);
    // An offset that matches no font falls back to the first one, which is already open. This
    // lookup takes another reference, so the face is released twice below.
    EXPECT_EQ(manager.FindCachedCollectionFace(size, checksum, 99, shared), face);
    // The size alone does not identify a collection; a checksum off by one finds nothing.
    EXPECT_EQ(manager.FindCachedCollectionFace(size, checksum + 1, 99, shared), nullptr);
    manager.ReleaseFace(face);
    manager.ReleaseFace(second);
    manager.ReleaseFace(face);
    EXPECT_TRUE(Keys(manager).empty());
    // Bytes that are no font: nothing is stored.
    auto* junk = new uint8_t[64]();
    EXPECT_EQ(manager.AddCachedFace(CKV_BString("Junk"), 400, 0, junk, 64, 0), nullptr);
    EXPECT_TRUE(Keys(manager).empty());
}

// The collection header is read only as far as its bytes go.
TEST(FontManager, CollectionHeadersAreReadWithinTheirSize) {
    // The header claims 0x7FFFFFFF fonts but has room for three offsets: 24 bytes less the 12
    // before them, divided by 4.
    std::string header = "ttcf" + BE32(0x10000) + BE32(0x7FFFFFFF) + BE32(100) + BE32(200) + BE32(300);
    const auto* data = reinterpret_cast<const uint8_t*>(header.data());
    struct Row {
        uint32_t size;
        uint32_t offset;
        uint32_t count;
        int index;
    };
    // The expected count is the number of whole offsets that fit: 23 bytes leave 11 after the
    // fixed part, so 2. An offset not found among those gives index 0, the same answer as for the
    // first font.
    const Row rows[] = {
        {static_cast<uint32_t>(header.size()), 300, 3, 2},
        {static_cast<uint32_t>(header.size()), 200, 3, 1},
        {static_cast<uint32_t>(header.size()), 400, 3, 0},
        {23, 300, 2, 0},  // the third offset is cut off
        {12, 100, 0, 0},
        {11, 100, 0, 0},
        {0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KV_CollectionFontCount(data, row.size), row.count) << row.size;
        EXPECT_EQ(KV_CollectionFaceIndex(data, row.size, row.offset), row.index) << row.size << " " << row.offset;
    }
    // The checksum sums the words present, the rest of the 1024 bytes read as zeros.
    uint8_t words[9] = {1, 0, 0, 0, 2, 0, 0, 0, 5};
    // Only one byte is copied into the last word, so it must start at zero to match the zero
    // padding.
    uint32_t one, two, last = 0;
    std::memcpy(&one, words, 4);
    std::memcpy(&two, words + 4, 4);
    std::memcpy(&last, words + 8, 1);
    EXPECT_EQ(KV_CollectionChecksum(words, sizeof words), one + two + last);
    EXPECT_EQ(KV_CollectionChecksum(nullptr, 0), 0u);
}

// Macintosh Roman records of a 'name' table; records and strings past the table are absent.
TEST(FontManager, NameTableEntriesWithinTheTable) {
    // Six 16-bit fields make a 12-byte record; the zero in the middle is the language.
    auto record = [](int platform, int encoding, int id, int length, int offset) {
        return BE16(platform) + BE16(encoding) + BE16(0) + BE16(id) + BE16(length) + BE16(offset);
    };
    // Strings start at 6 + 4 * 12 = 54, and record offsets count from there. The first record has
    // the wanted id but another platform, and the second runs 40 bytes into a 9-byte area, so id 6
    // must come from the third: 5 bytes at offset 4.
    std::string table = BE16(0) + BE16(4) + BE16(6 + 4 * 12) + record(3, 1, 6, 4, 0) + record(1, 0, 6, 40, 0) +
                        record(1, 0, 6, 5, 4) + record(1, 0, 4, 4, 0) + "FontNameX";
    const auto* data = reinterpret_cast<const uint8_t*>(table.data());
    uint32_t size = static_cast<uint32_t>(table.size());
    EXPECT_STREQ(KV_GetNameTableEntry(data, size, 6).CStr(), "NameX");  // the 40-byte string lies outside
    EXPECT_STREQ(KV_GetNameTableEntry(data, size, 4).CStr(), "Font");
    EXPECT_STREQ(KV_GetNameTableEntry(data, size, 1).CStr(), "");
    // At 42 bytes the table ends after three records, and the only one with id 4 is the fourth.
    EXPECT_STREQ(KV_GetNameTableEntry(data, 6 + 3 * 12, 4).CStr(), "");  // the record is cut off
    // Five bytes do not even hold the 6-byte table header.
    EXPECT_STREQ(KV_GetNameTableEntry(data, 5, 6).CStr(), "");

    // A real table against fontTools.
    std::string output;
    // The Python code uses only single quotes because the shell command wraps it in double quotes.
    // It asks for name 6 of platform 1, encoding 0, the same kind of record as above.
    std::string script = "from fontTools.ttLib import TTFont\n"
                         "n=TTFont('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf')['name'].getName(6,1,0)\n"
                         "print(n.toStr() if n else '')";
    // The hand-built table has been checked by this point, so a skip loses only the comparison
    // with the real font.
    if (!KV_TestRunCommand(KV_TestPython() + " -c \"" + script + "\"", output)) {
        GTEST_SKIP() << "fontTools not available";
    }
    ManagerFixture fixture;
    int exact = 0;
    void* font = fixture.manager.GetMapper()->GetSystemFontInfo()->MapFont(400, 0, 1, 0, "DejaVu Sans", exact);
    ASSERT_NE(font, nullptr);
    // Python's print ends its output with a newline, so one is added to the name before comparing.
    EXPECT_EQ(std::string(fixture.manager.GetMapper()->GetPostScriptName(font).CStr()) + "\n", output);
    // The handle goes back to the same font info object that mapped it.
    fixture.manager.GetMapper()->GetSystemFontInfo()->DeleteFont(font);
}
