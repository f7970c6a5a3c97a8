// The four 16 x 16 images of the profile tree, drawn here. Black is their mask colour, so no
// opaque pixel is pure black.
#ifndef KVMANAGE_KV_TREE_IMAGES_H
#define KVMANAGE_KV_TREE_IMAGES_H

#include <QImage>

enum KV_TreeBitmap : int {
    IDB_PROFILE_SELECTED = 161,    // a sheet with a picture at the centre of blue cross lines, on blue
    IDB_WATERMARK_SELECTED = 162,  // a sheet with a large letter A, on blue
    IDB_WATERMARK = 163,           // a sheet with a large letter A
    IDB_PROFILE = 164,             // a sheet with a picture at the centre of blue cross lines
};

// The bitmap of that id (a null image for another id).
QImage KV_TreeBitmapImage(int id);

#endif
