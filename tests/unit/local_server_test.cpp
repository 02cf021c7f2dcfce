// The local server in-process over real loopback sockets: event streams (first event, keepalive,
// coalescing, unsubscribing), cancellation of a worker when its client goes away, the header
// time limit, idle keep-alive connections, oversized bodies and shutdown.
#include "core/app.hpp"
#include "core/beast.hpp"
#include "localapi/routes.hpp"
#include "localapi/server.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tv::localapi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const std::string token = std::string(48, 'c');

// Waits for a condition, polling, with a generous limit.
template <class F> bool eventually(F f, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// A raw client: what it sends and receives are bytes, so the tests see the exact wire form.
struct Client {
    asio::io_context ioc;
    tcp::socket s{ioc};
    std::string got;
    bool eof = false;

    explicit Client(std::uint16_t port) {
        s.connect({asio::ip::make_address_v4("127.0.0.1"), port});
        s.non_blocking(true);
    }
    void send(std::string_view bytes) { asio::write(s, asio::buffer(bytes.data(), bytes.size())); }
    // Reads what has arrived; false once the server has closed the connection.
    void pump() {
        char buf[4096];
        for (;;) {
            boost::system::error_code ec;
            std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec == asio::error::would_block) return;
            if (ec) {
                eof = true;
                return;
            }
            got.append(buf, n);
        }
    }
    bool waitFor(std::string_view text, std::size_t from = 0) {
        return eventually([&] {
            pump();
            return got.find(text, from) != std::string::npos;
        });
    }
    bool waitClosed() {
        return eventually([&] {
            pump();
            return eof;
        });
    }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (auto at = got.find(text); at != std::string::npos; at = got.find(text, at + 1))
            ++n;
        return n;
    }
};

struct ServerFixture {
    test::TempDir dir;
    App app{Config{}, dir.file("config.json"), token, std::string(48, 'd'), "http://s"};
    std::unique_ptr<Server> server;

    explicit ServerFixture(const std::function<Router(App&)>& makeRouter,
                           ServerOptions options = {}) {
        auto sock = platform::listenLoopback(0);
        EXPECT_TRUE(sock);
        auto started = Server::start(app, makeRouter(app), *sock, options);
        EXPECT_TRUE(started);
        server = std::move(*started);
    }
    std::uint16_t port() const { return server->port(); }
    std::size_t subscribers() {
        std::lock_guard lock(app.subMu);
        return app.subs.size();
    }
};

std::string eventsRequest() {
    return "GET /api/events?t=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:17321\r\n\r\n";
}

TEST(LocalServer, EventStreamSendsAtOnceKeepsAliveCoalescesAndUnsubscribes) {
    ServerOptions opt;
    opt.streamKeepAlive = 300ms;
    ServerFixture g(localHandler, opt);

    Client c(g.port());
    c.send(eventsRequest());
    ASSERT_TRUE(c.waitFor("data: {"));
    EXPECT_NE(c.got.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
    EXPECT_NE(c.got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
    EXPECT_NE(c.got.find("Cache-Control: no-store\r\n"), std::string::npos);
    EXPECT_NE(c.got.find("\"conn\":\"unpaired\""), std::string::npos);
    EXPECT_EQ(g.subscribers(), 1u);

    ASSERT_TRUE(c.waitFor(": sigo aquí\n\n"));

    std::size_t before = c.count("data: {");
    for (int i = 0; i < 10; ++i)
        g.app.setConn("offline", "cambio " + std::to_string(i));
    ASSERT_TRUE(c.waitFor("\"conn_error\":\"cambio 9\""));
    std::size_t events = c.count("data: {") - before;
    EXPECT_GE(events, 1u);
    EXPECT_LE(events, 10u);
    // The last event shows the state after the last change.
    EXPECT_GT(c.got.rfind("cambio 9"), c.got.rfind("data: {"));

    c.s.close();
    ASSERT_TRUE(eventually([&] { return g.subscribers() == 0; }));
    g.app.setConn("ok", ""); // nobody left to notify; must not block or fail
}

TEST(LocalServer, ANewStreamStartsFromTheLatestChange) {
    ServerFixture g(localHandler);
    {
        Client a(g.port());
        a.send(eventsRequest());
        ASSERT_TRUE(a.waitFor("\"conn\":\"unpaired\""));
        a.s.close();
        ASSERT_TRUE(eventually([&] { return g.subscribers() == 0; }));
    }
    // No stream is left to rebuild the shared event, and streams opened in quick succession
    // share the first one: a change in between must still reach the next stream.
    g.app.setConn("offline", "cambio");
    Client b(g.port());
    b.send(eventsRequest());
    ASSERT_TRUE(b.waitFor("data: {"));
    ASSERT_TRUE(b.waitFor("\n\n", b.got.find("data: {")));
    EXPECT_NE(b.got.find("\"conn_error\":\"cambio\""), std::string::npos) << b.got;
}

TEST(LocalServer, EventStreamRefusals) {
    ServerFixture g(localHandler);
    const std::vector<std::string> requests = {
        "GET /api/events?t=" + token + " HTTP/1.1\r\nHost: LOCALHOST:17321\r\n\r\n",
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:17321\r\nX-Varno-Token: " + token + "\r\n\r\n",
        "GET /api/events?t=" + token.substr(1) + " HTTP/1.1\r\nHost: 127.0.0.1:17321\r\n\r\n",
    };
    for (const auto& r : requests) {
        Client c(g.port());
        c.send(r);
        ASSERT_TRUE(c.waitFor("token no válido\n")) << r;
        EXPECT_EQ(c.got.find("HTTP/1.1 403 Forbidden\r\n"), 0u) << c.got;
        EXPECT_EQ(g.subscribers(), 0u);
    }
}

// A worker route that waits until its request is cancelled, and says whether it was.
struct WaitingRoute {
    std::mutex mu;
    std::condition_variable_any cv;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> ended{false};
    bool released = false; // under mu

    void release() {
        {
            std::lock_guard lock(mu);
            released = true;
        }
        cv.notify_all();
    }

    Router router() {
        Router r;
        r.add("POST", "/wait", RunOn::worker, [this](const Request& req, Response& res) {
            started = true;
            std::unique_lock lock(mu);
            cv.wait_for(lock, req.stop, 30s, [this] { return released; });
            cancelled = req.stop.stop_requested();
            ended = true;
            replyJSON(res);
        });
        r.add("GET", "/quick", RunOn::io, [](const Request& req, Response& res) {
            res.body = req.bodyTooLarge ? "too large" : std::to_string(req.body.size());
        });
        r.add("POST", "/quick", RunOn::io, [](const Request& req, Response& res) {
            res.body = req.bodyTooLarge ? "too large" : std::to_string(req.body.size());
        });
        return r;
    }
};

TEST(LocalServer, ClientGoingAwayCancelsItsWorker) {
    WaitingRoute w;
    ServerFixture f([&](App&) { return w.router(); });
    Client c(f.port());
    c.send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return w.started.load(); }));
    c.s.close();
    ASSERT_TRUE(eventually([&] { return w.ended.load(); }));
    EXPECT_TRUE(w.cancelled);
}

