// The local server on Asio and Beast. A thread of its own accepts connections; every
// connection is a Session driven by the one I/O thread: wait for a request's first byte with no
// time limit (idle connections stay open), read its headers within the header time, read its body
// keeping at most maxBody bytes, then answer on the I/O thread, on a worker thread, or as an event
// stream.
#include "localapi/server.hpp"

#include "core/beast.hpp"
#include "core/log.hpp"
#include "localapi/state.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace tv::localapi {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Session;

namespace {
constexpr auto firstEventReuse = std::chrono::milliseconds(100);
// After this many connections have closed, the free memory goes back to the system a moment
// later (once for a whole burst).
constexpr std::size_t releaseAfter = 256;
constexpr auto releaseDelay = std::chrono::milliseconds(250);

std::string eventText(std::string_view snapshot) {
    std::string s;
    s.reserve(snapshot.size() + 8);
    s += "data: ";
    s += snapshot;
    s += "\n\n";
    return s;
}
} // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
    Impl(App& a, Router r, ServerOptions o) : app(a), router(std::move(r)), options(o) {}

    App& app;
    const Router router;
    const ServerOptions options;

    // Declared before the I/O context: sessions still queued in it are destroyed with it and
    // take themselves out of this set.
    std::mutex sessionsMu;
    std::unordered_set<Session*> sessions;
    std::size_t closedSinceRelease = 0;

    // Requests being answered (not streams); shutdown waits for them.
    std::mutex countMu;
    std::condition_variable countCv;
    int inFlight = 0;
    bool shutdownBegun = false;

    std::atomic<bool> stopped{false};
    bool shuttingDown = false; // I/O thread only

    // The last change event built, shared by every stream woken by the same change (I/O thread
    // only). Valid while no change has been announced since it was built.
    std::uint64_t eventGeneration = 0;
    bool haveEvent = false;
    std::string event;
    std::chrono::steady_clock::time_point eventBuilt;

    // A snapshot event built now; it also refreshes the shared one.
    const std::string& freshEvent() {
        eventGeneration = app.changeCount.load(std::memory_order_acquire);
        event = eventText(stateJSON(app));
        eventBuilt = std::chrono::steady_clock::now();
        haveEvent = true;
        return event;
    }
    // The first event of a new stream: the shared one while no change has come since it was
    // built and it is younger than firstEventReuse, so that a burst of new streams costs the
    // I/O thread one snapshot rather than one each. A stream given it is in the state of one
    // opened that moment earlier, and its subscription brings any change made since.
    const std::string& openingEvent() {
        if (haveEvent && app.changeCount.load(std::memory_order_acquire) == eventGeneration &&
            std::chrono::steady_clock::now() - eventBuilt < firstEventReuse)
            return event;
        return freshEvent();
    }
    // The event for a wake-up by a change: rebuilt only when a change came after the last one.
    const std::string& changeEvent() {
        if (haveEvent && app.changeCount.load(std::memory_order_acquire) == eventGeneration)
            return event;
        return freshEvent();
    }

    asio::io_context ioc;
    std::thread thread;
    // The listener accepts on a thread of its own. Asio keeps a record per socket for reuse, for
    // the whole run, made by the thread that accepts; made on the I/O thread they would sit
    // between the sessions' own blocks and hold the memory of a burst of connections after it.
    asio::io_context acceptCtx;
    tcp::acceptor acceptor{acceptCtx};
    std::optional<asio::steady_timer> retryTimer; // accepting thread only
    std::atomic<bool> acceptClosed{false};
    std::thread acceptThread;
    // Keeps the I/O thread serving while no connection is open.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepServing{
        ioc.get_executor()};

    // The C library keeps what many connections freed scattered in small pieces between blocks
    // still in use, and gives back only what gathers at the end of its pools: hand it all back
    // once a burst of connections is over (I/O thread).
    std::optional<asio::steady_timer> releaseTimer;
    void releaseSoon() {
        if (shuttingDown) return;
        if (!releaseTimer) releaseTimer.emplace(ioc);
        releaseTimer->expires_after(releaseDelay);
        releaseTimer->async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self) return;
            {
                std::lock_guard lock(self->sessionsMu);
                self->closedSinceRelease = 0;
            }
            platform::releaseFreeMemory();
        });
    }

    void accept();
    void closeAcceptor();
    void beginShutdown();
    void requestStarted() {
        std::lock_guard lock(countMu);
        ++inFlight;
    }
    void requestDone() {
        {
            std::lock_guard lock(countMu);
            --inFlight;
        }
        countCv.notify_all();
    }
};

