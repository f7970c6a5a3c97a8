// Where tests find shared data: ../shared beside the checkout (read-only corpora).
#ifndef TESTS_SUPPORT_KV_TEST_PATHS_H
#define TESTS_SUPPORT_KV_TEST_PATHS_H

#include <string>

// The shared folder beside the checkout, or empty when it is absent.
std::string KV_TestSharedDir();

// A file or folder of the shared corpus, or empty when the shared folder is absent.
std::string KV_TestCorpusPath(const std::string& relative);

// The checkout's root folder.
std::string KV_TestSourceDir();

// The Python interpreter that has Debian's oracle modules (Pillow, pikepdf, numpy):
// /usr/bin/python3 when present, else python3 on the PATH.
std::string KV_TestPython();

// Skips the current test when the shared corpus (or a part of it) is absent.
#define KV_REQUIRE_CORPUS(path)                                        \
    do {                                                               \
        if ((path).empty()) {                                          \
            GTEST_SKIP() << "shared corpus not available";             \
        }                                                              \
    } while (0)

#endif
