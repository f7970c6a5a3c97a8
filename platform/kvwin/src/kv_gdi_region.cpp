/*
 * Implements set operations and queries on pixel regions held as bands of spans. Combine cuts both
 * regions at every band edge, lets CombineSpans do the same along x, and hands each result to
 * AppendBand, which drops empty bands and merges equal neighbours. The queries rely on the order
 * this leaves: bands ascending without overlap, and no band without spans. An empty region has no
 * bands at all.
 */
#include "kv_gdi_region.h"

#include <algorithm>
#include <climits>

namespace kvwin {

namespace {

bool Inside(int mode, bool a, bool b) {
    switch (mode) {
        case RGN_AND: return a && b;
        case RGN_OR: return a || b;
        case RGN_XOR: return a != b;
        default: return a && !b;  // RGN_DIFF
    }
}

// Membership cannot change between two neighbouring edges, so testing the left edge decides the
// whole piece. For [0, 10) and [5, 15) the edges are 0, 5, 10 and 15; RGN_XOR keeps [0, 5) and
// [10, 15), while RGN_OR keeps all three pieces and joins them to [0, 15).
std::vector<KV_Span> CombineSpans(const std::vector<KV_Span>& a, const std::vector<KV_Span>& b, int mode) {
    std::vector<int> edges;
    edges.reserve(2 * (a.size() + b.size()));
    for (const KV_Span& s : a) {
        edges.push_back(s.x0);
        edges.push_back(s.x1);
    }
    for (const KV_Span& s : b) {
        edges.push_back(s.x0);
        edges.push_back(s.x1);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<KV_Span> out;
    size_t ia = 0;
    size_t ib = 0;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        int x = edges[i];
        // x only grows, so both indexes move forward and never have to search again from the
        // start.
        while (ia < a.size() && a[ia].x1 <= x) {
            ++ia;
        }
        while (ib < b.size() && b[ib].x1 <= x) {
            ++ib;
        }
        bool inA = ia < a.size() && a[ia].x0 <= x;
        bool inB = ib < b.size() && b[ib].x0 <= x;
        if (!Inside(mode, inA, inB)) {
            continue;
        }
        // Joining touching pieces gives equal rows equal span lists, which AppendBand needs to
        // recognise them.
        if (!out.empty() && out.back().x1 == x) {
            out.back().x1 = edges[i + 1];
        } else {
            out.push_back({x, edges[i + 1]});
        }
    }
    return out;
}

// Bands must arrive from top to bottom, because only the last one is considered for merging.
void AppendBand(std::vector<KV_Band>& bands, int top, int bottom, std::vector<KV_Span> spans) {
    if (spans.empty() || top >= bottom) {
        return;
    }
    if (!bands.empty() && bands.back().bottom == top && bands.back().spans == spans) {
        bands.back().bottom = bottom;
        return;
    }
    bands.push_back({top, bottom, std::move(spans)});
}

}  // namespace

// Corners may come in either order; a rectangle without width or height gives the empty region.
KV_Region KV_Region::Rect(int left, int top, int right, int bottom) {
    KV_Region region;
    if (left > right) {
        std::swap(left, right);
    }
    if (top > bottom) {
        std::swap(top, bottom);
    }
    if (left < right && top < bottom) {
        region.m_Bands.push_back({top, bottom, {{left, right}}});
    }
    return region;
}

const std::vector<KV_Span>* KV_Region::Row(int y) const {
    // Finds the first band that ends below y; its top still has to be checked, since y may fall in
    // a gap. With bands [0, 5) and [8, 10), y = 5 finds the second band and returns null. The
    // returned pointer is into the region and lasts only until the region changes.
    auto it = std::upper_bound(m_Bands.begin(), m_Bands.end(), y,
                               [](int value, const KV_Band& band) { return value < band.bottom; });
    if (it == m_Bands.end() || it->top > y) {
        return nullptr;
    }
    return &it->spans;
}

RECT KV_Region::Box() const {
    if (m_Bands.empty()) {
        return {0, 0, 0, 0};
    }
    RECT box{INT_MAX, m_Bands.front().top, INT_MIN, m_Bands.back().bottom};
    // Top and bottom follow from the band order, but any band may reach furthest left or right, so
    // all are visited.
    for (const KV_Band& band : m_Bands) {
        box.left = std::min(box.left, band.spans.front().x0);
        box.right = std::max(box.right, band.spans.back().x1);
    }
    return box;
}

int KV_Region::Type() const {
    if (m_Bands.empty()) {
        return NULLREGION;
    }
    // Depends on AppendBand's merging: a rectangle appended row by row ends up as one band and
    // still counts as simple.
    return m_Bands.size() == 1 && m_Bands[0].spans.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool KV_Region::Contains(int x, int y) const {
    const std::vector<KV_Span>* row = Row(y);
    if (!row) {
        return false;
    }
    return std::any_of(row->begin(), row->end(), [x](const KV_Span& s) { return s.x0 <= x && x < s.x1; });
}

void KV_Region::Offset(int dx, int dy) {
    for (KV_Band& band : m_Bands) {
        band.top += dy;
        band.bottom += dy;
        for (KV_Span& s : band.spans) {
            s.x0 += dx;
            s.x1 += dx;
        }
    }
}

void KV_Region::AppendRow(int y, std::vector<KV_Span> spans) {
    AppendBand(m_Bands, y, y + 1, std::move(spans));
}

// Rows 0..9 combined with rows 5..14 are cut at 0, 5, 10 and 15 into three bands. The result is
// built apart from the inputs, so both may be the same region.
KV_Region KV_Region::Combine(const KV_Region& a, const KV_Region& b, int mode) {
    std::vector<int> edges;
    for (const KV_Region* r : {&a, &b}) {
        for (const KV_Band& band : r->m_Bands) {
            edges.push_back(band.top);
            edges.push_back(band.bottom);
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    KV_Region out;
    // Stands for a region with no band at y, letting sa and sb bind by reference without copying
    // spans.
    static const std::vector<KV_Span> none;
    size_t ia = 0;
    size_t ib = 0;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        int y = edges[i];
        while (ia < a.m_Bands.size() && a.m_Bands[ia].bottom <= y) {
            ++ia;
        }
        while (ib < b.m_Bands.size() && b.m_Bands[ib].bottom <= y) {
            ++ib;
        }
        const std::vector<KV_Span>& sa = ia < a.m_Bands.size() && a.m_Bands[ia].top <= y ? a.m_Bands[ia].spans : none;
        const std::vector<KV_Span>& sb = ib < b.m_Bands.size() && b.m_Bands[ib].top <= y ? b.m_Bands[ib].spans : none;
        AppendBand(out.m_Bands, y, edges[i + 1], CombineSpans(sa, sb, mode));
    }
    return out;
}

std::vector<RECT> KV_Region::Rects() const {
    std::vector<RECT> rects;
    for (const KV_Band& band : m_Bands) {
        for (const KV_Span& s : band.spans) {
            rects.push_back({s.x0, band.top, s.x1, band.bottom});
        }
    }
    return rects;
}

}  // namespace kvwin
