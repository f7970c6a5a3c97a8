// CMaps and the CJK data package: the built package against the poppler-data text it is made
// from (read here apart from the generator), the predefined table, embedded CMaps, reading codes
// from strings, and packages that lie about their own layout.
#include "kvcodec/codec_registry.h"
#include "kvpdfapi/pdf_cmap.h"
#include "kvpdfapi/pdf_module.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds one subfolder for each character collection, which is why SourceFile looks one level down
// instead of opening a name directly.
const char kSource[] = "/usr/share/poppler/cMap";
const char kModule[] = "Eastern Asian Language Support";

// A path that cannot be opened gives an empty string and no error, so a missing source shows up
// later as an empty mapping.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The words of a CMap resource, comments removed.
std::vector<std::string> Words(const std::string& text) {
    std::string clean;
    bool comment = false;
    for (char c : text) {
        // The flag turns on at '%' and stays on until a line break. Commented characters become
        // spaces instead of vanishing, so the words on either side are never joined.
        comment = c == '%' ? true : (c == '\n' || c == '\r') ? false : comment;
        clean += comment ? ' ' : c;
    }
    std::istringstream in(clean);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Takes both number forms of CMap text: <8140> is read as hex with its brackets cut off, and 633
// as decimal. Any other word makes std::stoul throw, so callers pass words only from inside an
// entry section.
uint32_t Number(const std::string& word) {
    return word[0] == '<' ? static_cast<uint32_t>(std::stoul(word.substr(1, word.size() - 2), nullptr, 16))
                          : static_cast<uint32_t>(std::stoul(word));
}

// Returns the first subfolder's match, or an empty path if there is none; the package test uses
// that to tell which predefined names have no source. The directory iterator throws if kSource is
// missing, so that must be checked first.
fs::path SourceFile(const std::string& name) {
    for (const auto& folder : fs::directory_iterator(kSource)) {
        if (fs::exists(folder.path() / name)) {
            return folder.path() / name;
        }
    }
    return {};
}

// code -> CID of a CMap: its usecmap base, then its own cidchar and cidrange entries.
std::map<uint32_t, uint32_t> SourceMapping(const std::string& name) {
    // Keyed by the code's value alone, so <20> and <0020> would share one entry. That suits the
    // comparison, which asks CIDFromCharCode with a plain number.
    std::map<uint32_t, uint32_t> mapping;
    std::vector<std::string> words = Words(ReadFile(SourceFile(name)));
    std::string section;
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "usecmap") {
            // The base's name is the word before usecmap, with its slash cut off. The recursion
            // follows a chain of bases, and because entries are assigned in reading order,
            // whatever follows in this CMap replaces what the base gave.
            for (const auto& [code, cid] : SourceMapping(words[i - 1].substr(1))) {
                mapping[code] = cid;
            }
        } else if (w == "begincidchar" || w == "begincidrange") {
            // The entry count stands before the begin word, outside the section, so it is never
            // taken for a code.
            section = w;
            numbers.clear();
        } else if (w == "endcidchar" || w == "endcidrange") {
            section.clear();
        } else if (!section.empty()) {
            numbers.push_back(Number(w));
            if (section == "begincidchar" && numbers.size() == 2) {
                mapping[numbers[0]] = numbers[1];
                numbers.clear();
            } else if (section == "begincidrange" && numbers.size() == 3) {
                // A range of <20> <7e> 231 gives code 0x21 the CID 231 + 0x21 - 0x20 = 232. The
                // 0xFFFF limit keeps the map to two-byte values and also ends the loop for a range
                // that runs to <ffffffff>, where the counter would otherwise wrap round for ever.
                for (uint32_t code = numbers[0]; code <= numbers[1] && code <= 0xFFFF; ++code) {
                    mapping[code] = numbers[2] + code - numbers[0];
                }
                numbers.clear();
            }
        }
    }
    return mapping;
}

// CID -> Unicode of an Adobe-<Ordering>-UCS2 CMap; only single BMP characters count.
std::map<uint32_t, uint32_t> SourceUnicode(const std::string& ordering) {
    std::map<uint32_t, uint32_t> table;
    std::vector<std::string> words = Words(ReadFile(SourceFile("Adobe-" + ordering + "-UCS2")));
    // Reads one bf target, moved on by its place in the range. Four hex digits in brackets make
    // six characters, so longer targets such as surrogate pairs or several letters give 0, which
    // here means no single character.
    auto unicode = [](const std::string& w, uint32_t step) -> uint32_t {
        if (w.size() != 6) {
            return 0;
        }
        uint32_t u = Number(w) + step;
        // The step can carry a range past 0xFFFF or into the surrogates, so the test is made on
        // the sum and not on the word as written.
        return u <= 0xFFFF && (u < 0xD800 || u > 0xDFFF) ? u : 0;
    };
    std::string section;
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "beginbfchar" || words[i] == "beginbfrange") {
            section = words[i];
        } else if (words[i] == "endbfchar" || words[i] == "endbfrange") {
            section.clear();
        } else if (section == "beginbfchar") {
            // An entry is a CID and its target. The extra step skips the target, and the loop's
            // own step then reaches the next CID.
            table[Number(words[i])] = unicode(words[i + 1], 0);
            ++i;
        } else if (section == "beginbfrange") {
            const uint32_t low = Number(words[i]);
            const uint32_t high = Number(words[i + 1]);
            // The array form lists one target for each CID from low upwards, and the closing
            // bracket, not high, ends it. This relies on the brackets standing as words of their
            // own.
            if (words[i + 2] == "[") {
                size_t j = i + 3;
                for (uint32_t cid = low; words[j] != "]"; ++j, ++cid) {
                    table[cid] = unicode(words[j], 0);
                }
                i = j;
            } else {
                for (uint32_t cid = low; cid <= high; ++cid) {
                    table[cid] = unicode(words[i + 2], cid - low);
                }
                // Moves to the last of the entry's three words; the loop's own step goes on to the
                // next entry.
                i += 2;
            }
        }
    }
    return table;
}

