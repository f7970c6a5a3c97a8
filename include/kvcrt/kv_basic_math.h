// Number helpers shared by the core's text and geometry code.
#ifndef KVCRT_KV_BASIC_MATH_H
#define KVCRT_KV_BASIC_MATH_H

#include <climits>

// A double truncated towards zero to an int; values beyond the int range saturate and NaN
// gives 0. For conversions of values that may lie outside the int range, where a plain cast
// is undefined.
inline int KV_SaturateToInt(double x) {
    if (x != x) {
        return 0;
    }
    if (x >= 2147483648.0) {
        return INT_MAX;
    }
    if (x <= -2147483649.0) {
        return INT_MIN;
    }
    return static_cast<int>(x);
}

// Rounds to the nearest integer, halves away from zero, computed in double precision so that
// a value just below a half (0.49999997f) does not round up. Values beyond the int range
// saturate; NaN gives 0.
inline int KV_RoundToInt(float value) {
    double x = value;
    return KV_SaturateToInt(x >= 0 ? x + 0.5 : x - 0.5);
}

#endif
