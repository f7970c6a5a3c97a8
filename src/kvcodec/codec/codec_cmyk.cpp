#include "kvcodec/codec_cmyk.h"

#include "kvcrt/kv_basic_math.h"

#include <array>

namespace {

constexpr uint8_t kCmykGrid[9 * 9 * 9 * 9 * 3] = {
#include "codec_cmyk_table.inc"
};

// Where one ink value sits on its axis: the nearest grid entry and the step to the neighbour on
// the other side of the value (both as offsets into the grid), and the weight, never positive.
struct InkStep {
    int nearest;
    int toOther;
    int weight;
};

using InkTable = std::array<InkStep, 256>;

constexpr InkTable MakeInkTable(int stride) {
    InkTable table{};
    for (int v = 0; v < 256; ++v) {
        const int scaled = v * 256;
        const int i = (scaled + 4096) >> 13;
        const int lower = scaled >> 13;
        const int j = lower == i ? (i == 8 ? 7 : i + 1) : lower;
        table[v] = {i * stride, (j - i) * stride, (scaled - i * 8192) * (i - j)};
    }
    return table;
}

// Entry index ((c * 9 + m) * 9 + y) * 9 + k, three bytes each.
constexpr InkTable kCyan = MakeInkTable(729 * 3);
constexpr InkTable kMagenta = MakeInkTable(81 * 3);
constexpr InkTable kYellow = MakeInkTable(9 * 3);
constexpr InkTable kBlack = MakeInkTable(3);

inline uint8_t Interpolate(const uint8_t* p, const InkStep& c, const InkStep& m, const InkStep& y, const InkStep& k) {
    const int pv = *p;
    const int x = pv * 256 + (pv - p[c.toOther]) * c.weight / 32 + (pv - p[m.toOther]) * m.weight / 32 +
                  (pv - p[y.toOther]) * y.weight / 32 + (pv - p[k.toOther]) * k.weight / 32;
    // The table keeps x within 0..65535; a larger value still saturates.
    return static_cast<uint8_t>(x < 0 ? 0 : x > 65535 ? 255 : x >> 8);
}

}  // namespace

void Codec_CmykToRgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t& r, uint8_t& g, uint8_t& b) {
    const InkStep& sc = kCyan[c];
    const InkStep& sm = kMagenta[m];
    const InkStep& sy = kYellow[y];
    const InkStep& sk = kBlack[k];
    const uint8_t* p = kCmykGrid + sc.nearest + sm.nearest + sy.nearest + sk.nearest;
    r = Interpolate(p, sc, sm, sy, sk);
    g = Interpolate(p + 1, sc, sm, sy, sk);
    b = Interpolate(p + 2, sc, sm, sy, sk);
}

void Codec_CmykToRgbF(float c, float m, float y, float k, float& r, float& g, float& b) {
    // Inputs outside 0..1 are clamped (NaN counts as 0), so that no value wraps in the byte.
    auto byte = [](float v) {
        const float clamped = v > 1.0f ? 1.0f : v > 0.0f ? v : 0.0f;
        return static_cast<uint8_t>(KV_RoundToInt(clamped * 255));
    };
    uint8_t rr, gg, bb;
    Codec_CmykToRgb(byte(c), byte(m), byte(y), byte(k), rr, gg, bb);
    r = rr / 255.0f;
    g = gg / 255.0f;
    b = bb / 255.0f;
}
