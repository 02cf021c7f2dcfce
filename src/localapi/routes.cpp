// The route table, the guard, and the routes that are not actions: the page, the embedded
// files, the show request of a second start, and the state routes.
#include "localapi/routes.hpp"

#include "core/assets.hpp"
#include "core/log.hpp"
#include "core/markup.hpp"
#include "core/text.hpp"
#include "localapi/page_gzip.hpp"
#include "localapi/state.hpp"
#include "receipt/receipt.hpp"

#include <cstdio>

namespace tv::localapi {

void Router::add(std::string method, std::string path, RunOn runOn, Handler handler, bool prefix) {
    // Every reply is compressed when the client asks and it is worth it; a stream is written as
    // it goes and is left alone.
    if (runOn != RunOn::stream)
        handler = [inner = std::move(handler)](const Request& req, Response& res) {
            inner(req, res);
            compressReply(req, res);
        };
    routes.push_back(Route{std::move(method), std::move(path), prefix, runOn, std::move(handler)});
}

const Route* Router::match(const Request& req, Response& res) const {
    std::vector<std::string_view> allowed;
    for (const Route& r : routes) {
        bool pathMatches = r.prefix ? req.path.starts_with(r.path) : req.path == r.path;
        if (!pathMatches) continue;
        if (req.method == r.method || (r.method == "GET" && req.method == "HEAD")) return &r;
        allowed.push_back(r.method);
        if (r.method == "GET") allowed.push_back("HEAD");
    }
    if (allowed.empty()) {
        refuse(res, 404, "no encontrado");
        return nullptr;
    }
    std::string allow;
    for (auto m : allowed) {
        if (!allow.empty()) allow += ", ";
        allow += m;
    }
    refuse(res, 405, "método no permitido");
    res.set("Allow", allow);
    return nullptr;
}

AllowedHosts allowedHosts(std::uint16_t port) {
    return {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port)};
}

bool hostAllowed(const AllowedHosts& hosts, std::string_view host) {
    return host == hosts[0] || host == hosts[1];
}

std::optional<std::string_view> guardRefusal(const AllowedHosts& hosts, const App& app,
                                             const Request& req) {
    std::string_view host = req.host();
    if (!hostAllowed(hosts, host)) return "host no permitido";
    if (auto origin = req.header("Origin"); origin && !origin->empty()) {
        if (*origin != "http://" + std::string(host)) return "origen no permitido";
    }
    auto token = req.header("X-Varno-Token");
    if (!token || !constantTimeEqual(*token, app.uiToken)) return "token no válido";
    return std::nullopt;
}

Handler guard(const AllowedHosts& hosts, App& app, Handler inner) {
    return [&hosts, &app, inner = std::move(inner)](const Request& req, Response& res) {
        if (auto refusal = guardRefusal(hosts, app, req)) {
            refuse(res, 403, *refusal);
            return;
        }
        inner(req, res);
    };
}

// The single-instance requests (show, quit) come from another start of this program, which
// proves itself with the secret in ipc.key.
static bool ipcAllowed(const AllowedHosts& hosts, const App& app, const Request& req) {
    auto secret = req.header("X-Varno-IPC");
    return hostAllowed(hosts, req.host()) && !app.ipcSecret.empty() && secret &&
           constantTimeEqual(*secret, app.ipcSecret);
}

namespace {

std::string_view contentType(std::string_view name) {
    struct Known {
        std::string_view ext, type;
    };
    static constexpr Known known[] = {
        {".woff2", "font/woff2"},
        {".png", "image/png"},
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".json", "application/json"},
    };
    for (const auto& k : known)
        if (name.ends_with(k.ext)) return k.type;
    return "application/octet-stream";
}

// The embedded files served under /assets/; the page itself is served only through "/".
bool servedAsAsset(std::string_view name) {
    return name != "index.html";
}

