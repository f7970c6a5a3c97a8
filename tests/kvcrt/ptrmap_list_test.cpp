/*
 * Checks a pointer-to-pointer hash map and a doubly linked pointer list, both of which take their
 * nodes in blocks sized by the constructor argument. The map is compared with std::unordered_map
 * under random stores, then with a worked order of buckets and chains; the list is followed link
 * by link. A failing-allocator scope refuses chosen requests, to show that a failed store returns
 * null and leaves earlier entries as they were.
 */
#include "kvcrt/kv_basic_list.h"
#include "kvcrt/kv_basic_map.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Keys and values are plain integers cast to pointers; they are stored and compared, not
// dereferenced.
void* Key(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

std::vector<std::pair<uintptr_t, uintptr_t>> Walk(const CKV_PtrMap& map) {
    std::vector<std::pair<uintptr_t, uintptr_t>> entries;
    // KV_MAP_START is non-null, so without this return the loop would run once on an empty map,
    // GetNextAssoc would leave key and value alone, and a false (0, 0) entry would be recorded.
    if (map.GetCount() == 0) {
        return entries;
    }
    KV_POSITION position = KV_MAP_START;
    while (position) {
        void* key = nullptr;
        void* value = nullptr;
        map.GetNextAssoc(position, key, value);
        entries.emplace_back(reinterpret_cast<uintptr_t>(key), reinterpret_cast<uintptr_t>(value));
    }
    return entries;
}

}  // namespace

TEST(PtrMap, MatchesUnorderedMap) {
    std::mt19937_64 random(7);
    for (uint32_t buckets : {1u, 17u, 101u}) {
        CKV_PtrMap map(3);
        map.InitHashTable(buckets, buckets == 101);
        std::unordered_map<uintptr_t, uintptr_t> model;
        for (int i = 0; i < 2000; ++i) {
            // Keys differ in low and high halves, so that full-width comparison matters.
            const uintptr_t key = (random() % 64) << 4 | (random() % 2) << 40;
            void* found = Key(12345);
            const bool present = map.Lookup(Key(key), found);
            ASSERT_EQ(present, model.count(key) == 1);
            if (present) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(found), model[key]);
            } else {
                EXPECT_EQ(found, Key(12345));  // a miss leaves the output alone
            }
            // Gives the existing slot or adds an entry holding null, so it must run after the
            // Lookup that records whether the key was there.
            void** slot = map.GetValueSlot(Key(key));
            ASSERT_NE(slot, nullptr);
            EXPECT_EQ(*slot, present ? Key(model[key]) : nullptr);
            *slot = Key(i);
            model[key] = i;
            ASSERT_EQ(map.GetCount(), static_cast<int>(model.size()));
        }
        auto walked = Walk(map);
        std::map<uintptr_t, uintptr_t> sortedWalk(walked.begin(), walked.end());
        // Building the std::map drops repeated keys, so only this count reveals an entry visited
        // twice.
        EXPECT_EQ(walked.size(), model.size());
        EXPECT_EQ(sortedWalk, (std::map<uintptr_t, uintptr_t>(model.begin(), model.end())));
    }
}

TEST(PtrMap, WalkOrderFollowsBucketsThenNewestFirst) {
    CKV_PtrMap map;
    // Buckets of 17: 0x1000 -> 1, 0x1010 -> 2, 0x1110 -> 1, 0x10 -> 1, 0x220 -> 0; a key that
    // differs only above bit 32 shares its bucket. Buckets ascend, each chain newest first.
    const uintptr_t high = uintptr_t{1} << 40;
    // The buckets fit the low 32 bits shifted right by 4, modulo 17: 0x1110 gives 273, and 273 -
    // 16 * 17 = 1. With bit 40 set, 0x1000 still gives 256 and so bucket 1.
    const uintptr_t keys[] = {0x1000, 0x1010, 0x1110, 0x10, 0x1000 | high, 0x220};
    for (uintptr_t k : keys) {
        *map.GetValueSlot(Key(k)) = Key(k + 1);
    }
    const std::vector<std::pair<uintptr_t, uintptr_t>> expected = {
        {0x220, 0x221}, {0x1000 | high, 0x1001 | high}, {0x10, 0x11}, {0x1110, 0x1111}, {0x1000, 0x1001},
        {0x1010, 0x1011}};
    EXPECT_EQ(Walk(map), expected);
    void* value = nullptr;
    // Both keys sit in one chain with equal low halves; a comparison cut to 32 bits would find the
    // newer entry for either.
    ASSERT_TRUE(map.Lookup(Key(0x1000 | high), value));
    EXPECT_EQ(value, Key(0x1001 | high));
    ASSERT_TRUE(map.Lookup(Key(0x1000), value));
    EXPECT_EQ(value, Key(0x1001));
}