// Names without their writing mode, apart from H and V, which are whole names. The 30 others each
// give an -H and a -V form, so PackageNames returns 62; the three without a source leave the 59
// the package test counts.
const char* const kPredefinedNames[] = {
    "GB-EUC",      "GBpc-EUC",     "GBK-EUC",     "GBKp-EUC",     "GBK2K-EUC",   "GBK2K",      "UniGB-UCS2",
    "UniGB-UTF16", "B5pc",         "HKscs-B5",    "ETen-B5",      "ETenms-B5",   "UniCNS-UCS2", "UniCNS-UTF16",
    "83pv-RKSJ",   "90ms-RKSJ",    "90msp-RKSJ",  "90pv-RKSJ",    "Add-RKSJ",    "EUC",        "H",
    "V",           "Ext-RKSJ",     "UniJIS-UCS2", "UniJIS-UCS2-HW", "UniJIS-UTF16", "KSC-EUC", "KSCms-UHC",
    "KSCms-UHC-HW", "KSCpc-EUC",   "UniKS-UCS2",  "UniKS-UTF16",
};

std::vector<std::string> PackageNames() {
    std::vector<std::string> names;
    for (const char* shortName : kPredefinedNames) {
        const std::string s = shortName;
        if (s == "H" || s == "V") {
            names.push_back(s);
        } else {
            names.push_back(s + "-H");
            names.push_back(s + "-V");
        }
    }
    return names;
}

