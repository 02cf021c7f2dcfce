// The tray icon image: the brand picture with a status dot, as the bytes of a 32 × 32 ICO file.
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

// The embedded base picture with a white-ringed dot of the colour in its lower right quarter.
std::string makeIcon(Rgba color);
// The same drawing on the given PNG bytes; a picture that does not decode leaves only the dot.
std::string makeIconFrom(Rgba color, std::string_view basePng);

} // namespace tv
