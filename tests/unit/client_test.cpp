// The service client against a scripted local server: envelope, error rules, limits, keep-alive
// and cancellation.
#include "platform/proxy_list.hpp"
#include "service/client.hpp"

#include "support/http_stub.hpp"
#include "support/wait.hpp"
#include "test_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tv {
namespace {

using test::HttpStub;
using test::StubReply;
using test::StubRequest;
using namespace std::chrono_literals;

struct ClientTest : ::testing::Test {
    test::TempDir dir;
    std::unique_ptr<App> app;

    void makeApp(const std::string& server, const std::string& token) {
        Config cfg;
        cfg.Token = token;
        app = std::make_unique<App>(cfg, dir.file("config.json"), "ui", "ipc", server);
    }
};

TEST_F(ClientTest, SendsTheEnvelope) {
    HttpStub stub([](const StubRequest&) { return StubReply::json(200, "{}"); });
    for (std::string slashes : {"", "/", "///"}) {
        makeApp(stub.url() + slashes, "tok-1");
        Json body = {{"a", "<&>"}, {"b", 1}};
        ASSERT_TRUE(call(*app, {}, "POST", "/api/pos-agent/status", &body));
    }
    makeApp(stub.url(), "");
    ASSERT_TRUE(call(*app, {}, "GET", "/api/pos-agent/jobs?wait=15"));

    auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].method, "POST");
        EXPECT_EQ(reqs[i].target, "/api/pos-agent/status");
        EXPECT_EQ(reqs[i].headers["content-type"], "application/json");
        EXPECT_EQ(reqs[i].headers["authorization"], "Bearer tok-1");
        EXPECT_EQ(reqs[i].headers["user-agent"], "TaveloVarno/0.1.0");
        EXPECT_EQ(reqs[i].body, R"({"a":"\u003c\u0026\u003e","b":1})");
    }
    EXPECT_EQ(reqs[3].method, "GET");
    EXPECT_EQ(reqs[3].target, "/api/pos-agent/jobs?wait=15");
    EXPECT_FALSE(reqs[3].has("authorization"));
    EXPECT_FALSE(reqs[3].has("content-type"));
    EXPECT_EQ(reqs[3].body, "");
    EXPECT_EQ(stub.connections(), 1) << "one kept-alive connection for every request";
}

TEST_F(ClientTest, TurnsRepliesIntoErrors) {
    struct Case {
        const char* name;
        std::string token;
        int status;
        std::string body;
        bool wantReply;
        std::string error; // empty: success; "*": any decoding error
        bool unpaired = false;
    };
    std::string big(maxReplyBytes + 100, ' ');
    big[0] = '{';
    big[big.size() - 1] = '}';
    std::vector<Case> cases = {
        {"401 with a token", "t", 401, R"({"error":"fuera"})", false, "desvinculado", true},
        {"401 without a token", "", 401, "", false, "Tavelo respondió 401"},
        {"401 without a token, message", "", 401, R"({"error":"código caducado"})", false,
         "código caducado"},
        {"500 with a message", "t", 500, R"({"error":"se rompió"})", false, "se rompió"},
        {"500 error is an object", "t", 500, R"({"error":{"a":1}})", false, "Tavelo respondió 500"},
        {"500 error is a number", "t", 500, R"({"error":5})", false, "Tavelo respondió 500"},
        {"500 error is empty", "t", 500, R"({"error":""})", false, "Tavelo respondió 500"},
        {"500 empty body", "t", 500, "", false, "Tavelo respondió 500"},
        {"500 not json", "t", 500, "<html>", false, "Tavelo respondió 500"},
        {"403 key in capitals", "t", 403, R"({"ERROR":"prohibido"})", false, "prohibido"},
        {"2xx undecodable", "t", 200, "no es json", true, "*"},
        {"204 without reply", "t", 204, "", false, ""},
        {"204 with reply", "t", 204, "", true, "*"},
        {"200 reply", "t", 200, R"({"jobs":null})", true, ""},
        {"over 8 MiB with reply", "t", 200, big, true, "*"},
        {"over 8 MiB without reply", "t", 200, big, false, ""},
    };
    for (const auto& c : cases) {
        HttpStub stub([&](const StubRequest&) { return StubReply::json(c.status, c.body); });
        makeApp(stub.url(), c.token);
        Json reply;
        auto r = call(*app, {}, "POST", "/x", nullptr, c.wantReply ? &reply : nullptr);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().text;
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(isUnpaired(r.error()), c.unpaired) << c.name;
        if (c.error == "*") {
            EXPECT_FALSE(r.error().text.empty()) << c.name;
            EXPECT_FALSE(r.error().text.starts_with("Tavelo respondió")) << c.name;
        } else {
            EXPECT_EQ(r.error().text, c.error) << c.name;
        }
    }
}

