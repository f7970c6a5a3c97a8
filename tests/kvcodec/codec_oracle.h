// Runs the independent tools the codec tests compare against (Python, ghostscript, libtiff's
// tools) in a scratch folder of their own.
#ifndef TESTS_KVCODEC_CODEC_ORACLE_H
#define TESTS_KVCODEC_CODEC_ORACLE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kGhostscript = "/usr/bin/gs";
constexpr const char* kTiffcp = "/usr/bin/tiffcp";

bool KV_HaveTool(const char* path);
// Debian's Python can import the module.
bool KV_HavePythonModule(const char* name);

#define KV_REQUIRE_TOOL(path)                                   \
    do {                                                        \
        if (!KV_HaveTool(path)) {                               \
            GTEST_SKIP() << (path) << " is not installed";      \
        }                                                       \
    } while (0)

#define KV_REQUIRE_PYTHON_MODULE(name)                                      \
    do {                                                                    \
        if (!KV_HavePythonModule(name)) {                                   \
            GTEST_SKIP() << "Python module " << (name) << " is not installed"; \
        }                                                                   \
    } while (0)

// A scratch folder: put input files, run a command in it, read what it wrote.
class CKV_OracleRun {
public:
    CKV_OracleRun();
    ~CKV_OracleRun();
    CKV_OracleRun(const CKV_OracleRun&) = delete;
    CKV_OracleRun& operator=(const CKV_OracleRun&) = delete;

    void Put(const std::string& name, const Bytes& bytes);
    void Put(const std::string& name, const std::string& text);
    // Runs a shell command with the folder as working directory; true when it exited with 0.
    bool Run(const std::string& command);
    // Runs a Python script (Debian's interpreter) in the folder.
    bool RunPython(const std::string& script);
    Bytes Get(const std::string& name) const;

private:
    std::string m_Dir;
};

Bytes KV_Bytes(const std::string& text);

#endif
