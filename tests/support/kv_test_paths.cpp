/*
 * Finds test folders and tools by probing the disk on each call; an error_code makes a failed
 * probe read as absent instead of throwing.
 */
#include "support/kv_test_paths.h"

#include <filesystem>

std::string KV_TestSourceDir() {
    return KV_SOURCE_DIR;
}

std::string KV_TestSharedDir() {
    // KV_SOURCE_DIR needs no trailing slash: parent_path of "/a/b/" is "/a/b", not "/a".
    std::filesystem::path shared = std::filesystem::path(KV_SOURCE_DIR).parent_path() / "shared";
    std::error_code ec;
    return std::filesystem::is_directory(shared, ec) ? shared.string() : std::string();
}

std::string KV_TestCorpusPath(const std::string& relative) {
    std::string shared = KV_TestSharedDir();
    if (shared.empty()) {
        return {};
    }
    std::filesystem::path path = std::filesystem::path(shared) / "corpus" / relative;
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? path.string() : std::string();
}

std::string KV_TestPython() {
    std::error_code ec;
    return std::filesystem::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
}
