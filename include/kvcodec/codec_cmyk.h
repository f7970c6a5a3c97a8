// CMYK to RGB without colour management, by interpolation in a fixed 9 x 9 x 9 x 9 grid.
#ifndef KVCODEC_CODEC_CMYK_H
#define KVCODEC_CODEC_CMYK_H

#include <cstdint>

void Codec_CmykToRgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t& r, uint8_t& g, uint8_t& b);
// The same on values in 0..1.
void Codec_CmykToRgbF(float c, float m, float y, float k, float& r, float& g, float& b);

#endif