std::string percentEncodePath(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A byte range of a file of the given size, from a Range header with a single range.
struct ByteRange {
    std::size_t first = 0, last = 0;
};
enum class RangeOutcome { whole, partial, unsatisfiable };

RangeOutcome parseRange(std::string_view header, std::size_t size, ByteRange& out) {
    if (!header.starts_with("bytes=")) return RangeOutcome::whole;
    std::string_view spec = header.substr(6);
    if (spec.find(',') != std::string_view::npos) return RangeOutcome::whole; // one range only
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::whole;
    auto number = [](std::string_view s, std::size_t& v) {
        if (s.empty() || s.size() > 18) return false;
        v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::size_t>(c - '0');
        }
        return true;
    };
    std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
    std::size_t first = 0, last = 0;
    if (a.empty()) { // the last b bytes
        std::size_t n = 0;
        if (!number(b, n)) return RangeOutcome::whole;
        if (n == 0 || size == 0) return RangeOutcome::unsatisfiable;
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!number(a, first)) return RangeOutcome::whole;
        if (b.empty()) {
            last = size ? size - 1 : 0;
        } else if (!number(b, last) || last < first) {
            return RangeOutcome::whole;
        }
        if (first >= size) return RangeOutcome::unsatisfiable;
        if (last >= size) last = size - 1;
    }
    out = {first, last};
    return RangeOutcome::partial;
}

void serveAsset(const Request& req, Response& res) {
    std::string_view name = std::string_view(req.path).substr(std::string_view("/assets/").size());
    if (name.empty()) {
        std::string list = "<!doctype html>\n<meta name=\"viewport\" "
                           "content=\"width=device-width\">\n<pre>\n";
        for (const Asset& a : allAssets()) {
            if (!servedAsAsset(a.name)) continue;
            list +=
                "<a href=\"" + percentEncodePath(a.name) + "\">" + htmlEscape(a.name) + "</a>\n";
        }
        list += "</pre>\n";
        res.set("Content-Type", "text/html; charset=utf-8");
        res.body = std::move(list);
        return;
    }
    auto data = servedAsAsset(name) ? findAsset(name) : std::nullopt;
    if (!data) {
        refuse(res, 404, "no encontrado");
        return;
    }
    const std::string_view type = contentType(name);
    res.set("Content-Type", std::string(type));
    res.set("Accept-Ranges", "bytes");
    // The files change only with the program. Asked for with the current fingerprint (as the
    // page does) they are kept for good; otherwise the cache checks with us each time.
    const bool versioned = req.queryParam("v") == assetsStamp();
    res.set("Cache-Control", versioned ? "max-age=31536000, immutable" : "no-cache");
    auto rangeHeader = req.header("Range");
    const bool compressible = compressibleType(type);
    auto accepts = req.header("Accept-Encoding");
    const bool gz = compressible && !rangeHeader && accepts && acceptsGzip(*accepts);
    if (compressible) res.set("Vary", "Accept-Encoding");
    char sum[9];
    std::snprintf(sum, sizeof sum, "%08x", static_cast<unsigned>(crc32(*data)));
    const std::string plainTag = "\"" + std::string(sum) + "\"";
    const std::string etag = gz ? gzipETag(plainTag) : plainTag;
    res.set("ETag", etag);
    if (auto seen = req.header("If-None-Match"); seen && *seen == etag) {
        res.status = 304;
        return;
    }
    if (gz) {
        if (std::string packed = gzipAsset(name, *data); !packed.empty()) {
            res.set("Content-Encoding", "gzip");
            res.body = std::move(packed);
            return;
        }
        res.set("ETag", plainTag);
    }
    ByteRange range;
    switch (rangeHeader ? parseRange(*rangeHeader, data->size(), range) : RangeOutcome::whole) {
    case RangeOutcome::whole:
        res.body = std::string(*data);
        break;
    case RangeOutcome::partial:
        res.status = 206;
        res.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                     std::to_string(range.last) + "/" +
                                     std::to_string(data->size()));
        res.body = std::string(data->substr(range.first, range.last - range.first + 1));
        break;
    case RangeOutcome::unsatisfiable:
        res.status = 416;
        res.set("Content-Range", "bytes */" + std::to_string(data->size()));
        res.set("Content-Type", "text/plain; charset=utf-8");
        res.body = "rango no válido\n";
        break;
    }
}

} // namespace

