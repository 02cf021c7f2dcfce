// Where the main window goes and how small it may get, in physical pixels: a pure function of
// the system's DPI and the screen size, so it can be checked without a screen.
#pragma once

#include <optional>

namespace tv {

// The scale of the system DPI against 96; 1 when the DPI is unknown (no way to ask) or 0.
double dpiScale(std::optional<unsigned> systemDpi);

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    bool operator==(const WindowGeometry&) const = default;
};

// 980 × 680 scaled and centred (no clamping: a small screen gives a negative origin); the
// minimum tracking size is 860 × 600 scaled.
WindowGeometry windowGeometry(double scale, int screenWidth, int screenHeight);

struct WorkArea {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Fits the window to the monitor's work area (the screen less the taskbar): a size or minimum
// larger than the area shrinks to it, keeping the window's centre where it can, and a window that
// would stick out moves inside, so its title bar and edges stay in reach on a small screen at a
// large scale.
WindowGeometry keepInWorkArea(WindowGeometry g, const WorkArea& area);

} // namespace tv
