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

TEST(Geometry, WindowIsKeptInsideTheWorkArea) {
    struct Case {
        const char* what;
        double scale;
        int screenW, screenH;
        WorkArea area;
        int wantX, wantY;
    };
    const Case cases[] = {
        {"fits: centred as before", 1.0, 1920, 1080, {0, 0, 1920, 1040}, 470, 200},
        // 1225 x 850 centred on 768 lines puts the title bar 41 px above the screen.
        {"taller than the screen", 1.25, 1366, 768, {0, 0, 1366, 728}, 70, 0},
        {"larger both ways", 1.5, 1366, 768, {0, 0, 1366, 728}, 0, 0},
        {"taskbar on the left", 1.0, 1024, 768, {60, 0, 1024, 768}, 60, 44},
        {"taskbar at the top", 1.0, 1024, 700, {0, 40, 1024, 700}, 22, 40},
        {"unknown area: untouched", 1.5, 1366, 768, {}, -52, -126},
    };
    for (const Case& c : cases) {
        WindowGeometry g = keepInWorkArea(windowGeometry(c.scale, c.screenW, c.screenH), c.area);
        EXPECT_EQ(g.x, c.wantX) << c.what;
        EXPECT_EQ(g.y, c.wantY) << c.what;
        EXPECT_EQ(g.width, windowGeometry(c.scale, 0, 0).width) << c.what << ": size kept";
    }
}
