// Painting into a context's pixels through its clip.
#ifndef KVWIN_KV_GDI_PAINT_H
#define KVWIN_KV_GDI_PAINT_H

#include "kv_gdi_table.h"

#include <algorithm>

namespace kvwin {

// Calls out(x0, x1) for the parts of x0..x1-1 of row y inside the bitmap and the clip.
template <typename Out>
void KV_ClipSpan(const CKV_GdiDC& dc, int y, int x0, int x1, Out&& out) {
    const KV_Pixels* target = dc.Target();
    if (!target || y < 0 || y >= target->height) {
        return;
    }
    x0 = std::max(x0, 0);
    x1 = std::min(x1, target->width);
    if (x0 >= x1) {
        return;
    }
    if (!dc.state.clip) {
        out(x0, x1);
        return;
    }
    const std::vector<KV_Span>* row = dc.state.clip->Row(y);
    if (!row) {
        return;
    }
    for (const KV_Span& s : *row) {
        int a = std::max(x0, s.x0);
        int b = std::min(x1, s.x1);
        if (a < b) {
            out(a, b);
        }
    }
}

inline void KV_PaintSpan(CKV_GdiDC& dc, int y, int x0, int x1, COLORREF color) {
    KV_Pixels* target = dc.Target();
    KV_ClipSpan(dc, y, x0, x1, [&](int a, int b) { target->FillSpan(y, a, b, color); });
}

// The rectangle a context can paint: its bitmap, within the clip's box.
inline RECT KV_PaintBox(const CKV_GdiDC& dc) {
    RECT box = dc.Bounds();
    if (dc.state.clip) {
        RECT clip = dc.state.clip->Box();
        box = {std::max(box.left, clip.left), std::max(box.top, clip.top), std::min(box.right, clip.right),
               std::min(box.bottom, clip.bottom)};
    }
    return box;
}

}  // namespace kvwin

#endif
