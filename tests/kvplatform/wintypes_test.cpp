/*
 * Checks rectangle intersection and colour packing on fixed values.
 */
#include "kvplatform/kv_wintypes.h"

#include <gtest/gtest.h>

TEST(WinRect, IntersectionIsEmptyForTouchingEdges) {
    struct Case {
        KV_RECT a, b, out;
        bool result;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, true},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, false},  // touching: no area
        {{0, 0, 10, 10}, {3, 3, 3, 8}, {0, 0, 0, 0}, false},     // zero width
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}, false},
        {{-5, -5, 5, 5}, {-10, 0, 0, 10}, {-5, 0, 0, 5}, true},
    };
    for (const Case& c : cases) {
        // Filled with other numbers first, so the zeros expected for an empty result must come
        // from the call.
        KV_RECT out{1, 2, 3, 4};
        EXPECT_EQ(KV_IntersectRect(&out, c.a, c.b), c.result);
        EXPECT_EQ(out.left, c.out.left);
        EXPECT_EQ(out.top, c.out.top);
        EXPECT_EQ(out.right, c.out.right);
        EXPECT_EQ(out.bottom, c.out.bottom);
    }
    // The first argument lands in the lowest byte and the third in bits 16 to 23.
    EXPECT_EQ(KV_RGB(0x11, 0x22, 0x33), 0x00332211u);
}
