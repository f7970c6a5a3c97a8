/*
 * Checks two string maps, a sorted integer map and a list of attached data by what a caller can
 * observe. The randomised tests apply each operation to the map and to a model built from standard
 * containers, then compare lookups and the final walk. The Walk overloads turn a map into a vector
 * in its own iteration order, so order can be checked along with content.
 * CKV_FailingAllocatorScope makes chosen allocation requests fail and counts requests and live
 * blocks; a scope has to open before the allocations it is to count.
 */
#include "kvcrt/kv_basic_map.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The view borrows the bytes of text, so text must outlive it; a temporary argument lasts until
// the end of the calling expression. The explicit length keeps zero bytes inside a key.
CKV_BStringView View(const std::string& text) {
    return CKV_BStringView(text.data(), static_cast<int>(text.size()));
}

// Copies by length, since a key may contain zero bytes and a copy up to the terminator would cut
// it short.
std::string Text(const CKV_BString& s) {
    return std::string(s.CStr(), static_cast<size_t>(s.GetLength()));
}

// The maps store plain pointers, so the tests put small integers in them. These are only compared,
// never dereferenced.
void* Value(uintptr_t v) {
    return reinterpret_cast<void*>(v);
}

std::vector<std::pair<std::string, void*>> Walk(const CKV_StringMap& map) {
    std::vector<std::pair<std::string, void*>> entries;
    // KV_MAP_START is not null even for an empty map, so without this check the loop would run
    // once and report a pair with an empty key and a null value.
    if (map.GetCount() == 0) {
        return entries;
    }
    for (KV_POSITION position = KV_MAP_START; position;) {
        CKV_BString key;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        entries.emplace_back(Text(key), value);
    }
    return entries;
}

std::vector<std::pair<std::string, void*>> Walk(const CKV_CompactStringMap& map) {
    std::vector<std::pair<std::string, void*>> entries;
    // Positions here are integers with 0 as the end mark. An empty map already starts at 0, so no
    // count check is needed.
    for (int position = map.GetStartPosition(); position;) {
        CKV_BString key;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        entries.emplace_back(Text(key), value);
    }
    return entries;
}

using Pairs = std::vector<std::pair<uint32_t, int32_t>>;

Pairs Walk(const CKV_SortedIntMap& map) {
    Pairs pairs;
    // GetNextAssoc reads the pair at position and moves position on, so the loop ends after the
    // last pair has been stored.
    for (int position = map.GetStartPosition(); position;) {
        uint32_t key = 0;
        int32_t value = 0;
        map.GetNextAssoc(position, key, value);
        pairs.emplace_back(key, value);
    }
    return pairs;
}

// Short keys of a small alphabet (zero byte included) so that they repeat, plus a few long ones.
std::string RandomKey(std::mt19937& random) {
    // A braced list adds no terminator, so there are exactly four bytes to choose from. '\xff' has
    // the high bit set and shows up any signed treatment of key bytes.
    static const char alphabet[] = {'a', 'b', '\0', '\xff'};
    // About one key in ten has 14 to 19 bytes, which falls on both sides of the 15-byte inline
    // limit of the compact map. The others have 0 to 3 bytes, giving only 1 + 4 + 16 + 64 = 85
    // different keys.
    const int length = random() % 10 == 0 ? 14 + static_cast<int>(random() % 6) : static_cast<int>(random() % 4);
    std::string key;
    for (int i = 0; i < length; ++i) {
        key += alphabet[random() % 4];
    }
    return key;
}

}  // namespace