// Gives each test its own module registry, codec registry and scratch folder. Managers are created
// inside the test bodies, so they are gone before TearDown destroys the registries.
class CMaps : public ::testing::Test {
protected:
    void SetUp() override {
        // The codec registry comes first because the PDF module is handed a pointer to it.
        // TearDown goes the other way, so the module never outlives the codecs it points to.
        m_codecs = CCodec_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Create();
        CPDF_ModuleRegistry::Get()->SetCodecModule(m_codecs);
        // The process id and test name keep folders apart when several tests run at the same time.
        m_folder = fs::temp_directory_path() / ("kvcmap_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        CPDF_ModuleRegistry::Destroy();
        CCodec_ModuleRegistry::Destroy(m_codecs);
        fs::remove_all(m_folder);
    }

    // Points the module at a folder of the test's own.
    void UseFolder(const fs::path& folder) {
        CPDF_ModuleRegistry::Get()->SetModulePath(kModule, folder.string().c_str());
    }

    // A package made by the generator from CMap texts written here (name -> text), in
    // the folder of a collection.
    void WritePackage(const std::map<std::string, std::string>& cmaps, bool stored = false) {
        // Repeats the layout of the real source tree, with one folder for the collection, since
        // the generator is given the parent folder. Files from an earlier call in the same test
        // stay unless they are written again under the same name.
        const fs::path source = m_folder / "source" / "Adobe-Japan1";
        fs::create_directories(source);
        for (const auto& [name, text] : cmaps) {
            // The stream is a temporary, so it is closed at the end of the statement and the text
            // is on disk before the generator starts.
            std::ofstream(source / name, std::ios::binary) << text;
        }
        // The script's path is relative, so the tests must run from the directory that holds
        // tools. The package goes into the scratch folder under the file name the raw package test
        // also writes.
        const std::string command = "/usr/bin/python3 tools/gen_cjk_package.py '" +
                                    (m_folder / "KVPDFCJK.BIN").string() + "' --source '" +
                                    (m_folder / "source").string() + "'" + (stored ? " --stored" : "");
        // A failed assertion here only leaves this helper, not the calling test. The module folder
        // is then not set, and the caller goes on to its own checks.
        ASSERT_EQ(std::system(command.c_str()), 0);
        UseFolder(m_folder);
    }

    CCodec_ModuleRegistry* m_codecs = nullptr;
    fs::path m_folder;
};

// Wraps a body in the least a CMap resource needs around it. The body need not hold CID ranges:
// the reload test passes a bfchar section through it too.
std::string CidRanges(const std::string& body) {
    return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + body + "\nendcmap\n";
}

// ---- The package built from poppler-data ----

TEST_F(CMaps, PackageAgreesWithItsSourceForEveryEntry) {
    if (!fs::is_directory(kSource)) {
        GTEST_SKIP() << "poppler-data is not installed";
    }
    CPDF_CMapManager manager;
    // Counts the CMaps really checked against a source. Without it, sources that could not be
    // found would all take the branch for absent names and the loop could pass having compared
    // little.
    int compared = 0;
    for (const std::string& name : PackageNames()) {
        if (SourceFile(name).empty()) {
            // Not shipped by Adobe: the failure path keeps the row and no table.
            CPDF_CMap* cmap = manager.GetPredefinedCMap(name.c_str(), false);
            EXPECT_FALSE(cmap->IsLoaded()) << name;
            // A CMap without a table hands the code back as its CID, whereas a loaded one gives 0
            // for a code it does not map.
            EXPECT_EQ(cmap->CIDFromCharCode(0x8140), 0x8140) << name;
            continue;
        }
        CPDF_CMap* cmap = manager.GetPredefinedCMap(name.c_str(), false);
        ASSERT_TRUE(cmap->IsLoaded()) << name;
        const std::map<uint32_t, uint32_t> expected = SourceMapping(name);
        int wrong = 0;
        for (uint32_t code = 0; code < 0xFFFF; ++code) {
            auto it = expected.find(code);
            // CIDs are 16 bits wide, so a source value above 0xFFFF is expected to read as 0, just
            // like a code with no entry.
            const uint32_t cid = it == expected.end() || it->second > 0xFFFF ? 0 : it->second;
            // Mismatches are added up and checked once, so a broken table gives one failure with a
            // count instead of tens of thousands of lines.
            wrong += cmap->CIDFromCharCode(code) != cid;
        }
        EXPECT_EQ(wrong, 0) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 59);  // every name but GBK2K-EUC-H/V and 83pv-RKSJ-V

    const char* orderings[] = {"GB1", "CNS1", "Japan1", "Korea1"};
    // The charset numbers 1 to 4 follow the order of the array above, hence the index charset - 1.
    for (int charset = 1; charset <= 4; ++charset) {
        CPDF_CIDToUnicodeMap* map = manager.GetCIDToUnicodeMap(charset, false);
        ASSERT_TRUE(map && map->IsUsable()) << charset;
        const std::map<uint32_t, uint32_t> expected = SourceUnicode(orderings[charset - 1]);
        int wrong = 0;
        for (uint32_t cid = 0; cid < 0xFFFF; ++cid) {
            auto it = expected.find(cid);
            wrong += map->UnicodeFromCID(static_cast<uint16_t>(cid)) != (it == expected.end() ? 0 : it->second);
        }
        EXPECT_EQ(wrong, 0) << orderings[charset - 1];
    }
    // The CID Adobe gives a proportional space, where other tables differ.
    EXPECT_EQ(manager.GetCIDToUnicodeMap(PDF_CHARSET_GB1, false)->UnicodeFromCID(7716), 0x2002);
    // For the UCS charset the CID is already the Unicode value, so it comes back unchanged.
    EXPECT_EQ(manager.GetCIDToUnicodeMap(PDF_CHARSET_UCS, false)->UnicodeFromCID(0x4E00), 0x4E00);
}

// Fixed values that do not depend on the source text being installed, though the package itself
// must load. In 90ms-RKSJ-H a plain run from 0x20 = 231 would put 0x7E at 325; the expected 631
// shows that it does not follow that run.
TEST_F(CMaps, PredefinedCodesTheFontDictionaryRelyOn) {
    CPDF_CMapManager manager;
    struct Case {
        const char* name;
        uint32_t code;
        uint16_t cid;
    } cases[] = {
        {"GBK-EUC-H", 0x20, 7716}, {"GBK-EUC-H", 0x21, 814},    {"90ms-RKSJ-H", 0x20, 231},
        {"90ms-RKSJ-H", 0x7E, 631}, {"90ms-RKSJ-H", 0xA0, 326}, {"90ms-RKSJ-H", 0xA1, 327},
        {"KSCms-UHC-H", 0x20, 1},  {"ETenms-B5-H", 0x20, 1},
    };
    for (const Case& c : cases) {
        CPDF_CMap* cmap = manager.GetPredefinedCMap(c.name, false);
        ASSERT_TRUE(cmap->IsLoaded()) << c.name;
        EXPECT_EQ(cmap->CIDFromCharCode(c.code), c.cid) << c.name << " " << c.code;
    }
}

TEST_F(CMaps, PredefinedRowsAndNames) {
    CPDF_CMapManager manager;
    CPDF_CMap* gbk = manager.GetPredefinedCMap("GBK-EUC-V", false);
    EXPECT_TRUE(gbk->IsLoaded());
    EXPECT_TRUE(gbk->IsVertWriting());
    EXPECT_EQ(gbk->m_Charset, PDF_CHARSET_GB1);
    EXPECT_EQ(gbk->m_Coding, PDF_CODING_GB);
    EXPECT_EQ(gbk->m_CodeType, PDF_CMAP_MIXED_TWO_BYTE);
    for (int b = 0; b < 256; ++b) {
        // Lead bytes run from 0x81 to 0xFE; checking all 256 entries pins both edges, with 128 and
        // 255 left out.
        EXPECT_EQ(gbk->m_pLeadBytes[b], b >= 129 && b <= 254) << b;
    }
    // A name may come with the slash of a PDF name object; it is dropped before the CMap is stored
    // under it.
    EXPECT_EQ(manager.GetPredefinedCMap("/GBK-EUC-V", false)->m_Name, "GBK-EUC-V");
    EXPECT_EQ(manager.GetPredefinedCMap("GBK-EUC-V", false), gbk);  // shared by name

    // The predefined table is case-sensitive.
    CPDF_CMap* lower = manager.GetPredefinedCMap("gbk-euc-h", false);
    EXPECT_FALSE(lower->IsLoaded());
    EXPECT_EQ(lower->m_Charset, PDF_CHARSET_NONE);

    CPDF_CMap* unknown = manager.GetPredefinedCMap("Foo-V", false);
    EXPECT_FALSE(unknown->IsLoaded());
    // The writing mode is taken from the name's ending, so even an unknown CMap is vertical when
    // it ends in V.
    EXPECT_TRUE(unknown->IsVertWriting());
    EXPECT_EQ(unknown->CIDFromCharCode(0x1234), 0x1234);

    // An unnamed CMap belongs to its caller.
    std::unique_ptr<CPDF_CMap> unnamed(manager.GetPredefinedCMap("", false));
    std::unique_ptr<CPDF_CMap> another(manager.GetPredefinedCMap("", false));
    // Both objects are alive at this point, so different addresses prove that each call made a new
    // one.
    EXPECT_NE(unnamed, another);
}

TEST_F(CMaps, IdentityNeedsNoPackage) {
    UseFolder(m_folder);  // empty: no package
    int asked = 0;
    // A lambda that captures nothing can serve as a plain function pointer, so the counter is
    // reached through a static. The next line sets it again because the initialiser runs only
    // once, and a repeated run of the test has a new local counter.
    static int* s_asked = &asked;
    s_asked = &asked;
    CPDF_ModuleRegistry::Get()->m_pModuleNotAvailableCallback = [](const char*) {
        ++*s_asked;
        return 0;
    };
    CPDF_CMapManager manager;
    // These calls pass true where most tests pass false; with it, a missing package leads to the
    // callback, as the last check of this test shows. The Identity CMaps must get by without it.
    CPDF_CMap* v = manager.GetPredefinedCMap("Identity-V", true);
    CPDF_CMap* h = manager.GetPredefinedCMap("Identity-H", true);
    EXPECT_TRUE(v->IsLoaded() && v->IsVertWriting() && v->IsIdentity());
    EXPECT_TRUE(h->IsLoaded() && !h->IsVertWriting() && h->IsIdentity());
    // Identity keeps the low 16 bits: 0x12345 becomes 0x2345.
    EXPECT_EQ(h->CIDFromCharCode(0x12345), 0x2345);
    EXPECT_EQ(asked, 0);

    // Without the package: the row stays, codes pass as CIDs, and the host is asked once.
    CPDF_CMap* rksj = manager.GetPredefinedCMap("90ms-RKSJ-H", true);
    EXPECT_FALSE(rksj->IsLoaded());
    EXPECT_EQ(rksj->m_Charset, PDF_CHARSET_JAPAN1);
    EXPECT_EQ(rksj->CIDFromCharCode(0x8140), 0x8140);
    manager.GetPredefinedCMap("GBK-EUC-H", true);
    EXPECT_FALSE(manager.GetCIDToUnicodeMap(PDF_CHARSET_JAPAN1, true)->IsUsable());
    // Three requests have failed by now, two for CMaps and one for a Unicode map, yet the callback
    // has run once.
    EXPECT_EQ(asked, 1);
}

TEST_F(CMaps, ReloadPicksUpAPackageInstalledLater) {
    UseFolder(m_folder);
    CPDF_CMapManager manager;
    // Both pointers are taken while no package exists and used again after ReloadAll, so the
    // reload has to fill the existing objects in place; fonts holding such pointers would
    // otherwise miss the new tables.
    CPDF_CMap* cmap = manager.GetPredefinedCMap("90ms-RKSJ-H", false);
    CPDF_CIDToUnicodeMap* map = manager.GetCIDToUnicodeMap(PDF_CHARSET_JAPAN1, false);
    EXPECT_FALSE(cmap->IsLoaded());
    // The two entries meet at one CID: code 0x20 maps to 231, which is 0xE7, and the Unicode map
    // turns 0xE7 into 0x41.
    WritePackage({{"90ms-RKSJ-H", CidRanges("1 begincidrange <20> <7e> 231 endcidrange")},
                  {"Adobe-Japan1-UCS2", CidRanges("1 beginbfchar <00e7> <0041> endbfchar")}});
    manager.ReloadAll();
    EXPECT_TRUE(cmap->IsLoaded());
    EXPECT_EQ(cmap->CIDFromCharCode(0x21), 232);
    EXPECT_EQ(map->UnicodeFromCID(0xE7), 0x41);
}

// ---- Packages of the test's own ----

TEST_F(CMaps, GeneratedEntriesStoredAndCompressed) {
    for (bool stored : {false, true}) {
        // The base's <c8> <d0> 7 and the CMap's own <c8> <ca> 100 overlap. Codes 0xC8 to 0xCA take
        // the CMap's 100 to 102, while 0xCB falls back to the base: 7 + 3 = 10.
        WritePackage({{"90ms-RKSJ-H", CidRanges("/90ms-RKSJ-base usecmap\n"
                                                "1 begincidrange <c8> <ca> 100 endcidrange\n"
                                                "1 begincidchar <8140> 633 endcidchar")},
                      {"90ms-RKSJ-base", CidRanges("2 begincidrange <20> <7e> 1 <c8> <d0> 7 endcidrange")}},
                     stored);
        // A new manager in each round, since a manager shares its CMaps by name and would hand
        // back the one from the round before.
        CPDF_CMapManager manager;
        CPDF_CMap* cmap = manager.GetPredefinedCMap("90ms-RKSJ-H", false);
        ASSERT_TRUE(cmap->IsLoaded()) << stored;
        EXPECT_EQ(cmap->CIDFromCharCode(0x20), 1);
        EXPECT_EQ(cmap->CIDFromCharCode(0x7E), 95);
        EXPECT_EQ(cmap->CIDFromCharCode(0xC8), 100);  // the CMap's own range over its base's
        EXPECT_EQ(cmap->CIDFromCharCode(0xCA), 102);
        EXPECT_EQ(cmap->CIDFromCharCode(0xCB), 10);
        EXPECT_EQ(cmap->CIDFromCharCode(0x8140), 633);
        EXPECT_EQ(cmap->CIDFromCharCode(0x8141), 0);
    }
}

// Raw package bytes: a header, one directory record per entry, then the data.
struct RawEntry {
    std::string name;
    std::string data;
    uint32_t offsetShift = 0;  // added to the true offset
    uint32_t sizeShift = 0;
};

// Writes the low byte first, so 0x8140 becomes 40 81 00 00. The four bytes must already exist in
// the string.
void PutU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s[at + i] = static_cast<char>(v >> (8 * i));
    }
}

