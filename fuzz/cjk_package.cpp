// Arbitrary bytes as the CJK data package: every predefined CMap the input may name and the
// CID-to-Unicode maps are loaded from it and read.
#include "fuzz_registries.h"
#include "kvpdfapi/pdf_cmap.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Writes each input to a package file in a folder kept for the whole process, points the module
// path at it and looks up codes in the maps a manager returns. The file is closed before any
// lookup, so that buffered bytes reach it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzRegistries registries;
    static const std::string folder = [] {
        // mkdtemp replaces the X characters in place, so the name has to be a writable array.
        char name[] = "/tmp/kvfuzz_cjk_XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    if (size > 1 << 20) {
        return 0;
    }
    std::FILE* file = std::fopen((folder + "/KVPDFCJK.BIN").c_str(), "wb");
    if (!file) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CPDF_ModuleRegistry::Get()->SetModulePath("Eastern Asian Language Support", folder.c_str());

    // Local to the call, so each input gets a new manager.
    CPDF_CMapManager manager;
    for (const char* name : {"90ms-RKSJ-H", "GBK-EUC-V", "UniJIS-UCS2-H", "H", "KSCms-UHC-H"}) {
        const CPDF_CMap* cmap = manager.GetPredefinedCMap(name, false);
        // Steps of 251 sample 262 codes across the 16-bit range instead of all 65536.
        for (uint32_t code = 0; code < 0x10000; code += 251) {
            (void)cmap->CIDFromCharCode(code);
        }
    }
    for (int charset = 0; charset < PDF_CHARSET_COUNT; ++charset) {
        const CPDF_CIDToUnicodeMap* map = manager.GetCIDToUnicodeMap(charset, false);
        for (uint32_t cid = 0; cid < 0x10000; cid += 97) {
            (void)map->UnicodeFromCID(static_cast<uint16_t>(cid));
        }
    }
    return 0;
}