TEST(StringMap, MatchesUnorderedMap) {
    std::mt19937 random(3);
    CKV_StringMap map(4);
    std::unordered_map<std::string, uintptr_t> model;
    // Starting at 1 keeps stored values from being null, so they differ from the null that a new
    // slot holds.
    for (int i = 1; i < 5000; ++i) {
        const std::string key = RandomKey(random);
        // A marker value: a failed lookup must leave the output argument as it was.
        void* found = Value(7);
        const bool present = map.Lookup(View(key), found);
        ASSERT_EQ(present, model.count(key) == 1) << i;
        // model[key] is evaluated only when the key is present; otherwise operator[] would insert
        // it and spoil the model.
        EXPECT_EQ(found, present ? Value(model[key]) : Value(7));
        if (random() % 3 == 0) {
            EXPECT_EQ(map.RemoveKey(View(key)), present);
            model.erase(key);
        } else {
            // GetValueSlot finds the entry or creates one with a null value. The caller stores
            // through the returned pointer, so one call serves both insertion and replacement.
            void** slot = map.GetValueSlot(View(key));
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(*slot, present ? Value(model[key]) : nullptr);
            *slot = Value(i);
            model[key] = i;
        }
        ASSERT_EQ(map.GetCount(), static_cast<int>(model.size()));
    }
    auto walked = Walk(map);
    // The two containers iterate in unrelated orders, so the pairs are gathered in a map before
    // comparing. The size of walked is checked separately because a key visited twice would
    // disappear in seen.
    std::unordered_map<std::string, uintptr_t> seen;
    for (const auto& [key, value] : walked) {
        seen[key] = reinterpret_cast<uintptr_t>(value);
    }
    EXPECT_EQ(walked.size(), model.size());
    EXPECT_EQ(seen, model);
}

TEST(StringMap, WalkOrderFollowsHashBuckets) {
    // Buckets of 17 for h = h * 33 + byte (unsigned bytes, 32-bit wrap), from Python:
    // "" 0, "\0x" 1, Filter 5, Length 6, Type 9, Kids 11, a 12, b 13, Font 13, Subtype 15
    // (its hash wraps), "\xff\xfe" 16 (signed bytes would give 0).
    const std::string keys[] = {"Type", "Font", "Length", "a", "b", "", std::string("\0x", 2),
                                "Subtype", "Filter", "Kids", "\xff\xfe"};
    // Two buckets worked out: "b" hashes to 98, and 98 % 17 = 13; "\0x" hashes to 0 * 33 + 120 =
    // 120, and 120 % 17 = 1.
    CKV_StringMap map;
    for (size_t i = 0; i < std::size(keys); ++i) {
        *map.GetValueSlot(View(keys[i])) = Value(i + 1);
    }
    std::vector<std::string> order;
    for (const auto& entry : Walk(map)) {
        order.push_back(entry.first);
    }
    // Buckets come in ascending order whatever the insertion order. "b" and "Font" share bucket
    // 13, and "b", inserted later, comes first: a new entry goes to the front of its bucket.
    const std::vector<std::string> expected = {"", std::string("\0x", 2), "Filter", "Length", "Type", "Kids",
                                               "a", "b", "Font", "Subtype", "\xff\xfe"};
    EXPECT_EQ(order, expected);
}

TEST(StringMap, RemovingTheLastKeyEmptiesTheMap) {
    CKV_StringMap map;
    KV_POSITION position = KV_MAP_START;
    CKV_BString key;
    void* value = Value(5);
    map.GetNextAssoc(position, key, value);  // empty: ends at once
    EXPECT_EQ(position, nullptr);
    EXPECT_EQ(value, Value(5));

    *map.GetValueSlot(View("Root")) = Value(1);
    // A prefix of a stored key is a different key, so nothing is removed.
    EXPECT_FALSE(map.RemoveKey(View("Roo")));
    EXPECT_TRUE(map.RemoveKey(View("Root")));
    EXPECT_EQ(map.GetCount(), 0);
    {
        // Table and node block were freed: the next insertion allocates both again.
        CKV_FailingAllocatorScope counting;
        ASSERT_NE(map.GetValueSlot(View("Info")), nullptr);
        // A lower bound only, because copying the key may add a request of its own.
        EXPECT_GE(counting.Requests(), 2);
    }
    void* found = nullptr;
    EXPECT_FALSE(map.Lookup(View("Root"), found));
    EXPECT_TRUE(map.Lookup(View("Info"), found));
}

TEST(StringMap, FailedKeyCopyFailsTheStore) {
    CKV_StringMap map(2);
    // This insertion has to come before the failing scope opens, or request 1 would be for the
    // table and not for the key copy.
    ASSERT_NE(map.GetValueSlot(View("a")), nullptr);
    {
        CKV_FailingAllocatorScope failing(1);  // the key copy (table and node block exist)
        EXPECT_EQ(map.GetValueSlot(View("long key")), nullptr);
    }
    // Count, lookup and walk must agree that the failed insertion left no half-made entry behind.
    EXPECT_EQ(map.GetCount(), 1);
    void* found = nullptr;
    EXPECT_FALSE(map.Lookup(View("long key"), found));
    EXPECT_EQ(Walk(map).size(), 1u);
}

