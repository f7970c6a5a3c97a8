// The byte string against std::string as the reference model: random operations on a pool of
// strings that share blocks, and every operation with an allocation failure injected.
#include "kvcrt/kv_basic_bstring.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Str(const CKV_BString& s) {
    // The length is passed along so that embedded zero bytes survive the copy.
    return std::string(s.CStr(), s.GetLength());
}

CKV_BStringView ViewOf(const std::string& s) {
    return CKV_BStringView(s.data(), static_cast<int>(s.size()));
}

// Replaces matches from left to right without overlap, going on after each match in the source and
// never rescanning the replacement. For "aaa" with "aa" to "xyz", the hit at 0 moves at to 2, and
// the rest "a" is added, giving "xyza". The old text must not be empty: find would then report a
// hit at the same position forever.
std::string ReplaceAllModel(std::string s, const std::string& old, const std::string& replacement, int* count) {
    *count = 0;
    std::string out;
    size_t at = 0;
    for (size_t hit; (hit = s.find(old, at)) != std::string::npos; at = hit + old.size()) {
        out += s.substr(at, hit - at) + replacement;
        ++*count;
    }
    return out + s.substr(at);
}

// Searches as a C string does: a zero byte ends the search, but can itself be found. The loop runs
// one step past the text to include the terminator, so looking for zero in "ab" from 0 gives 2. A
// start at or past the end gives -1 even for zero.
int FindCharModel(const std::string& s, char ch, int start) {
    if (start >= static_cast<int>(s.size())) {
        return -1;
    }
    for (size_t i = start; i <= s.size(); i++) {
        char c = i < s.size() ? s[i] : '\0';
        if (c == ch) {
            return static_cast<int>(i);
        }
        if (c == '\0') {
            return -1;
        }
    }
    return -1;
}

// Fixed seeds and plain modulo make a failing step come out the same on the next run.
class Random {
public:
    explicit Random(unsigned seed) : m_engine(seed) {}
    // Gives 0 to n - 1, so n must be positive.
    int Below(int n) { return static_cast<int>(m_engine() % static_cast<unsigned>(n)); }
    std::string Text(int maxLength) {
        // With six characters to draw from, matches are frequent. The set covers both letter
        // cases, an embedded zero and a byte above 0x7F.
        static const char kAlphabet[] = {'a', 'b', 'A', 'B', '\0', '\xE9'};
        std::string s(Below(maxLength + 1), ' ');
        for (char& c : s) {
            c = kAlphabet[Below(6)];
        }
        return s;
    }

private:
    std::mt19937 m_engine;
};

}  // namespace