TEST(LocalServer, TrickledHeadersAreCutOffWhileOthersAreServed) {
    WaitingRoute w;
    ServerOptions opt;
    opt.headerTime = 300ms;
    ServerFixture f([&](App&) { return w.router(); }, opt);
    Client slow(f.port());
    slow.send("GET /quick HTTP/1.1\r\n");
    Client other(f.port());
    other.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(other.waitFor("\r\n\r\n0"));
    ASSERT_TRUE(slow.waitClosed());
    EXPECT_EQ(slow.got, "");
}

TEST(LocalServer, IdleKeepAliveConnectionOutlivesTheHeaderTime) {
    WaitingRoute w;
    ServerOptions opt;
    opt.headerTime = 200ms;
    ServerFixture f([&](App&) { return w.router(); }, opt);
    Client c(f.port());
    c.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.waitFor("\r\n\r\n0"));
    // Wait well past the header time with the connection idle; it must stay open.
    auto until = std::chrono::steady_clock::now() + 700ms;
    while (std::chrono::steady_clock::now() < until) {
        c.pump();
        std::this_thread::yield();
    }
    EXPECT_FALSE(c.eof);
    c.got.clear();
    c.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(c.waitFor("\r\n\r\n0"));
}

TEST(LocalServer, OversizedBodyIsDroppedAndTheConnectionStaysUsable) {
    WaitingRoute w;
    ServerFixture f([&](App&) { return w.router(); });
    Client c(f.port());
    std::string big(70000, 'x');
    c.send("POST /quick HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + big);
    ASSERT_TRUE(c.waitFor("too large"));
    c.send("POST /quick HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
           "5\r\nhello\r\n0\r\n\r\n");
    ASSERT_TRUE(c.waitFor("\r\n\r\n5"));
    // Exactly the limit is still read.
    c.got.clear();
    c.send("POST /quick HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" +
           std::string(65536, 'y'));
    ASSERT_TRUE(c.waitFor("\r\n\r\n65536"));
}

TEST(LocalServer, ShutdownClosesIdleConnectionsAndLetsARequestFinish) {
    WaitingRoute w;
    ServerFixture f([&](App&) { return w.router(); });
    Client idle(f.port());
    idle.send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(idle.waitFor("\r\n\r\n0"));
    Client busy(f.port());
    busy.send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return w.started.load(); }));
    std::thread stopper([&] { f.server->shutdown(10s); });
    EXPECT_TRUE(idle.waitClosed());
    w.release();
    stopper.join();
    EXPECT_TRUE(busy.waitClosed());
    EXPECT_EQ(busy.got.find("HTTP/1.1 200 OK\r\n"), 0u) << busy.got;
    EXPECT_NE(busy.got.find("Connection: close\r\n"), std::string::npos) << busy.got;
    EXPECT_FALSE(w.cancelled);
}