TEST(CompactStringMap, MatchesVectorOfEntries) {
    std::mt19937 random(5);
    CKV_CompactStringMap map;
    // nullopt marks a removed entry, which keeps its place.
    std::vector<std::optional<std::pair<std::string, uintptr_t>>> model;
    // Returns the lowest index of a live entry with the key, or -1. Duplicates are allowed, so the
    // order of the search matters: lookup, removal and SetAt act on this entry.
    auto first = [&](const std::string& key) -> int {
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i] && model[i]->first == key) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    for (uintptr_t i = 1; i < 4000; ++i) {
        const std::string key = RandomKey(random);
        const int at = first(key);
        void* found = Value(9);
        ASSERT_EQ(map.Lookup(View(key), found), at >= 0);
        EXPECT_EQ(found, at >= 0 ? Value(model[at]->second) : Value(9));
        switch (random() % 4) {
            case 0:
                // Only the first of several equal keys is removed; the next one then answers
                // lookups.
                map.RemoveKey(View(key));
                if (at >= 0) {
                    model[at].reset();
                }
                break;
            case 1:  // a duplicate key: lookups keep finding the first
                ASSERT_TRUE(map.AddValue(View(key), Value(i)));
                model.emplace_back(std::make_pair(key, i));
                break;
            // Two of the four random outcomes land here, so about half of the steps use SetAt.
            default: {
                ASSERT_TRUE(map.SetAt(View(key), Value(i)));
                if (at >= 0) {
                    model[at]->second = i;
                    break;
                }
                // SetAt for an absent key takes the removed entry nearest the front and appends
                // only when there is none. AddValue, modelled above, appends even when a removed
                // entry is free.
                auto removed = std::find(model.begin(), model.end(), std::nullopt);
                if (removed != model.end()) {
                    *removed = std::make_pair(key, i);
                } else {
                    model.emplace_back(std::make_pair(key, i));
                }
            }
        }
    }
    std::vector<std::pair<std::string, void*>> expected;
    for (const auto& entry : model) {
        if (entry) {
            expected.emplace_back(entry->first, Value(entry->second));
        }
    }
    // Compares order as well as content: live entries are walked by place, not by the time they
    // were stored.
    EXPECT_EQ(Walk(map), expected);

    std::vector<void*> values;
    for (int position = map.GetStartPosition(); position;) {
        values.push_back(map.GetNextValue(position));
    }
    ASSERT_EQ(values.size(), expected.size());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], expected[i].second);
    }

    // Read in batches of every size around the inline and segment widths, the same values.
    for (int batch : {1, 3, 7, 8, 9, 16, 5000}) {
        std::vector<void*> batched;
        std::vector<void*> part(static_cast<size_t>(batch));
        int from = 0;
        // GetValues fills at most batch values, moves from forward for the next call and returns 0
        // at the end. Only the first count elements of part are valid, as the rest may be left
        // over from an earlier round. A batch of 5000 takes everything at once, since the 3999
        // steps add at most one entry each.
        while (const int count = map.GetValues(from, part.data(), batch)) {
            ASSERT_LE(count, batch);
            batched.insert(batched.end(), part.begin(), part.begin() + count);
        }
        EXPECT_EQ(batched, values) << batch;
    }
}

TEST(CompactStringMap, RemovedEntryIsReusedInPlace) {
    CKV_CompactStringMap map;
    EXPECT_EQ(map.GetStartPosition(), 0);
    for (const char* key : {"Type", "Parent", "Kids", "Count"}) {
        ASSERT_TRUE(map.SetAt(View(key), Value(1)));
    }
    // Frees places 1 and then 0. The next new key, "MediaBox", still takes place 0 and "Resources"
    // takes place 1, so free places are filled from the front and not in order of removal.
    map.RemoveKey(View("Parent"));
    map.RemoveKey(View("Type"));
    // Removing an absent key changes nothing.
    map.RemoveKey(View("Absent"));
    ASSERT_TRUE(map.SetAt(View("Kids"), Value(2)));  // present: only the value changes
    ASSERT_TRUE(map.SetAt(View("MediaBox"), Value(3)));
    using Entries = std::vector<std::pair<std::string, void*>>;
    EXPECT_EQ(Walk(map), (Entries{{"MediaBox", Value(3)}, {"Kids", Value(2)}, {"Count", Value(1)}}));
    ASSERT_TRUE(map.SetAt(View("Resources"), Value(4)));
    EXPECT_EQ(Walk(map),
              (Entries{{"MediaBox", Value(3)}, {"Resources", Value(4)}, {"Kids", Value(2)}, {"Count", Value(1)}}));

    // Position 0 is the end mark, so a caller that steps once too often keeps its old key and
    // value, and GetNextValue answers null.
    int position = 0;
    CKV_BString key("unchanged");
    void* value = Value(8);
    map.GetNextAssoc(position, key, value);  // position 0 does nothing
    EXPECT_EQ(Text(key), "unchanged");
    EXPECT_EQ(value, Value(8));
    EXPECT_EQ(map.GetNextValue(position), nullptr);
}

