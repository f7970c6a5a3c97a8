// Helpers for tests that ask an oracle tool (python3, base64, ...) and read back what it prints.
#ifndef TESTS_SUPPORT_KV_TEST_ORACLE_H
#define TESTS_SUPPORT_KV_TEST_ORACLE_H

#include <string>

// Runs the shell command as it stands and collects its standard output; returns the raw wait
// status of pclose (-1 when the command could not be started).
int KV_TestRunCommandStatus(const std::string& command, std::string& output);

// Runs the shell command with stderr discarded; true when it exits with 0 and prints something.
bool KV_TestRunCommand(const std::string& command, std::string& output);

// The bytes of a hexadecimal text ("41c3a9" gives "A\xC3\xA9").
std::string KV_TestFromHex(const std::string& hex);

// The UTF-16 units of UTF-16LE bytes.
std::u16string KV_TestUnitsFromUtf16le(const std::string& bytes);

#endif
