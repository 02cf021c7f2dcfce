// Compression of the local server's replies. The control page as gzip: its fixed parts were
// compressed when the program was built (cmake/deflate_page.py); a request adds only its token,
// the version, the files' fingerprint and the snapshot, as stored deflate blocks, and the
// checksum: no compression work per request. Every other text reply (the preview's scripts, a
// receipt's JSON, a large snapshot) is compressed when it is sent, the embedded files only once.
#pragma once

#include "localapi/http.hpp"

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

// A gzip stream of the text; "" when it could not be made.
std::string gzipText(std::string_view plain);

// Replies shorter than this go as they are: compressing them saves next to nothing.
constexpr std::size_t gzipMinimum = 1024;

// Text, JSON, scripts and SVG: the types that compress (fonts and PNG already are).
bool compressibleType(std::string_view contentType);

// Compresses a route's reply in place when the client accepts gzip and the reply is worth it: a
// 200 of a compressible type, at least gzipMinimum bytes, not a byte range, not yet encoded. A
// reply it could compress says so in Vary either way; an ETag becomes the compressed form's own
// (a different representation needs a different tag).
void compressReply(const Request& req, Response& res);

// The ETag of the gzip form of a reply whose plain form has `etag`.
std::string gzipETag(std::string_view etag);

// The embedded file as gzip, compressed at its first request and kept for the whole run.
std::string gzipAsset(std::string_view name, std::string_view data);

// 8 hex digits that change whenever any file served under /assets/ does. The page asks for the
// files with it (?v=…), so they can be kept in the cache for good: another program version with
// other files asks for other URLs.
std::string_view assetsStamp();

namespace detail {
struct PagePart {
    std::string_view deflated; // raw deflate blocks, ending on a byte boundary, none final
    std::size_t plainSize;
};
extern const PagePart pageParts[];        // the fixed parts, in page order (one more than cuts)
extern const std::string_view pageCuts[]; // the placeholders between them, in page order
extern const std::size_t pageCutCount;
} // namespace detail

} // namespace tv::localapi
