#include "shell/geometry.hpp"

#include <gtest/gtest.h>

using namespace tv;

TEST(Geometry, DpiScaleFallsBackToOne) {
    EXPECT_EQ(dpiScale(std::nullopt), 1.0) << "no GetDpiForSystem";
    EXPECT_EQ(dpiScale(0u), 1.0);
    EXPECT_EQ(dpiScale(96u), 1.0);
    EXPECT_EQ(dpiScale(120u), 1.25);
    EXPECT_EQ(dpiScale(144u), 1.5);
}

TEST(Geometry, SizePositionAndMinimumFollowTheDpi) {
    struct Case {
        std::optional<unsigned> dpi;
        int screenW, screenH;
        WindowGeometry want; // x, y, width, height, minWidth, minHeight
    };
    const Case cases[] = {
        {96u, 1920, 1080, {470, 200, 980, 680, 860, 600}},
        {120u, 1920, 1080, {347, 115, 1225, 850, 1075, 750}},
        {144u, 1920, 1080, {225, 30, 1470, 1020, 1290, 900}},
        {144u, 1366, 768, {-52, -126, 1470, 1020, 1290, 900}},
        {std::nullopt, 1920, 1080, {470, 200, 980, 680, 860, 600}},
        {0u, 1920, 1080, {470, 200, 980, 680, 860, 600}},
        {168u, 1280, 720, {-217, -235, 1715, 1190, 1505, 1050}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windowGeometry(dpiScale(c.dpi), c.screenW, c.screenH), c.want)
            << c.dpi.value_or(0) << " dpi on " << c.screenW << "x" << c.screenH;
}