TEST(BStringModel, RandomOperationsOnSharedStrings) {
    Random random(2024);
    constexpr int kPool = 6;
    std::vector<CKV_BString> strings(kPool);
    std::vector<std::string> models(kPool);
    for (int step = 0; step < 40000; step++) {
        int i = random.Below(kPool);
        CKV_BString& s = strings[i];
        std::string& m = models[i];
        std::string text = random.Text(6);
        // The range is -2 to 9, so positions and counts fall below zero and past the end of short
        // strings as well as inside them.
        int a = random.Below(12) - 2;
        int b = random.Below(12) - 2;
        switch (random.Below(16)) {
            case 0: {  // share another string
                // j can equal i, which makes this a self-assignment.
                int j = random.Below(kPool);
                s = strings[j];
                m = models[j];
                break;
            }
            case 1:
                s = ViewOf(text);
                m = text;
                break;
            case 2:
                s += CKV_BString(ViewOf(text));
                m += text;
                break;
            case 3:
                s += static_cast<char>(text.empty() ? 'x' : text[0]);
                m += text.empty() ? 'x' : text[0];
                break;
            case 4: {
                // The operator taking a C string stops at the first zero, so the model gets the
                // text cut at the same place.
                std::string zeroTerminated = text.c_str();
                s += zeroTerminated.c_str();
                m += zeroTerminated;
                break;
            }
            case 5: {
                int length = static_cast<int>(m.size());
                // InsertChar clamps its position to 0..length, and the model has to do the same
                // before it forms an iterator.
                int at = a < 0 ? 0 : a > length ? length : a;
                ASSERT_EQ(s.InsertChar(a, 'Q'), length + 1);
                m.insert(m.begin() + at, 'Q');
                break;
            }
            case 6: {
                // Index 3 picks the zero byte. Unlike FindChar and LowerCase, RemoveChar works on
                // the whole length and does not stop at an embedded zero.
                char ch = "aAb\0"[random.Below(4)];
                int removed = static_cast<int>(std::erase(m, ch));
                ASSERT_EQ(s.RemoveChar(ch), removed);
                break;
            }
            case 7: {
                std::string old = random.Text(2);
                int count = 0;
                std::string expected = m;
                // An empty search text or an empty string counts as no replacement. The check also
                // keeps the model from looping on an empty search text.
                if (!old.empty() && !m.empty()) {
                    expected = ReplaceAllModel(m, old, text, &count);
                }
                ASSERT_EQ(s.ReplaceAll(ViewOf(old), ViewOf(text)), count);
                m = expected;
                break;
            }
            case 8: {
                s.LowerCase();
                for (char& c : m) {
                    // Folding ends at the first zero byte, so capitals after it stay as they are.
                    if (c == '\0') {
                        break;
                    }
                    c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
                }
                break;
            }
            case 9: {
                int length = static_cast<int>(m.size());
                int first = a < 0 ? 0 : a;
                int count = b < 0 ? 0 : b;
                // A start past the end gives an empty string here, where substr would throw. A
                // start equal to the length is accepted by both.
                std::string expected = first > length ? "" : m.substr(first, count);
                CKV_BString sub = s.Substring(a, b);
                ASSERT_EQ(Str(sub), expected) << a << "," << b;
                s = sub;
                m = expected;
                break;
            }
            case 10: {
                int length = static_cast<int>(m.size());
                std::string head = a <= 0 ? "" : m.substr(0, a);
                // Counts beyond the length give the whole text; without the test, length - a would
                // go negative and wrap to a huge position.
                std::string tail = a <= 0 ? "" : m.substr(a >= length ? 0 : length - a);
                ASSERT_EQ(Str(s.Head(a)), head);
                ASSERT_EQ(Str(s.Tail(a)), tail);
                break;
            }
            case 11: {
                char ch = "aB\0"[random.Below(3)];
                ASSERT_EQ(s.FindChar(ch, a < 0 ? 0 : a), FindCharModel(m, ch, a < 0 ? 0 : a));
                break;
            }
            case 12: {
                std::string needle = random.Text(3);
                int start = a < 0 ? 0 : a;
                // std::string finds an empty needle at the start position, while the byte string
                // reports -1, so those cases are settled first. In the other branch npos becomes
                // -1 through the cast.
                int expected = (m.empty() || needle.empty() || start > static_cast<int>(m.size()))
                                   ? -1
                                   : static_cast<int>(m.find(needle, start));
                ASSERT_EQ(s.FindSubstring(ViewOf(needle), start), expected);
                break;
            }
            case 13: {
                int order = m.compare(text);
                // Compare returns exactly -1, 0 or 1, while std::string promises only the sign, so
                // the model's result is reduced to match.
                ASSERT_EQ(s.Compare(ViewOf(text)), order < 0 ? -1 : order > 0 ? 1 : 0);
                ASSERT_EQ(s == ViewOf(text), m == text);
                break;
            }
            case 14: {
                // Build in place: the new text replaces the old from the start.
                int length = static_cast<int>(text.size());
                char* p = s.WritableBuffer(length);
                // Asking an empty string for no room yields no buffer, so there is nothing to fill
                // or commit.
                if (length == 0 && m.empty()) {
                    ASSERT_EQ(p, nullptr);
                    break;
                }
                ASSERT_NE(p, nullptr);
                std::memcpy(p, text.data(), text.size());
                // The old text beyond the written part must still be in the buffer: writing "xy"
                // over "abcdef" and committing 6 gives "xycdef".
                int newLength = length > static_cast<int>(m.size()) ? length : static_cast<int>(m.size());
                m.replace(0, text.size(), text);
                m.resize(newLength);
                s.CommitBuffer(newLength);
                break;
            }
            case 15:
                s.Empty();
                m.clear();
                break;
        }
        ASSERT_EQ(Str(s), m) << "step " << step;
        // Both sides are cut to their last 8 characters, so they still agree afterwards.
        if (m.size() > 48) {  // keep the texts short so that every operation finds matches
            s = s.Tail(8);
            m = m.substr(m.size() - 8);
        }
        // The check above looks only at the string just changed. This one covers the whole pool,
        // to catch a write that reached another string through a shared block.
        if (step % 64 == 0) {
            for (int k = 0; k < kPool; k++) {
                ASSERT_EQ(Str(strings[k]), models[k]) << "string " << k << " at step " << step;
            }
        }
    }
}

