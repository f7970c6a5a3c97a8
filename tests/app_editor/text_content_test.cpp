// The dynamic text variables, checked against Python's datetime, and the line splitting.
#include <sstream>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "kveditor/kv_text_content.h"
#include "support/kv_test_oracle.h"
#include "support/kv_test_paths.h"

namespace {

// QString::toStdString yields UTF-8, so the result can be compared byte for byte with what the
// Python process prints and streamed into a failure message.
std::string Narrow(const std::u16string& text)
{
    return QString::fromStdU16String(text).toStdString();
}

// The order of the variables and the bars between them mirror the print format of the Python
// script below; a change to one needs the same change in the other.
const char16_t kAllTimeVariables[] = u"$DATE$|$DAY$|$MONTH$|$YEAR$|$TIME$|$HOUR$|$MINUTE$|$SECOND$";

}  // namespace

TEST(TextVariables, DateAndTimeMatchPythonsDatetime)
{
    // These pick out the calendar's edges: -1 is 1969-12-31 23:59:59, 951782400 is the leap day
    // 2000-02-29, 1709251199 is the last second of 2024-02-29, 2147483647 is the largest signed
    // 32-bit value, 4102444800 opens the year 2100, which is no leap year, and the last one is
    // 9999-12-31 23:59:59, the end of datetime's range.
    const int64_t epochs[] = {0, -1, 951782400, 1330837567, 1709251199, 2147483647, 4102444800, 253402300799};
    std::string script = "import datetime\nfor t in [";
    for (int64_t t : epochs) {
        script += std::to_string(t) + ",";
    }
    // Adding a timedelta to 1970 keeps the sum inside datetime's own calendar, independent of the
    // local time zone and of the platform's range for negative or large times. The script may hold
    // single quotes only, because the command line wraps it in double quotes.
    script += "]:\n d = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=t)\n"
              " print(f'{d.year:04d}-{d.month:02d}-{d.day:02d}|{d.day:02d}|{d.month:02d}|{d.year:04d}|'"
              "f'{d.hour:02d}:{d.minute:02d}:{d.second:02d} UTC|{d.hour:02d}|{d.minute:02d}|{d.second:02d}')\n";
    std::string output;
    if (!KV_TestRunCommand(KV_TestPython() + " -c \"" + script + "\"", output)) {
        GTEST_SKIP() << "python3 not available";
    }
    std::istringstream lines(output);
    for (int64_t t : epochs) {
        std::string expected;
        // The script prints one line for each epoch in array order, so results pair up by
        // position; a missing line has to end the test.
        ASSERT_TRUE(std::getline(lines, expected));
        const CTextContentParse parse(kAllTimeVariables, KV_SystemTimeFromUnix(t), nullptr, nullptr, nullptr);
        EXPECT_EQ(Narrow(parse.GetText()), expected) << t;
    }
}

TEST(TextVariables, ExpandInOrderCaseSensitivelyWithPlaceholders)
{
    // The single-digit month, day, hour, minute and second make lost zero padding visible.
    const KV_SystemTime time{2012, 3, 4, 5, 6, 7};
    // A null author, user or title means that no value was supplied, and the row then expects the
    // placeholder or the default title.
    struct Case {
        std::u16string text;
        const char16_t* author;
        const char16_t* user;
        const char16_t* title;
        std::u16string expected;
    };
    // Two rows worth tracing: with the author set to $CURRENTUSER$ and the user to x$AUTHOR$, the
    // author goes in first, the user variable then expands inside it, and the $AUTHOR$ it brings
    // stays because that turn has passed. In $$DAY$$DAY$$ the outer dollar signs belong to no
    // variable, so two 04 remain between them.
    const Case cases[] = {
        {u"Printed $DATE$ $TIME$", nullptr, nullptr, nullptr, u"Printed 2012-03-04 05:06:07 UTC"},
        {u"$DAY$.$MONTH$.$YEAR$", nullptr, nullptr, nullptr, u"04.03.2012"},
        {u"$HOUR$:$MINUTE$:$SECOND$", nullptr, nullptr, nullptr, u"05:06:07"},
        {u"$date$ $Date$ $DATE", nullptr, nullptr, nullptr, u"$date$ $Date$ $DATE"},
        {u"$AUTHOR$/$CURRENTUSER$/$DOCUMENTTITLE$", nullptr, nullptr, nullptr,
         std::u16string(KV_AUTHOR_PLACEHOLDER) + u"/" + KV_CURRENT_USER_PLACEHOLDER + u"/Document Title"},
        {u"$AUTHOR$ $CURRENTUSER$ $DOCUMENTTITLE$", u"ann", u"bob", u"Report", u"ann bob Report"},
        // Later variables act on what earlier ones inserted; a variable's own value is not
        // scanned again.
        {u"$AUTHOR$", u"$DAY$", nullptr, nullptr, u"$DAY$"},
        {u"$DOCUMENTTITLE$", nullptr, nullptr, u"$AUTHOR$", u"$AUTHOR$"},
        {u"$AUTHOR$", u"$CURRENTUSER$", u"x$AUTHOR$", nullptr, u"x$AUTHOR$"},
        {u"$$DAY$$DAY$$", nullptr, nullptr, nullptr, u"$0404$"},
    };
    for (const Case& c : cases) {
        const CTextContentParse parse(c.text, time, c.author, c.user, c.title);
        EXPECT_EQ(parse.GetText(), c.expected) << Narrow(c.text);
    }
    // The two placeholders read as e-mail addresses and differ.
    EXPECT_NE(std::u16string_view(KV_AUTHOR_PLACEHOLDER), std::u16string_view(KV_CURRENT_USER_PLACEHOLDER));
    EXPECT_NE(std::u16string_view(KV_AUTHOR_PLACEHOLDER).find(u'@'), std::u16string_view::npos);
    EXPECT_NE(std::u16string_view(KV_CURRENT_USER_PLACEHOLDER).find(u'@'), std::u16string_view::npos);
}

