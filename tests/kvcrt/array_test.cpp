/*
 * Tests the growing arrays for units of a chosen byte size, their typed forms, and the segment
 * array that keeps its units in fixed blocks under an index tree. Results are checked through
 * return values and through public fields, which show capacity and tree depth. A refused call or a
 * failed allocation returns 0 or null and leaves the size as it was, and units gained by resizing
 * or inserting space are zero. An allocator that fails on demand and a random run against
 * std::vector cover the harder paths.
 */
#include "kvcrt/kv_basic_array.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Looks at raw bytes and so works for any unit size. The range must lie inside the array, since
// GetDataPtr gives null outside it.
bool AllZero(const CKV_UnitArray& a, int from, int to) {
    for (int i = from; i < to; i++) {
        const auto* unit = static_cast<const uint8_t*>(a.GetDataPtr(i));
        for (int b = 0; b < a.m_nUnitSize; b++) {
            if (unit[b] != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The limit is 2^28 bytes: with 8-byte units that is 268435456 / 8 = 33554432, and one unit more
// is refused. A unit size above the same limit is replaced by 4.
TEST(UnitArray, SizeLimitFollowsTheUnitSize) {
    CKV_UnitArray a(8);
    EXPECT_EQ(a.SetSize(33554433), 0);
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.SetSize(-1), 0);
    EXPECT_EQ(a.SetSize(33554432), 1);
    EXPECT_EQ(a.GetSize(), 33554432);
    EXPECT_TRUE(AllZero(a, 33554400, 33554432));
    EXPECT_EQ(CKV_UnitArray(268435457).m_nUnitSize, 4);
    EXPECT_EQ(CKV_UnitArray(268435456).m_nUnitSize, 268435456);
}

struct GrowthCase {
    int size;
    int growStep;
    int expectedCapacity;
};

// With step 0 the array grows by an eighth of its size, held between 4 and 1024: 40 / 8 = 5 gives
// 45, 8 / 8 = 1 is raised to 4, and 10000 / 8 = 1250 is cut to 1024. A given step is used as it
// is, so 100 with 50 becomes 150.
TEST(UnitArray, GrowthSteps) {
    for (const GrowthCase& c : {GrowthCase{100, 0, 112}, GrowthCase{8, 0, 12}, GrowthCase{10000, 0, 11024},
                                GrowthCase{3, 0, 7}, GrowthCase{40, 0, 45}, GrowthCase{100, 50, 150},
                                GrowthCase{100, 1, 101}}) {
        CKV_UnitArray a(4);
        ASSERT_EQ(a.SetSize(c.size, c.growStep), 1);
        EXPECT_EQ(a.m_nMaxSize, c.size);  // the first allocation is exact
        ASSERT_EQ(a.SetSize(c.size + 1), 1);
        EXPECT_EQ(a.m_nMaxSize, c.expectedCapacity) << c.size << " step " << c.growStep;
        EXPECT_TRUE(AllZero(a, c.size, a.GetSize()));
    }
}

TEST(UnitArray, ShrinkKeepsCapacityAndRegrowthZeroFills) {
    CKV_IntArray a;
    for (int i = 1; i <= 20; i++) {
        ASSERT_EQ(a.Add(i), 1);
    }
    int capacity = a.m_nMaxSize;
    ASSERT_EQ(a.SetSize(5), 1);
    EXPECT_EQ(a.m_nMaxSize, capacity);
    ASSERT_EQ(a.SetSize(10), 1);
    EXPECT_EQ(a[4], 5);
    // These units held 6 to 10 before the shrink, so regrowth has to clear them although the
    // capacity was already there.
    EXPECT_TRUE(AllZero(a, 5, 10));
    ASSERT_EQ(a.SetSize(0), 1);
    EXPECT_EQ(a.m_pData, nullptr);
    EXPECT_EQ(a.m_nMaxSize, 0);
}

TEST(UnitArray, InsertSpaceAt) {
    CKV_IntArray a;
    for (int v : {1, 2, 3}) {
        a.Add(v);
    }
    // Index 10 is beyond the size of 3: units 3 to 9 are filled in as zeros and the two new ones
    // follow, 10 + 2 = 12.
    auto* first = static_cast<int32_t*>(a.InsertSpaceAt(10, 2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, a.GetData() + 10);
    EXPECT_EQ(a.GetSize(), 12);
    EXPECT_TRUE(AllZero(a, 3, 12));

    first = static_cast<int32_t*>(a.InsertSpaceAt(1, 2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(a.GetSize(), 14);
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);
    EXPECT_EQ(a[3], 2);
    EXPECT_EQ(a[4], 3);

    EXPECT_EQ(a.InsertSpaceAt(-1, 1), nullptr);
    EXPECT_EQ(a.InsertSpaceAt(0, 0), nullptr);
    EXPECT_EQ(a.InsertSpaceAt(2147483647, 1), nullptr);  // index + count beyond the int range
    EXPECT_EQ(a.InsertSpaceAt(1, 2147483647), nullptr);
    EXPECT_EQ(a.GetSize(), 14);
}

TEST(UnitArray, RemoveAtChecksTheWholeRange) {
    CKV_IntArray a;
    for (int v : {1, 2, 3}) {
        a.Add(v);
    }
    int capacity = a.m_nMaxSize;
    EXPECT_EQ(a.RemoveAt(2, 2), 0);
    EXPECT_EQ(a.RemoveAt(-1, 1), 0);
    EXPECT_EQ(a.RemoveAt(0, 0), 0);
    EXPECT_EQ(a.RemoveAt(1, 2147483647), 0);  // index + count must not wrap
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a.RemoveAt(0, 1), 1);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a[0], 2);
    EXPECT_EQ(a[1], 3);
    EXPECT_EQ(a.m_nMaxSize, capacity);
}

TEST(UnitArray, GetDataPtrBounds) {
    CKV_PtrArray a;
    EXPECT_EQ(a.GetDataPtr(0), nullptr);
    int x = 0;
    a.Add(&x);
    EXPECT_EQ(*a.GetDataPtr(0), &x);
    EXPECT_EQ(a.GetDataPtr(1), nullptr);
    EXPECT_EQ(a.GetDataPtr(-1), nullptr);
    EXPECT_EQ(a.m_nUnitSize, 8);
}

TEST(TypedArrayDeathTest, ElementAccessBeyondTheSizeAsserts) {
    CKV_IntArray a;
    a.Add(1);
    // The text must match the failed condition as the assertion prints it, so renaming a variable
    // there breaks this test.
    EXPECT_DEATH(a[1] = 0, "index < m_nSize");
    EXPECT_DEATH(a[-1] = 0, "index >= 0");
}

TEST(UnitArray, FailedGrowthLeavesTheArrayUnchanged) {
    CKV_IntArray a;
    for (int i = 0; i < 5; i++) {
        a.Add(i);  // capacities 1, then 5: full
    }
    // The first Add allocates one unit and the next grows by the minimum of 4, so five units fill
    // the array exactly and one more needs memory.
    ASSERT_EQ(a.m_nMaxSize, 5);
    CKV_FailingAllocatorScope failing;
    failing.FailAt(1, true);
    EXPECT_EQ(a.Add(99), 0);
    EXPECT_EQ(a.SetSize(100, 7), 0);
    // The step of 7 came with the failed call and must not be kept.
    EXPECT_EQ(a.m_nGrowBy, 0);
    EXPECT_EQ(a.InsertSpaceAt(0, 1), nullptr);
    EXPECT_EQ(a.GetSize(), 5);
    EXPECT_EQ(a[4], 4);
}

// Random operations against std::vector as the model.
TEST(UnitArray, MatchesAVectorModel) {
    std::mt19937 random(12345);
    CKV_IntArray a;
    std::vector<int32_t> model;
    for (int step = 0; step < 20000; step++) {
        int size = static_cast<int>(model.size());
        switch (random() % 5) {
            case 0:
            case 1: {
                int32_t v = static_cast<int32_t>(random());
                ASSERT_EQ(a.Add(v), 1);
                model.push_back(v);
                break;
            }
            case 2: {
                int index = static_cast<int>(random() % (size + 3));
                int count = 1 + static_cast<int>(random() % 4);
                ASSERT_NE(a.InsertSpaceAt(index, count), nullptr);
                // vector::insert needs a position inside the vector, so the gap that InsertSpaceAt
                // fills by itself is made here first: size 5 and index 7 need two zeros.
                if (index > size) {
                    model.resize(index, 0);
                }
                model.insert(model.begin() + index, count, 0);
                break;
            }
            case 3: {
                int index = static_cast<int>(random() % (size + 1));
                int count = 1 + static_cast<int>(random() % 3);
                bool valid = index + count <= size;
                ASSERT_EQ(a.RemoveAt(index, count), valid ? 1 : 0);
                if (valid) {
                    model.erase(model.begin() + index, model.begin() + index + count);
                }
                break;
            }
            case 4: {
                int newSize = static_cast<int>(random() % (size + 8));
                ASSERT_EQ(a.SetSize(newSize), 1);
                model.resize(newSize, 0);
                break;
            }
        }
        ASSERT_EQ(a.GetSize(), static_cast<int>(model.size()));
        ASSERT_LE(a.GetSize(), a.m_nMaxSize);
    }
    ASSERT_EQ(std::memcmp(a.GetData(), model.data(), model.size() * 4), 0);
}

TEST(TypedArray, AddingAnOwnElementSurvivesGrowth) {
    CKV_IntArray ints;
    ints.Add(41);
    CKV_BStringArray strings;
    strings.Add(CKV_BString("first"));
    for (int i = 0; i < 100; i++) {
        // The argument can refer to the array's own buffer. When growth moves that buffer, the
        // value has to be taken before the old memory goes.
        ASSERT_EQ(ints.Add(ints[0]), 1);
        ASSERT_EQ(strings.Add(strings[0]), 1);
    }
    ASSERT_EQ(ints.InsertAt(0, ints[ints.GetSize() - 1], 3), 1);
    EXPECT_EQ(ints[2], 41);
    EXPECT_EQ(ints[ints.GetSize() - 1], 41);
    EXPECT_TRUE(strings[100] == "first");
}

TEST(BStringArray, AddReleasesAndSurvivesRemoval) {
    CKV_BString shared("shared");
    {
        CKV_BStringArray a;
        for (int i = 0; i < 10; i++) {
            ASSERT_EQ(a.Add(shared), 1);
        }
        // Equal pointers mean that the copies share one text block and are not duplicated.
        EXPECT_EQ(a[9].CStr(), shared.CStr());
        ASSERT_EQ(a.RemoveAt(2, 3), 1);
        EXPECT_EQ(a.GetSize(), 7);
        // Growing again over the vacated units must find empty strings, not stale copies.
        ASSERT_EQ(a.Add(CKV_BString("new")), 1);
        ASSERT_EQ(a.Add(CKV_BString("x")), 1);
        EXPECT_TRUE(a[7] == "new");
        EXPECT_EQ(a.RemoveAt(0, 100), 0);
    }
    // Every copy was released: this string is the only owner again.
    CKV_BStringData* block;
    // Reads the pointer held in the string object, to see the reference count without changing it
    // by another copy.
    std::memcpy(&block, &shared, sizeof block);
    EXPECT_EQ(block->m_nRefs, 1);
}

// ---- segment array

TEST(SegmentArray, TreeGrowsLevelByLevel) {
    CKV_SegmentArray a(4, 2, 2);
    std::vector<void*> addresses;
    for (int i = 0; i < 9; i++) {
        auto* unit = static_cast<int32_t*>(a.Add());
        ASSERT_NE(unit, nullptr);
        *unit = i * 10;
        addresses.push_back(unit);
    }
    // Nine units at two a segment need five segments. Two levels with two entries a node reach 4
    // segments, so there is a third, reaching 8.
    EXPECT_EQ(a.m_IndexDepth, 3);
    // Unit 8 lies in segment 4: root entry 1, then entries 0 and 0.
    auto** root = static_cast<void**>(a.m_pIndex);
    auto** level1 = static_cast<void**>(root[1]);
    auto** level2 = static_cast<void**>(level1[0]);
    EXPECT_EQ(level2[0], addresses[8]);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(a.GetAt(i), addresses[i]);  // units never move
        EXPECT_EQ(*static_cast<int32_t*>(a.GetAt(i)), i * 10);
    }
    EXPECT_EQ(a.GetAt(9), nullptr);
    EXPECT_EQ(a.GetAt(-1), nullptr);
}

TEST(SegmentArray, ManyUnitsAndIteration) {
    // The pairs run from deep to flat trees: fan-out 2 with one unit a segment needs 12 levels for
    // 3000 units, as 2^11 is 2048, while 16 with 64 needs 47 segments and two levels.
    for (int fanOut : {2, 3, 16}) {
        for (int perSegment : {1, 3, 64}) {
            CKV_SegmentArray a(sizeof(int), perSegment, fanOut);
            for (int i = 0; i < 3000; i++) {
                auto* unit = static_cast<int*>(a.Add());
                ASSERT_NE(unit, nullptr);
                *unit = i;
            }
            for (int i = 0; i < 3000; i += 7) {
                ASSERT_EQ(*static_cast<int*>(a.GetAt(i)), i) << fanOut << "/" << perSegment;
            }
            struct Visit {
                int expected = 0;
                bool inOrder = true;
            } visit;
            // Returning 0 stops the walk, and Iterate then returns the unit it stopped at; after a
            // full walk it returns null. The lambda captures nothing, so its state travels through
            // the data pointer.
            auto stopAt2500 = [](void* data, void* unit) {
                auto* v = static_cast<Visit*>(data);
                int value = *static_cast<int*>(unit);
                v->inOrder &= value == v->expected++;
                return value == 2500 ? 0 : 1;
            };
            EXPECT_EQ(a.Iterate(stopAt2500, &visit), a.GetAt(2500));
            EXPECT_TRUE(visit.inOrder);
            auto never = [](void*, void*) { return 1; };
            EXPECT_EQ(a.Iterate(never, nullptr), nullptr);
            a.RemoveAll();
            EXPECT_EQ(a.GetSize(), 0);
            EXPECT_EQ(a.m_pIndex, nullptr);
        }
    }
}

TEST(SegmentArray, FailedAllocationAddsNothing) {
    CKV_SegmentArray a(8, 2, 2);
    // Four units fill both segments of a one-level tree, so the fifth needs a new segment and a
    // taller tree.
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(a.Add(), nullptr);
    }
    for (long failAt = 1; failAt <= 3; failAt++) {
        // The scope lasts one pass, so each pass sets its own, later failure point. A non-null
        // unit means that this point lay past the last allocation needed.
        CKV_FailingAllocatorScope failing(failAt);
        void* unit = a.Add();
        if (unit == nullptr) {
            EXPECT_EQ(a.GetSize(), 4);
        } else {
            EXPECT_EQ(a.GetSize(), 5);
            break;
        }
    }
    for (int i = 0; i < 40; i++) {
        ASSERT_NE(a.Add(), nullptr);
    }
    EXPECT_NE(a.GetAt(a.GetSize() - 1), nullptr);
}
