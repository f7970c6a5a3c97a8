// What a bitmap format code says about its pixels, and the alpha union, for the compositing rows.
#ifndef KVGE_BLEND_KV_FORMAT_BITS_H
#define KVGE_BLEND_KV_FORMAT_BITS_H

#include "kvge/kv_compositor.h"

namespace kv_format_bits {

inline int Bpp(int format) {
    return format & 0xFF;
}
inline bool HasAlpha(int format) {
    return (format & 0x200) != 0;
}
inline bool IsCmyk(int format) {
    return (format & 0x400) != 0;
}
inline bool IsMask(int format) {
    return (format >> 8) == 1;
}
// Alpha kept in a separate mask row rather than inside the pixel.
inline bool HasAlphaMaskRow(int format) {
    return HasAlpha(format) && format != 0x220;
}

// How a colour format keeps its alpha in a row.
inline KV_AlphaForm FormOf(int format) {
    if (HasAlpha(format)) {
        return format == 0x220 ? KV_AlphaForm::InPixel : KV_AlphaForm::Mask;
    }
    return Bpp(format) == 24 ? KV_AlphaForm::None3 : KV_AlphaForm::None4;
}

// The alpha of a over b (or b over a): a + b - a * b / 255.
inline int Union(int a, int b) {
    return a + b - a * b / 255;
}

}  // namespace kv_format_bits

#endif
