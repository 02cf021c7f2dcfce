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

TEST(Geometry, WindowAndItsMinimumFitTheWorkArea) {
    struct Case {
        const char* what;
        unsigned dpi;
        int screenW, screenH;
        WorkArea area;
        WindowGeometry want; // x, y, width, height, minWidth, minHeight
    };
    const Case cases[] = {
        {"fits: centred as before",
         96,
         1920,
         1080,
         {0, 0, 1920, 1040},
         {470, 200, 980, 680, 860, 600}},
        // 1366 x 768 with a 40 px taskbar: at 125 % the window and its minimum (1075 x 750)
        // are taller than the 728 lines left.
        {"125 % on a small screen",
         120,
         1366,
         768,
         {0, 0, 1366, 728},
         {70, 0, 1225, 728, 1075, 728}},
        {"150 % on a small screen",
         144,
         1366,
         768,
         {0, 0, 1366, 728},
         {0, 0, 1366, 728, 1290, 728}},
        {"taskbar on the left", 96, 1024, 768, {60, 0, 1024, 768}, {60, 44, 964, 680, 860, 600}},
        {"taskbar at the top", 96, 1024, 700, {0, 40, 1024, 700}, {22, 40, 980, 660, 860, 600}},
        {"a second monitor to the right",
         96,
         1280,
         800,
         {1920, 0, 3200, 760},
         {1920, 60, 980, 680, 860, 600}},
        {"unknown area: untouched", 144, 1366, 768, {}, {-52, -126, 1470, 1020, 1290, 900}},
    };
    for (const Case& c : cases) {
        WindowGeometry g =
            keepInWorkArea(windowGeometry(dpiScale(c.dpi), c.screenW, c.screenH), c.area);
        EXPECT_EQ(g, c.want) << c.what;
        if (c.area.right > c.area.left) {
            EXPECT_GE(g.x, c.area.left) << c.what;
            EXPECT_GE(g.y, c.area.top) << c.what;
            EXPECT_LE(g.x + g.width, c.area.right) << c.what;
            EXPECT_LE(g.y + g.height, c.area.bottom) << c.what;
        }
    }
}
