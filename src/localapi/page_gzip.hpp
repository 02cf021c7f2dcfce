// The control page as gzip for clients that accept it. Its fixed parts were compressed when the
// program was built (cmake/deflate_page.py); a request adds only its token, the version and the
// snapshot, as stored deflate blocks, and the checksum: no compression work per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::localapi {

// True when an Accept-Encoding value allows gzip: listed by name or as "*", without q=0.
bool acceptsGzip(std::string_view acceptEncoding);

// The gzip stream whose content is pageText of the embedded page with this token and snapshot;
// "" when the compressed parts do not match the embedded page.
std::string gzipPage(std::string_view token, std::string_view state);

// CRC-32 as gzip uses it, continued from `crc`.
std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0);

namespace detail {
struct PagePart {
    std::string_view deflated; // raw deflate blocks, ending on a byte boundary, none final
    std::size_t plainSize;
};
extern const PagePart pageParts[];        // the four fixed parts, in page order
extern const std::string_view pageCuts[]; // the three placeholders between them, in page order
} // namespace detail

} // namespace tv::localapi
