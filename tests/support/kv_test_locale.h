// A process locale whose decimal point is a comma, for tests that prove numbers keep their '.'.
#ifndef TESTS_SUPPORT_KV_TEST_LOCALE_H
#define TESTS_SUPPORT_KV_TEST_LOCALE_H

#include <filesystem>

// While alive, LC_NUMERIC is a locale with a decimal comma, compiled for the test with
// localedef. Active() is false (and nothing changed) when it cannot be made; the destructor
// puts LC_NUMERIC back to "C".
class CKV_TestCommaLocale {
public:
    CKV_TestCommaLocale();
    ~CKV_TestCommaLocale();
    CKV_TestCommaLocale(const CKV_TestCommaLocale&) = delete;
    CKV_TestCommaLocale& operator=(const CKV_TestCommaLocale&) = delete;

    bool Active() const { return m_active; }

private:
    std::filesystem::path m_folder;
    bool m_active = false;
};

#endif