// Each operation, with the n-th allocation failing: the string holds either its old or its
// new value, never anything else, and the strings sharing its old block keep theirs.
TEST(BStringModel, InjectedAllocationFailures) {
    struct Operation {
        const char* name;
        std::function<void(CKV_BString&)> run;
        std::string expected;
        // Substring is the exception: its failed result is an empty string, which is then assigned
        // over s.
        std::string builtOnFailure = "shared text";  // a result built fresh stays empty
    };
    const std::vector<Operation> operations = {
        {"append", [](CKV_BString& s) { s += "tail"; }, "shared texttail"},
        {"append char", [](CKV_BString& s) { s += '!'; }, "shared text!"},
        {"assign view", [](CKV_BString& s) { s = CKV_BStringView("other"); }, "other"},
        {"insert", [](CKV_BString& s) { s.InsertChar(0, '>'); }, ">shared text"},
        {"remove", [](CKV_BString& s) { s.RemoveChar('e'); }, "shard txt"},
        {"replace", [](CKV_BString& s) { s.ReplaceAll("text", "word"); }, "shared word"},
        {"lower", [](CKV_BString& s) { s.LowerCase(); }, "shared text"},
        {"substring", [](CKV_BString& s) { s = s.Substring(1, 3); }, "har", ""},
        {"format", [](CKV_BString& s) { s.Format("%s-%d", "v", 12); }, "v-12"},
        {"set bytes", [](CKV_BString& s) { s.SetBytes(reinterpret_cast<const uint8_t*>("bytes"), 5); }, "bytes"},
        {"writable", [](CKV_BString& s) {
             // The request for 20 bytes keeps the old text, so changing its first character and
             // committing with -1, which scans for the terminator, gives "Shared text". On a null
             // pointer the string is left alone.
             if (char* p = s.WritableBuffer(20)) {
                 p[0] = 'S';
                 s.CommitBuffer(-1);
             }
         }, "Shared text"},
    };
    for (const Operation& op : operations) {
        for (long n = 1; n <= 3; n++) {
            CKV_BString original("shared text");
            // s shares its block with original, so an operation that writes must first get a block
            // of its own.
            CKV_BString s(original);
            long requests;
            {
                CKV_FailingAllocatorScope failing(n);
                op.run(s);
                // The count decides below whether the n-th request was reached, and it has to be
                // read while the scope object still exists.
                requests = failing.Requests();
            }
            std::string value = Str(s);
            // Fewer than n requests means no failure was injected, so the operation must have
            // succeeded. Otherwise the new value is still allowed, as is the old one or the listed
            // failure result.
            if (requests < n) {
                EXPECT_EQ(value, op.expected) << op.name;
            } else {
                EXPECT_TRUE(value == op.expected || value == "shared text" || value == op.builtOnFailure)
                    << op.name << " gave " << value;
            }
            EXPECT_EQ(Str(original), "shared text") << op.name;
        }
    }
}
