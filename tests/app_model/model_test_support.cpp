/*
 * Gives the model tests text conversions, a self-deleting folder and a runner that stores a script
 * in such a folder, starts Python on it and returns its exit status.
 */
#include "model_test_support.h"

#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/wait.h>

std::u16string U16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Cuts each unit to char, so text beyond ASCII is not preserved.
std::string Narrow(const std::u16string& ascii) {
    std::string result;
    for (char16_t unit : ascii) {
        result += static_cast<char>(unit);
    }
    return result;
}

ScopedTempDir::ScopedTempDir() {
    std::random_device random;
    m_Path = std::filesystem::temp_directory_path() / ("kvmodel-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(m_Path);
}

ScopedTempDir::~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}

// Error output is merged into output, so a Python traceback reaches the caller. A command that did
// not exit normally gives -1.
int RunPython(const std::string& script, const std::string& args, std::string& output) {
    ScopedTempDir dir;
    const std::filesystem::path file = dir.Path() / "oracle.py";
    // The unnamed stream closes here, so the script is complete before Python opens it.
    std::ofstream(file) << script;
    const std::string command = KV_TestPython() + " " + file.string() + " " + args + " 2>&1";
    const int status = KV_TestRunCommandStatus(command, output);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
