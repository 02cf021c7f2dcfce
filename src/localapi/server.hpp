// The local HTTP/1.1 server: a thread of its own accepts connections and one I/O thread serves
// every connection; routes that may block run on worker threads of their own and hand their reply
// back; event streams live on the I/O thread.
#pragma once

#include "core/app.hpp"
#include "localapi/routes.hpp"
#include "platform/platform.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tv::localapi {

struct ServerOptions {
    // Time a client has to send a request's headers once its first byte has arrived.
    std::chrono::milliseconds headerTime{5000};
    // Interval of the comment line that keeps an idle event stream alive.
    std::chrono::milliseconds streamKeepAlive{20000};
};

class Server {
public:
    // Adopts an already listening socket (the single-instance claim) and starts serving.
    static Result<std::unique_ptr<Server>> start(App& app, Router router, std::intptr_t listener,
                                                 ServerOptions options = {});
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server();

    std::uint16_t port() const;
    // Stops accepting, closes idle connections, lets requests being answered finish for at most
    // grace (open event streams are not waited for), then stops serving.
    void shutdown(std::chrono::milliseconds grace);

    struct Impl;

private:
    explicit Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// One request of answerOffline as the routes saw it, and the bytes written back for it.
struct OfflineExchange {
    bool parsed = false; // false: the bytes were not an HTTP request (answered 400)
    Request request;
    int status = 0;
    std::string wire; // "100 Continue" included when it was sent
};

// What a connection that sends these bytes gets back, without a network in between: the same
// parser and limits, request form, routing, guards and reply writing as the server, one request
// after another while the connection stays open. A route that runs on a worker runs in the
// caller's thread; an event stream answers its header only and ends the exchanges, as does a
// request left incomplete (the server would wait for the rest of it).
std::vector<OfflineExchange> answerOffline(const Router& router, std::string_view raw);

} // namespace tv::localapi
