// The control page as gzip, from the parts compressed at build time; every other reply
// compressed as it goes out.
#include "localapi/page_gzip.hpp"

#include "core/app.hpp"
#include "core/assets.hpp"
#include "core/text.hpp"
#include "localapi/state.hpp"

#include <utility> // before Boost: its headers use std::exchange without it

#include <boost/beast/zlib/deflate_stream.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>

namespace tv::localapi {

namespace {

constexpr std::array<std::uint32_t, 256> crcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

// Deflate, no flags, no time, no extra flags, unknown system.
constexpr std::string_view gzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

void appendLE(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Stored (uncompressed) deflate blocks, none final; the stream is on a byte boundary before and
// after them.
void appendStored(std::string& out, std::string_view data) {
    while (!data.empty()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), 0xffff));
        out += '\0';
        appendLE(out, n, 2);
        appendLE(out, ~n & 0xffff, 2);
        out += data.substr(0, n);
        data.remove_prefix(n);
    }
}

} // namespace

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    static constexpr auto table = crcTable();
    crc = ~crc;
    for (unsigned char b : data)
        crc = table[(crc ^ b) & 0xff] ^ (crc >> 8);
    return ~crc;
}

bool acceptsGzip(std::string_view acceptEncoding) {
    auto trim = [](std::string_view v) {
        const std::size_t b = v.find_first_not_of(" \t");
        if (b == std::string_view::npos) return std::string_view();
        return v.substr(b, v.find_last_not_of(" \t") - b + 1);
    };
    std::string_view rest = acceptEncoding;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view name = trim(item.substr(0, semi));
        if (!equalFold(name, "gzip") && name != "*") continue;
        if (semi == std::string_view::npos) return true;
        const std::string_view param = trim(item.substr(semi + 1));
        if (param.size() < 2 || !equalFold(param.substr(0, 2), "q=")) return true;
        // q=0, q=0.0, q=0.000: refused; any other weight accepts.
        return param.substr(2).find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

std::string gzipPage(std::string_view token, std::string_view state) {
    const std::string_view page = findAsset("index.html").value_or("");
    const std::string safeState = scriptSafeState(state);
    auto valueOf = [&](std::string_view cut) -> std::string_view {
        if (cut == "__TOKEN__") return token;
        if (cut == "__VERSION__") return versionText;
        if (cut == "__ASSETS__") return assetsStamp();
        return safeState;
    };
    std::string out(gzipHeader);
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    auto add = [&](std::string_view plain) {
        crc = crc32(plain, crc);
        size += static_cast<std::uint32_t>(plain.size());
    };
    std::size_t at = 0;
    for (std::size_t i = 0; i <= detail::pageCutCount; ++i) {
        const detail::PagePart& part = detail::pageParts[i];
        if (part.plainSize > page.size() - at) return {};
        add(page.substr(at, part.plainSize));
        out += part.deflated;
        at += part.plainSize;
        if (i == detail::pageCutCount) break;
        const std::string_view cut = detail::pageCuts[i];
        if (page.substr(at, cut.size()) != cut) return {};
        at += cut.size();
        add(valueOf(cut));
        appendStored(out, valueOf(cut));
    }
    if (at != page.size()) return {};
    out += std::string_view("\x01\x00\x00\xff\xff", 5); // the final block, empty
    appendLE(out, crc, 4);
    appendLE(out, size, 4);
    return out;
}

std::string gzipText(std::string_view plain) {
    namespace zlib = boost::beast::zlib;
    zlib::deflate_stream deflater;
    deflater.reset(6, 15, 8, zlib::Strategy::normal);
    std::string out(gzipHeader);
    const std::size_t head = out.size();
    out.resize(head + deflater.upper_bound(plain.size()));
    zlib::z_params zs;
    zs.next_in = plain.data();
    zs.avail_in = plain.size();
    zs.next_out = out.data() + head;
    zs.avail_out = out.size() - head;
    boost::beast::error_code ec;
    // With room for the upper bound, one call compresses everything.
    deflater.write(zs, zlib::Flush::finish, ec);
    if (ec != zlib::error::end_of_stream || zs.avail_in != 0) return {};
    out.resize(head + zs.total_out);
    appendLE(out, crc32(plain), 4);
    appendLE(out, static_cast<std::uint32_t>(plain.size()), 4);
    return out;
}

bool compressibleType(std::string_view contentType) {
    const std::string_view type = contentType.substr(0, contentType.find(';'));
    return type.starts_with("text/") || type == "application/json" ||
           type == "application/javascript" || type == "image/svg+xml";
}

std::string gzipETag(std::string_view etag) {
    if (etag.size() >= 2 && etag.back() == '"')
        return std::string(etag.substr(0, etag.size() - 1)) + "-gz\"";
    return std::string(etag) + "-gz";
}

void compressReply(const Request& req, Response& res) {
    if (res.status != 200 || res.body.size() < gzipMinimum) return;
    if (res.header("Content-Encoding") || res.header("Content-Range")) return;
    if (!compressibleType(res.header("Content-Type").value_or(""))) return;
    res.set("Vary", "Accept-Encoding");
    auto accepts = req.header("Accept-Encoding");
    if (!accepts || !acceptsGzip(*accepts)) return;
    std::string gz = gzipText(res.body);
    if (gz.empty() || gz.size() >= res.body.size()) return;
    res.body = std::move(gz);
    res.set("Content-Encoding", "gzip");
    if (auto etag = res.header("ETag")) res.set("ETag", gzipETag(*etag));
}

std::string gzipAsset(std::string_view name, std::string_view data) {
    static std::mutex mu;
    static std::map<std::string, std::string, std::less<>> done;
    {
        std::lock_guard lock(mu);
        if (auto it = done.find(name); it != done.end()) return it->second;
    }
    // Compressed outside the lock; two first requests at once both compress, one result is kept.
    std::string gz = gzipText(data);
    std::lock_guard lock(mu);
    return done.try_emplace(std::string(name), std::move(gz)).first->second;
}

std::string_view assetsStamp() {
    static const std::string stamp = [] {
        std::uint32_t crc = 0;
        for (const Asset& a : allAssets()) {
            if (a.name == "index.html") continue; // the page itself is never cached
            crc = crc32(a.name, crc);
            crc = crc32(a.data, crc);
        }
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
        return std::string(hex);
    }();
    return stamp;
}

} // namespace tv::localapi
