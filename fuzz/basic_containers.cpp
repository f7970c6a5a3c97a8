// Runs fuzzed programs of operations on the core's byte string, unit array, data buffer and
// bit reader beside standard-library models, and stops at the first difference.
#include "fuzz_reader.h"
#include "kvcrt/kv_basic_array.h"
#include "kvcrt/kv_basic_bstring.h"
#include "kvcrt/kv_basic_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes the input into a list of operations and applies each to a container and to its model,
// comparing return values on the way. Two strings, one array, one buffer and one bit reader live
// through the whole run, so each operation starts from what earlier ones left. After every step
// both strings are compared in full and the array and buffer by size; the contents of those two
// are compared once the loop ends. The model code thus spells out the expected behaviour for
// negative, oversized and empty arguments.
struct Input : KV_FuzzReader {
    int Small() { return static_cast<int8_t>(Byte()); }  // -128..127
    std::string Text() {
        size_t n = Byte() % 8;
        std::string s;
        // At most 7 characters, fewer if the input runs out. Zero bytes are allowed, so the length
        // cannot be found by looking for a terminator.
        while (n-- && More()) {
            s += static_cast<char>(Byte());
        }
        return s;
    }
};

CKV_BStringView ViewOf(const std::string& s) {
    // The length is passed explicitly to keep zero bytes inside the text.
    return CKV_BStringView(s.data(), static_cast<int>(s.size()));
}

