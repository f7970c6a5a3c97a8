#include "kvge/kv_dib.h"
#include "kvge/kv_render_device.h"

CKV_BitmapDevice::~CKV_BitmapDevice() {
    if (m_bOwnedBitmap) {
        delete m_pBitmap;
    }
}

// The rasterizing driver that draws into the bitmap is not part of the engine yet: until it
// is, no bitmap device can draw and the fill-and-stroke group of DrawPath declines.
int CKV_BitmapDevice::Attach(CKV_DIBitmap* /*bitmap*/, int /*rasterValue*/, int /*rgbByteOrder*/,
                             CKV_DIBitmap* /*backdrop*/, int /*groupKnockout*/) {
    return 0;
}