TEST(PtrMap, EmptyMapAndRemoveAll) {
    CKV_PtrMap map;
    KV_POSITION position = KV_MAP_START;
    void* key = Key(1);
    void* value = Key(2);
    map.GetNextAssoc(position, key, value);  // ends at once instead of reading a missing table
    EXPECT_EQ(position, nullptr);
    EXPECT_EQ(key, Key(1));
    EXPECT_EQ(value, Key(2));
    map.GetNextAssoc(position, key, value);  // position 0 does nothing
    EXPECT_EQ(position, nullptr);

    *map.GetValueSlot(Key(0x40)) = Key(9);
    void* stored = nullptr;
    EXPECT_TRUE(map.Lookup(Key(0x40), stored));
    *map.GetValueSlot(Key(0x50)) = nullptr;
    // Preset to non-null, so the null read back must have been written by Lookup.
    stored = Key(3);
    EXPECT_TRUE(map.Lookup(Key(0x50), stored));  // a stored null is found
    EXPECT_EQ(stored, nullptr);
    map.RemoveAll();
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_FALSE(map.Lookup(Key(0x40), stored));
    ASSERT_NE(map.GetValueSlot(Key(0x40)), nullptr);  // usable again after emptying
    EXPECT_EQ(map.GetCount(), 1);
}

TEST(PtrMap, FailedAllocationFailsTheStore) {
    CKV_PtrMap map(2);
    {
        CKV_FailingAllocatorScope failing(1);  // the table
        EXPECT_EQ(map.GetValueSlot(Key(0x10)), nullptr);
        EXPECT_EQ(map.GetCount(), 0);
    }
    ASSERT_NE(map.GetValueSlot(Key(0x10)), nullptr);
    ASSERT_NE(map.GetValueSlot(Key(0x20)), nullptr);
    {
        // With two nodes to a block, 0x10 and 0x20 have used up the first, so this store has to
        // request another.
        CKV_FailingAllocatorScope failing(1);  // the second node block
        EXPECT_EQ(map.GetValueSlot(Key(0x30)), nullptr);
    }
    EXPECT_EQ(map.GetCount(), 2);
    void* value = nullptr;
    EXPECT_FALSE(map.Lookup(Key(0x30), value));
    EXPECT_EQ(Walk(map).size(), 2u);
}

// Seven items in blocks of three take 3 + 3 + 1 nodes. Adjacent addresses are expected within a
// block, as for nodes 3 and 4, but not between nodes 2 and 3, which come from separate requests.
TEST(PointerList, AddTailLinksAndTakesBlockNodesInOrder) {
    CKV_PointerList list(3);
    int items[7];
    std::vector<CKV_PointerList::Node*> nodes;
    for (int& item : items) {
        nodes.push_back(list.AddTail(&item));
        ASSERT_NE(nodes.back(), nullptr);
    }
    EXPECT_EQ(list.GetCount(), 7);
    EXPECT_EQ(list.GetHead(), nodes.front());
    EXPECT_EQ(list.GetTail(), nodes.back());
    // Within a block the first node is taken first.
    EXPECT_EQ(nodes[1], nodes[0] + 1);
    EXPECT_EQ(nodes[2], nodes[0] + 2);
    EXPECT_EQ(nodes[4], nodes[3] + 1);

    int index = 0;
    for (CKV_PointerList::Node* node = list.GetHead(); node; node = node->next, ++index) {
        EXPECT_EQ(node->data, &items[index]);
        EXPECT_EQ(node->previous, index == 0 ? nullptr : nodes[index - 1]);
    }
    // Catches a chain that ends early, which the checks inside the loop would miss.
    EXPECT_EQ(index, 7);

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    CKV_PointerList::Node* again = list.AddTail(&items[0]);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(list.GetHead(), again);
    EXPECT_EQ(again->previous, nullptr);
}

// With one node to a block, the second AddTail needs an allocation and meets the failure. The old
// tail's next must still be null, so it may be linked only once the new node exists.
TEST(PointerList, FailedBlockLeavesListIntact) {
    CKV_PointerList list(1);
    int a = 0, b = 0;
    ASSERT_NE(list.AddTail(&a), nullptr);
    {
        CKV_FailingAllocatorScope failing(1);
        EXPECT_EQ(list.AddTail(&b), nullptr);
    }
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetTail()->data, &a);
    EXPECT_EQ(list.GetTail()->next, nullptr);
}