TEST(TextVariables, LinesEndAtCrLfOnly)
{
    struct Case {
        std::u16string text;
        int lineCount;
        std::vector<const char16_t*> lines;  // null: no output
    };
    // A text with n CR LF pairs has n + 1 lines, so even the empty text has one. In the last row
    // the first CR belongs to no pair and stays in its line.
    const Case cases[] = {
        {u"A\r\n\r\nB", 3, {u"A", nullptr, u"B"}},
        {u"A\r\n", 2, {u"A", nullptr}},
        {u"one\ntwo", 1, {u"one\ntwo"}},
        {u"a\rb\r\n", 2, {u"a\rb", nullptr}},
        {u"", 1, {nullptr}},
        {u"\r\n", 2, {nullptr, nullptr}},
        {u"x\r\r\ny", 2, {u"x\r", u"y"}},
    };
    for (const Case& c : cases) {
        const CTextContentParse parse(c.text, KV_SystemTime{}, nullptr, nullptr, nullptr);
        // The count bounds the index into the expected lines, so a mismatch must stop here.
        ASSERT_EQ(parse.GetLineCount(), c.lineCount) << Narrow(c.text);
        for (int i = 0; i < c.lineCount; ++i) {
            const std::optional<std::u16string> line = parse.GetLine(i);
            if (c.lines[i]) {
                EXPECT_EQ(line, std::u16string(c.lines[i])) << Narrow(c.text) << " line " << i;
            } else {
                EXPECT_FALSE(line.has_value()) << Narrow(c.text) << " line " << i;
            }
        }
        EXPECT_FALSE(parse.GetLine(c.lineCount).has_value());
        EXPECT_FALSE(parse.GetLine(-1).has_value());
    }

    // Lines are counted before expansion: a value holding a line break does not add a line.
    const CTextContentParse parse(u"$AUTHOR$\r\nend", KV_SystemTime{}, u"a\r\nb", nullptr, nullptr);
    // The expanded text reads a, b, end, yet the count remains 2 from the single break in the
    // source, and index 1 yields b.
    EXPECT_EQ(parse.GetLineCount(), 2);
    EXPECT_EQ(parse.GetLine(0), u"a");
    EXPECT_EQ(parse.GetLine(1), u"b");
}

TEST(TextVariables, TheClockCanBeReplaced)
{
    // The replacement clock applies to the whole program, so it is taken out again right after the
    // one reading, before a check can fail.
    KV_SetClock([] { return KV_SystemTime{2030, 12, 31, 23, 59, 58}; });
    const CTextContentParse parse(u"$DATE$ $TIME$", KV_GetSystemTime(), nullptr, nullptr, nullptr);
    KV_SetClock(nullptr);
    EXPECT_EQ(parse.GetText(), u"2030-12-31 23:59:58 UTC");
    const KV_SystemTime now = KV_GetSystemTime();
    EXPECT_GE(now.year, 2024);
}
