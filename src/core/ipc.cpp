// The request by which a second start asks the running agent to show its window.
#include "core/ipc.hpp"

#include "core/app.hpp"
#include "core/beast.hpp"

namespace tv {

void askRunningToShow(const std::string& keyPath) {
    auto key = platform::readFile(keyPath);
    if (!key) return;
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    using tcp = asio::ip::tcp;

    asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    http::request<http::empty_body> req{http::verb::post, "/internal/show", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(localPort));
    req.set("X-Varno-IPC", *key);
    req.content_length(0);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;

    stream.expires_after(std::chrono::seconds(3));
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), localPort);
    stream.async_connect(ep, [&](boost::beast::error_code ec) {
        if (ec) return;
        http::async_write(stream, req, [&](boost::beast::error_code ec2, std::size_t) {
            if (ec2) return;
            http::async_read(stream, buffer, res, [](boost::beast::error_code, std::size_t) {});
        });
    });
    ioc.run();
    boost::beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

} // namespace tv
