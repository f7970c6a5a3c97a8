// Fills into the rasterizer: a bound on the cells a fill makes, and fills of long crossing
// edges added in an order that spares the rasterizer's per-row sort most of its work.
#include "kv_agg_driver.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Fills are reordered only when their rows are long, with this many cells each on average...
constexpr double kOrderedCellsPerRow = 64;
// ...and their chains (see ChainCutter) reach over this part of the fill's height on average.
// Shorter chains, as in text, make cells already grouped by rows, which the sort likes better.
constexpr double kOrderedChainHeight = 0.25;

// Calls edge(x1, y1, x2, y2, figureStart) for every edge add_path makes of the storage: each
// line, and the closing line of every figure (add_path closes them all).
template <class EdgeSink>
void ForEachEdge(const agg::path_storage& storage, EdgeSink edge) {
    double startX = 0, startY = 0, lastX = 0, lastY = 0;
    bool open = false;  // a line was added since the figure's start
    auto close = [&] {
        if (open) {
            edge(lastX, lastY, startX, startY, false);
            open = false;
        }
    };
    for (unsigned i = 0; i < storage.total_vertices(); i++) {
        double x, y;
        unsigned cmd = storage.vertex(i, &x, &y);
        if (agg::is_move_to(cmd)) {
            close();
            startX = lastX = x;
            startY = lastY = y;
        } else if (agg::is_vertex(cmd)) {
            edge(lastX, lastY, x, y, !open);
            lastX = x;
            lastY = y;
            open = true;
        } else if (agg::is_close(cmd)) {
            close();
            lastX = startX;
            lastY = startY;
        }
    }
    close();
}

// Cuts figures into chains: runs of consecutive edges all going down (y growing) or all up,
// level edges joining either. A chain meets each row at most once.
class ChainCutter {
public:
    // Whether the edge, the next of its figure, starts a chain.
    bool Starts(double y1, double y2, bool figureStart) {
        int direction = y2 > y1 ? 1 : y2 < y1 ? -1 : 0;
        bool starts = figureStart || (direction != 0 && m_Direction != 0 && direction != m_Direction);
        if (starts) {
            m_Direction = 0;
        }
        if (direction != 0) {
            m_Direction = direction;
        }
        return starts;
    }

private:
    int m_Direction = 0;
};

struct Edge {
    double x1, y1, x2, y2;
};

struct Chain {
    size_t begin, end;  // its edges
    double key;
};

// The x where the chain meets the row, or of its end nearer the row.
double XNearRow(const std::vector<Edge>& edges, const Chain& chain, double row) {
    for (size_t i = chain.begin; i < chain.end; i++) {
        const Edge& e = edges[i];
        if (e.y1 != e.y2 && std::min(e.y1, e.y2) <= row && row <= std::max(e.y1, e.y2)) {
            return e.x1 + (e.x2 - e.x1) * (row - e.y1) / (e.y2 - e.y1);
        }
    }
    const Edge& first = edges[chain.begin];
    const Edge& last = edges[chain.end - 1];
    return std::fabs(first.y1 - row) <= std::fabs(last.y2 - row) ? first.x1 : last.x2;
}

}  // namespace

KV_FillCells KV_CountFillCells(const agg::path_storage& storage, int width, int height) {
    // A line makes at most one cell per row and per column it crosses, plus three; the clipper
    // cuts an edge into at most three lines inside the box, and AGG halves lines wider than
    // 16,384 pixels. Within the box a chain reaches as far down as its edges do in all.
    KV_FillCells count;
    count.top = height;
    double bottom = 0;
    double climb = 0;
    ChainCutter cutter;
    ForEachEdge(storage, [&](double x1, double y1, double x2, double y2, bool figureStart) {
        double cx1 = std::clamp(x1, 0.0, double(width)), cx2 = std::clamp(x2, 0.0, double(width));
        double cy1 = std::clamp(y1, 0.0, double(height)), cy2 = std::clamp(y2, 0.0, double(height));
        double dx = std::fabs(cx2 - cx1);
        count.bound += dx + std::fabs(cy2 - cy1) + 9 + 6 * std::ceil(dx / 16384);
        climb += std::fabs(cy2 - cy1);
        count.top = std::min({count.top, cy1, cy2});
        bottom = std::max({bottom, cy1, cy2});
        count.chains += cutter.Starts(y1, y2, figureStart);
    });
    count.rows = std::max(bottom - count.top, 1.0);
    count.ordered = count.bound >= kOrderedCellsPerRow * count.rows &&
                    climb >= kOrderedChainHeight * count.rows * count.chains;
    return count;
}

void KV_AddFill(KV_AggRasterizer& rasterizer, agg::path_storage& storage, const KV_FillCells& cells) {
    if (!cells.ordered) {
        rasterizer.add_path(storage);
        return;
    }
    // The rasterizer sorts each row's cells by x, taking them in the order the edges made them.
    // Chains added in the order of their x on one row give that row, and the rows near it,
    // cells nearly in order (further off, two chains keep their order unless they cross in
    // between), and within a chain the edges still share the cells at their joints. The
    // rasterizer sums the cells of each pixel, so the coverage does not depend on the order.
    std::vector<Edge> edges;
    std::vector<Chain> chains;
    edges.reserve(storage.total_vertices() + 1);
    chains.reserve(static_cast<size_t>(cells.chains));
    ChainCutter cutter;
    ForEachEdge(storage, [&](double x1, double y1, double x2, double y2, bool figureStart) {
        if (cutter.Starts(y1, y2, figureStart)) {
            chains.push_back({edges.size(), edges.size(), 0});
        }
        edges.push_back({x1, y1, x2, y2});
        chains.back().end = edges.size();
    });
    const double row = cells.top + cells.rows / 4;
    for (Chain& chain : chains) {
        chain.key = XNearRow(edges, chain, row);
    }
    std::stable_sort(chains.begin(), chains.end(), [](const Chain& a, const Chain& b) { return a.key < b.key; });
    for (const Chain& chain : chains) {
        for (size_t i = chain.begin; i < chain.end; i++) {
            const Edge& e = edges[i];
            rasterizer.edge_d(e.x1, e.y1, e.x2, e.y2);
        }
    }
}
