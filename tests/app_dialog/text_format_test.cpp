/*
 * Runs KV_FormatText over a table of formats with typed arguments and compares the results with
 * the expected UTF-16 texts. An inserted string is not scanned again for directives, a missing or
 * wrongly typed argument leaves an empty place, and an unknown directive or a final % stays as
 * written.
 */
#include <gtest/gtest.h>

#include "kvdialog/kv_text_format.h"

TEST(TextFormat, FillsDirectivesFromTypedArguments)
{
    struct Case {
        std::u16string_view format;
        std::initializer_list<KV_FormatArg> args;
        std::u16string_view expected;
    };
    // %x shows a signed value's low 32 bits, so the 64-bit -1 gives ffffffff, not sixteen digits.
    const Case cases[] = {
        {u"The error code is 0x%x.", {uint32_t{2}}, u"The error code is 0x2."},
        {u"code 0x%x", {uint32_t{0x80070005}}, u"code 0x80070005"},
        {u"code 0x%x", {int64_t{-1}}, u"code 0xffffffff"},
        {u"'%s' will be removed", {std::u16string_view(u"a%sb%x")}, u"'a%sb%x' will be removed"},
        {u"%d and %d%%", {int64_t{-45}, int64_t{100}}, u"-45 and 100%"},
        {u"missing %s here", {}, u"missing  here"},
        {u"wrong %s type", {uint32_t{5}}, u"wrong  type"},
        {u"other %q and trailing %", {}, u"other %q and trailing %"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KV_FormatText(c.format, c.args), c.expected) << std::string(c.format.begin(), c.format.end());
    }
}
