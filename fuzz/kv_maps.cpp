// Dictionary keys come from files: drives the byte-string maps with keys and operations taken
// from the input and checks them against standard containers.
#include "kvcrt/kv_basic_map.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each step reads an operation byte, a length byte and a key, then applies the operation to the
// maps and to their reference containers. The vector of optionals mirrors the compact map entry by
// entry, so it keeps order, duplicates and the gaps that removals leave, while the std::map
// mirrors the hashed map, where a key is unique. Lookups are compared after each step, and both
// maps are walked in full at the end. Any disagreement aborts.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Copies by length rather than up to a terminator, so keys with zero bytes inside compare in full.
std::string Text(const CKV_BString& s) {
    return std::string(s.CStr(), static_cast<size_t>(s.GetLength()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CKV_CompactStringMap compact;
    CKV_StringMap hashed(3);
    std::vector<std::optional<std::pair<std::string, uintptr_t>>> entries;  // nullopt: removed
    std::map<std::string, uintptr_t> model;
    size_t at = 0;
    // Steps count from 1, so no stored value is null and a fresh null slot can be told from a used
    // one.
    for (uintptr_t step = 1; at + 2 <= size; ++step) {
        const uint8_t op = data[at];
        // Lengths above 200 reach past the inline limit into long keys.
        size_t length = data[at + 1];
        // 201 becomes 300 and 255 becomes 16500, while 200 stays as it is.
        if (length > 200) {
            length = (length - 200) * 300;
        }
        at += 2;
        std::string key;
        for (size_t i = 0; i < length; ++i) {
            // A key longer than the remaining input repeats it: with "abc" left and length 5 the
            // key is "abcab". With nothing left it is all 'k', which also avoids a modulo by zero.
            key += static_cast<char>(at < size ? data[at + i % (size - at)] : 'k');
        }
        // Moves on only by the bytes that exist, so at never passes size and size - at cannot
        // wrap.
        at += std::min(length, size - at);
        const CKV_BStringView view(key.data(), static_cast<int>(key.size()));
        // The compact map may hold a key several times; its operations are expected to act on the
        // first live entry.
        auto first = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e && e->first == key; });
        switch (op % 4) {
            case 0:
                compact.RemoveKey(view);
                if (first != entries.end()) {
                    // The gap stays in the vector because a later SetAt is expected to fill it.
                    first->reset();
                }
                Check(hashed.RemoveKey(view) == (model.erase(key) == 1));
                break;
            case 1:
                // Adds without looking for the key, so duplicates arise here. The hashed map and
                // its model are left alone.
                Check(compact.AddValue(view, reinterpret_cast<void*>(step)));
                entries.emplace_back(std::make_pair(key, step));
                break;
            default: {
                if (op % 4 == 2) {
                    Check(compact.SetAt(view, reinterpret_cast<void*>(step)));
                } else {
                    // The first entry's value, or a new null one at the end.
                    void** compactSlot = compact.GetValueSlot(view);
                    Check(compactSlot != nullptr);
                    const uintptr_t held = first != entries.end() ? (*first)->second : 0;
                    Check(*compactSlot == reinterpret_cast<void*>(held));
                    *compactSlot = reinterpret_cast<void*>(step);
                }
                // A known key is overwritten in place. A new one goes into the first gap when it
                // came through SetAt, but to the end when it came through GetValueSlot.
                if (first != entries.end()) {
                    (*first)->second = step;
                } else if (auto removed = std::find(entries.begin(), entries.end(), std::nullopt);
                           op % 4 == 2 && removed != entries.end()) {
                    *removed = std::make_pair(key, step);
                } else {
                    entries.emplace_back(std::make_pair(key, step));
                }
                void** slot = hashed.GetValueSlot(view);
                Check(slot != nullptr);
                *slot = reinterpret_cast<void*>(step);
                model[key] = step;
            }
        }
        void* value = nullptr;
        // Searched again because emplace_back may have invalidated the iterator, and because
        // removing the first of two equal keys makes the second one the match.
        first = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e && e->first == key; });
        Check(compact.Lookup(view, value) == (first != entries.end()));
        // Must come before the hashed lookup, which writes to the same variable.
        Check(first == entries.end() || value == reinterpret_cast<void*>((*first)->second));
        Check(hashed.Lookup(view, value) == (model.count(key) == 1));
        Check(hashed.GetCount() == static_cast<int>(model.size()));
    }
    auto live = entries.begin();
    for (int position = compact.GetStartPosition(); position;) {
        CKV_BString key;
        void* value = nullptr;
        compact.GetNextAssoc(position, key, value);
        // Skips gaps: the walk must yield the live entries in exactly the vector's order.
        live = std::find_if(live, entries.end(), [](const auto& e) { return e.has_value(); });
        Check(live != entries.end() && (*live)->first == Text(key) &&
              (*live)->second == reinterpret_cast<uintptr_t>(value));
        ++live;
    }
    // A live entry left over here is one the walk missed.
    Check(std::find_if(live, entries.end(), [](const auto& e) { return e.has_value(); }) == entries.end());
    int walked = 0;
    for (KV_POSITION position = hashed.GetCount() ? KV_MAP_START : nullptr; position; ++walked) {
        CKV_BString key;
        void* value = nullptr;
        hashed.GetNextAssoc(position, key, value);
        // The hashed order is not fixed, so pairs are checked by key. The count test comes first,
        // since operator[] would insert a missing key.
        Check(model.count(Text(key)) == 1 && model[Text(key)] == reinterpret_cast<uintptr_t>(value));
    }
    Check(walked == static_cast<int>(model.size()));
    return 0;
}
