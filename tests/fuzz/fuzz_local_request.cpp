// Arbitrary bytes as what one client sends to the local server, read, routed and answered as the
// server does it. Nothing may fault; every answer is one well-formed HTTP reply with a status the
// server uses (a handler that throws, answered 500, counts as a fault); a guarded route, the
// page, the event stream and the show request never succeed without their checks passing; and
// nothing refused changes the state.
//
// Actions that would print, run setup, ask the service or the system's device lists are replaced
// by a stand-in behind the same guard, which answers 200 whenever it is reached: a way past the
// guard shows at once. The actions that only touch the configuration run for real.
#include "core/app.hpp"
#include "core/beast.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "localapi/routes.hpp"
#include "localapi/server.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <source_location>

using namespace tv;
using namespace tv::localapi;
namespace http = boost::beast::http;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string secret = "fedcba9876543210fedcba9876543210fedcba9876543210";
const AllowedHosts hosts = allowedHosts(localPort);

const std::set<std::string, std::less<>> guarded = {
    "/api/setup-done", "/api/hide",   "/api/state",      "/api/devices",
    "/api/pair",       "/api/unpair", "/api/printer",    "/api/setup",
    "/api/test",       "/api/drawer", "/api/drawer-pin", "/api/uninstall"};
const std::set<std::string, std::less<>> stoodIn = {
    "/api/devices", "/api/pair", "/api/setup", "/api/test", "/api/drawer", "/api/uninstall"};
const std::set<int> statuses = {200, 204, 206, 400, 403, 404, 405, 416};

void check(bool ok, std::source_location where = std::source_location::current()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::abort();
}

// Header lookup of our own, not the one under test: first value, name without regard to case.
std::optional<std::string> firstHeader(const Request& req, std::string_view name) {
    for (const auto& [k, v] : req.headers)
        if (k.size() == name.size() && equalFold(k, name)) return v;
    return std::nullopt;
}

bool hostOK(const Request& req) {
    auto h = firstHeader(req, "Host");
    return h && (*h == "127.0.0.1:17321" || *h == "localhost:17321");
}

bool guardPasses(const Request& req) {
    if (!hostOK(req)) return false;
    auto origin = firstHeader(req, "Origin");
    if (origin && !origin->empty() && *origin != "http://" + *firstHeader(req, "Host"))
        return false;
    return firstHeader(req, "X-Varno-Token") == token;
}

// The reply must be exactly one HTTP response (an event stream: its header only).
void checkWire(const OfflineExchange& ex, bool stream) {
    std::string_view wire = ex.wire;
    constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    if (wire.starts_with(cont)) {
        check(ex.parsed && firstHeader(ex.request, "Expect").has_value());
        wire.remove_prefix(cont.size());
    }
    boost::beast::error_code ec;
    if (stream) {
        http::response_parser<http::empty_body> p;
        std::size_t used = p.put(boost::asio::buffer(wire.data(), wire.size()), ec);
        check(!ec && p.is_header_done() && used == wire.size());
        check(p.get().result_int() == 200 && p.get().chunked() == (p.get().version() == 11));
        return;
    }
    http::response_parser<http::string_body> p;
    p.eager(true);
    if (ex.parsed && ex.request.method == "HEAD") p.skip(true);
    std::size_t used = p.put(boost::asio::buffer(wire.data(), wire.size()), ec);
    check(!ec && p.is_done() && used == wire.size());
    check(static_cast<int>(p.get().result_int()) == ex.status);
}

struct Fixture {
    std::string dir;
    std::unique_ptr<App> app;
    Router router;

    Fixture() {
        std::string base = std::filesystem::is_directory("/dev/shm") ? std::string("/dev/shm")
                                                                     : platform::tempDir();
        dir = platform::joinPath(base, "tv-fuzz-" + randomHex(6));
        std::filesystem::create_directories(dir);
        reset();
    }
    ~Fixture() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void reset() {
        router = Router{};
        app = std::make_unique<App>(Config{}, platform::joinPath(dir, "config.json"), token, secret,
                                    "http://127.0.0.1:1");
        router = localHandler(*app);
        for (Route& r : router.routes) {
            if (!stoodIn.contains(r.path)) continue;
            r.handler = guard(hosts, *app, [](const Request& req, Response& res) {
                JSONBody body = readJSONBody(req);
                (void)textForm(member(body.object, "code"));
                replyJSON(res);
            });
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogSink([](std::string_view) {});
    // Printer checks ask the print system: point them at one that is not there.
    ::setenv("CUPS_SERVER", "/nonexistent/tv-fuzz-cups.sock", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    f.reset();
    App& app = *f.app;
    std::string_view raw(reinterpret_cast<const char*>(data), size);

    std::uint64_t changesBefore = app.changeCount.load();
    auto exchanges = answerOffline(f.router, raw);

    bool changing = false; // some action that may change the state succeeded
    for (const OfflineExchange& ex : exchanges) {
        check(statuses.contains(ex.status));
        const Request& req = ex.request;
        bool stream =
            ex.parsed && req.path == "/api/events" && ex.status == 200 && req.method == "GET";
        checkWire(ex, stream);
        if (!ex.parsed) {
            check(ex.status == 400);
            continue;
        }
        bool ok = ex.status / 100 == 2;
        if (ok && guarded.contains(req.path)) {
            check(guardPasses(req));
            if (req.method == "POST") changing = true;
        }
        if (ok && req.path == "/") check(hostOK(req));
        if (ok && req.path == "/api/events") check(hostOK(req) && req.queryParam("t") == token);
        if (ok && req.path == "/internal/show")
            check(hostOK(req) && firstHeader(req, "X-Varno-IPC") == secret);
    }
    if (!changing) check(app.changeCount.load() == changesBefore);
    return 0;
}