TEST(CompactStringMap, KeysUpTo15BytesStayInline) {
    CKV_CompactStringMap map;
    // Lengths 15 and 16 lie on the two sides of the inline limit. The keys repeat one letter, so
    // the shorter is a prefix of the longer and only the length separates them.
    const std::string inlineKey(15, 'k');
    const std::string longKey(16, 'k');
    ASSERT_TRUE(map.SetAt(View("first"), Value(1)));  // the first segment exists now
    {
        CKV_FailingAllocatorScope failing;
        // The second argument makes the failure last: request 1 and those after it fail, so a
        // store that succeeds here has allocated nothing.
        failing.FailAt(1, true);  // nothing more can be allocated
        EXPECT_TRUE(map.SetAt(View(inlineKey), Value(2)));
        EXPECT_FALSE(map.SetAt(View(longKey), Value(3)));  // needs a heap copy
        EXPECT_FALSE(map.AddValue(View(longKey), Value(3)));
    }
    // The same key goes in once memory is available, so the two refusals left the map usable.
    ASSERT_TRUE(map.SetAt(View(longKey), Value(3)));
    void* found = nullptr;
    ASSERT_TRUE(map.Lookup(View(inlineKey), found));
    EXPECT_EQ(found, Value(2));
    ASSERT_TRUE(map.Lookup(View(longKey), found));
    EXPECT_EQ(found, Value(3));
    EXPECT_FALSE(map.Lookup(View(std::string(17, 'k')), found));
    EXPECT_FALSE(map.Lookup(View(std::string(14, 'k')), found));
}

TEST(CompactStringMap, KeyLengthLimit) {
    CKV_CompactStringMap map;
    // 65535 is the largest length that fits in 16 bits. Cut to 16 bits, 65536 would become 0 and
    // the key would pass for the empty one.
    const std::string longest(65535, 'x');
    const std::string tooLong(65536, 'x');
    ASSERT_TRUE(map.SetAt(View(longest), Value(1)));
    EXPECT_FALSE(map.SetAt(View(tooLong), Value(2)));  // refused, not stored with a cut length
    EXPECT_FALSE(map.AddValue(View(tooLong), Value(2)));
    void* found = nullptr;
    // Lookup has to respect the limit too: a cut length must not lead it to some other entry.
    EXPECT_FALSE(map.Lookup(View(tooLong), found));
    ASSERT_TRUE(map.Lookup(View(longest), found));
    EXPECT_EQ(found, Value(1));
    auto walked = Walk(map);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].first, longest);
}

TEST(SortedIntMap, KeepsPairsInUnsignedOrder) {
    CKV_SortedIntMap map;
    EXPECT_EQ(map.GetStartPosition(), 0);
    // The keys arrive unsorted and 3 arrives twice, so the walk must show ascending keys with 33
    // in place of 30.
    for (auto [key, value] : {std::pair<uint32_t, int32_t>{5, 50}, {1, 10}, {3, 30}, {3, 33}}) {
        ASSERT_TRUE(map.SetAt(key, value));
    }
    EXPECT_EQ(Walk(map), (Pairs{{1, 10}, {3, 33}, {5, 50}}));

    CKV_SortedIntMap high;
    // Read as a signed number 0x80000001 is -2147483647 and would sort below 268435456. Both keys
    // must be found although the larger one goes in first.
    ASSERT_TRUE(high.SetAt(0x80000001u, -1));
    ASSERT_TRUE(high.SetAt(268435456u, 2));
    int32_t value = 0;
    ASSERT_TRUE(high.Lookup(0x80000001u, value));
    EXPECT_EQ(value, -1);
    ASSERT_TRUE(high.Lookup(268435456u, value));
    EXPECT_EQ(value, 2);
    // A miss leaves the output value alone, and below, a step from position 0 leaves the key
    // alone.
    value = 77;
    EXPECT_FALSE(high.Lookup(0, value));
    EXPECT_EQ(value, 77);
    int position = 0;
    uint32_t key = 9;
    high.GetNextAssoc(position, key, value);
    EXPECT_EQ(key, 9u);
}

