// Number helpers shared by the core's text and geometry code.
#ifndef KVCRT_KV_BASIC_MATH_H
#define KVCRT_KV_BASIC_MATH_H

#include <climits>

// Rounds to the nearest integer, halves away from zero, computed in double precision so that
// a value just below a half (0.49999997f) does not round up. Values beyond the int range
// saturate; NaN gives 0.
inline int KV_RoundToInt(float value) {
    double x = value;
    if (x != x) {
        return 0;
    }
    double shifted = x >= 0 ? x + 0.5 : x - 0.5;
    if (shifted >= 2147483648.0) {
        return INT_MAX;
    }
    if (shifted <= -2147483649.0) {
        return INT_MIN;
    }
    return static_cast<int>(shifted);  // truncates towards zero
}

#endif
