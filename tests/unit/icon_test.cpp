/*
 * Builds 32 × 32 icons in memory and checks them byte by byte. makeIconFrom takes the base picture
 * as an argument, so tests can feed it a tiny PNG, nothing or damaged data, while makeIcon
 * supplies its own. Both results go through expectPixel, which relies on pixel to undo the ICO
 * layout, so the expectations read as top-down RGBA.
 */
#include "shell/icon.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace tv;

namespace {

// A 2 × 2 RGBA PNG: (200,100,50,128) (10,20,30,255) / (255,255,255,0) (92,79,230,255).
const std::string smallPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
    "\x00\x02\x08\x06\x00\x00\x00\x72\xb6\x0d\x24\x00\x00\x00\x1b\x49\x44\x41\x54\x78\x9c\x63"
    "\x38\x91\x62\xd4\xc0\x25\x22\xf7\x9f\xe1\xff\xff\xff\x0c\x31\xfe\xcf\xfe\x03\x00\x44\x4d"
    "\x08\xa7\xe2\x78\x45\x99\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    84);

// The canvas pixel at column x of row y (row 0 at the top), read back from the ICO rows.
Rgba pixel(const std::string& ico, int x, int y) {
    // Pixels start after 62 header bytes (6 + 16 + 40), in rows of 32 × 4 = 128 bytes stored
    // bottom row first. Pixel (24, 24) is thus at 62 + 7 × 128 + 96 = 1054.
    std::size_t at = 62 + static_cast<std::size_t>(31 - y) * 128 + static_cast<std::size_t>(x) * 4;
    auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(ico.at(at + i)); };
    // Stored as blue, green, red, alpha, hence the swapped indexes.
    return {u(2), u(1), u(0), u(3)};
}

void expectPixel(const std::string& ico, int x, int y, Rgba want, const char* why = "") {
    // Widened to int so that a failure prints numbers, not characters.
    Rgba got = pixel(ico, x, y);
    EXPECT_EQ((std::array<int, 4>{got.r, got.g, got.b, got.a}),
              (std::array<int, 4>{want.r, want.g, want.b, want.a}))
        << "pixel (" << x << ", " << y << ") " << why;
}

} // namespace

TEST(Icon, HeaderIsOneThirtyTwoBitImageOf4286Bytes) {
    // The explicit length is needed: the text starts with a zero byte, where a plain C string
    // would end.
    const std::string header(
        "\x00\x00\x01\x00\x01\x00"                         // reserved, icon, one image
        "\x20\x20\x00\x00\x01\x00\x20\x00"                 // 32 × 32, no palette, 1 plane, 32 bpp
        "\xa8\x10\x00\x00\x16\x00\x00\x00"                 // 4,264 bytes at offset 22
        "\x28\x00\x00\x00\x20\x00\x00\x00\x40\x00\x00\x00" // header 40, 32 wide, 64 high
        "\x01\x00\x20\x00\x00\x00\x00\x00\x00\x10\x00\x00" // 1 plane, 32 bpp, raw, 4,096 bytes
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
        62);
    for (Rgba c : {dotOk, dotWarn, dotBad, Rgba{}}) {
        std::string ico = makeIcon(c);
        // Must stop here on a wrong size, since substr throws when its start lies past the end.
        ASSERT_EQ(ico.size(), iconFileSize);
        EXPECT_EQ(ico.substr(0, 62), header);
        // One bit per pixel: 32 rows of 4 bytes, after the colours end at 62 + 4,096.
        EXPECT_EQ(ico.substr(4158), std::string(128, '\0')) << "the mask is all zero";
    }
}

TEST(Icon, DotInStateColourInsideAWhiteRing) {
    for (Rgba c : {dotOk, dotWarn, dotBad}) {
        for (std::string_view base : {std::string_view{}, std::string_view(smallPng)}) {
            std::string ico = makeIconFrom(c, base);
            expectPixel(ico, 24, 24, c);
            expectPixel(ico, 30, 24, {255, 255, 255, 255});
            expectPixel(ico, 24, 17, {255, 255, 255, 255});
            expectPixel(ico, 10, 24, {0, 0, 0, 0}, "outside the ring, no picture there");
            expectPixel(ico, 31, 31, {0, 0, 0, 0});
        }
    }
}

TEST(Icon, BasePictureIsCopiedPremultiplied) {
    std::string ico = makeIconFrom(dotOk, smallPng);
    // Each colour is scaled by alpha: 200 × 128 / 255 gives 100.
    expectPixel(ico, 0, 0, {100, 50, 25, 128});
    expectPixel(ico, 1, 0, {10, 20, 30, 255});
    expectPixel(ico, 0, 1, {0, 0, 0, 0}, "white at alpha 0 premultiplies to nothing");
    expectPixel(ico, 1, 1, {92, 79, 230, 255});
    expectPixel(ico, 2, 0, {0, 0, 0, 0}, "outside the picture");
}

TEST(Icon, DamagedPictureLeavesOnlyTheDot) {
    std::string damaged = smallPng;
    // Signature (8), header chunk (25) and length (4) put the name IDAT at bytes 37 to 40, so its
    // T changes.
    damaged[40] ^= 0x55; // the pixel data chunk loses its name
    for (std::string_view base : {std::string_view(damaged), std::string_view("not a png"),
                                  std::string_view(smallPng).substr(0, 30)}) {
        // The last case ends inside the header chunk, which needs 33 bytes.
        std::string ico = makeIconFrom(dotBad, base);
        ASSERT_EQ(ico.size(), iconFileSize);
        EXPECT_EQ(ico, makeIconFrom(dotBad, {}));
    }
}

TEST(Icon, EmbeddedPictureIsTheBase) {
    std::string ico = makeIcon(dotWarn);
    ASSERT_EQ(ico.size(), iconFileSize);
    expectPixel(ico, 0, 0, {0, 0, 0, 0}, "rounded corner");
    expectPixel(ico, 2, 16, {92, 79, 230, 255}, "violet square");
    expectPixel(ico, 24, 24, dotWarn);
    expectPixel(ico, 30, 24, {255, 255, 255, 255});
}
