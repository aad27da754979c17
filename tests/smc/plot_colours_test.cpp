/*
 * Checks the palette that maps a shade and a hue index to an RGB value, and the conversion of such
 * a value to hex text. Fixed rows pin exact colours and the white result for input out of range. A
 * sweep around the colour circle then compares the palette with an independent conversion in
 * double precision, allowing a difference of one per channel.
 */
#include "smc/plot_colours.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

// The chroma form of the conversion from hue, saturation and value 1 to RGB,
// in double precision.
uint32_t referenceColour(double hueDegrees, double saturation)
{
    // With value 1 the chroma equals the saturation, and m lifts all channels so that the largest
    // becomes 1. Hue 120 with saturation 0.825 gives h = 2, x = 0 and m = 0.175: green is 255, the
    // others 44.625, rounded to 45, hence 0x2dff2d.
    const double chroma = saturation;
    const double h = hueDegrees / 60;
    const double x = chroma * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    const double m = 1 - chroma;
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
    case 0: r = chroma, g = x; break;
    case 1: r = x, g = chroma; break;
    case 2: g = chroma, b = x; break;
    case 3: g = x, b = chroma; break;
    case 4: r = x, b = chroma; break;
    default: r = chroma, b = x; break;
    }
    auto channel = [&](double c) { return static_cast<uint32_t>(std::lround((c + m) * 255)); };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

int channelDistance(uint32_t a, uint32_t b)
{
    int largest = 0;
    for (int shift : {0, 8, 16}) {
        // The channels are converted to int before subtracting, as an unsigned difference would
        // wrap when b is larger.
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        largest = std::max(largest, std::abs(d));
    }
    return largest;
}

TEST(PaletteColour, KnownColours)
{
    struct Case {
        uint64_t shades, count, shade, index;
        uint32_t colour;
    };
    // Hue is 360 / count * index and saturation 1 - 0.35 / shades * shade. For {1, 1, 10, 0} that
    // would be -2.5, hence the clamp.
    const Case cases[] = {
        {1, 1, 0, 0, 0xff0000}, {2, 3, 1, 1, 0x2dff2d}, // hue 120, saturation 0.825
        {4, 3, 0, 2, 0x0000ff}, {1, 2, 0, 1, 0x00ffff}, // hue 180
        {1, 6, 0, 1, 0xffff00}, // hue 60
        {1, 4, 0, 3, 0x8000ff}, // hue 270: 127.5 rounds away from zero
        {1, 1, 0, 1, 0xffffff}, // hue 360
        {1, 3, 0, 4, 0xffffff}, // beyond the circle
        {1, 0, 0, 0, 0xffffff}, // no hues
        {1, 0, 0, 1, 0xffffff}, {1, 1, 10, 0, 0xffffff}, // saturation clamped to 0
        {0, 1, 0, 0, 0xffffff}, // no shades
    };
    for (const Case& c : cases)
        EXPECT_EQ(paletteColour(c.shades, c.count, c.shade, c.index), c.colour)
            << c.shades << ", " << c.count << ", " << c.shade << ", " << c.index;
}

TEST(PaletteColour, AgreesWithTheChromaFormAroundTheCircle)
{
    // index stays below count and shade below shades, so the hue stays under 360 and the
    // saturation above 0.7; neither the white results nor the clamp is reached here.
    for (uint64_t count = 1; count <= 13; ++count)
        for (uint64_t index = 0; index < count; ++index)
            for (uint64_t shades = 1; shades <= 6; ++shades)
                for (uint64_t shade = 0; shade < shades; ++shade) {
                    const double hue = 360.0 / count * index;
                    const double saturation = 1 - 0.35 / shades * shade;
                    EXPECT_LE(
                        channelDistance(paletteColour(shades, count, shade, index), referenceColour(hue, saturation)),
                        1)
                        << shades << ", " << count << ", " << shade << ", " << index;
                }
}

TEST(ColourToHex, SixLowerCaseDigitsAtLeast)
{
    EXPECT_EQ(colourToHex(255), "0000ff");
    EXPECT_EQ(colourToHex(0), "000000");
    EXPECT_EQ(colourToHex(0x2dff2d), "2dff2d");
    EXPECT_EQ(colourToHex(0xABCDEF), "abcdef");
    // Six digits are a minimum width: a seventh digit is kept, not cut off.
    EXPECT_EQ(colourToHex(0x1000000), "1000000");
}

} // namespace
