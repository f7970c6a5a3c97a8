/*
 * Writes a small locale source, compiles it with localedef into a temporary folder and switches
 * LC_NUMERIC to it; the destructor undoes this. The locale and LOCPATH belong to the whole
 * process, so scopes must not overlap.
 */
#include "support/kv_test_locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

// The process id keeps test programs running at the same time out of each other's folders.
CKV_TestCommaLocale::CKV_TestCommaLocale()
    : m_folder(std::filesystem::temp_directory_path() / ("kv_locale_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_folder);
    // The unnamed stream closes at the end of this statement, so the file is complete before
    // localedef reads it.
    std::ofstream(m_folder / "comma.src") << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                             "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                             "grouping 3;3\nEND LC_NUMERIC\n";
    std::string command = "localedef -i '" + (m_folder / "comma.src").string() + "' -f ANSI_X3.4-1968 '" +
                          (m_folder / "comma").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(command.c_str());  // warns, with status 1, of the categories left out
    // The compiled file decides, because the exit status is nonzero even on a usable result.
    if (!std::filesystem::exists(m_folder / "comma" / "LC_NUMERIC")) {
        return;
    }
    // Must come before setlocale, which looks up "comma" through it.
    setenv("LOCPATH", m_folder.c_str(), 1);
    m_active = std::setlocale(LC_NUMERIC, "comma") != nullptr;
}

CKV_TestCommaLocale::~CKV_TestCommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::error_code ec;
    // The error_code overload reports failure without throwing from the destructor.
    std::filesystem::remove_all(m_folder, ec);
}
