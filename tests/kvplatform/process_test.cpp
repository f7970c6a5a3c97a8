#include "kvplatform/kv_lock.h"
#include "kvplatform/kv_numeric_locale.h"
#include "kvplatform/kv_process.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

TEST(Process, ProgramPathNamesThisExecutable) {
    std::string path = KV_GetProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("kvplatform_tests"), std::string::npos);
    std::string folder = KV_GetProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(path.compare(0, folder.size(), folder), 0);
}

TEST(Lock, IsReentrantAndHolderLeaves) {
    CKV_Lock lock;
    lock.Enter();
    lock.Enter();
    {
        CKV_LockHolder holder(&lock);
    }
    lock.Leave();
    CKV_LockHolder none(nullptr);
}

TEST(NumericLocale, ScopeWritesAndReadsWithPoint) {
    // A locale with ',' as decimal point, when the machine has one.
    const char* commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
    std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    bool haveComma = false;
    for (const char* name : commaLocales) {
        if (std::setlocale(LC_NUMERIC, name)) {
            haveComma = true;
            break;
        }
    }
    {
        CKV_CNumericScope scope;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", 1.5);
        EXPECT_STREQ(text, "1.50");
        EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
    }
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (!haveComma) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
}
