/*
 * Works out, for one axis of a stretch, the source pixels each destination pixel reads and their
 * 16.16 weights. Calculate drops the old table, allocates one block of equal-sized entries and
 * fills an entry for each destination pixel. Enlarging samples around the pixel's centre, with
 * bicubic weights looked up in KV_BicubicTable; other scales weigh source pixels by how much of
 * the destination pixel they cover.
 */
#include "kvcrt/kv_basic_math.h"
#include "kvcrt/kv_memory.h"
#include "kvge/kv_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Takes a distance of 0 to 2 pixels. The two cubics meet at 0 where x is 1, and the outer one dips
// below 0, so bicubic weights can be negative.
constexpr double CubicKernel(double x) {
    return x < 1 ? x * x * x - 2 * x * x + 1 : -x * x * x + 5 * x * x - 8 * x + 4;
}

constexpr std::array<int, 513> MakeBicubicTable() {
    std::array<int, 513> table{};
    for (int i = 0; i < 513; ++i) {
        // Entry i is the weight at i / 256 pixels, with 256 for 1: entry 128 is 0.625 * 256 = 160.
        table[static_cast<size_t>(i)] = static_cast<int>(256 * CubicKernel(i / 256.0) + 0.5);
    }
    return table;
}

int FloorF(float value) {
    return KV_SaturateToInt(static_cast<double>(std::floor(value)));
}

int CeilF(float value) {
    return KV_SaturateToInt(static_cast<double>(std::ceil(value)));
}

}  // namespace

const std::array<int, 513> KV_BicubicTable = MakeBicubicTable();

CKV_StretchWeights::~CKV_StretchWeights() {
    Free();
}

void CKV_StretchWeights::Free() {
    Mem_Free(m_pWeightTables, 0);
    m_pWeightTables = nullptr;
}

bool CKV_StretchWeights::Calculate(int destLength, int destMin, int destMax, int srcLength, int srcMin, int srcMax,
                                   int flags) {
    Free();
    if (destLength == 0 || destMax <= destMin || srcMax <= srcMin) {
        return false;
    }
    const float scaleF = static_cast<float>(srcLength) / static_cast<float>(destLength);
    if (!std::isfinite(scaleF) || scaleF == 0) {
        return false;
    }
    const double scale = scaleF;
    // A negative destLength mirrors the axis: with lengths 10 and -10, pixel 0 spans positions 10
    // down to 9 and reads source pixel 9.
    const double offset = destLength < 0 ? static_cast<double>(srcLength) : 0.0;
    const bool bicubic = (flags & KV_STRETCH_BICUBIC) != 0;

    // An entry holds the first and last source pixel and room for ceil(|scale|) + 1 weights.
    const int64_t weightRoom = static_cast<int64_t>(std::ceil(std::fabs(scaleF))) + 1 + (bicubic ? 2 : 0);
    const int64_t itemSize = 8 + 4 * weightRoom;
    const int64_t count = static_cast<int64_t>(destMax) - destMin;
    // Dividing keeps the test itself from overflowing, and the limit lets the byte count fit the
    // int cast below.
    if (itemSize > 0x3FFFFFFC || 0x3FFFFFFC / itemSize < count) {
        return false;
    }
    m_pWeightTables = static_cast<uint8_t*>(Mem_Allocate(static_cast<int>(count * itemSize + 4), KV_ALLOC_MAY_FAIL));
    if (!m_pWeightTables) {
        return false;
    }
    m_DestMin = destMin;
    m_ItemSize = static_cast<int>(itemSize);
    const int lastSrc = srcMax - 1;
    auto clampSrc = [&](int pixel) { return std::clamp(pixel, srcMin, lastSrc); };

    for (int x = destMin; x < destMax; ++x) {
        int* entry = const_cast<int*>(Entry(x));
        int* weights = entry + 2;
        int first = 0;
        int last = 0;
        if (std::fabs(scale) < 1) {
            const double u = x * scale + scale / 2 + offset;
            const float v = static_cast<float>(u);
            if (flags & KV_STRETCH_BILINEAR) {
                first = clampSrc(FloorF(v - 0.5f));
                last = std::max(first, clampSrc(FloorF(v + 0.5f)));
                if (first == last) {
                    weights[0] = 65536;
                } else {
                    // At scale 0.5, pixel 1 has u = 0.75 and first = 0, so the right weight is
                    // 0.25 * 65536 = 16384 and the left one 49152.
                    const int right = KV_RoundToInt(static_cast<float>((u - first - 0.5) * 65536));
                    weights[1] = std::clamp(right, 0, 65536);
                    weights[0] = 65536 - weights[1];
                }
            } else if (bicubic) {
                const int base = FloorF(v - 0.5f);
                // base comes from the rounded float and u is a double, so the clamp keeps the
                // table indices within 0 to 512.
                const int fraction =
                    std::clamp(KV_RoundToInt(static_cast<float>((u - base - 0.5) * 256)), 0, 256);
                const int taps[4] = {KV_BicubicTable[static_cast<size_t>(256 + fraction)],
                                     KV_BicubicTable[static_cast<size_t>(fraction)],
                                     KV_BicubicTable[static_cast<size_t>(256 - fraction)],
                                     KV_BicubicTable[static_cast<size_t>(512 - fraction)]};
                first = clampSrc(base - 1);
                last = clampSrc(base + 2);
                std::fill(weights, weights + (last - first + 1), 0);
                for (int k = 0; k < 4; ++k) {
                    // Taps beyond the source range add up on its edge pixel, hence the zero fill
                    // and the +=. With base -1 and a range from 0, the first three taps all land
                    // on pixel 0.
                    weights[clampSrc(base - 1 + k) - first] += taps[k] * 256;
                }
            } else {
                first = last = clampSrc(FloorF(v));
                weights[0] = 65536;
            }
        } else {
            const double t = x * scale + offset;
            const double t2 = t + scale;
            first = std::max(FloorF(static_cast<float>(std::min(t, t2))), srcMin);
            last = std::min(CeilF(static_cast<float>(std::max(t, t2))), lastSrc);
            if (first > lastSrc || last < first) {
                // The pixel lies past the source range: it shows the nearest source pixel whole.
                first = last = clampSrc(first);
                weights[0] = 65536;
            } else {
                // Keeps the writes inside this entry's weight room.
                last = static_cast<int>(std::min<int64_t>(last, first + weightRoom - 1));
                double lastOverlap = 0;
                for (int i = first; i <= last; ++i) {
                    double lo = (i - offset) / scale;
                    double hi = (i + 1 - offset) / scale;
                    if (lo > hi) {
                        std::swap(lo, hi);
                    }
                    lastOverlap = std::max(0.0, std::min(hi, x + 1.0) - std::max(lo, static_cast<double>(x)));
                    weights[i - first] = KV_RoundToInt(static_cast<float>(lastOverlap * 65536));
                }
                // The rounded-up end may name a pixel that covers nothing. At scale 2, pixel 0
                // gets 0 to 2 with weights 32768, 32768 and 0, so the last is dropped.
                if (lastOverlap == 0 && last > first) {
                    --last;
                } else if (lastOverlap == 0) {
                    weights[0] = 65536;
                }
            }
        }
        entry[0] = first;
        entry[1] = last;
    }
    return true;
}