TEST_F(ClientTest, TransportFailuresAreSentencesForTheShop) {
    HttpStub stub([](const StubRequest&) { return StubReply::dropped(); });
    std::string refused;
    {
        HttpStub gone([](const StubRequest&) { return StubReply(); });
        refused = gone.url();
    }
    struct Case {
        std::string server, text;
    };
    std::vector<Case> cases = {
        {refused, "el servidor de Tavelo rechazó la conexión"},
    };
    for (const auto& c : cases) {
        makeApp(c.server, "t");
        auto r = call(*app, {}, "GET", "/x");
        ASSERT_FALSE(r) << c.server;
        EXPECT_EQ(r.error().text, c.text) << c.server;
        EXPECT_NE(r.error().kind, ErrorKind::cut) << "nothing was cut: nothing was connected";
    }
    makeApp(stub.url(), "t");
    auto dropped = call(*app, {}, "GET", "/x");
    ASSERT_FALSE(dropped);
    EXPECT_FALSE(dropped.error().text.empty());
    EXPECT_EQ(dropped.error().kind, ErrorKind::cut) << "the job loop tells a cut poll by it";
}

// The red banner of the page for each way the service fails, read from a real failure: the
// cause, the "Motivo:" sentence (no bare status numbers) and the advice that fits the cause.
// What a proxy answers is read by each platform's client: see its own tests.
TEST_F(ClientTest, OfflineAdviceFollowsTheCause) {
    const std::string down =
        "Tavelo no está respondiendo; no es cosa de este ordenador. Se reintenta solo.";
    std::string deadPort;
    {
        HttpStub gone([](const StubRequest&) { return StubReply(); });
        deadPort = gone.url();
    }
    struct Case {
        const char* name;
        StubReply reply;
        std::string server; // empty: the stub
        NetCause cause;
        std::string reason, advice;
    };
    std::vector<Case> cases = {
        {"down, its page not JSON", StubReply::json(503, "<html>"), "", NetCause::serviceDown,
         "Tavelo no está disponible ahora mismo", down},
        {"a fault with its own message", StubReply::json(500, R"({"error":"En obras"})"), "",
         NetCause::serviceDown, "En obras", down},
        {"too slow behind its gateway", StubReply::json(504, ""), "", NetCause::serviceDown,
         "Tavelo tarda demasiado en responder", down},
        {"a refusal of this computer", StubReply::json(403, ""), "", NetCause::none,
         "Tavelo no deja entrar a este ordenador", "Revisa la conexión a internet."},
        {"nothing listens",
         {},
         deadPort,
         NetCause::noNetwork,
         "el servidor de Tavelo rechazó la conexión",
         "Revisa la conexión a internet."},
    };
    for (const auto& c : cases) {
        HttpStub stub([&](const StubRequest&) { return c.reply; });
        makeApp(c.server.empty() ? stub.url() : c.server, "t");
        auto r = call(*app, {}, "GET", "/api/pos-agent/jobs");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().cause, c.cause) << c.name << ": " << r.error().text;
        EXPECT_EQ(offlineReason(r.error()), c.reason) << c.name;
        EXPECT_EQ(offlineAdvice(r.error().cause), c.advice) << c.name;
    }
}

// Without a scheme some clients guess plain http, and the token would go out in clear.
TEST_F(ClientTest, RefusesAddressesThatAreNotHttpOrHttps) {
    HttpStub stub([](const StubRequest&) { return StubReply::json(200, "{}"); });
    std::string hostPort = stub.url().substr(std::string("http://").size());
    for (const std::string& server :
         {hostPort, std::string("no es una url"), std::string("file:///etc/passwd"),
          "ftp://" + hostPort, std::string("https://"), std::string("https:///x")}) {
        makeApp(server, "t");
        auto r = call(*app, {}, "GET", "/x");
        ASSERT_FALSE(r) << server;
        std::string shown = server;
        while (!shown.empty() && shown.back() == '/')
            shown.pop_back();
        EXPECT_EQ(r.error().text, "dirección de Tavelo no válida: \"" + shown +
                                      "\" (debe empezar por https:// o http://)");
    }
    EXPECT_TRUE(stub.requests().empty());
    for (const std::string& server : {stub.url(), "HTTP://" + hostPort + "/"}) {
        makeApp(server, "t");
        EXPECT_TRUE(call(*app, {}, "GET", "/x")) << server;
    }
}

TEST_F(ClientTest, FollowsRedirectsUpToTen) {
    HttpStub stub([](const StubRequest& req) {
        int n = std::stoi(req.target.substr(1));
        if (n == 0) return StubReply::json(200, R"({"ok":true})");
        StubReply r = StubReply::json(307, "");
        r.headers = {{"Location", "/" + std::to_string(n - 1)}};
        return r;
    });
    makeApp(stub.url(), "t");
    Json reply;
    ASSERT_TRUE(call(*app, {}, "GET", "/10", nullptr, &reply));
    EXPECT_EQ(reply, Json::parse(R"({"ok":true})"));
    EXPECT_FALSE(call(*app, {}, "GET", "/11"));
}