// The header takes 20 bytes: the magic, the entry count at 8, the record size at 12 and the
// directory's start at 16. With one 80-byte record the data begins at 100.
std::string RawPackage(const std::vector<RawEntry>& entries, uint32_t recordSize = 80) {
    std::string out(20, '\0');
    out.replace(0, 4, "KVFC");
    PutU32(out, 8, static_cast<uint32_t>(entries.size()));
    PutU32(out, 12, recordSize);
    PutU32(out, 16, 20);
    size_t data = 20 + entries.size() * recordSize;
    std::string directory;
    std::string blobs;
    for (const RawEntry& e : entries) {
        std::string record(recordSize, '\0');
        // The name is cut to the record's length, so the record keeps its size. A name of 64 or
        // more characters leaves no zero byte before the offset field.
        record.replace(0, std::min<size_t>(e.name.size(), recordSize), e.name.substr(0, recordSize));
        // The fields end with the flag byte at 72, so a record needs 73 bytes to hold them. A
        // shorter one is left with the name only, as writing the fields would run past its end.
        if (recordSize >= 73) {
            PutU32(record, 64, static_cast<uint32_t>(data + blobs.size()) + e.offsetShift);
            PutU32(record, 68, static_cast<uint32_t>(e.data.size()) + e.sizeShift);
        }
        directory += record;
        blobs += e.data;
    }
    return out + directory + blobs;
}

