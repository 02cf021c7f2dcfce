// The route table of the local server and the checks that keep other programs and other web
// origins out.
#pragma once

#include "core/app.hpp"
#include "localapi/http.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::localapi {

// Where a route's handler runs: on the server's I/O thread (quick, never blocks), on a worker
// thread of its own (may print, wait on the network or ask the system about devices), or as an
// event stream (the handler only checks the request; the server then keeps the stream).
enum class RunOn { io, worker, stream };

struct Route {
    std::string method;
    std::string path;    // exact, or a folder ending in "/" when prefix is set
    bool prefix = false; // matches every path under it
    RunOn runOn = RunOn::io;
    Handler handler;
};

struct Router {
    std::vector<Route> routes;

    void add(std::string method, std::string path, RunOn runOn, Handler handler,
             bool prefix = false);
    // The route for the request's method and path (a GET route also answers HEAD); otherwise
    // nullptr with a 404 or a 405 and its Allow header written into res.
    const Route* match(const Request& req, Response& res) const;
};

using AllowedHosts = std::array<std::string, 2>;
// "127.0.0.1:<port>" and "localhost:<port>".
AllowedHosts allowedHosts(std::uint16_t port);
bool hostAllowed(const AllowedHosts& hosts, std::string_view host);

// The message of the first check of the guard that fails (host, origin, token), or nothing.
std::optional<std::string_view> guardRefusal(const AllowedHosts& hosts, const App& app,
                                             const Request& req);
// The inner handler behind the three checks; a failing check answers 403 with its message.
Handler guard(const AllowedHosts& hosts, App& app, Handler inner);

// The whole route table for the running agent.
Router localHandler(App& app);

// The actions of the control page, each to be wrapped by guard.
void addActions(Router& router, const AllowedHosts& hosts, App& app);

} // namespace tv::localapi
