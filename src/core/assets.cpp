// Lookup over the generated table of embedded files.
#include "core/assets.hpp"

namespace tv {

std::span<const Asset> allAssets() {
    return {detail::assetTable, detail::assetCount};
}

std::optional<std::string_view> findAsset(std::string_view name) {
    for (const Asset& a : allAssets())
        if (a.name == name) return a.data;
    return std::nullopt;
}

} // namespace tv
