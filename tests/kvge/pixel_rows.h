// Random rows and premultiplied pixels for the compositing tests.
#ifndef TESTS_KVGE_PIXEL_ROWS_H
#define TESTS_KVGE_PIXEL_ROWS_H

#include <cstdint>
#include <random>
#include <vector>

// Random bytes, with the ends of the range often, so that the copy and skip branches are taken.
inline std::vector<uint8_t> RandomPixelBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) {
        const unsigned r = rng() % 8;
        b = r == 0 ? 0 : r == 1 ? 255 : static_cast<uint8_t>(rng());
    }
    return out;
}

// A B, G, R, A pixel as pixman's premultiplied a8r8g8b8 word.
inline uint32_t PremultipliedArgb(const uint8_t* bgra) {
    const int a = bgra[3];
    auto pm = [a](int c) { return static_cast<uint32_t>((c * a + 127) / 255); };
    return static_cast<uint32_t>(a) << 24 | pm(bgra[2]) << 16 | pm(bgra[1]) << 8 | pm(bgra[0]);
}

#endif
