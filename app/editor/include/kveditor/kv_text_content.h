// The dynamic variables of a watermark text ($DATE$, $AUTHOR$, ...) expanded for showing, and
// the expanded text handed out line by line (lines end at CR LF only).
#ifndef KVEDITOR_KV_TEXT_CONTENT_H
#define KVEDITOR_KV_TEXT_CONTENT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The fields of a Windows SYSTEMTIME that the variables use.
struct KV_SystemTime {
    int32_t year = 1970;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

// The UTC calendar time of seconds since 1970-01-01 00:00:00 UTC.
KV_SystemTime KV_SystemTimeFromUnix(int64_t seconds);

// The current time in UTC, from the system clock or from the clock a test put in its place.
KV_SystemTime KV_GetSystemTime();
using KV_ClockFunction = KV_SystemTime (*)();
void KV_SetClock(KV_ClockFunction clock);  // null restores the system clock

// What $AUTHOR$ and $CURRENTUSER$ show when no value is given.
inline constexpr char16_t KV_AUTHOR_PLACEHOLDER[] = u"author@example.com";
inline constexpr char16_t KV_CURRENT_USER_PLACEHOLDER[] = u"user@example.com";

class CTextContentParse {
public:
    // Null author, user or title show their placeholders.
    CTextContentParse(std::u16string_view text, const KV_SystemTime& time, const char16_t* author,
                      const char16_t* currentUser, const char16_t* documentTitle);
    virtual ~CTextContentParse() = default;

    // 1 + the CR LF pairs of the text as given.
    int GetLineCount() const { return m_nLineCount; }
    // The line of that index of the expanded text; none when it is empty or beyond the last.
    std::optional<std::u16string> GetLine(int index) const;
    const std::u16string& GetText() const { return m_Text; }

    static int CountLines(std::u16string_view text);

private:
    void ExpandVariables();

    int32_t m_nDay;
    int32_t m_nMonth;
    int32_t m_nYear;
    int32_t m_nHour;
    int32_t m_nMinute;
    int32_t m_nSecond;
    std::optional<std::u16string> m_Author;
    std::optional<std::u16string> m_CurrentUser;
    std::optional<std::u16string> m_DocumentTitle;
    std::u16string m_Text;
    int32_t m_nLineCount;
};

#endif