TEST(LocalServer, ShutdownGivesUpOnAStuckRequestAfterTheGrace) {
    WaitingRoute w;
    ServerFixture f([&](App&) { return w.router(); });
    Client busy(f.port());
    busy.send("POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return w.started.load(); }));
    f.server->shutdown(200ms);
    EXPECT_TRUE(busy.waitClosed());
    EXPECT_TRUE(eventually([&] { return w.ended.load(); }));
    EXPECT_TRUE(w.cancelled);
}

// Connections are accepted on one thread and served on another: none accepted around the
// shutdown may be left open, served by nobody.
TEST(LocalServer, ConnectionsArrivingDuringShutdownAreAllClosed) {
    WaitingRoute w;
    ServerFixture f([&](App&) { return w.router(); });
    std::uint16_t port = f.port();
    std::mutex mu;
    std::vector<std::unique_ptr<Client>> clients;
    std::atomic<bool> stop{false};
    std::thread connector([&] {
        while (!stop) {
            try {
                auto c = std::make_unique<Client>(port);
                std::lock_guard lock(mu);
                clients.push_back(std::move(c));
                if (clients.size() >= 400) return;
            } catch (const std::exception&) {
                return; // no longer listening
            }
        }
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mu);
        return clients.size() >= 20;
    }));
    f.server->shutdown(0ms);
    stop = true;
    connector.join();
    for (auto& c : clients) {
        // A connection whose handshake the kernel finished on the client's side just as the
        // listener closed exists on the client's side only, and is told so by a reset once it
        // sends. A byte sent to a connection the server took but left open is simply kept unread.
        boost::system::error_code ec;
        asio::write(c->s, asio::buffer("x", 1), ec);
        EXPECT_TRUE(c->waitClosed());
    }
}

// answerOffline is the entry point of the request fuzzer: it must write what the server writes.
TEST(LocalServer, OfflineAnswersAreTheServersBytes) {
    ServerFixture g(localHandler);
    Router offline = localHandler(g.app);
    const std::string h = "Host: 127.0.0.1:17321\r\n";
    const std::string auth = h + "X-Varno-Token: " + token + "\r\n";
    const std::string big(70000, ' ');
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"GET /api/state HTTP/1.1\r\n" + auth + "\r\nHEAD /api/state HTTP/1.1\r\n" + auth +
             "\r\nGET /nada HTTP/1.1\r\n" + h + "Connection: close\r\n\r\nGET / HTTP/1.1\r\n\r\n",
         3},
        {"GARBAGE\r\n\r\nGET /api/state HTTP/1.1\r\n" + auth + "\r\n", 1},
        {"POST /api/setup-done HTTP/1.1\r\n" + auth +
             "Expect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
         1},
        {"GET /api/state HTTP/1.0\r\n" + auth + "\r\nGET / HTTP/1.1\r\n\r\n", 1},
        {"POST /api/pair HTTP/1.1\r\n" + auth +
             "Content-Length: " + std::to_string(big.size() + 17) +
             "\r\nConnection: close\r\n\r\n{\"code\":\"123456\"}" + big,
         1},
        {"PUT /api/state HTTP/1.1\r\n" + h + "Connection: close\r\n\r\n", 1},
    };
    for (const auto& [bytes, count] : cases) {
        auto exchanges = answerOffline(offline, bytes);
        ASSERT_EQ(exchanges.size(), count) << bytes.substr(0, 200);
        std::string wire;
        for (const auto& ex : exchanges)
            wire += ex.wire;
        Client c(g.port());
        c.send(bytes);
        ASSERT_TRUE(c.waitClosed()) << bytes.substr(0, 200);
        EXPECT_EQ(c.got, wire) << bytes.substr(0, 200);
    }
    auto bad = answerOffline(offline, "GARBAGE\r\n\r\n");
    EXPECT_FALSE(bad[0].parsed);
    EXPECT_EQ(bad[0].status, 400);
    auto pair = answerOffline(offline, cases[4].first);
    EXPECT_TRUE(pair[0].request.bodyTooLarge);
    EXPECT_NE(pair[0].wire.find("el código tiene 6 números"), std::string::npos);
    // An unfinished request gets no answer; an event stream answers its header and keeps going.
    EXPECT_TRUE(answerOffline(offline, "GET /api/state HTTP/1.1\r\n" + auth).empty());
    auto stream = answerOffline(offline, "GET /api/events?t=" + token + " HTTP/1.1\r\n" + h +
                                             "\r\nGET / HTTP/1.1\r\n" + h + "\r\n");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].wire.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_NE(stream[0].wire.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
}

} // namespace
} // namespace tv::localapi