TEST(SortedIntMap, MatchesStdMap) {
    std::mt19937 random(9);
    CKV_SortedIntMap map;
    map.EstimateSize(8 * 64, 0);
    std::map<uint32_t, int32_t> model;
    for (int i = 0; i < 3000; ++i) {
        // Half of the keys come from 0 to 499, so they repeat and overwrite. The others span the
        // whole 32-bit range, including keys with the top bit set.
        const uint32_t key = random() % 2 ? random() % 500 : static_cast<uint32_t>(random());
        int32_t found = -5;
        ASSERT_EQ(map.Lookup(key, found), model.count(key) == 1);
        EXPECT_EQ(found, model.count(key) ? model[key] : -5);
        ASSERT_TRUE(map.SetAt(key, i));
        model[key] = i;
    }
    // std::map iterates in ascending unsigned order, so comparing the sequences directly also
    // checks the order of the sorted map.
    EXPECT_EQ(Walk(map), Pairs(model.begin(), model.end()));
}

namespace {

// Records what was released, in order of release.
struct Tracker {
    std::vector<std::string> freed;
};
// The destructor and the callback have no parameter that could carry a log, so they reach it
// through this pointer. It must be set before anything is released and stay set until the list is
// destroyed.
Tracker* g_tracker = nullptr;

// The list takes a pointer to the base class and destroys the object through it; the destructor
// writes the name to the log so the test can see when that happens.
class TrackedObject : public CKV_AttachedObject {
public:
    explicit TrackedObject(std::string name) : m_name(std::move(name)) {}
    ~TrackedObject() override { g_tracker->freed.push_back("object " + m_name); }

private:
    std::string m_name;
};

// Releases no memory, because the data passed to it are static arrays; it only logs the text.
void FreeText(void* data) {
    g_tracker->freed.push_back(std::string("data ") + static_cast<const char*>(data));
}

}  // namespace

TEST(AttachedDataList, FreesEachDatumItsWay) {
    Tracker tracker;
    g_tracker = &tracker;
    // Only the addresses of these variables matter: they are the keys under which data are
    // attached.
    int ownerA = 0, ownerB = 0, ownerC = 0, ownerD = 0;
    static char one[] = "one", two[] = "two", kept[] = "kept";
    {
        // The inner block destroys the list while tracker is still alive and g_tracker still
        // points to it.
        CKV_AttachedDataList list;
        ASSERT_TRUE(list.Attach(&ownerA, one, FreeText));
        ASSERT_TRUE(list.Attach(&ownerB, new TrackedObject("b")));
        ASSERT_TRUE(list.Attach(&ownerC, kept, nullptr));  // no callback: left alone
        ASSERT_TRUE(list.Attach(&ownerD, nullptr, FreeText));  // no data: nothing to free
        ASSERT_TRUE(list.Attach(&ownerA, two, FreeText));  // replaces, freeing the old datum
        EXPECT_EQ(tracker.freed, (std::vector<std::string>{"data one"}));
        list.ClearAll();
        // "two" is released before "b" although it was attached later: a replacement keeps the
        // place of the datum it replaces. Neither the entry without a callback nor the one without
        // data adds a line to the log.
        EXPECT_EQ(tracker.freed, (std::vector<std::string>{"data one", "data two", "object b"}));
        list.ClearAll();  // already empty
        EXPECT_EQ(tracker.freed.size(), 3u);
        // A cleared list accepts new data again.
        ASSERT_TRUE(list.Attach(&ownerA, new TrackedObject("last")));
    }
    EXPECT_EQ(tracker.freed.back(), "object last");  // the destructor clears too
    g_tracker = nullptr;
}