// Builds the 28 bytes in front of an entry's table. The table offset counts from the start of the
// entry, so 28 means right after this header. Format 2 is followed by Record6 runs, format 0 by
// one item for each CID from first to last.
std::string EntryHeader(int format, uint32_t first, uint32_t last, uint32_t count, uint32_t table, uint32_t item) {
    std::string h(28, '\0');
    h.replace(0, 4, "KVMP");
    h[5] = static_cast<char>(format);
    PutU32(h, 8, first);
    PutU32(h, 12, last);
    PutU32(h, 16, count);
    PutU32(h, 20, table);
    PutU32(h, 24, item);
    return h;
}

// One run of a format-2 table, low bytes first: 200, 3, 100 maps codes 200 to 202 to CIDs 100 to
// 102.
std::string Record6(uint16_t start, uint16_t count, uint16_t cid) {
    std::string r(6, '\0');
    const uint16_t v[3] = {start, count, cid};
    for (int i = 0; i < 3; ++i) {
        r[2 * i] = static_cast<char>(v[i] & 0xFF);
        r[2 * i + 1] = static_cast<char>(v[i] >> 8);
    }
    return r;
}

TEST_F(CMaps, HostilePackagesAreRefusedOrReadAsAbsent) {
    const std::string ranges = EntryHeader(2, 0, 0, 1, 28, 0) + Record6(200, 3, 100);
    // The length is given because the text contains zero bytes; a plain literal would end after
    // the first one. The items are 0x41 for CID 1 and 0x42 for CID 2.
    const std::string info = EntryHeader(0, 1, 2, 2, 28, 2) + std::string("\x41\0\x42\0", 4);
    std::string noNul(80, 'A');
    // The two results are separate because most packages hold just one of the two entries, and the
    // other must read as absent. The damage is worked out by size: cutting at 60 bytes splits a
    // directory that ends at 100, and a count of 2 asks for 12 table bytes where one record gives
    // 6.
    struct Case {
        const char* what;
        std::string package;
        bool cmapLoads;
        bool mapUsable;
    } cases[] = {
        {"a sound package, names in another case",
         RawPackage({{"90MS-rksj-h", ranges}, {"cidinfo_japan1", info}}), true, true},
        {"bad magic", "KVFX" + RawPackage({{"90ms-RKSJ-H", ranges}}).substr(4), false, false},
        {"record size above 128", RawPackage({{"90ms-RKSJ-H", ranges}}, 200), false, false},
        {"record too small for its fields", RawPackage({{"90ms-RKSJ-H", ranges}}, 40), false, false},
        {"directory past the end", RawPackage({{"90ms-RKSJ-H", ranges}}).substr(0, 60), false, false},
        {"name without its end", RawPackage({{noNul, ranges}, {"90ms-RKSJ-H", ranges}}), true, false},
        {"data offset outside the file", RawPackage({{"90ms-RKSJ-H", ranges, 1u << 30}}), false, false},
        {"data size outside the file", RawPackage({{"90ms-RKSJ-H", ranges, 0, 7}}), false, false},
        {"table beyond the entry", RawPackage({{"90ms-RKSJ-H", EntryHeader(2, 0, 0, 2, 28, 0) + Record6(200, 3, 100)},
                                               {"CIDInfo_Japan1", EntryHeader(0, 1, 3, 3, 28, 2) + "AB"}}),
         false, false},
        {"item size below 2", RawPackage({{"CIDInfo_Japan1", EntryHeader(0, 1, 2, 2, 28, 1) + "ABCD"}}), false, false},
        {"first CID above the last", RawPackage({{"CIDInfo_Japan1", EntryHeader(0, 3, 2, 2, 28, 2) + "ABCD"}}), false,
         false},
        {"no KVMP in the map", RawPackage({{"CIDInfo_Japan1", "KVMX" + info.substr(4)}}), false, false},
        {"format-2 record reaching 65536",
         RawPackage({{"90ms-RKSJ-H", EntryHeader(2, 0, 0, 2, 28, 0) + Record6(65534, 2, 9) + Record6(200, 3, 100)}}),
         true, false},
        {"compressed flag over bytes that are not zlib",
         [&] {
             std::string p = RawPackage({{"90ms-RKSJ-H", ranges}});
             // Sets the compressed flag of the first record, 72 bytes into the directory that
             // starts at 20, while the data stays as plain bytes.
             p[20 + 72] = 1;
             return p;
         }(),
         false, false},
    };
    for (const Case& c : cases) {
        std::ofstream(m_folder / "KVPDFCJK.BIN", std::ios::binary | std::ios::trunc) << c.package;
        UseFolder(m_folder);
        // Created after the file is rewritten and the folder set, so nothing read for the case
        // before carries over.
        CPDF_CMapManager manager;
        CPDF_CMap* cmap = manager.GetPredefinedCMap("90ms-RKSJ-H", false);
        EXPECT_EQ(cmap->IsLoaded(), c.cmapLoads) << c.what;
        if (cmap->IsLoaded()) {
            // The sound record maps 200-202 to 100-102 whatever came before it.
            EXPECT_EQ(cmap->CIDFromCharCode(200), 100) << c.what;
            EXPECT_EQ(cmap->CIDFromCharCode(202), 102) << c.what;
            EXPECT_EQ(cmap->CIDFromCharCode(203), 0) << c.what;
            // Matters for the run of 65534 with count 2, whose end reaches 65536: that record is
            // dropped whole, while the sound one after it still counts.
            EXPECT_EQ(cmap->CIDFromCharCode(65535), 0) << c.what;
        }
        CPDF_CIDToUnicodeMap* map = manager.GetCIDToUnicodeMap(PDF_CHARSET_JAPAN1, false);
        EXPECT_EQ(map->IsUsable(), c.mapUsable) << c.what;
        if (map->IsUsable()) {
            // CIDs 0 and 3 lie just outside the map's range of 1 to 2 and must give 0 instead of
            // reading next to the table.
            EXPECT_EQ(map->UnicodeFromCID(0), 0) << c.what;
            EXPECT_EQ(map->UnicodeFromCID(1), 0x41) << c.what;
            EXPECT_EQ(map->UnicodeFromCID(2), 0x42) << c.what;
            EXPECT_EQ(map->UnicodeFromCID(3), 0) << c.what;
        }
    }
}

