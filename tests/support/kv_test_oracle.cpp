/*
 * Runs external commands and decodes their output into bytes or UTF-16 units for comparison.
 */
#include "support/kv_test_oracle.h"

#include <cstdio>

int KV_TestRunCommandStatus(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return -1;
    }
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    // This is a wait status, not the bare exit code; 0 means a normal exit with code 0.
    return pclose(pipe);
}

bool KV_TestRunCommand(const std::string& command, std::string& output) {
    // Silent success counts as failure. The redirection binds to the last command of a pipeline
    // only.
    return KV_TestRunCommandStatus(command + " 2>/dev/null", output) == 0 && !output.empty();
}

std::string KV_TestFromHex(const std::string& hex) {
    std::string bytes;
    // An odd last digit is dropped: "4a6" gives the single byte 0x4A. Non-hex text can make stoi
    // throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::u16string KV_TestUnitsFromUtf16le(const std::string& bytes) {
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The casts prevent sign extension: bytes AC 20 give 0x20AC, where a signed AC would set
        // all the upper bits.
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return units;
}
