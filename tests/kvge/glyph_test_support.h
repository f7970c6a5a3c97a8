// Shared pieces of the typeface, glyph cache and text drawing tests: the graphics module for a
// test's life, the fonts they use, and the fontTools oracle.
#ifndef TESTS_KVGE_GLYPH_TEST_SUPPORT_H
#define TESTS_KVGE_GLYPH_TEST_SUPPORT_H

#include "kvge/kv_builtin_fonts.h"
#include "kvge/kv_ge_module.h"

#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

inline const char kLiberationSerif[] = "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf";
inline const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
inline const char kDejaVuSans[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char kNimbusRoman[] = "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf";
inline const char kNimbusSans[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";

inline std::vector<uint8_t> KV_TestReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<uint8_t> KV_TestBuiltinFont(int id) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!KV_GetBuiltinFont(id, data, size)) {
        return {};
    }
    return std::vector<uint8_t>(data, data + size);
}

// The graphics module for the test's life.
class GlyphTest : public testing::Test {
protected:
    void SetUp() override { CKV_GraphicsModule::Create(); }
    void TearDown() override { CKV_GraphicsModule::Destroy(); }
};

// Writes bytes to a file in the build's temporary folder and gives its path.
inline std::string KV_TestWriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// What the oracle prints for a command on a font file.
inline std::string KV_TestGlyphOracle(const std::string& args) {
    std::string output;
    KV_TestRunCommand(KV_TestPython() + " " + KV_TestSourceDir() + "/tests/kvge/glyph_oracle.py " + args, output);
    return output;
}

// The font's advances by glyph index, in font units, and its units per em.
inline std::map<uint32_t, int> KV_TestHmtx(const std::string& font, int& unitsPerEm) {
    std::istringstream in(KV_TestGlyphOracle("hmtx '" + font + "'"));
    std::string word;
    in >> word >> unitsPerEm;
    std::map<uint32_t, int> advances;
    uint32_t glyph;
    int advance;
    while (in >> glyph >> advance) {
        advances[glyph] = advance;
    }
    return advances;
}

#endif