TEST(CompactStringMap, WalkSkipsAnEntryRemovedAfterItsPositionWasHandedOut) {
    CKV_CompactStringMap map;
    for (const char* key : {"A", "B", "C"}) {
        ASSERT_TRUE(map.SetAt(View(key), Value(key[0])));
    }
    int position = map.GetStartPosition();
    CKV_BString key;
    void* value = nullptr;
    // Returns "A" and moves position to the following entry before that entry is removed.
    map.GetNextAssoc(position, key, value);
    EXPECT_EQ(Text(key), "A");
    map.RemoveKey(View("B"));  // position names B now
    // A step that starts on a removed entry goes forward to the next live one, so the caller never
    // sees a dead key.
    map.GetNextAssoc(position, key, value);
    EXPECT_EQ(Text(key), "C");
    EXPECT_EQ(value, Value('C'));
    // "C" was the last live entry, so the walk is over.
    EXPECT_EQ(position, 0);
}

TEST(CompactStringMap, LookupTellsApartKeysThatDifferInOneByte) {
    // One key of every length from 0 to 20, so that the entries run over the inline ones into
    // two segments; two of them removed.
    auto keyOf = [](int length) {
        std::string key;
        // keyOf(3) is "abc". Each key is a prefix of the longer ones, so stored keys can be told
        // apart by length alone.
        for (int i = 0; i < length; ++i) {
            key += static_cast<char>('a' + i);
        }
        return key;
    };
    CKV_CompactStringMap map;
    for (int length = 0; length <= 20; ++length) {
        // The value is 100 plus the key length, so a wrong match shows which entry was hit.
        ASSERT_TRUE(map.AddValue(View(keyOf(length)), Value(100 + length)));
    }
    map.RemoveKey(View(keyOf(5)));
    map.RemoveKey(View(keyOf(12)));
    for (int length = 0; length <= 20; ++length) {
        const std::string key = keyOf(length);
        const bool stored = length != 5 && length != 12;
        void* found = Value(1);
        ASSERT_EQ(map.Lookup(View(key), found), stored) << length;
        EXPECT_EQ(found, stored ? Value(100 + length) : Value(1)) << length;
        // The same length with any one byte changed, at either end or inside, is another key.
        for (int at = 0; at < length; ++at) {
            // The keys use only the letters 'a' to 't', so none of the three replacements equals
            // the byte it replaces.
            for (char changed : {'\0', '\xff', static_cast<char>(key[at] + 1)}) {
                std::string other = key;
                other[at] = changed;
                EXPECT_FALSE(map.Lookup(View(other), found)) << length << " " << at;
            }
        }
        // A prefix or an extension with the same bytes is another key too, unless stored itself.
        EXPECT_FALSE(map.Lookup(View(key + "!"), found)) << length;
    }
    // A key given as a view into a longer text reads only its own bytes.
    const std::string text = keyOf(9) + "zzzz";
    void* found = nullptr;
    // The view covers "abcdefghi" and not the "zzzz" after it, so it must match the key of length
    // 9, which holds 100 + 9.
    ASSERT_TRUE(map.Lookup(CKV_BStringView(text.data(), 9), found));
    EXPECT_EQ(found, Value(109));
}