TEST_F(ClientTest, CancellationAndDeadlineEndAHeldRequest) {
    HttpStub stub([](const StubRequest&) { return StubReply::held(30s); });
    makeApp(stub.url(), "t");

    std::stop_source stop;
    Context ctx{stop.get_token()};
    auto done = std::async(std::launch::async, [&] { return call(*app, ctx, "GET", "/jobs"); });
    ASSERT_TRUE(test::waitFor([&] { return stub.requests().size() == 1; }));
    stop.request_stop();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "cancel ends the request";
    EXPECT_FALSE(done.get());

    auto r = call(*app, Context{}.withTimeout(2s), "GET", "/jobs");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().text.empty());
    EXPECT_EQ(r.error().kind, ErrorKind::unanswered) << "sent, and no reply came in time";
}

TEST(HttpSend, GoesThroughTheProxy) {
    test::HttpStub proxy([](const StubRequest&) { return StubReply::json(200, "hola"); });
    platform::HttpRequest req;
    req.method = "GET";
    req.url = "http://tavelo.invalid/api/x";
    req.proxy = proxy.url();
    req.maxBody = 100;
    auto r = platform::httpSend(req, {}, std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, "hola");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // The absolute form, to the proxy; some clients write out the default port.
    EXPECT_THAT(proxy.requests()[0].target,
                ::testing::AnyOf("http://tavelo.invalid/api/x", "http://tavelo.invalid:80/api/x"));
}

TEST(ProxyFor, FollowsTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string url, want;
    };
    std::vector<Case> cases = {
        {{}, "https://app.tavelo.es/x", ""},
        {{{"HTTPS_PROXY", "proxy:3128"}}, "https://app.tavelo.es/x", "http://proxy:3128"},
        {{{"https_proxy", "http://p:1"}}, "https://app.tavelo.es/x", "http://p:1"},
        {{{"HTTPS_PROXY", "http://p:1"}}, "http://app.tavelo.es/x", ""},
        {{{"HTTP_PROXY", "http://p:2"}}, "http://app.tavelo.es/x", "http://p:2"},
        {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.1:8443/x", ""},
        {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost/x", ""},
        {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://app.tavelo.es/x", ""},
        {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "x.com, tavelo.es"}},
         "https://app.tavelo.es/x",
         ""},
        {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".tavelo.es"}},
         "https://tavelo.es/x",
         "http://p:1"},
        {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "app.tavelo.es:443"}},
         "https://app.tavelo.es/x",
         ""},
        {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "app.tavelo.es:8443"}},
         "https://app.tavelo.es/x",
         "http://p:1"},
        {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "notavelo.es"}},
         "https://tavelo.es/x",
         "http://p:1"},
    };
    for (const auto& c : cases) {
        auto env = [&](const std::string& name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::string() : it->second;
        };
        EXPECT_EQ(proxyFor(c.url, env), c.want) << c.url;
    }
}

// The proxy settings Windows keeps for the user, as WinHTTP hands them over.
TEST(SystemProxyList, PicksTheSchemesProxyAndHonoursTheBypassList) {
    struct Pick {
        std::string list, scheme, want;
    };
    for (const auto& c : std::vector<Pick>{
             {"proxy:3128", "https", "http://proxy:3128"},
             {"http=h:1;https=s:2", "https", "http://s:2"},
             {"http=h:1;https=s:2", "http", "http://h:1"},
             {"ftp=f:1 any:8080", "https", "http://any:8080"},
             {"HTTPS=http://s:2/", "https", "http://s:2"},
             {"http=h:1", "https", ""},
             {"", "https", ""},
         })
        EXPECT_EQ(platform::proxyFromList(c.list, c.scheme), c.want) << c.list << " " << c.scheme;

    struct Bypass {
        std::string list, host, port;
        bool direct;
    };
    for (const auto& c : std::vector<Bypass>{
             {"<local>", "caja", "443", true},
             {"<local>", "app.tavelo.es", "443", false},
             {"*.tavelo.es;10.*", "app.tavelo.es", "443", true},
             {"*.tavelo.es", "tavelo.es", "443", false},
             {"10.*", "10.0.0.7", "443", true},
             {"APP.tavelo.es:8443", "app.tavelo.es", "8443", true},
             {"app.tavelo.es:8443", "app.tavelo.es", "443", false},
             {"notavelo.es", "tavelo.es", "443", false},
         })
        EXPECT_EQ(platform::bypassedByList(c.list, c.host, c.port), c.direct)
            << c.list << " " << c.host;
}

TEST(ProxyFor, TheEnvironmentDecidesOnlyWhenItNamesAProxy) {
    auto envOf = [](std::map<std::string, std::string> m) {
        return [m](const std::string& name) {
            auto it = m.find(name);
            return it == m.end() ? std::string() : it->second;
        };
    };
    EXPECT_FALSE(proxyInEnvironment(envOf({})));
    EXPECT_FALSE(proxyInEnvironment(envOf({{"NO_PROXY", "*"}, {"HTTPS_PROXY", "  "}})));
    EXPECT_TRUE(proxyInEnvironment(envOf({{"http_proxy", "p:1"}})));
    // What the log shows of a proxy address: never its password.
    EXPECT_EQ(proxyWithoutCredentials("http://caja:s3cr3t%40x@proxy:3128"), "http://proxy:3128");
    EXPECT_EQ(proxyWithoutCredentials("http://proxy:3128/a@b"), "http://proxy:3128/a@b");
}

} // namespace
} // namespace tv
