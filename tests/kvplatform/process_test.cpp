/*
 * Checks the program's own path, the re-entrant lock on a single thread, and the scope that
 * switches number formatting to a decimal point.
 */
#include "kvplatform/kv_lock.h"
#include "kvplatform/kv_numeric_locale.h"
#include "kvplatform/kv_process.h"
#include "support/kv_test_locale.h"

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
    // The folder ends in a slash and must be the exact beginning of the path, so a file name can
    // be appended to it directly.
    EXPECT_EQ(path.compare(0, folder.size(), folder), 0);
}

TEST(Lock, IsReentrantAndHolderLeaves) {
    CKV_Lock lock;
    lock.Enter();
    lock.Enter();
    {
        // The holder does not enter by itself: it takes over one of the two levels and leaves it
        // at the brace, so one Leave remains.
        CKV_LockHolder holder(&lock);
    }
    lock.Leave();
    CKV_LockHolder none(nullptr);
}

TEST(NumericLocale, ScopeWritesAndReadsWithPoint) {
    CKV_TestCommaLocale comma;
    if (!comma.Active()) {
        GTEST_SKIP() << "no locale with a decimal comma can be made";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1,50");  // the process locale is in force outside the scope
    {
        CKV_CNumericScope scope;
        std::snprintf(text, sizeof text, "%.2f", 1.5);
        EXPECT_STREQ(text, "1.50");
        // With the comma locale in force, strtod would stop at the point and give 2.
        EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
    }
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1,50");
}