TEST(CompactStringMap, FreesEveryLongKeyHoweverItWasStored) {
    const std::string longKey(40, 'L');
    // Each way an entry gets its key: appended inline, set inline, set into a removed inline
    // entry, appended and set past the inline entries, set into a removed entry there.
    using Step = std::function<void(CKV_CompactStringMap&)>;
    // Each step is a void function so that the ASSERT macros can be used in it. A failed one
    // leaves only that step, and the checks in the loop below still run.
    const std::vector<std::pair<const char*, Step>> ways = {
        {"added inline", [&](CKV_CompactStringMap& map) { ASSERT_TRUE(map.AddValue(View(longKey), Value(1))); }},
        {"set inline", [&](CKV_CompactStringMap& map) { ASSERT_TRUE(map.SetAt(View(longKey), Value(1))); }},
        {"set into a removed entry",
         [&](CKV_CompactStringMap& map) {
             ASSERT_TRUE(map.AddValue(View("short"), Value(1)));
             map.RemoveKey(View("short"));
             // SetAt is needed to reach the removed entry; AddValue would append a new one.
             ASSERT_TRUE(map.SetAt(View(longKey), Value(2)));
         }},
        {"past the inline entries",
         [&](CKV_CompactStringMap& map) {
             // Eight entries are held inline, so twelve one-letter keys leave four beyond them and
             // later additions also land there.
             for (int i = 0; i < 12; ++i) {
                 ASSERT_TRUE(map.AddValue(View(std::string(1, static_cast<char>('a' + i))), Value(1)));
             }
             ASSERT_TRUE(map.AddValue(View(longKey), Value(2)));
             ASSERT_TRUE(map.SetAt(View(longKey + "x"), Value(3)));
         }},
        {"into a removed entry past the inline ones",
         [&](CKV_CompactStringMap& map) {
             for (int i = 0; i < 12; ++i) {
                 ASSERT_TRUE(map.AddValue(View(std::string(1, static_cast<char>('a' + i))), Value(1)));
             }
             // "k" is at index 10, past the eight inline entries, so the freed place lies there
             // too.
             map.RemoveKey(View("k"));
             ASSERT_TRUE(map.SetAt(View(longKey), Value(2)));
         }},
    };
    for (const auto& [name, step] : ways) {
        // The scope opens before the map is built and closes after it is destroyed, so it sees
        // each block the map takes and gives back.
        CKV_FailingAllocatorScope counting;
        {
            CKV_CompactStringMap map;
            step(map);
            void* found = nullptr;
            EXPECT_TRUE(map.Lookup(View(longKey), found)) << name;
            // Shows that the map does hold heap memory at this point; without this the check for
            // zero below could pass with nothing to free.
            EXPECT_GT(counting.LiveBlocks(), 0) << name;
        }
        EXPECT_EQ(counting.LiveBlocks(), 0) << name;
    }
}

TEST(CompactStringMap, ValuesOfASmallMapSkipRemovedEntries) {
    CKV_CompactStringMap map;
    for (uintptr_t i = 1; i <= 6; ++i) {
        // Key length and value are equal, so removing "vv" and "vvvvvv" takes out values 2 and 6,
        // one in the middle and one at the end.
        ASSERT_TRUE(map.AddValue(View(std::string(static_cast<size_t>(i), 'v')), Value(i)));
    }
    map.RemoveKey(View("vv"));
    map.RemoveKey(View("vvvvvv"));
    for (int batch : {16, 8, 3}) {
        std::vector<void*> values;
        std::vector<void*> part(static_cast<size_t>(batch));
        int from = 0;
        while (const int count = map.GetValues(from, part.data(), batch)) {
            values.insert(values.end(), part.begin(), part.begin() + count);
        }
        EXPECT_EQ(values, (std::vector<void*>{Value(1), Value(3), Value(4), Value(5)})) << batch;
        // from counts entries, not values: it ends at 6 although only four values were delivered.
        // With a batch of 3 the calls give 1, 3, 4, then 5, then nothing.
        EXPECT_EQ(from, 6) << batch;
    }
}

