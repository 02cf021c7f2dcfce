// Window geometry.
#include "shell/geometry.hpp"

namespace tv {

double dpiScale(std::optional<unsigned> systemDpi) {
    if (!systemDpi || *systemDpi == 0) return 1;
    return *systemDpi / 96.0;
}

WindowGeometry windowGeometry(double scale, int screenWidth, int screenHeight) {
    WindowGeometry g;
    g.width = static_cast<int>(980 * scale);
    g.height = static_cast<int>(680 * scale);
    g.x = (screenWidth - g.width) / 2;
    g.y = (screenHeight - g.height) / 2;
    g.minWidth = static_cast<int>(860 * scale);
    g.minHeight = static_cast<int>(600 * scale);
    return g;
}

WindowGeometry keepInWorkArea(WindowGeometry g, const WorkArea& area) {
    if (area.right <= area.left || area.bottom <= area.top) return g; // nothing known
    int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    if (g.width > areaWidth) {
        g.x += (g.width - areaWidth) / 2;
        g.width = areaWidth;
    }
    if (g.height > areaHeight) {
        g.y += (g.height - areaHeight) / 2;
        g.height = areaHeight;
    }
    if (g.minWidth > areaWidth) g.minWidth = areaWidth;
    if (g.minHeight > areaHeight) g.minHeight = areaHeight;
    if (g.x + g.width > area.right) g.x = area.right - g.width;
    if (g.y + g.height > area.bottom) g.y = area.bottom - g.height;
    if (g.x < area.left) g.x = area.left;
    if (g.y < area.top) g.y = area.top;
    return g;
}

} // namespace tv