bool Same(const CKV_BString& s, const std::string& m) {
    return s == ViewOf(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{{data, size}};
    CKV_BString strings[2];
    std::string models[2];
    CKV_IntArray array;
    std::vector<int32_t> arrayModel;
    CKV_DataBuf buffer;
    std::string bufferModel;
    CKV_BitReader bits;
    // The bit reader covers the whole input from its first byte, independently of how far the
    // operations have read.
    bits.Init(data, static_cast<uint32_t>(size));

    for (int steps = 0; in.More() && steps < 2000; steps++) {
        int which = in.Byte() & 1;
        CKV_BString& s = strings[which];
        std::string& m = models[which];
        // Taken before the operation, since the cases below clamp their positions against the old
        // length.
        int length = static_cast<int>(m.size());
        switch (in.Byte() % 16) {
            case 0:
                // After this copy a change to one string must not show in the other, which is why
                // the check after the switch compares both.
                s = strings[1 - which];
                m = models[1 - which];
                break;
            case 1: {
                std::string t = in.Text();
                s += CKV_BString(ViewOf(t));
                m += t;
                break;
            }
            case 2: {
                int at = in.Small();
                s.InsertChar(at, 'x');
                // Positions outside the string are clamped, not refused: with length 3, -5 inserts
                // at 0 and 100 inserts at 3.
                m.insert(m.begin() + (at < 0 ? 0 : at > length ? length : at), 'x');
                break;
            }
            case 3: {
                std::string old = in.Text();
                std::string replacement = in.Text();
                int count = s.ReplaceAll(ViewOf(old), ViewOf(replacement));
                if (!old.empty() && !m.empty()) {
                    std::string out;
                    size_t at = 0;
                    int expected = 0;
                    // Matches are taken left to right without overlap, and replaced text is not
                    // searched again. Replacing "aa" by "b" in "aaaaa" hits at 0 and 2, and the
                    // tail "a" is added after the loop, giving "bba" and a count of 2.
                    for (size_t hit; (hit = m.find(old, at)) != std::string::npos; at = hit + old.size()) {
                        out += m.substr(at, hit - at) + replacement;
                        expected++;
                    }
                    Check(count == expected);
                    m = out + m.substr(at);
                } else {
                    Check(count == 0);
                }
                break;
            }
            case 4: {
                int first = in.Small();
                int count = in.Small();
                CKV_BString sub = s.Substring(first, count);
                // A negative start moves to 0 without shortening the count: (-2, 3) on "abcde"
                // gives "abc". A start past the end gives an empty string; the model tests for
                // that first because std::string::substr would throw.
                first = first < 0 ? 0 : first;
                count = count < 0 ? 0 : count;
                Check(Same(sub, first > length ? "" : m.substr(first, count)));
                break;
            }
            case 5: {
                std::string needle = in.Text();
                int start = in.Small();
                int found = s.FindSubstring(ViewOf(needle), start);
                start = start < 0 ? 0 : start;
                bool none = m.empty() || needle.empty() || start > length;
                // A failed find returns npos, which becomes -1 as an int, the same value as for an
                // empty string, an empty needle or a start past the end.
                int expected = none ? -1 : static_cast<int>(m.find(needle, start));
                Check(found == expected);
                break;
            }
            case 6: {
                int n = in.Small();
                char* p = s.WritableBuffer(n);
                if (p) {
                    int capacity = n > length ? n : length;
                    std::string t = in.Text();
                    // The writer ends its text itself (the block may be larger than asked).
                    int copy = static_cast<int>(t.size()) < capacity ? static_cast<int>(t.size()) : capacity - 1;
                    std::memcpy(p, t.data(), copy);
                    p[copy] = 0;
                    // With -1 the new length comes from the terminator, so a zero byte inside the
                    // text ends it early. The model cuts at the same place: "a", zero, "bc" leaves
                    // "a".
                    s.CommitBuffer(-1);
                    m = t.substr(0, copy);
                    m = m.substr(0, std::min(m.find('\0'), m.size()));
                } else {
                    Check(n <= 0 && m.empty());
                }
                break;
            }
            case 7:
                s.RemoveChar('a');
                std::erase(m, 'a');
                break;
            case 8: {
                int v = in.Small();
                Check(array.Add(v) == 1);
                arrayModel.push_back(v);
                break;
            }
            case 9: {
                int index = in.Small();
                int count = in.Small() % 8;
                bool ok = array.InsertSpaceAt(index, count) != nullptr;
                // A negative index or a count below 1 must be refused and leave the array as it
                // was.
                Check(ok == (index >= 0 && count > 0));
                if (ok) {
                    // An index past the end first fills the gap with zeros: size 2, index 5 and
                    // count 3 give 5 + 3 = 8 elements.
                    if (index > static_cast<int>(arrayModel.size())) {
                        arrayModel.resize(index, 0);
                    }
                    arrayModel.insert(arrayModel.begin() + index, count, 0);
                }
                break;
            }
            case 10: {
                int index = in.Small();
                int count = in.Small();
                // The range must lie wholly inside the array; one that is partly outside removes
                // nothing. Both values are at most 127, so the sum cannot overflow.
                bool valid = index >= 0 && count > 0 && index + count <= static_cast<int>(arrayModel.size());
                Check(array.RemoveAt(index, count) == (valid ? 1 : 0));
                if (valid) {
                    arrayModel.erase(arrayModel.begin() + index, arrayModel.begin() + index + count);
                }
                break;
            }
            case 11: {
                int newSize = in.Byte();
                // The second argument runs from -1 to 1 and must affect neither the result nor the
                // contents, as the model ignores it. Elements gained by growing are 0.
                Check(array.SetSize(newSize, in.Byte() % 3 - 1) == 1);
                arrayModel.resize(newSize, 0);
                break;
            }
            case 12: {
                std::string t = in.Text();
                int position = in.Small();
                // A position equal to the size is valid and appends.
                bool valid = position >= 0 && position <= static_cast<int>(bufferModel.size());
                Check(buffer.InsertBlock(position, t.data(), static_cast<int>(t.size())) == valid);
                if (valid) {
                    bufferModel.insert(position, t);
                }
                break;
            }
            case 13: {
                if ((in.Byte() & 1) && !bufferModel.empty()) {  // a slice of the buffer itself
                    int from = in.Byte() % static_cast<int>(bufferModel.size());
                    int n = 1 + in.Byte() % (static_cast<int>(bufferModel.size()) - from);
                    // The source lies in the storage that may have to grow, so the append must
                    // still deliver the old bytes if the block moves. With 10 bytes and from = 7,
                    // n is 1 to 3, which keeps the slice inside.
                    Check(buffer.AppendBlock(buffer.m_pBuffer + from, n));
                    bufferModel += bufferModel.substr(from, n);
                    break;
                }
                std::string t = in.Text();
                Check(buffer.AppendBlock(t.data(), static_cast<int>(t.size())));
                bufferModel += t;
                break;
            }
            case 14: {
                uint32_t n = in.Byte() % 40;
                uint32_t position = bits.m_BitPos;
                uint32_t value = bits.GetBits(n);
                // The sum is made in 64 bits so that it cannot wrap. Lengths of 0, of 33 to 39, or
                // past the end must return 0 and leave the position alone.
                bool valid = n >= 1 && n <= 32 && position + static_cast<uint64_t>(n) <= bits.m_TotalBits;
                Check(bits.m_BitPos == (valid ? position + n : position));
                if (valid) {
                    uint32_t expected = 0;
                    for (uint32_t i = position; i < position + n; i++) {
                        // Bits are taken from the highest in each byte down: bit 10 is in byte 1,
                        // shifted by 7 - 2 = 5. Four bits from the start of 0xA5 give 0xA.
                        expected = expected << 1 | ((data[i >> 3] >> (7 - (i & 7))) & 1);
                    }
                    Check(value == expected);
                } else {
                    Check(value == 0);
                }
                break;
            }
            case 15:
                if (in.Byte() & 1) {
                    bits.ByteAlign();
                } else {
                    // Jumps to a bit from 0 to 765, which may lie past the end of a short input;
                    // the next GetBits must then refuse.
                    bits.m_BitPos = in.Byte() * 3u;
                }
                break;
        }
        Check(Same(strings[0], models[0]) && Same(strings[1], models[1]));
        Check(array.GetSize() == static_cast<int>(arrayModel.size()));
        Check(buffer.m_DataSize == static_cast<int>(bufferModel.size()));
        // A buffer that appends slices of itself can double at each step, so both sides are
        // emptied once past 4096 bytes.
        if (bufferModel.size() > 4096) {
            buffer.Clear();
            bufferModel.clear();
        }
        // Only the string chosen in this step can have grown, so testing that one is enough.
        if (models[which].size() > 256) {
            s.Empty();
            m.clear();
        }
    }
    for (int i = 0; i < array.GetSize(); i++) {
        Check(array[i] == arrayModel[i]);
    }
    // An empty buffer is settled before its pointer is used.
    Check(bufferModel.empty() || std::memcmp(buffer.m_pBuffer, bufferModel.data(), bufferModel.size()) == 0);
    return 0;
}
