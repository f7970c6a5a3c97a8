/*
 * Lets tests call outside programs: a CKV_OracleRun creates a scratch folder, Put fills it, Run or
 * RunPython executes a command there, and Get reads the results back. The folder and its contents
 * go away with the object, so results must be fetched before then.
 */
#include "codec_oracle.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

bool KV_HaveTool(const char* path) {
    return access(path, X_OK) == 0;
}

bool KV_HavePythonModule(const char* name) {
    if (!KV_HaveTool(kPython)) {
        return false;
    }
    std::string command = std::string(kPython) + " -c 'import " + name + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

Bytes KV_Bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

CKV_OracleRun::CKV_OracleRun() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvcodec-oracle-XXXXXX").string();
    // mkdtemp replaces the X's in place. On failure m_Dir stays empty, which makes Run return
    // false and the destructor do nothing.
    if (mkdtemp(pattern.data())) {
        m_Dir = pattern;
    }
}

CKV_OracleRun::~CKV_OracleRun() {
    if (!m_Dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }
}

void CKV_OracleRun::Put(const std::string& name, const Bytes& bytes) {
    std::ofstream out(m_Dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void CKV_OracleRun::Put(const std::string& name, const std::string& text) {
    Put(name, KV_Bytes(text));
}

bool CKV_OracleRun::Run(const std::string& command) {
    if (m_Dir.empty()) {
        return false;
    }
    // The braces send the output of a whole command list to oracle.log, which the next run
    // overwrites.
    std::string line = "cd '" + m_Dir + "' && { " + command + " ; } >oracle.log 2>&1";
    return std::system(line.c_str()) == 0;
}

bool CKV_OracleRun::RunPython(const std::string& script) {
    Put("oracle.py", script);
    return Run(std::string(kPython) + " oracle.py");
}

Bytes CKV_OracleRun::Get(const std::string& name) const {
    // A missing file reads as empty.
    std::ifstream in(m_Dir + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
