#include "kvcodec/codec_cmyk.h"

#include "kvcrt/kv_basic_math.h"

namespace {

const uint8_t kCmykGrid[9 * 9 * 9 * 9 * 3] = {
#include "codec_cmyk_table.inc"
};

const uint8_t* GridEntry(const int index[4]) {
    return kCmykGrid + (((index[0] * 9 + index[1]) * 9 + index[2]) * 9 + index[3]) * 3;
}

}  // namespace

void Codec_CmykToRgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t& r, uint8_t& g, uint8_t& b) {
    const int inks[4] = {c, m, y, k};
    int nearest[4];
    int weight[4];
    int other[4];
    for (int axis = 0; axis < 4; ++axis) {
        const int scaled = inks[axis] * 256;
        const int i = (scaled + 4096) >> 13;
        const int lower = scaled >> 13;
        // The grid neighbour on the other side of the value; never positive weight.
        const int j = lower == i ? (i == 8 ? 7 : i + 1) : lower;
        nearest[axis] = i;
        other[axis] = j;
        weight[axis] = (scaled - i * 8192) * (i - j);
    }
    const uint8_t* p = GridEntry(nearest);
    int result[3];
    for (int channel = 0; channel < 3; ++channel) {
        int x = p[channel] * 256;
        for (int axis = 0; axis < 4; ++axis) {
            int neighbour[4] = {nearest[0], nearest[1], nearest[2], nearest[3]};
            neighbour[axis] = other[axis];
            const uint8_t* q = GridEntry(neighbour);
            x += (p[channel] - q[channel]) * weight[axis] / 32;
        }
        result[channel] = x < 0 ? 0 : x >> 8;
    }
    r = static_cast<uint8_t>(result[0]);
    g = static_cast<uint8_t>(result[1]);
    b = static_cast<uint8_t>(result[2]);
}

void Codec_CmykToRgbF(float c, float m, float y, float k, float& r, float& g, float& b) {
    uint8_t rr, gg, bb;
    Codec_CmykToRgb(static_cast<uint8_t>(KV_RoundToInt(c * 255)), static_cast<uint8_t>(KV_RoundToInt(m * 255)),
                    static_cast<uint8_t>(KV_RoundToInt(y * 255)), static_cast<uint8_t>(KV_RoundToInt(k * 255)), rr, gg,
                    bb);
    r = rr / 255.0f;
    g = gg / 255.0f;
    b = bb / 255.0f;
}
