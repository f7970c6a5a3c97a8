// Helpers of the model tests: wide text, temporary folders and the Python oracle.
#ifndef TESTS_APP_MODEL_MODEL_TEST_SUPPORT_H
#define TESTS_APP_MODEL_MODEL_TEST_SUPPORT_H

#include "kvcrt/kv_basic_wstring.h"

#include <filesystem>
#include <string>

inline std::u16string U16(const CKV_WString& text) {
    return std::u16string(text.CStr(), text.GetLength());
}

std::u16string U16(const std::string& ascii);
std::string Narrow(const std::u16string& ascii);

// A fresh folder below the system's temporary folder, removed with the object.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    const std::filesystem::path& Path() const { return m_Path; }

private:
    std::filesystem::path m_Path;
};

// Runs a Python script (given as source text) with the arguments and answers its exit
// status and standard output.
int RunPython(const std::string& script, const std::string& args, std::string& output);

#endif
