// Small Windows value types the core and the tool keep, with the Windows rules that go with them.
#ifndef KVPLATFORM_KV_WINTYPES_H
#define KVPLATFORM_KV_WINTYPES_H

#include <cstdint>

// A colour as Windows stores it: 0x00BBGGRR.
using KV_COLORREF = uint32_t;

constexpr KV_COLORREF KV_RGB(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<KV_COLORREF>(r) | (static_cast<KV_COLORREF>(g) << 8) | (static_cast<KV_COLORREF>(b) << 16);
}

// A rectangle as Windows lays it out.
struct KV_RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Windows' rectangle intersection: the overlap of a and b in *out and true; when the overlap is
// empty (no area, touching edges included) *out becomes all zeros and the answer is false.
bool KV_IntersectRect(KV_RECT* out, const KV_RECT& a, const KV_RECT& b);

#endif
