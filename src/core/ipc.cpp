// The requests by which another start of the program reaches the running agent.
#include "core/ipc.hpp"

#include "core/app.hpp"
#include "core/beast.hpp"
#include "core/json.hpp"

#include <algorithm>
#include <optional>
#include <thread>

namespace tv {

namespace {

struct IpcReply {
    bool connected = false;
    bool timedOut = false;
    int status = 0; // 0 when no reply came
    std::string body;
};

// The agent answers these two requests only as the local server's routes do: 204 with nothing,
// 200 with its process id, or a short refusal ("no" without the right secret, "arrancando" while
// it starts). Anything else comes from another program holding the port.
bool isAgentReply(const IpcReply& r) {
    switch (r.status) {
    case 200: {
        auto body = parseJson(r.body);
        return body && member(*body, "pid") != nullptr;
    }
    case 204:
        return r.body.empty();
    case 403:
        return r.body == "no\n";
    case 503:
        return r.body == "arrancando\n";
    default:
        return false;
    }
}

// One POST with an empty body and the secret to the local port, within `limit`.
IpcReply postToRunning(const std::string& path, const std::optional<std::string>& secret,
                       std::chrono::milliseconds limit) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    using tcp = asio::ip::tcp;

    asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    http::request<http::empty_body> req{http::verb::post, path, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(localPort));
    if (secret) req.set("X-Varno-IPC", *secret);
    req.content_length(0);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    IpcReply reply;

    stream.expires_after(limit);
    auto noteTimeout = [&](boost::beast::error_code ec) {
        if (ec == boost::beast::error::timeout) reply.timedOut = true;
    };
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), localPort);
    stream.async_connect(ep, [&](boost::beast::error_code ec) {
        if (ec) return noteTimeout(ec);
        reply.connected = true;
        http::async_write(stream, req, [&](boost::beast::error_code ec2, std::size_t) {
            if (ec2) return noteTimeout(ec2);
            http::async_read(stream, buffer, res, [&](boost::beast::error_code ec3, std::size_t) {
                if (ec3) return noteTimeout(ec3);
                reply.status = static_cast<int>(res.result_int());
                reply.body = std::move(res.body());
            });
        });
    });
    ioc.run();
    boost::beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return reply;
}

std::optional<std::string> readKey(const std::string& keyPath) {
    auto key = platform::readFile(keyPath);
    if (!key) return std::nullopt;
    return std::move(*key);
}

} // namespace

bool askRunningToShow(const std::string& keyPath) {
    // Windows lets a process bring itself in front only when the one in front allows it.
    platform::allowOthersToComeForward();
    return isAgentReply(postToRunning("/internal/show", readKey(keyPath), std::chrono::seconds(3)));
}

bool agentHoldsPort() {
    return isAgentReply(postToRunning("/internal/show", std::nullopt, std::chrono::seconds(3)));
}

QuitOutcome askRunningToQuit(const std::string& keyPath, std::chrono::milliseconds limit) {
    using namespace std::chrono;
    auto start = steady_clock::now();
    auto deadline = start + limit;
    auto refusalsUntil = start + seconds(5);
    for (;;) {
        auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
        IpcReply r = postToRunning("/internal/quit", readKey(keyPath),
                                   std::clamp<milliseconds>(left, milliseconds(100), seconds(3)));
        if (!r.connected) return QuitOutcome::noneRunning;
        if (!r.timedOut && !isAgentReply(r)) return QuitOutcome::otherProgram;
        if (r.status == 200) {
            auto body = parseJson(r.body);
            const Json* pid = body ? member(*body, "pid") : nullptr;
            if (!pid || !pid->is_number_unsigned()) return QuitOutcome::stillRunning;
            left = duration_cast<milliseconds>(deadline - steady_clock::now());
            return platform::waitProcessEnd(pid->get<std::uint32_t>(), left)
                       ? QuitOutcome::ended
                       : QuitOutcome::stillRunning;
        }
        auto now = steady_clock::now();
        bool askAgain = (r.status == 503 && now < deadline) ||
                        (r.status == 403 && now < std::min(deadline, refusalsUntil));
        if (!askAgain) return QuitOutcome::stillRunning;
        std::this_thread::sleep_for(milliseconds(200));
    }
}

} // namespace tv
