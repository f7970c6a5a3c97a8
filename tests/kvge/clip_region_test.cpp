/*
 * Clips regions by rectangles and 8-bit coverage masks and checks the type, box and coverage that
 * come out. The table test runs each case on a fresh 100 x 100 region and looks into the mask only
 * when the result is of the mask type. Coverage is read at device points shifted by the region's
 * box, since a mask holds only the pixels of that box. The other tests follow one mask through
 * clips and copies to see when it is shared, and make allocations fail to see what is left.
 */
#include "kvge/kv_clip_region.h"
#include "support/kv_failing_allocator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A coverage mask whose byte at (x, y) is value(x, y).
CKV_CountRef<CKV_DIBitmap> MakeMask(int width, int height, const std::function<int(int, int)>& value) {
    CKV_CountRef<CKV_DIBitmap> holder;
    CKV_DIBitmap* mask = holder.GetWritable();
    EXPECT_TRUE(mask && mask->Create(width, height, KV_DIB_8bppMask));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Rows lie a pitch apart, which can be more than the width; the value is cut to its
            // low byte.
            mask->m_pBuffer[y * mask->GetPitch() + x] = static_cast<uint8_t>(value(x, y));
        }
    }
    return holder;
}

CKV_CountRef<CKV_DIBitmap> SolidMask(int width, int height, int value) {
    return MakeMask(width, height, [value](int, int) { return value; });
}

// The mask's first pixel lies at the box's top left corner, so with a box from (20, 30) the device
// point (25, 31) is column 5 of row 1. The region must hold a mask and the point must lie inside
// the box.
int MaskAt(const CKV_ClipRegion& region, int x, int y) {
    const CKV_DIBitmap* mask = region.GetMask().GetObject();
    return mask->ScanlineAt(y - region.GetBox().top)[x - region.GetBox().left];
}

struct ClipCase {
    const char* name;
    std::function<void(CKV_ClipRegion&)> build;  // applied to a 100 x 100 region
    int kind;
    CKV_IntRect box;
    // Expected coverage at a few device points of a kind 1 result.
    std::vector<std::array<int, 3>> coverage;
};

TEST(ClipRegion, Operations) {
    // Coverage x + 10 * y over a 10 x 10 mask placed at (20, 30).
    auto ramp = [] { return MakeMask(10, 10, [](int x, int y) { return x + 10 * y; }); };
    // Boxes leave out their right and bottom edges. With the ramp placed at (95, -5), its rows 0
    // to 4 and columns 5 to 9 fall outside the region, so device point (95, 0) is column 0 of row
    // 5, coverage 0 + 10 * 5 = 50.
    const ClipCase cases[] = {
        {"rect in a rect", [](CKV_ClipRegion& r) { r.ClipToRect({10, 20, 150, 60}); }, 0, {10, 20, 100, 60}, {}},
        {"rect outside a rect", [](CKV_ClipRegion& r) { r.ClipToRect({200, 200, 300, 300}); }, 0, {0, 0, 0, 0}, {}},
        {"mask on a rect, inside",
         [&](CKV_ClipRegion& r) { r.ClipToMask(20, 30, ramp()); },
         1,
         {20, 30, 30, 40},
         {{20, 30, 0}, {29, 39, 99}, {25, 31, 15}}},
        {"mask on a rect, over its edge",
         [&](CKV_ClipRegion& r) { r.ClipToMask(95, -5, ramp()); },
         1,
         {95, 0, 100, 5},
         {{95, 0, 50}, {99, 4, 94}}},
        {"mask on a rect, outside", [&](CKV_ClipRegion& r) { r.ClipToMask(120, 30, ramp()); }, 0, {0, 0, 0, 0}, {}},
        {"rect on a mask",
         [&](CKV_ClipRegion& r) {
             r.ClipToMask(20, 30, ramp());
             r.ClipToRect({25, 35, 60, 60});
         },
         1,
         {25, 35, 30, 40},
         {{25, 35, 55}, {29, 39, 99}}},
        {"rect outside a mask",
         [&](CKV_ClipRegion& r) {
             r.ClipToMask(20, 30, ramp());
             r.ClipToRect({0, 0, 10, 10});
         },
         0,
         {0, 0, 0, 0},
         {}},
        {"full mask times full mask",
         [](CKV_ClipRegion& r) {
             r.ClipToMask(0, 0, SolidMask(10, 10, 255));
             r.ClipToMask(5, 5, SolidMask(10, 10, 255));
         },
         1,
         {5, 5, 10, 10},
         {{5, 5, 255}, {9, 9, 255}}},
        {"half mask times half mask",
         [](CKV_ClipRegion& r) {
             // 128 * 128 / 255 is 64.25, and the fraction is dropped.
             r.ClipToMask(0, 0, SolidMask(10, 10, 128));
             r.ClipToMask(0, 0, SolidMask(10, 10, 128));
         },
         1,
         {0, 0, 10, 10},
         {{0, 0, 64}, {9, 9, 64}}},
        {"ramp times a quarter",
         [&](CKV_ClipRegion& r) {
             // The second mask spans 28 to 32 by 38 to 42 and is cut at the first one's corner
             // (30, 40). Point (28, 38) is column 8 of row 8 of the ramp, so the product is 88 *
             // 64 / 255 = 22.
             r.ClipToMask(20, 30, ramp());
             r.ClipToMask(28, 38, SolidMask(4, 4, 64));
         },
         1,
         {28, 38, 30, 40},
         {{28, 38, 88 * 64 / 255}, {29, 39, 99 * 64 / 255}}},
        {"disjoint masks",
         [](CKV_ClipRegion& r) {
             // With no pixel in common the region goes back to the rectangle type with an empty
             // box; it does not keep a mask of no size.
             r.ClipToMask(0, 0, SolidMask(10, 10, 255));
             r.ClipToMask(50, 50, SolidMask(10, 10, 255));
         },
         0,
         {0, 0, 0, 0},
         {}},
    };
    for (const ClipCase& c : cases) {
        CKV_ClipRegion region(100, 100);
        c.build(region);
        EXPECT_EQ(region.GetType(), c.kind) << c.name;
        EXPECT_TRUE(region.GetBox() == c.box) << c.name << ": " << region.GetBox().left << ", "
                                              << region.GetBox().top << ", " << region.GetBox().right << ", "
                                              << region.GetBox().bottom;
        if (c.kind == CKV_ClipRegion::MaskF) {
            // MaskAt reads through this mask, so the test stops here if there is none.
            ASSERT_FALSE(region.GetMask().IsNull()) << c.name;
            EXPECT_EQ(region.GetMask()->GetFormat(), KV_DIB_8bppMask) << c.name;
            EXPECT_EQ(region.GetMask()->GetWidth(), c.box.right - c.box.left) << c.name;
            EXPECT_EQ(region.GetMask()->GetHeight(), c.box.bottom - c.box.top) << c.name;
            for (const auto& [x, y, value] : c.coverage) {
                EXPECT_EQ(MaskAt(region, x, y), value) << c.name << " at " << x << ", " << y;
            }
        }
    }
}