Router localHandler(App& app) {
    // Built once and kept for the whole run: the guards hold a reference to it.
    static const AllowedHosts hosts = allowedHosts(localPort);
    Router r;

    r.add("GET", "/", RunOn::io, [&app](const Request& req, Response& res) {
        if (!hostAllowed(hosts, req.host())) {
            refuse(res, 403, "host no permitido");
            return;
        }
        res.set("Content-Type", "text/html; charset=utf-8");
        res.set("Cache-Control", "no-store");
        res.set("X-Frame-Options", "DENY");
        res.set("Content-Security-Policy", "default-src 'self'; style-src 'unsafe-inline'; "
                                           "script-src 'unsafe-inline'; img-src data:");
        res.set("Vary", "Accept-Encoding");
        const std::string state = stateJSON(app);
        if (auto accepts = req.header("Accept-Encoding"); accepts && acceptsGzip(*accepts)) {
            if (std::string gz = gzipPage(app.uiToken, state); !gz.empty()) {
                res.set("Content-Encoding", "gzip");
                res.body = std::move(gz);
                return;
            }
        }
        res.body = pageText(findAsset("index.html").value_or(""), app.uiToken, state);
    });

    r.add("GET", "/assets/", RunOn::io, serveAsset, true);

    r.add("POST", "/internal/show", RunOn::worker, [&app](const Request& req, Response& res) {
        if (!ipcAllowed(hosts, app, req)) {
            refuse(res, 403, "no");
            return;
        }
        app.showUI.call();
        res.status = 204;
    });

    // The setup program and the uninstaller end a running agent through this request, with the
    // same secret as the show request. The reply names the process, so that they can wait for it
    // to end before touching its file. Until the shell has installed its quit hook the agent is
    // still starting up, and is asked again.
    r.add("POST", "/internal/quit", RunOn::worker, [&app](const Request& req, Response& res) {
        if (!ipcAllowed(hosts, app, req)) {
            refuse(res, 403, "no");
            return;
        }
        auto quit = app.quitUI.get();
        if (!quit) {
            refuse(res, 503, "arrancando");
            return;
        }
        logLine("se cierra a petición de -quit-running");
        quit();
        replyJSON(res, Json{{"pid", platform::currentProcessId()}});
    });

    r.add("GET", "/api/state", RunOn::io, guard(hosts, app, [&app](const Request&, Response& res) {
              res.set("Content-Type", "application/json");
              res.set("Cache-Control", "no-store");
              res.body = stateJSON(app);
          }));

    // The receipt behind one activity entry, decoded for the page's preview: off the I/O thread
    // and outside every lock but the store's own short one.
    r.add("GET", "/api/receipt", RunOn::worker,
          guard(hosts, app, [&app](const Request& req, Response& res) {
              auto kept = app.receipts.find(req.queryParam("id").value_or(""));
              if (!kept.bytes) {
                  replyJSON(res, std::nullopt, Error{"no hay ticket guardado para esta entrada"});
                  res.status = 404;
                  return;
              }
              int paper = req.queryParam("paper") == "58" ? receipt::paper58 : receipt::paper80;
              receipt::Receipt model = receipt::decode(*kept.bytes, paper);
              // A copy of a long-lived string: g++ 12 misreads the inlined copy of a literal
              // into the vector (-Warray-bounds on the temporary's small buffer).
              static const std::string cutNote =
                  "el trabajo pasaba de 256 KiB: solo se ve su principio";
              if (kept.cut) model.notes.push_back(cutNote);
              res.set("Content-Type", "application/json");
              res.set("Cache-Control", "no-store");
              res.body = receipt::receiptJson(model);
          }));

    // The stream carries its token in the query (an event-stream client cannot set headers).
    r.add("GET", "/api/events", RunOn::stream, [&app](const Request& req, Response& res) {
        auto t = req.queryParam("t");
        if (!hostAllowed(hosts, req.host()) || !t || !constantTimeEqual(*t, app.uiToken)) {
            refuse(res, 403, "token no válido");
            return;
        }
        res.set("Content-Type", "text/event-stream");
        res.set("Cache-Control", "no-store");
    });

    addActions(r, hosts, app);
    return r;
}

} // namespace tv::localapi
