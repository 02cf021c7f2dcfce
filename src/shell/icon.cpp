// The tray icon image.
#include "shell/icon.hpp"

#include "core/assets.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tv {

namespace {

constexpr int side = 32;
constexpr Rgba ringColor{255, 255, 255, 255};

using Canvas = std::array<Rgba, side * side>;

// Each component as 16 bits premultiplied by alpha, of which the top 8 bits are kept.
void drawBase(Canvas& canvas, std::string_view png) {
    if (png.empty()) return;
    int w = 0, h = 0, channels = 0;
    stbi_us* px = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                           static_cast<int>(png.size()), &w, &h, &channels, 4);
    if (!px) return;
    for (int y = 0; y < std::min(h, side); ++y)
        for (int x = 0; x < std::min(w, side); ++x) {
            const stbi_us* p = px + (static_cast<std::size_t>(y) * w + x) * 4;
            std::uint32_t a = p[3];
            auto pre = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>((c * a / 0xffff) >> 8);
            };
            canvas[y * side + x] = {pre(p[0]), pre(p[1]), pre(p[2]),
                                    static_cast<std::uint8_t>(a >> 8)};
        }
    stbi_image_free(px);
}

std::uint8_t to8(double v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Anti-aliased over one pixel: coverage falls from 1 to 0 across the disc's edge.
void drawDisc(Canvas& canvas, double cx, double cy, double r, Rgba c) {
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            double coverage = std::clamp(r - d + 0.5, 0.0, 1.0);
            if (coverage == 0) continue;
            Rgba& px = canvas[y * side + x];
            double a = coverage * c.a / 255.0;
            double da = px.a / 255.0;
            double out = (1 - a) * da + a;
            if (out == 0) continue;
            auto mix = [&](std::uint8_t old, std::uint8_t now) {
                return to8((old * da * (1 - a) + now * a) / out);
            };
            px = {mix(px.r, c.r), mix(px.g, c.g), mix(px.b, c.b), to8(255 * out)};
        }
}

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// One 32-bit image: directory entry, bitmap header (double height for the mask), rows bottom
// up in blue-green-red-alpha order, then an all-zero AND mask.
std::string encodeIco(const Canvas& canvas) {
    constexpr std::uint32_t pixelBytes = side * side * 4;
    constexpr std::uint32_t maskBytes = side * 4;
    constexpr std::uint32_t imageBytes = 40 + pixelBytes + maskBytes;
    std::string out;
    out.reserve(iconFileSize);
    put16(out, 0);
    put16(out, 1);
    put16(out, 1);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);
    out.push_back(0);
    put16(out, 1);
    put16(out, 32);
    put32(out, imageBytes);
    put32(out, 22);
    put32(out, 40);
    put32(out, side);
    put32(out, side * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, pixelBytes);
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    for (int y = side - 1; y >= 0; --y)
        for (int x = 0; x < side; ++x) {
            const Rgba& p = canvas[y * side + x];
            out.push_back(static_cast<char>(p.b));
            out.push_back(static_cast<char>(p.g));
            out.push_back(static_cast<char>(p.r));
            out.push_back(static_cast<char>(p.a));
        }
    out.append(maskBytes, '\0');
    return out;
}

Canvas drawIcon(Rgba color, std::string_view basePng) {
    Canvas canvas{};
    drawBase(canvas, basePng);
    drawDisc(canvas, 24, 24, 7.5, ringColor);
    drawDisc(canvas, 24, 24, 5.5, color);
    return canvas;
}

std::string_view basePicture() {
    return findAsset("tray-base.png").value_or(std::string_view{});
}

} // namespace

std::string makeIconFrom(Rgba color, std::string_view basePng) {
    return encodeIco(drawIcon(color, basePng));
}

std::string makeIcon(Rgba color) {
    return makeIconFrom(color, basePicture());
}

std::string makeIconArgb(Rgba color) {
    Canvas canvas = drawIcon(color, basePicture());
    std::string out;
    out.reserve(iconArgbSize);
    for (const Rgba& p : canvas) {
        out.push_back(static_cast<char>(p.a));
        out.push_back(static_cast<char>(p.r));
        out.push_back(static_cast<char>(p.g));
        out.push_back(static_cast<char>(p.b));
    }
    return out;
}

} // namespace tv
