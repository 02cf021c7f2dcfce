// The files compiled into the program from assets/: the control page, its fonts and the tray's
// base picture. Names are paths relative to that folder ("index.html", "tray-base.png").
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tv {

struct Asset {
    std::string_view name;
    std::string_view data;
};

// Every embedded file, in ascending name order.
std::span<const Asset> allAssets();
std::optional<std::string_view> findAsset(std::string_view name);

namespace detail {
extern const Asset assetTable[];
extern const std::size_t assetCount;
} // namespace detail

} // namespace tv