namespace {

constexpr std::size_t chunkSize = 16 * 1024;
constexpr std::uint32_t headerLimit = 64 * 1024;
// Bytes a client may send ahead while its request is being answered before we stop reading.
constexpr std::size_t maxPipelined = 64 * 1024;

// The steps of reading and answering one request, shared by the sessions and answerOffline so
// that both take the same path.

using RequestParser = http::request_parser<http::buffer_body>;

void prepareParser(RequestParser& parser) {
    parser.header_limit(headerLimit);
    // The body loop keeps what it needs and drops the rest.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

// Errors after which the connection is closed without an answer: the client went away or took
// too long over its headers.
bool closesQuietly(const beast::error_code& ec) {
    return ec == http::error::end_of_stream || ec == beast::error::timeout ||
           ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
           ec == asio::error::eof;
}

// The answer to bytes that are not an HTTP request; the connection is closed after it.
Response unreadableRequest() {
    Response res;
    refuse(res, 400, "petición no válida");
    return res;
}

bool wantsContinue(const RequestParser& parser) {
    return beast::iequals(parser.get()[http::field::expect], "100-continue") && !parser.is_done();
}

const std::string continueReply = "HTTP/1.1 100 Continue\r\n\r\n";

// Keeps at most maxBody bytes of the body; a longer body is dropped and marked.
void keepBody(Request& req, const char* data, std::size_t n) {
    if (req.bodyTooLarge) return;
    if (req.body.size() + n > maxBody) {
        req.bodyTooLarge = true;
        req.body.clear();
        req.body.shrink_to_fit();
    } else {
        req.body.append(data, n);
    }
}

// The request line and headers in the routes' form (the body is kept separately).
void takeHeader(Request& req, const http::request_header<>& h) {
    req.method = std::string(h.method_string());
    req.target = std::string(h.target());
    std::string_view target = req.target;
    auto q = target.find('?');
    req.path = percentDecode(target.substr(0, q), false);
    if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
    for (const auto& f : h)
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
}

void runHandler(const Route& route, const Request& req, Response& res) {
    try {
        route.handler(req, res);
    } catch (const std::exception& e) {
        logLine(std::string("web local: ") + e.what());
        res = Response{};
        refuse(res, 500, "error interno");
    }
}

template <class Body> void fillReply(http::response<Body>& r, const Response& res, bool keep) {
    for (const auto& [k, v] : res.headers)
        r.set(k, v);
    r.keep_alive(keep);
}

bool hasBody(int status) {
    return status != 204 && status != 304;
}

// A HEAD reply: the headers and length of the answer, without its body.
http::response<http::empty_body> headReply(const Response& res, unsigned version, bool keep) {
    http::response<http::empty_body> r{static_cast<http::status>(res.status), version};
    fillReply(r, res, keep);
    if (hasBody(res.status)) r.content_length(res.body.size());
    return r;
}

http::response<http::string_body> fullReply(Response&& res, unsigned version, bool keep) {
    http::response<http::string_body> r{static_cast<http::status>(res.status), version};
    fillReply(r, res, keep);
    if (hasBody(res.status)) {
        r.content_length(res.body.size());
        r.body() = std::move(res.body);
    }
    return r;
}

// The header of an event stream's reply; the events follow as chunks (HTTP/1.1) or raw bytes
// until the connection closes (HTTP/1.0).
void prepareStream(http::response<http::buffer_body>& r, const Response& res, unsigned version) {
    for (const auto& [k, v] : res.headers)
        r.set(k, v);
    if (version == 11) {
        r.chunked(true);
    } else {
        r.keep_alive(false);
    }
    r.body().data = nullptr;
    r.body().more = true;
}

} // namespace

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<Server::Impl> srv, tcp::socket socket)
        : srv_(std::move(srv)), stream_(std::move(socket)) {
        std::lock_guard lock(srv_->sessionsMu);
        srv_->sessions.insert(this);
    }
    ~Session() {
        if (sub_) srv_->app.unsubscribe(sub_);
        if (counted_) srv_->requestDone();
        bool release;
        {
            std::lock_guard lock(srv_->sessionsMu);
            srv_->sessions.erase(this);
            release = ++srv_->closedSinceRelease == releaseAfter;
        }
        if (release) {
            asio::post(srv_->ioc, [weak = std::weak_ptr<Server::Impl>(srv_)] {
                if (auto srv = weak.lock()) srv->releaseSoon();
            });
        }
    }

    void start() {
        beast::error_code ec;
        stream_.socket().set_option(tcp::no_delay(true), ec);
        readNext();
    }

    bool idle() const { return idle_; }

    void close() {
        if (closed_) return;
        closed_ = true;
        stop_.request_stop();
        if (sub_) {
            srv_->app.unsubscribe(sub_);
            sub_.reset();
        }
        if (timer_) timer_->cancel();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        if (counted_) {
            counted_ = false;
            srv_->requestDone();
        }
    }