// ---- Embedded CMaps ----

CPDF_CMap* Embedded(const std::string& text) {
    auto* cmap = new CPDF_CMap;
    cmap->LoadEmbedded(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
    return cmap;
}

// Splits a string into codes by calling GetNextChar until the offset, which it moves forward,
// reaches the end. It also checks that CountChar finds the same number, so each case tests both
// ways of walking a string.
std::vector<uint32_t> Codes(const CPDF_CMap& cmap, const std::string& bytes) {
    std::vector<uint32_t> codes;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto size = static_cast<uint32_t>(bytes.size());
    for (uint32_t offset = 0; offset < size;) {
        codes.push_back(cmap.GetNextChar(p, size, offset));
    }
    EXPECT_EQ(cmap.CountChar(p, size), codes.size());
    return codes;
}

TEST_F(CMaps, EmbeddedCodespacesDecideHowBytesBecomeCodes) {
    // The first bytes choose the length even when the code is not valid. In 81 20 the second byte
    // is below 0x40, yet both are used and give 0x8120. FF fits no range, so it gives 0 and uses
    // one byte. A lone 81 at the end is filled up with zero to 0x8100.
    struct Case {
        const char* what;
        const char* codespace;
        int codeType;
        std::string bytes;
        std::vector<uint32_t> codes;
    } cases[] = {
        {"one- and two-byte ranges", "2 begincodespacerange <00> <80> <8140> <fefe> endcodespacerange",
         PDF_CMAP_MIXED_FOUR_BYTE, "\x41\x81\x40", {0x41, 0x8140}},
        {"a lead byte whose second byte is out of range", "2 begincodespacerange <00> <80> <8140> <fefe> endcodespacerange",
         PDF_CMAP_MIXED_FOUR_BYTE, "\x81\x20\x41", {0x8120, 0x41}},
        {"no range matches", "2 begincodespacerange <00> <80> <8140> <fefe> endcodespacerange",
         PDF_CMAP_MIXED_FOUR_BYTE, "\xFF\x41", {0, 0x41}},
        {"a code cut off by the end", "2 begincodespacerange <00> <80> <8140> <fefe> endcodespacerange",
         PDF_CMAP_MIXED_FOUR_BYTE, "\x41\x81", {0x41, 0x8100}},
        {"four-byte codes", "2 begincodespacerange <00> <7f> <80000000> <ffffffff> endcodespacerange",
         PDF_CMAP_MIXED_FOUR_BYTE, "\x90\x01\x02\x03\x20", {0x90010203, 0x20}},
        {"one two-byte range", "1 begincodespacerange <0000> <ffff> endcodespacerange", PDF_CMAP_TWO_BYTE,
         std::string("\x12\x34\x56", 3), {0x1234, 0x5600}},
        {"one one-byte range", "1 begincodespacerange <00> <ff> endcodespacerange", PDF_CMAP_ONE_BYTE, "\x12\x34",
         {0x12, 0x34}},
        {"a bound of five bytes is dropped",
         "2 begincodespacerange <0000000000> <ffffffffff> <00> <ff> endcodespacerange", PDF_CMAP_ONE_BYTE, "\x12",
         {0x12}},
        {"an upper bound shorter than its lower is dropped",
         "2 begincodespacerange <0000> <ff> <00> <ff> endcodespacerange", PDF_CMAP_ONE_BYTE, "\x12", {0x12}},
        {"no range keeps the code type", "0 begincodespacerange endcodespacerange", PDF_CMAP_TWO_BYTE,
         std::string("\x12\x34", 2), {0x1234}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CPDF_CMap> cmap(Embedded(c.codespace));
        EXPECT_EQ(cmap->m_CodeType, c.codeType) << c.what;
        EXPECT_EQ(Codes(*cmap, c.bytes), c.codes) << c.what;
        // IsLoaded stays false for an embedded CMap even though its codes are read correctly, so
        // it cannot be used to tell whether such a CMap works.
        EXPECT_FALSE(cmap->IsLoaded()) << c.what;
    }
}

TEST_F(CMaps, EmbeddedMappingsAndCollection) {
    std::unique_ptr<CPDF_CMap> cmap(Embedded(
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> def /WMode 1 def\n"
        "/Base usecmap\n"
        "3 begincodespacerange <00> <80> <8140> <fefe> <81000000> <ffffffff> endcodespacerange\n"
        "2 begincidrange <20> <7e> 1 <8140> <8142> 633 endcidrange\n"
        "2 begincidchar <41> 500 <81000000> 7 endcidchar\n"
        "1 begincidrange <90000000> <90000010> 1000 endcidrange\n"));
    EXPECT_EQ(cmap->m_Charset, PDF_CHARSET_JAPAN1);
    EXPECT_TRUE(cmap->IsVertWriting());
    struct {
        uint32_t code;
        uint16_t cid;
    } cases[] = {{0x20, 1},        {0x7E, 95},         {0x41, 500},        {0x8142, 635},     {0x8143, 0},
                 {0x81000000, 7},  {0x81000001, 0},    {0x90000000, 1000}, {0x90000010, 1016}, {0x90000011, 0},
                 {0x10000, 0}};
    // Code 0x41 lies in the range from 0x20, which would give 34, but the later cidchar entry sets
    // it to 500. The four-byte ranges count the same way as short ones: 0x90000010 is 1000 + 16 =
    // 1016.
    for (const auto& c : cases) {
        EXPECT_EQ(cmap->CIDFromCharCode(c.code), c.cid) << std::hex << c.code;
    }
    // Codes are written back as many bytes as their range takes.
    uint8_t out[4];
    EXPECT_EQ(cmap->AppendChar(out, 0x41), 1);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(cmap->AppendChar(out, 0x8140), 2);
    EXPECT_EQ(cmap->AppendChar(out, 0x90000001), 4);
    EXPECT_EQ(std::memcmp(out, "\x90\x00\x00\x01", 4), 0);

    // Long-code ranges only count for a CMap read by ranges.
    std::unique_ptr<CPDF_CMap> twoByte(
        Embedded("1 begincodespacerange <0000> <ffff> endcodespacerange 1 begincidchar <81000000> 7 endcidchar"));
    // The single two-byte range makes this a two-byte CMap, so its four-byte entry is ignored and
    // the code reads as unmapped.
    EXPECT_EQ(twoByte->CIDFromCharCode(0x81000000), 0);
}

// Every code type yields exactly CountChar codes over any bytes, and never reads past them
// (the bytes sit at the end of their own allocation, so ASan sees any overread).
TEST_F(CMaps, ReadingCodesStaysInsideTheString) {
    CPDF_CMapManager manager;
    std::unique_ptr<CPDF_CMap> ranges(
        Embedded("3 begincodespacerange <00> <80> <8140> <fefe> <a0a0a0a0> <a1ffffff> endcodespacerange"));
    std::unique_ptr<CPDF_CMap> oneByte(Embedded("1 begincodespacerange <00> <ff> endcodespacerange"));
    const CPDF_CMap* cmaps[] = {ranges.get(), oneByte.get(), manager.GetPredefinedCMap("90ms-RKSJ-H", false),
                                manager.GetPredefinedCMap("Identity-H", false)};
    // The fixed seed makes every run use the same strings, so a failure can be repeated.
    std::mt19937 random(7);
    for (const CPDF_CMap* cmap : cmaps) {
        for (int trial = 0; trial < 300; ++trial) {
            const size_t size = random() % 9;
            std::vector<uint8_t> bytes(size);
            for (uint8_t& b : bytes) {
                const uint8_t picks[] = {0x41, 0x81, 0x40, 0xA0, 0xA1, 0xFF, 0x90};
                // About half the bytes come from the edges of the ranges above, such as lead bytes
                // 0x81 and 0xA0; purely random bytes would seldom form long or cut-off codes in
                // strings of at most eight bytes.
                b = random() % 2 ? picks[random() % 7] : static_cast<uint8_t>(random());
            }
            // At least one byte is asked for because malloc(0) may return null. The copy is
            // skipped for size 0, when the vector's data pointer may be null.
            auto* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
            if (size) {
                std::memcpy(copy, bytes.data(), size);
            }
            uint32_t count = 0;
            for (uint32_t offset = 0; offset < size; ++count) {
                const uint32_t before = offset;
                cmap->GetNextChar(copy, static_cast<uint32_t>(size), offset);
                // Each call must move forward, or the loop would never end, and must not step past
                // the end even when a code is cut off.
                ASSERT_GT(offset, before);
                ASSERT_LE(offset, size);
            }
            EXPECT_EQ(cmap->CountChar(copy, static_cast<uint32_t>(size)), count);
            std::free(copy);
        }
    }
}

// Uses no fixture, since these functions need neither registry nor package. The expected charset
// is passed on to the code page lookup, so an unknown ordering, including one in the wrong case,
// leads to 0 both times.
TEST(CMapCharsets, OrderingNamesAndCodePages) {
    const struct {
        const char* ordering;
        int charset;
        int codePage;
    } cases[] = {{"GB1", 1, 936}, {"CNS1", 2, 950}, {"Japan1", 3, 932}, {"Korea1", 4, 949},
                 {"UCS", 5, 1200}, {"japan1", 0, 0}, {"Japan2", 0, 0},  {"", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(PDF_CharsetFromOrdering(c.ordering), c.charset) << c.ordering;
        EXPECT_EQ(PDF_CharsetCodePage(c.charset), c.codePage) << c.ordering;
    }
    EXPECT_EQ(CPDF_CMapParser::GetString("(Japan1)"), CKV_BStringView("Japan1"));
    // A lone bracket is shorter than the pair that is normally cut off, so the length must not go
    // below zero.
    EXPECT_TRUE(CPDF_CMapParser::GetString("(").IsEmpty());
    EXPECT_EQ(CPDF_CMapParser::GetCode("<7E>"), 0x7Eu);
    // Decimal reading stops at the first character that is not a digit and keeps what it has; with
    // no digit at all the result is 0.
    EXPECT_EQ(CPDF_CMapParser::GetCode("123x"), 123u);
    EXPECT_EQ(CPDF_CMapParser::GetCode("x"), 0u);
}

}  // namespace