// A mask that covers the box whole is shared, not copied; copies of a region share its mask.
TEST(ClipRegion, MasksAreSharedByReference) {
    CKV_CountRef<CKV_DIBitmap> mask = SolidMask(10, 10, 200);
    CKV_ClipRegion region(100, 100);
    region.ClipToMask(20, 30, mask);
    EXPECT_TRUE(region.GetMask() == mask);
    CKV_ClipRegion copy(region);
    EXPECT_TRUE(copy.GetMask() == mask);
    EXPECT_EQ(copy.GetType(), CKV_ClipRegion::MaskF);

    // The mask's box lies whole inside the clip box, so nothing is cropped and the same bitmap is
    // kept.
    region.SetCroppedMask({0, 0, 100, 100}, {20, 30, 30, 40}, mask);
    EXPECT_TRUE(region.GetMask() == mask);
    // This drops the two leftmost columns, so the region needs a smaller mask of its own, while
    // the copy goes on holding the full one.
    region.ClipToRect({22, 30, 30, 40});
    EXPECT_FALSE(region.GetMask() == mask);
    EXPECT_TRUE(copy.GetMask() == mask);
    EXPECT_EQ(MaskAt(region, 22, 30), 200);
    // Writing to the shared mask is refused: a bitmap cannot be unshared by copying.
    EXPECT_EQ(mask.GetWritable(), nullptr);
}

// A product or crop whose mask cannot be made clips everything away rather than nothing.
TEST(ClipRegion, AMaskThatCannotBeMadeLeavesAnEmptyRegion) {
    for (bool product : {false, true}) {
        CKV_ClipRegion region(100, 100);
        region.ClipToMask(0, 0, SolidMask(10, 10, 255));
        CKV_CountRef<CKV_DIBitmap> second = SolidMask(10, 10, 255);
        // Failures start only once both masks exist, so that the allocation that fails is the one
        // made inside the clip call.
        CKV_FailingAllocatorScope failing;
        failing.FailAt(1, true);
        if (product) {
            region.ClipToMask(5, 5, second);
        } else {
            region.ClipToRect({5, 5, 50, 50});
        }
        EXPECT_EQ(region.GetType(), CKV_ClipRegion::RectI) << product;
        EXPECT_TRUE(region.GetBox() == CKV_IntRect()) << product;
    }
}

}  // namespace