private:
    std::shared_ptr<Server::Impl> srv_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::unique_ptr<char[]> chunk_; // only while a body is being read
    Request req_;
    unsigned version_ = 11;
    bool head_ = false;
    bool keepAlive_ = true;

    bool closed_ = false;
    bool idle_ = false;
    bool counted_ = false;
    // A worker is answering; meanwhile a pending read watches for the client going away.
    bool busy_ = false;
    bool watching_ = false;
    bool resumeAfterWatch_ = false;
    bool peerGone_ = false;
    std::stop_source stop_;

    // Event stream.
    std::shared_ptr<OneSlotSignal> sub_;
    std::optional<asio::steady_timer> timer_;
    asio::steady_timer::time_point nextPing_;
    std::optional<http::response<http::buffer_body>> streamRes_;
    std::optional<http::response_serializer<http::buffer_body>> serializer_;
    std::string out_;
    bool sending_ = false;
    bool pingDue_ = false;
    bool writeFailed_ = false;

    // ---- reading a request ----

    void readNext() {
        if (closed_) return;
        if (srv_->shuttingDown) return close();
        if (buffer_.size() > 0) return readHeader();
        // No time limit while idle: the header time starts with the request's first byte.
        idle_ = true;
        stream_.socket().async_wait(tcp::socket::wait_read,
                                    [self = shared_from_this()](beast::error_code ec) {
                                        self->idle_ = false;
                                        if (ec || self->closed_) return self->close();
                                        self->readHeader();
                                    });
    }

    void readHeader() {
        req_ = Request{};
        stop_ = std::stop_source();
        parser_.emplace();
        prepareParser(*parser_);
        stream_.expires_after(srv_->options.headerTime);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        stream_.expires_never();
        if (closed_) return;
        // The parser stops before the first body byte: no body buffer is given to it yet.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
            if (closesQuietly(ec)) return close();
            // Something that is not an HTTP request: answer once and hang up.
            keepAlive_ = false;
            head_ = false;
            version_ = 11;
            return respond(unreadableRequest());
        }
        version_ = parser_->get().version() == 10 ? 10 : 11;
        if (wantsContinue(*parser_)) {
            return asio::async_write(stream_, asio::buffer(continueReply),
                                     [self = shared_from_this()](beast::error_code e, std::size_t) {
                                         if (e) return self->close();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody() {
        if (closed_) return;
        if (parser_->is_done()) return dispatch();
        if (!chunk_) chunk_ = std::make_unique<char[]>(chunkSize);
        auto& body = parser_->get().body();
        body.data = chunk_.get();
        body.size = chunkSize;
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec) {
        if (ec == http::error::need_buffer) ec = {};
        if (ec || closed_) return close();
        keepBody(req_, chunk_.get(), chunkSize - parser_->get().body().size);
        readBody();
    }

    // ---- answering ----

    void dispatch() {
        chunk_.reset();
        takeHeader(req_, parser_->get());
        head_ = req_.method == "HEAD";
        keepAlive_ = parser_->get().keep_alive();
        req_.stop = stop_.get_token();

        srv_->requestStarted();
        counted_ = true;

        Response res;
        const Route* route = srv_->router.match(req_, res);
        if (!route) return respond(std::move(res));
        switch (route->runOn) {
        case RunOn::io:
            runHandler(*route, req_, res);
            return respond(std::move(res));
        case RunOn::stream:
            runHandler(*route, req_, res);
            if (res.status != 200 || head_) return respond(std::move(res));
            return startStream(std::move(res));
        case RunOn::worker:
            return startWorker(*route);
        }
    }

    void startWorker(const Route& route) {
        busy_ = true;
        watchPeer();
        std::thread([self = shared_from_this(), &route, req = std::move(req_)] {
            Response res;
            runHandler(route, req, res);
            if (self->srv_->stopped) return;
            auto& ioc = self->srv_->ioc;
            asio::post(ioc, [self = std::move(self), res = std::move(res)]() mutable {
                self->workDone(std::move(res));
            });
        }).detach();
    }

    // While a worker answers, a pending read notices the client going away (and keeps any bytes
    // of a next request for later).
    void watchPeer() {
        watching_ = true;
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->buffer_.commit(n);
                                    self->watching_ = false;
                                    if (ec && ec != asio::error::operation_aborted) {
                                        self->peerGone_ = true;
                                        self->stop_.request_stop();
                                    }
                                    if (self->closed_) return;
                                    if (self->busy_ && !ec && self->buffer_.size() < maxPipelined) {
                                        return self->watchPeer();
                                    }
                                    if (self->resumeAfterWatch_) {
                                        self->resumeAfterWatch_ = false;
                                        if (self->peerGone_) return self->close();
                                        self->readNext();
                                    }
                                });
    }

    void workDone(Response res) {
        busy_ = false;
        if (closed_) return;
        if (peerGone_) return close();
        if (watching_) {
            beast::error_code ec;
            stream_.socket().cancel(ec);
        }
        respond(std::move(res));
    }

    template <class Body> void sendResponse(http::response<Body>&& r) {
        auto sp = std::make_shared<http::response<Body>>(std::move(r));
        http::async_write(stream_, *sp,
                          [self = shared_from_this(), sp](beast::error_code ec, std::size_t) {
                              self->written(ec, !sp->keep_alive());
                          });
    }

    void respond(Response res) {
        if (closed_) return;
        bool keep = keepAlive_ && !srv_->shuttingDown;
        if (head_) return sendResponse(headReply(res, version_, keep));
        sendResponse(fullReply(std::move(res), version_, keep));
    }

    void written(beast::error_code ec, bool last) {
        if (counted_) {
            counted_ = false;
            srv_->requestDone();
        }
        if (ec || last || peerGone_ || closed_) return close();
        if (watching_) {
            resumeAfterWatch_ = true;
            return;
        }
        readNext();
    }

    // ---- event stream ----

    void startStream(Response res) {
        if (counted_) { // a stream is never waited for at shutdown
            counted_ = false;
            srv_->requestDone();
        }
        std::weak_ptr<Session> weak = shared_from_this();
        std::weak_ptr<Server::Impl> server = srv_;
        sub_ = srv_->app.subscribe([weak, server] {
            auto s = server.lock();
            if (!s || s->stopped) return;
            asio::post(s->ioc, [weak] {
                if (auto self = weak.lock()) self->onSignal();
            });
        });

        streamRes_.emplace(http::status::ok, version_);
        prepareStream(*streamRes_, res, version_);
        serializer_.emplace(*streamRes_);

        sending_ = true;
        http::async_write_header(stream_, *serializer_,
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     self->sending_ = false;
                                     if (ec) self->writeFailed_ = true;
                                     if (self->closed_) return;
                                     // The first event at once; the subscription came before it,
                                     // so a change made meanwhile brings a further event.
                                     self->sendEvent(self->srv_->openingEvent());
                                 });

        timer_.emplace(srv_->ioc);
        nextPing_ = asio::steady_timer::clock_type::now() + srv_->options.streamKeepAlive;
        armPing();
        watchStreamPeer();
    }

    void armPing() {
        timer_->expires_at(nextPing_);
        timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_) return;
            self->nextPing_ += self->srv_->options.streamKeepAlive;
            self->armPing();
            if (self->sending_) {
                self->pingDue_ = true;
            } else {
                self->sendEvent(": sigo aquí\n\n");
            }
        });
    }

    void watchStreamPeer() {
        stream_.async_read_some(buffer_.prepare(512),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec || self->closed_) return self->close();
                                    self->buffer_.commit(n);
                                    self->buffer_.consume(self->buffer_.size());
                                    self->watchStreamPeer();
                                });
    }

    void onSignal() {
        if (closed_ || sending_ || !sub_) return;
        if (sub_->tryTake()) sendEvent(srv_->changeEvent());
    }

    void sendEvent(std::string bytes) {
        // Writing errors are not the end of a stream: it ends when the client goes away.
        if (writeFailed_) return;
        out_ = std::move(bytes);
        auto& body = streamRes_->body();
        body.data = out_.data();
        body.size = out_.size();
        body.more = true;
        sending_ = true;
        http::async_write(stream_, *serializer_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->sending_ = false;
                              if (ec == http::error::need_buffer) ec = {};
                              if (ec) self->writeFailed_ = true;
                              if (self->closed_) return;
                              self->afterSend();
                          });
    }

    void afterSend() {
        if (pingDue_) {
            pingDue_ = false;
            return sendEvent(": sigo aquí\n\n");
        }
        if (sub_ && sub_->tryTake()) sendEvent(srv_->changeEvent());
    }
};

