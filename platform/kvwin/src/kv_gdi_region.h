// Regions as rows of spans: bands of equal rows from top to bottom, each a sorted list of
// disjoint half-open spans [x0, x1). Rectangles stay one band; a path's region has a band a row.
#ifndef KVWIN_KV_GDI_REGION_H
#define KVWIN_KV_GDI_REGION_H

#include "kvwin/kv_wingdi.h"

#include <vector>

namespace kvwin {

struct KV_Span {
    int x0;
    int x1;
    bool operator==(const KV_Span&) const = default;
};

struct KV_Band {
    int top;
    int bottom;
    std::vector<KV_Span> spans;
};

class KV_Region {
public:
    KV_Region() = default;
    static KV_Region Rect(int left, int top, int right, int bottom);

    bool Empty() const { return m_Bands.empty(); }
    const std::vector<KV_Band>& Bands() const { return m_Bands; }
    // The spans of one row, or null when the row is empty.
    const std::vector<KV_Span>* Row(int y) const;
    RECT Box() const;
    int Type() const;  // NULLREGION, SIMPLEREGION or COMPLEXREGION
    bool Contains(int x, int y) const;
    void Offset(int dx, int dy);
    // Appends a row below every row added so far (the rasterizer's order).
    void AppendRow(int y, std::vector<KV_Span> spans);
    // mode: RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF (a without b).
    static KV_Region Combine(const KV_Region& a, const KV_Region& b, int mode);
    // One rectangle a span of each band.
    std::vector<RECT> Rects() const;

private:
    std::vector<KV_Band> m_Bands;
};

}  // namespace kvwin

#endif
