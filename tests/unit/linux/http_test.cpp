// What a proxy's own answers mean to the shop, as libcurl reports them: the proxy is named where
// it is the one that failed, and a proxy that cannot reach the service blames the service.
#include "platform/platform.hpp"
#include "service/client.hpp"

#include "support/http_stub.hpp"

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::HttpStub;
using test::StubReply;
using test::StubRequest;
using namespace std::chrono_literals;

TEST(ProxyFailures, AreToldByCauseWithoutStatusNumbers) {
    const std::string network = " avisa a quien lleve la red del negocio.";
    std::string deadPort;
    {
        HttpStub gone([](const StubRequest&) { return StubReply(); });
        deadPort = gone.url();
    }
    struct Case {
        const char* name;
        StubReply reply;        // the proxy's answer
        std::string url, proxy; // empty proxy: the stub
        NetCause cause;
        std::string reason, advice;
    };
    const std::string secure = "https://tavelo.invalid/api/pos-agent/jobs";
    std::vector<Case> cases = {
        {"refuses the tunnel", StubReply::json(403, ""), secure, "", NetCause::proxyBlocks,
         "el proxy no deja pasar a Tavelo", "El proxy de la red no deja pasar a Tavelo:" + network},
        // The proxy could not reach the service: the shop has to wait, not call its network
        // person.
        {"cannot reach the service", StubReply::json(503, ""), secure, "", NetCause::serviceDown,
         "Tavelo no está disponible ahora mismo",
         "Tavelo no está respondiendo; no es cosa de este ordenador. Se reintenta solo."},
        {"wants a password", StubReply::json(407, ""), secure, "", NetCause::proxyAuth,
         "el proxy pide usuario y contraseña",
         "El proxy de la red pide usuario y contraseña:" + network},
        {"closes without a reply", StubReply::dropped(), "http://tavelo.invalid/x", "",
         NetCause::proxyCuts, "la conexión por el proxy se cerró antes de que Tavelo respondiera",
         "El proxy de la red corta la conexión con Tavelo:" + network},
        {"is not there",
         {},
         secure,
         deadPort,
         NetCause::proxyDown,
         "no se puede conectar con el proxy",
         "El proxy de la red no contesta:" + network},
    };
    for (const auto& c : cases) {
        HttpStub stub([&](const StubRequest&) { return c.reply; });
        platform::HttpRequest req;
        req.method = "GET";
        req.url = c.url;
        req.proxy = c.proxy.empty() ? stub.url() : c.proxy;
        req.maxBody = 1000;
        auto sent = platform::httpSend(req, {}, std::chrono::steady_clock::now() + 20s);
        ASSERT_FALSE(sent) << c.name << ": status " << sent->status;
        const Error& e = sent.error();
        EXPECT_EQ(e.cause, c.cause) << c.name << ": " << e.text;
        EXPECT_EQ(offlineReason(e), c.reason) << c.name;
        EXPECT_EQ(offlineAdvice(e.cause), c.advice) << c.name;
        // The log keeps the proxy's number for whoever looks after the network.
        if (c.reply.status >= 500 || c.reply.status == 403) {
            EXPECT_NE(e.text.find(std::to_string(c.reply.status)), std::string::npos) << e.text;
        }
    }
}

} // namespace
} // namespace tv