void Server::Impl::accept() {
    acceptor.async_accept(
        ioc, [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || self->acceptClosed) return;
            if (ec) {
                // Out of descriptors or a connection dropped before it was taken: try again soon.
                if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                    ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
                    ec == asio::error::no_memory) {
                    self->retryTimer.emplace(self->acceptCtx, std::chrono::milliseconds(50));
                    self->retryTimer->async_wait([self](beast::error_code e) {
                        if (!e) self->accept();
                    });
                    return;
                }
                logLine("web local: " + ec.message() + " (" + std::to_string(ec.value()) + ")");
                return;
            }
            asio::post(self->ioc, [self, socket = std::move(socket)]() mutable {
                if (self->shuttingDown) return;
                std::make_shared<Session>(self, std::move(socket))->start();
            });
            self->accept();
        });
}

void Server::Impl::closeAcceptor() {
    acceptClosed = true;
    beast::error_code ec;
    acceptor.close(ec);
    if (retryTimer) retryTimer->cancel();
}

void Server::Impl::beginShutdown() {
    shuttingDown = true;
    if (releaseTimer) releaseTimer->cancel();
    asio::post(acceptCtx, [self = shared_from_this()] { self->closeAcceptor(); });
    std::vector<std::shared_ptr<Session>> idle;
    {
        std::lock_guard lock(sessionsMu);
        for (Session* s : sessions)
            if (s->idle()) {
                // Only sessions still owned by a handler are alive here.
                if (auto sp = s->weak_from_this().lock()) idle.push_back(sp);
            }
    }
    for (auto& s : idle)
        s->close();
    {
        std::lock_guard lock(countMu);
        shutdownBegun = true;
    }
    countCv.notify_all();
}

