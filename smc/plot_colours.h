// Curve colours of simulation plots: every observed expression gets its own
// hue, spread evenly around the colour circle, and the successive runs of one
// expression get paler shades of it.
//
// Colours are 24-bit numbers 0xRRGGBB.
#pragma once

#include <cstdint>
#include <string>

/// Shade `shade` of hue `index` in a palette of `count` hues with `shades`
/// shades each: hue 360 / count * index degrees, saturation 1 - 0.35 / shades
/// * shade clamped into [0, 1], value 1, computed in single precision. A hue
/// of 360 degrees or more (or none, count = 0) gives white.
uint32_t paletteColour(uint64_t shades, uint64_t count, uint64_t shade, uint64_t index);

/// The colour in lower-case hexadecimal, zero-padded to six digits, without
/// prefix: 255 gives "0000ff".
std::string colourToHex(uint32_t colour);
