/*
 * Expands $...$ variables in a text once, at construction, and then hands out its CRLF-separated
 * lines by index. The constructor copies the time and the optional strings, counts the lines of
 * the raw text and lets ExpandVariables rewrite m_Text, which GetLine scans from the start on each
 * call. KV_GetSystemTime reads UTC unless KV_SetClock has installed another source.
 */
#include "kveditor/kv_text_content.h"

#include <cstdio>
#include <ctime>

namespace {

constexpr std::u16string_view CRLF = u"\r\n";

KV_ClockFunction g_clock = nullptr;

// printf of integers only: no locale is involved.
template <class... Args>
std::u16string Print(const char* format, Args... args)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, format, args...);
    // snprintf returns the length the full output would have, or a negative number on error, so
    // the end offset is held to 0 to 63.
    return std::u16string(buffer, buffer + std::max(0, std::min<int>(length, sizeof buffer - 1)));
}

void ReplaceAll(std::u16string& text, std::u16string_view variable, std::u16string_view value)
{
    // The search resumes after the inserted value, so an author named $AUTHOR$ is not replaced
    // again without end.
    for (size_t at = text.find(variable); at != std::u16string::npos;
         at = text.find(variable, at + value.size())) {
        text.replace(at, variable.size(), value);
    }
}

std::optional<std::u16string> CopyOrNone(const char16_t* text)
{
    return text ? std::optional<std::u16string>(text) : std::nullopt;
}

}  // namespace

KV_SystemTime KV_SystemTimeFromUnix(int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (!gmtime_r(&time, &utc)) {
        return {};
    }
    // The tm fields count years from 1900 and months from 0: March 2024 arrives as 124 and 2.
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
}

KV_SystemTime KV_GetSystemTime()
{
    return g_clock ? g_clock() : KV_SystemTimeFromUnix(std::time(nullptr));
}

void KV_SetClock(KV_ClockFunction clock)
{
    g_clock = clock;
}

CTextContentParse::CTextContentParse(std::u16string_view text, const KV_SystemTime& time, const char16_t* author,
                                     const char16_t* currentUser, const char16_t* documentTitle)
    : m_nDay(time.day),
      m_nMonth(time.month),
      m_nYear(time.year),
      m_nHour(time.hour),
      m_nMinute(time.minute),
      m_nSecond(time.second),
      m_Author(CopyOrNone(author)),
      m_CurrentUser(CopyOrNone(currentUser)),
      m_DocumentTitle(CopyOrNone(documentTitle)),
      m_Text(text),
      m_nLineCount(CountLines(text))
{
    ExpandVariables();
}

int CTextContentParse::CountLines(std::u16string_view text)
{
    int count = 1;
    for (size_t at = text.find(CRLF); at != std::u16string_view::npos; at = text.find(CRLF, at + 1)) {
        ++count;
    }
    return count;
}

void CTextContentParse::ExpandVariables()
{
    // Order matters: each pass works on the result of the earlier ones, so an author holding
    // $DOCUMENTTITLE$ is expanded too, while a title holding $AUTHOR$ stays as it is.
    const std::pair<std::u16string_view, std::u16string> variables[] = {
        {u"$DATE$", Print("%04d-%02d-%02d", m_nYear, m_nMonth, m_nDay)},
        {u"$DAY$", Print("%02d", m_nDay)},
        {u"$MONTH$", Print("%02d", m_nMonth)},
        {u"$YEAR$", Print("%04d", m_nYear)},
        {u"$TIME$", Print("%02d:%02d:%02d UTC", m_nHour, m_nMinute, m_nSecond)},
        {u"$HOUR$", Print("%02d", m_nHour)},
        {u"$MINUTE$", Print("%02d", m_nMinute)},
        {u"$SECOND$", Print("%02d", m_nSecond)},
        {u"$AUTHOR$", m_Author.value_or(KV_AUTHOR_PLACEHOLDER)},
        {u"$CURRENTUSER$", m_CurrentUser.value_or(KV_CURRENT_USER_PLACEHOLDER)},
        {u"$DOCUMENTTITLE$", m_DocumentTitle.value_or(u"Document Title")},
    };
    std::u16string expanded = m_Text;
    for (const auto& [variable, value] : variables) {
        ReplaceAll(expanded, variable, value);
    }
    m_Text = std::move(expanded);
}

std::optional<std::u16string> CTextContentParse::GetLine(int index) const
{
    if (index < 0 || index > m_nLineCount - 1) {
        return std::nullopt;
    }
    size_t start = 0;
    int line = 0;
    // In a\r\n\r\nb, index 1 finds its break at its own start, so an empty line gives no value,
    // just like a bad index. Index 2 has no break after it and is left to the code below the loop.
    for (size_t at = m_Text.find(CRLF); at != std::u16string::npos; at = m_Text.find(CRLF, start)) {
        if (line == index) {
            return at > start ? std::optional<std::u16string>(m_Text.substr(start, at - start)) : std::nullopt;
        }
        start = at + 2;
        ++line;
    }
    if (line + 1 == m_nLineCount && line == index && start < m_Text.size()) {
        return m_Text.substr(start);
    }
    return std::nullopt;
}
