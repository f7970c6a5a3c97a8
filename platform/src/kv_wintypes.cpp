/*
 * Intersects two rectangles; the result is built locally, so out may alias an input.
 */
#include "kvplatform/kv_wintypes.h"

#include <algorithm>

bool KV_IntersectRect(KV_RECT* out, const KV_RECT& a, const KV_RECT& b) {
    KV_RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    // Rectangles that merely touch count as empty.
    if (r.left >= r.right || r.top >= r.bottom) {
        *out = KV_RECT{0, 0, 0, 0};
        return false;
    }
    *out = r;
    return true;
}
