// The tree's four images: drawn on the black mask, so no drawn pixel may be pure black.
#include <QImage>
#include <gtest/gtest.h>

#include "kvdialog/kv_controls.h"
#include "kvmanage/kv_tree_images.h"

TEST(TreeImages, FourSheetsDrawnWithoutMaskColouredPixels)
{
    QImage images[4];
    const int ids[] = {IDB_PROFILE_SELECTED, IDB_WATERMARK_SELECTED, IDB_WATERMARK, IDB_PROFILE};
    CKV_ImageList list(16, 16);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(ids[i]);
        images[i] = KV_TreeBitmapImage(ids[i]);
        ASSERT_EQ(images[i].size(), QSize(16, 16));
        int drawn = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                drawn += (images[i].pixel(x, y) & 0xFFFFFF) != 0;
            }
        }
        // A sheet covers most of the image and leaves a transparent margin.
        EXPECT_GT(drawn, 150);
        EXPECT_LT(drawn, 256);
        EXPECT_EQ(list.Add(images[i], qRgb(0, 0, 0)), i);
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            EXPECT_NE(images[i], images[j]) << ids[i] << " " << ids[j];
        }
    }
    EXPECT_TRUE(KV_TreeBitmapImage(160).isNull());
    EXPECT_TRUE(KV_TreeBitmapImage(165).isNull());
}
