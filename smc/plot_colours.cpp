#include "smc/plot_colours.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace {

constexpr uint32_t white = 0xFFFFFF;

// Rounds a channel in [0, 255], halves away from zero, keeping the low 8 bits.
uint32_t channel(float value) { return static_cast<uint32_t>(std::lround(value)) & 0xFF; }

uint32_t rgb(uint32_t red, uint32_t green, uint32_t blue) { return red << 16 | green << 8 | blue; }

} // namespace

uint32_t paletteColour(uint64_t shades, uint64_t count, uint64_t shade, uint64_t index)
{
    const float hue = 360.0f / static_cast<float>(count) * static_cast<float>(index);
    float s = 1.0f - 0.35f / static_cast<float>(shades) * static_cast<float>(shade);
    // Written so that a saturation that is not a number (no shades) becomes 0.
    s = s > 1.0f ? 1.0f : (s >= 0.0f ? s : 0.0f);
    // Also a hue that is not a number (no hues).
    if (!(hue <= 360.0f))
        return white;
    const float h = hue / 60.0f;
    const int sector = static_cast<int>(std::floor(h));
    const float f = h - static_cast<float>(sector);
    const uint32_t p = channel((1.0f - s) * 255.0f);
    const uint32_t x = sector % 2 == 1 ? channel((1.0f - s * f) * 255.0f) : channel((1.0f - s * (1.0f - f)) * 255.0f);
    switch (sector) {
    case 0: return rgb(255, x, p);
    case 1: return rgb(x, 255, p);
    case 2: return rgb(p, 255, x);
    case 3: return rgb(p, x, 255);
    case 4: return rgb(x, p, 255);
    case 5: return rgb(255, p, x);
    default: return white; // hue exactly 360
    }
}

std::string colourToHex(uint32_t colour)
{
    std::ostringstream os;
    os << std::hex << std::setfill('0') << std::setw(6) << colour;
    return os.str();
}
