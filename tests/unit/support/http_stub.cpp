// The scripted HTTP server of the tests: one Asio thread, asynchronous sessions.
#include "support/http_stub.hpp"

#include "core/beast.hpp"

#include <mutex>
#include <optional>
#include <thread>

namespace tv::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpStub::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;
    mutable std::mutex mu;
    Handler handler;
    std::vector<StubRequest> requests;
    int connections = 0;
    unsigned short port = 0;

    void accept();
};

namespace {

struct Session : std::enable_shared_from_this<Session> {
    HttpStub::Impl& stub;
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    http::response<http::string_body> response;
    asio::steady_timer timer;

    Session(HttpStub::Impl& s, tcp::socket sock)
        : stub(s), socket(std::move(sock)), timer(socket.get_executor()) {}

    void read() {
        parser.emplace();
        parser->body_limit(64 * 1024 * 1024);
        http::async_read(socket, buffer, *parser,
                         [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                             if (!ec) self->onRequest();
                         });
    }

    void onRequest() {
        auto& req = parser->get();
        StubRequest r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        for (const auto& f : req) {
            std::string name(f.name_string());
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[name] = std::string(f.value());
        }
        r.body = req.body();
        HttpStub::Handler h;
        {
            std::lock_guard lock(stub.mu);
            stub.requests.push_back(r);
            h = stub.handler;
        }
        StubReply reply = h ? h(r) : StubReply{};
        if (reply.delay.count() > 0) {
            timer.expires_after(reply.delay);
            timer.async_wait([self = shared_from_this(), reply](boost::beast::error_code ec) {
                if (!ec) self->answer(reply);
            });
        } else {
            answer(reply);
        }
    }

    void answer(const StubReply& reply) {
        if (reply.drop) {
            boost::beast::error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            return;
        }
        bool keep = parser->get().keep_alive();
        response = {};
        response.result(static_cast<unsigned>(reply.status));
        response.version(11);
        if (!reply.contentType.empty()) response.set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : reply.headers)
            response.set(name, value);
        response.body() = reply.body;
        response.keep_alive(keep);
        response.prepare_payload();
        http::async_write(
            socket, response,
            [self = shared_from_this(), keep](boost::beast::error_code ec, std::size_t) {
                if (ec) return;
                if (keep)
                    self->read();
                else {
                    boost::beast::error_code e2;
                    self->socket.shutdown(tcp::socket::shutdown_send, e2);
                }
            });
    }
};

} // namespace

void HttpStub::Impl::accept() {
    acceptor.async_accept([this](boost::beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        {
            std::lock_guard lock(mu);
            ++connections;
        }
        std::make_shared<Session>(*this, std::move(socket))->read();
        accept();
    });
}

HttpStub::HttpStub(Handler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

HttpStub::~HttpStub() {
    impl_->ioc.stop();
    impl_->thread.join();
}

std::string HttpStub::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<StubRequest> HttpStub::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->requests;
}

int HttpStub::connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->connections;
}

void HttpStub::setHandler(Handler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->handler = std::move(handler);
}

} // namespace tv::test