TEST(CompactStringMap, ValueSlotIsTheFirstEntryWithTheKeyOrANewOneAtTheEnd) {
    constexpr int kNew = -1;      // a new entry is appended
    constexpr int kRefused = -2;  // null, and the map is unchanged
    const std::string long40(40, 'L');
    std::vector<std::string> letters;
    // Twelve keys "a" to "l": more than the eight inline entries hold.
    for (char c = 'a'; c <= 'l'; ++c) {
        letters.emplace_back(1, c);
    }
    const std::vector<std::string> eight(letters.begin(), letters.begin() + 8);
    // One entry more than fits inline, so the first segment already exists and has room for
    // another.
    const std::vector<std::string> nine(letters.begin(), letters.begin() + 9);
    struct Case {
        const char* name;
        std::vector<std::string> added;  // by AddValue, entry i holding i + 1
        std::vector<std::string> removed;
        std::string key;
        long failFrom;  // the allocation request (counted from the call) from which all fail; 0 none
        int found;      // the index in `added` whose slot comes back, or kNew, kRefused
    };
    // Unlike SetAt, GetValueSlot never refills a removed entry. For a long key appended to eight
    // entries, request 1 is the copy of the key and request 2 the segment, so failing from 2
    // leaves a copy that has to be given back.
    const Case cases[] = {
        {"empty map", {}, {}, "Type", 0, kNew},
        {"repeated key", {"Type", "Parent", "MediaBox"}, {}, "Parent", 0, 1},
        {"first of two equal keys", {"A", "B", "A"}, {}, "A", 0, 0},
        {"empty key", {"x", ""}, {}, "", 0, 1},
        {"empty key is its own", {"x"}, {}, "", 0, kNew},
        {"last byte differs", {"Resources"}, {}, "Resourcez", 0, kNew},
        {"first byte differs", {"Resources"}, {}, "Pesources", 0, kNew},
        {"15-byte key", {std::string(15, 'k')}, {}, std::string(15, 'k'), 0, 0},
        {"prefix of a stored key", {"MediaBox"}, {}, "Media", 0, kNew},
        {"removed key comes back at the end", {"Type", "Parent"}, {"Type"}, "Type", 0, kNew},
        {"removed entry is not reused", {"A", "B"}, {"A"}, "C", 0, kNew},
        {"long key", {"short", long40}, {}, long40, 0, 1},
        {"long key differing at the end", {long40}, {}, long40 + "x", 0, kNew},
        {"16 bytes is long, 15 inline", {std::string(16, 'k')}, {}, std::string(15, 'k'), 0, kNew},
        {"inline entry of a spilled map", letters, {}, "c", 0, 2},
        {"entry past the inline ones", letters, {}, "k", 0, 10},
        {"new key past the inline ones", letters, {}, "m", 0, kNew},
        {"removed past the inline ones", letters, {"k"}, "k", 0, kNew},
        {"ninth entry", eight, {}, "i", 0, kNew},
        {"key too long", {"a"}, {}, std::string(65536, 'x'), 0, kRefused},
        {"no memory for a long key's copy", {"a"}, {}, long40, 1, kRefused},
        {"no memory for the first segment", eight, {}, "i", 1, kRefused},
        {"long key copied, then no segment", eight, {}, long40, 2, kRefused},
        {"room left in the segment", nine, {}, "z", 1, kNew},
        {"present long key needs no memory", {long40}, {}, long40, 1, 0},
    };
    for (const Case& c : cases) {
        CKV_FailingAllocatorScope scope;
        {
            CKV_CompactStringMap map;
            std::vector<std::optional<std::pair<std::string, void*>>> model;
            for (const std::string& key : c.added) {
                // Entry i holds i + 1, so the value in a returned slot tells which entry it
                // belongs to and is never null for an old one.
                ASSERT_TRUE(map.AddValue(View(key), Value(model.size() + 1))) << c.name;
                model.emplace_back(std::make_pair(key, Value(model.size() + 1)));
            }
            for (const std::string& key : c.removed) {
                map.RemoveKey(View(key));
                // Clears the first live entry with the key. Each key in removed must also be in
                // added, or the search would return end() and the reset would be invalid.
                std::find_if(model.begin(), model.end(), [&](const auto& e) { return e && e->first == key; })->reset();
            }
            // Failures are switched on only after the map is set up, so requests are counted from
            // the call under test. They are switched off right after it, so the checks that follow
            // can allocate.
            scope.FailAt(c.failFrom, true);
            void** slot = map.GetValueSlot(View(c.key));
            scope.FailAt(0);
            ASSERT_EQ(slot == nullptr, c.found == kRefused) << c.name;
            if (slot) {
                EXPECT_EQ(*slot, c.found >= 0 ? Value(c.found + 1) : nullptr) << c.name;
                *slot = Value(99);
                if (c.found >= 0) {
                    model[c.found]->second = Value(99);
                } else {
                    model.emplace_back(std::make_pair(c.key, Value(99)));
                }
                // A second call must find the entry and return the same slot, even when the first
                // call had just appended it.
                EXPECT_EQ(map.GetValueSlot(View(c.key)), slot) << c.name << ": the entry stays where it is";
            }
            std::vector<std::pair<std::string, void*>> expected;
            for (const auto& entry : model) {
                if (entry) {
                    expected.push_back(*entry);
                }
            }
            // For a refused call the model was not touched, so this also shows that the map is
            // unchanged.
            EXPECT_EQ(Walk(map), expected) << c.name;
            void* found = nullptr;
            EXPECT_EQ(map.Lookup(View(c.key), found), slot != nullptr) << c.name;
            EXPECT_EQ(found, slot ? Value(99) : nullptr) << c.name;
        }
        // Covers the refused calls too: a key copied before the segment failed must not stay
        // allocated.
        EXPECT_EQ(scope.LiveBlocks(), 0) << c.name;
    }
}
