#pragma once
// Rows of an image output: planes of floats in [0, 1] into the bytes of a pixel buffer. A value is
// held to [0, 1] first (NaN to 0) and rounded to the nearest byte.

#include <cstdint>

namespace ml {

// The byte of one value.
std::uint8_t toByte(float value);

// `count` pixels of red, green and blue planes into 32-bit BGRA (alpha 255). Eight pixels at a
// time where the processor has AVX2 and FMA, the same bytes as the plain loop
// (bgraRowReference), which the last pixels and other processors run.
void bgraRow(const float* red, const float* green, const float* blue, std::uint8_t* row, int count);
void bgraRowReference(const float* red, const float* green, const float* blue, std::uint8_t* row,
                      int count);

}  // namespace ml
