// The ranges a watermark's values are kept to before they are stored or laid out, so that no
// typed or imported value turns into NaN, an infinity or an integer overflow on its way to the
// device.
#ifndef KVEDITOR_KV_MARKUP_CLAMPS_H
#define KVEDITOR_KV_MARKUP_CLAMPS_H

#include <cstdint>

// Sizes are kept to what the text layout can draw.
inline constexpr float KV_MIN_FONT_SIZE = 1;
inline constexpr float KV_MAX_FONT_SIZE = 1638;

// A font size within [KV_MIN_FONT_SIZE, KV_MAX_FONT_SIZE]; NaN gives the smallest.
float KV_ClampFontSize(float size);
// A distance in the unit within the order of magnitude of the largest page (14400 points, or
// 1000 percent); NaN gives 0. An unknown unit is limited as a percentage.
float KV_ClampDistance(float distance, int unit);
// A percentage within [low, 100].
int32_t KV_ClampPercent(int32_t percent, int32_t low);

#endif