Result<std::unique_ptr<Server>> Server::start(App& app, Router router, std::intptr_t listener,
                                              ServerOptions options) {
    auto impl = std::make_shared<Impl>(app, std::move(router), options);
    beast::error_code ec;
    impl->acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(listener), ec);
    if (ec) return fail(ec.message());
    impl->accept();
    auto serve = [](asio::io_context& ioc) {
        for (;;) {
            try {
                ioc.run();
                return;
            } catch (const std::exception& e) {
                logLine(std::string("web local: ") + e.what());
            }
        }
    };
    impl->thread = std::thread([serve, impl = impl.get()] { serve(impl->ioc); });
    impl->acceptThread = std::thread([serve, impl = impl.get()] { serve(impl->acceptCtx); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

void Server::shutdown(std::chrono::milliseconds grace) {
    auto& impl = *impl_;
    if (!impl.thread.joinable()) return;
    asio::post(impl.ioc, [s = impl_] { s->beginShutdown(); });
    {
        std::unique_lock lock(impl.countMu);
        impl.countCv.wait_for(lock, grace,
                              [&] { return impl.shutdownBegun && impl.inFlight <= 0; });
    }
    impl.stopped = true;
    impl.acceptCtx.stop();
    impl.acceptThread.join();
    impl.ioc.stop();
    impl.thread.join();
    impl.shuttingDown = true; // connections still queued for the I/O thread are dropped
    // Close whatever is left and let its handlers run to their end here, so that nothing queued
    // keeps the server alive.
    std::vector<std::shared_ptr<Session>> left;
    {
        std::lock_guard lock(impl.sessionsMu);
        for (Session* s : impl.sessions)
            if (auto sp = s->weak_from_this().lock()) left.push_back(sp);
    }
    for (auto& s : left)
        s->close();
    left.clear();
    impl.closeAcceptor();
    impl.keepServing.reset();
    impl.ioc.restart();
    impl.ioc.poll();
    impl.acceptCtx.restart();
    impl.acceptCtx.poll();
}

Server::~Server() {
    shutdown(std::chrono::milliseconds(0));
}

std::vector<OfflineExchange> answerOffline(const Router& router, std::string_view raw) {
    std::vector<OfflineExchange> out;
    beast::flat_buffer buffer;
    buffer.commit(
        asio::buffer_copy(buffer.prepare(raw.size()), asio::buffer(raw.data(), raw.size())));
    auto chunk = std::make_unique<char[]>(chunkSize);
    auto wire = [](OfflineExchange& ex, const auto& message) {
        std::ostringstream os;
        os << message;
        ex.wire += os.str();
    };

    while (buffer.size() > 0) {
        OfflineExchange ex;
        RequestParser parser;
        prepareParser(parser);
        beast::error_code ec;
        while (!ec && !parser.is_header_done()) {
            std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (!ec && used == 0) ec = http::error::need_more;
        }
        if (ec == http::error::need_buffer) ec = {};
        if (ec == http::error::need_more) break; // waits for the rest, then times out
        if (ec) {
            if (closesQuietly(ec)) break;
            Response res = unreadableRequest();
            ex.status = res.status;
            wire(ex, fullReply(std::move(res), 11, false));
            out.push_back(std::move(ex));
            break;
        }
        if (wantsContinue(parser)) ex.wire += continueReply;

        bool waiting = false;
        while (!parser.is_done()) {
            if (buffer.size() == 0) {
                waiting = true; // no limit on reading a body: the server would wait
                break;
            }
            auto& body = parser.get().body();
            body.data = chunk.get();
            body.size = chunkSize;
            std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
            if (ec) break;
            std::size_t got = chunkSize - parser.get().body().size;
            keepBody(ex.request, chunk.get(), got);
            if (used == 0 && got == 0 && !parser.is_done()) {
                waiting = true;
                break;
            }
        }
        // Left waiting for the rest of the body, or a broken body: no answer.
        if (waiting || ec) break;

        ex.parsed = true;
        takeHeader(ex.request, parser.get());
        unsigned version = parser.get().version() == 10 ? 10 : 11;
        bool head = ex.request.method == "HEAD";
        bool keep = parser.get().keep_alive();

        Response res;
        const Route* route = router.match(ex.request, res);
        if (route) runHandler(*route, ex.request, res);
        ex.status = res.status;
        if (route && route->runOn == RunOn::stream && res.status == 200 && !head) {
            http::response<http::buffer_body> r{http::status::ok, version};
            prepareStream(r, res, version);
            wire(ex, r.base());
            out.push_back(std::move(ex));
            break; // the connection belongs to the stream from now on
        }
        if (head) {
            wire(ex, headReply(res, version, keep));
        } else {
            wire(ex, fullReply(std::move(res), version, keep));
        }
        out.push_back(std::move(ex));
        if (!keep) break;
    }
    return out;
}

} // namespace tv::localapi
