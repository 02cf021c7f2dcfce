// The tray icon image: the brand picture with a status dot, 32 × 32, as the bytes of an ICO file
// or as bare pixels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

constexpr Rgba dotOk{31, 169, 91, 255};
constexpr Rgba dotWarn{240, 162, 2, 255};
constexpr Rgba dotBad{224, 59, 59, 255};

constexpr std::size_t iconFileSize = 4286;
constexpr std::size_t iconArgbSize = 32 * 32 * 4;

// The embedded base picture with a white-ringed dot of the colour in its lower right quarter.
std::string makeIcon(Rgba color);
// The same drawing on the given PNG bytes; a picture that does not decode leaves only the dot.
std::string makeIconFrom(Rgba color, std::string_view basePng);
// The picture of makeIcon as bare pixels: the same values, rows from the top, each pixel alpha,
// red, green, blue, as a desktop bus tray item takes it.
std::string makeIconArgb(Rgba color);

} // namespace tv
