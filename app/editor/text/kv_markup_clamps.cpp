/*
 * Holds font sizes, distances and percentages to fixed ranges: an out-of-range number becomes the
 * nearest bound, with no error reported.
 */
#include "kveditor/kv_markup_clamps.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr float MAX_DISTANCE_POINTS = 14400;
constexpr float MAX_DISTANCE_PERCENT = 1000;
// Points per unit, in the markup's unit order (inches, percent, cm, mm, picas, points).
constexpr float POINTS_PER_UNIT[] = {72.0f, 0.0f, 72.0f / 2.54f, 72.0f / 25.4f, 12.0f, 1.0f};
constexpr int UNIT_PERCENT = 1;

}  // namespace

float KV_ClampFontSize(float size)
{
    return size >= KV_MIN_FONT_SIZE ? std::min(size, KV_MAX_FONT_SIZE) : KV_MIN_FONT_SIZE;  // NaN too
}

float KV_ClampDistance(float distance, int unit)
{
    const bool known = unit >= 0 && unit < static_cast<int>(std::size(POINTS_PER_UNIT));
    // Testing for unknown and percent units first keeps the index inside the table and the 0.0f
    // entry out of the division. Inches get 14400 / 72 = 200 either way.
    const float limit = !known || unit == UNIT_PERCENT ? MAX_DISTANCE_PERCENT
                                                       : MAX_DISTANCE_POINTS / POINTS_PER_UNIT[unit];
    return std::isnan(distance) ? 0.0f : std::clamp(distance, -limit, limit);
}

int32_t KV_ClampPercent(int32_t percent, int32_t low)
{
    return std::clamp<int32_t>(percent, low, 100);
}
