// A scripted HTTP/1.1 server on 127.0.0.1 for tests of code that talks to the service: every
// request is recorded and answered by the test's handler (status, body, a delay, or a dropped
// connection). Keep-alive works, so tests can count connections.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tv::test {

struct StubRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool has(const std::string& name) const { return headers.contains(name); }
};

struct StubReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // answer only after this long
    bool drop = false;                  // close the connection instead of answering

    static StubReply json(int status, std::string body) {
        StubReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static StubReply held(std::chrono::milliseconds delay, std::string body = "{}") {
        StubReply r = json(200, std::move(body));
        r.delay = delay;
        return r;
    }
    static StubReply dropped() {
        StubReply r;
        r.drop = true;
        return r;
    }
};

class HttpStub {
public:
    using Handler = std::function<StubReply(const StubRequest&)>;
    explicit HttpStub(Handler handler);
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    std::string url() const; // "http://127.0.0.1:PORT"
    std::vector<StubRequest> requests() const;
    int connections() const;
    void setHandler(Handler handler);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tv::test
