/*
 * Makes a bitmap the target of a drawing device by wrapping it in an AGG driver.
 */
#include "../agg/kv_agg_driver.h"
#include "kvge/kv_dib.h"
#include "kvge/kv_render_device.h"

CKV_BitmapDevice::~CKV_BitmapDevice() {
    // Attach leaves this flag alone, so a bitmap given to it stays the caller's unless the flag is
    // set elsewhere.
    if (m_bOwnedBitmap) {
        delete m_pBitmap;
    }
}

int CKV_BitmapDevice::Attach(CKV_DIBitmap* bitmap, int rasterValue, int rgbByteOrder, CKV_DIBitmap* backdrop,
                             int groupKnockout) {
    if (!bitmap) {
        return 0;
    }
    auto* driver = new CKV_AggDeviceDriver(bitmap, rasterValue, rgbByteOrder, backdrop, groupKnockout);
    if (!driver) {
        return 0;
    }
    m_pBitmap = bitmap;
    AttachDriver(driver);
    return 1;
}
