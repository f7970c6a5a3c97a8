/*
 * Checks shared ownership with copy on write, and the rounding of floats to int. A counting object
 * records how many instances live and how often one is copied, and the fixture demands that none
 * is left after a test. The tests then follow the reference count as holders are copied, written
 * to, reassigned and cleared, and when an allocation fails.
 */
#include "kvcrt/kv_basic_countref.h"
#include "kvcrt/kv_basic_math.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// Counts live instances and copies.
struct Tracked : public CKV_Object {
    static int live;
    static int copies;
    // The value 7 marks an object made by the default constructor.
    Tracked() : value(7) { live++; }
    Tracked(const Tracked& other) : CKV_Object(other), value(other.value) {
        live++;
        copies++;
    }
    ~Tracked() { live--; }
    int value;
};
int Tracked::live = 0;
int Tracked::copies = 0;

int CountOf(const CKV_CountRef<Tracked>& holder) {
    // The count lives in the holder's CountedObj, which derives from the tracked type, so the
    // pointer is cast down to reach it. The holder must not be null.
    return static_cast<const CKV_CountRef<Tracked>::CountedObj*>(holder.GetObject())->m_RefCount;
}

class CountRefTest : public ::testing::Test {
protected:
    void SetUp() override { Tracked::live = Tracked::copies = 0; }
    // Runs after the holders local to the test body are gone, so anything still alive has leaked a
    // reference.
    void TearDown() override { EXPECT_EQ(Tracked::live, 0); }
};

}  // namespace

TEST_F(CountRefTest, WritableMakesDefaultThenKeepsPrivateObject) {
    CKV_CountRef<Tracked> holder;
    EXPECT_TRUE(holder.IsNull());
    Tracked* object = holder.GetWritable();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->value, 7);
    EXPECT_EQ(CountOf(holder), 1);
    EXPECT_EQ(holder.GetWritable(), object);
    EXPECT_EQ(Tracked::copies, 0);
}

TEST_F(CountRefTest, CopiesShareAndWritableUnshares) {
    CKV_CountRef<Tracked> a;
    a.GetWritable()->value = 1;
    CKV_CountRef<Tracked> b(a);
    CKV_CountRef<Tracked> c;
    c = b;
    EXPECT_EQ(a.GetObject(), c.GetObject());
    EXPECT_EQ(CountOf(a), 3);

    // Writing through b first gives it its own copy. The shared count falls from 3 to 2, and a and
    // c still read 1.
    Tracked* mine = b.GetWritable();
    mine->value = 2;
    EXPECT_NE(b.GetObject(), a.GetObject());
    EXPECT_EQ(CountOf(a), 2);  // the others keep the object, one owner fewer
    EXPECT_EQ(CountOf(b), 1);
    EXPECT_EQ(a->value, 1);
    EXPECT_EQ(c->value, 1);
    EXPECT_EQ(Tracked::copies, 1);

    const CKV_CountRef<Tracked>& same = c;
    c = same;  // self-assignment keeps the object alive
    EXPECT_EQ(CountOf(c), 2);
    a.SetNull();
    EXPECT_EQ(CountOf(c), 1);
    // Only c holds the first object by now. b lets go of its own copy and joins c, leaving one
    // live object.
    b = c;  // the private object is freed, c's is shared
    EXPECT_EQ(Tracked::live, 1);
}

TEST_F(CountRefTest, FailedCopyLeavesTheHolderShared) {
    CKV_CountRef<Tracked> a;
    a.GetWritable();
    CKV_CountRef<Tracked> b(a);
    {
        CKV_FailingAllocatorScope failing;
        // Both GetWritable calls below have to fail, not just the first allocation.
        failing.FailAt(1, true);
        EXPECT_EQ(b.GetWritable(), nullptr);
        CKV_CountRef<Tracked> empty;
        EXPECT_EQ(empty.GetWritable(), nullptr);
        EXPECT_TRUE(empty.IsNull());
    }
    // b may give up its share only once the copy exists, so after the failure the count is still
    // 2.
    EXPECT_EQ(a.GetObject(), b.GetObject());
    EXPECT_EQ(CountOf(a), 2);
}

struct RoundCase {
    float value;
    int expected;
};

TEST(RoundToInt, HalvesAwayFromZeroInDoublePrecision) {
    const float inf = std::numeric_limits<float>::infinity();
    // Adding 0.5 in float would round 0.49999997 up to 1 and 16777215 to 16777216; double keeps
    // both sums exact enough. Values outside the int range stop at its limits and NaN gives 0.
    for (const RoundCase& c : {RoundCase{2.5f, 3}, RoundCase{-2.5f, -3}, RoundCase{2.4999f, 2}, RoundCase{-0.5f, -1},
                               RoundCase{0.49999997f, 0}, RoundCase{-0.49999997f, 0}, RoundCase{0.0f, 0},
                               RoundCase{16777215.0f, 16777215}, RoundCase{2147483520.0f, 2147483520},
                               RoundCase{3e9f, INT_MAX}, RoundCase{-3e9f, INT_MIN}, RoundCase{inf, INT_MAX},
                               RoundCase{-inf, INT_MIN}, RoundCase{std::nanf(""), 0},
                               RoundCase{-2147483648.0f, INT_MIN}}) {
        EXPECT_EQ(KV_RoundToInt(c.value), c.expected) << c.value;
    }
}
