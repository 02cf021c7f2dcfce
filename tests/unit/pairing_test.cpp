// Pairing and unpairing against a scripted service.
#include "service/pairing.hpp"

#include "service/client.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::StubReply;

struct PairingTest : ::testing::Test {
    test::FakeService service;
    test::AppFixture f{service.stub.url(), ""};
    test::LogCapture log;
};

TEST_F(PairingTest, StoresTheReplyAndWakesTheLoop) {
    service.pairReply = StubReply::json(
        200,
        R"({"token":"t-1","agent":{"id":"ag","name":"Caja \"1\"","drawer_pin":1},"org":{"name":"Bar <Sol>"}})");
    ASSERT_TRUE(pair(*f.app, {}, "123456"));
    auto req = service.stub.requests().at(0);
    EXPECT_EQ(req.target, "/api/pos-agent/pair");
    auto body = Json::parse(req.body);
    EXPECT_TRUE(req.body.starts_with(R"({"code":"123456","host_name":)")) << req.body;
    EXPECT_TRUE(req.body.ends_with(R"(,"version":"0.1.0"})")) << req.body;
    EXPECT_EQ(body["version"], "0.1.0");
    EXPECT_EQ(body["host_name"], platform::hostName());
    EXPECT_FALSE(req.has("authorization"));

    EXPECT_TRUE(f.app->wakeWork.tryTake());
    EXPECT_EQ(log.take(),
              (std::vector<std::string>{R"(vinculado a "Bar <Sol>" como "Caja \"1\"")"}));
    std::lock_guard lock(f.app->mu);
    EXPECT_EQ(f.app->conn, "ok");
    EXPECT_EQ(f.app->cfg.Token, "t-1");
    EXPECT_EQ(f.app->cfg.AgentID, "ag");
    EXPECT_EQ(f.app->cfg.OrgName, "Bar <Sol>");
    EXPECT_EQ(f.app->cfg.DrawerPin, 1);
    auto saved = loadConfig(f.app->cfgPath);
    EXPECT_EQ(saved.Token, "t-1");
}

TEST_F(PairingTest, PairingAgainReplacesEverythingAndAMissingPinIsZero) {
    service.pairReply = StubReply::json(
        200, R"({"token":"t-1","agent":{"id":"a1","name":"A","drawer_pin":1},"org":{"name":"O"}})");
    ASSERT_TRUE(pair(*f.app, {}, "111111"));
    service.pairReply = StubReply::json(200, R"({"token":"t-2","agent":{"id":"a2","name":"B"}})");
    ASSERT_TRUE(pair(*f.app, {}, "222222"));
    EXPECT_EQ(service.stub.requests().at(1).headers["authorization"], "Bearer t-1");
    std::lock_guard lock(f.app->mu);
    EXPECT_EQ(f.app->cfg.Token, "t-2");
    EXPECT_EQ(f.app->cfg.AgentID, "a2");
    EXPECT_EQ(f.app->cfg.OrgName, "");
    EXPECT_EQ(f.app->cfg.DrawerPin, 0);
}

TEST_F(PairingTest, AFailedPairingChangesNothing) {
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Token = "viejo";
    }
    struct Case {
        StubReply reply;
        std::string error;
        bool unpaired;
    };
    for (const auto& c : {Case{StubReply::json(400, R"({"error":"El código no es válido"})"),
                               "El código no es válido", false},
                          Case{StubReply::json(401, R"({"error":"x"})"), "desvinculado", true},
                          Case{StubReply::json(502, ""), "Tavelo respondió 502", false},
                          Case{StubReply::json(200, R"({"agent":{"id":"a"}})"),
                               "Tavelo no ha enviado el token de vinculación", false},
                          Case{StubReply::json(200, R"({"token":5})"), "", false}}) {
        service.pairReply = c.reply;
        auto r = pair(*f.app, {}, "123456");
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().text, c.error);
        }
        EXPECT_EQ(isUnpaired(r.error()), c.unpaired);
    }
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(f.app->wakeWork.tryTake());
    std::lock_guard lock(f.app->mu);
    EXPECT_EQ(f.app->cfg.Token, "viejo");
    EXPECT_EQ(f.app->conn, "unpaired");
    EXPECT_FALSE(platform::pathExists(f.app->cfgPath));
}

TEST_F(PairingTest, UnpairingKeepsPrinterPinAndOpenings) {
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Token = "t";
        f.app->cfg.AgentID = "a";
        f.app->cfg.AgentName = "n";
        f.app->cfg.OrgName = "o";
        f.app->cfg.Printer = "Tavelo Ticket 58mm";
        f.app->cfg.DrawerPin = 1;
        f.app->cfg.PendingDrawerLogs.push_back({std::chrono::system_clock::now(), "r"});
    }
    auto sub = f.app->subscribe();
    unpairLocal(*f.app, std::string(unpairedHere));
    EXPECT_TRUE(sub->tryTake());
    unpairLocal(*f.app, std::string(unpairedHere));
    EXPECT_FALSE(sub->tryTake()) << "the same reason again notifies nobody";
    unpairLocal(*f.app, std::string(unpairedByService));
    EXPECT_TRUE(sub->tryTake());
    f.app->unsubscribe(sub);

    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "desvinculado: Desvinculado desde este ordenador",
                              "desvinculado: Desvinculado desde este ordenador",
                              "desvinculado: Se ha desvinculado desde el panel de Tavelo"}));
    auto text = f.configText();
    for (const char* gone : {"token_enc", "agent_id", "agent_name", "org_name"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    auto saved = loadConfig(f.app->cfgPath);
    EXPECT_EQ(saved.Printer, "Tavelo Ticket 58mm");
    EXPECT_EQ(saved.DrawerPin, 1);
    EXPECT_EQ(saved.PendingDrawerLogs.size(), 1u);
    EXPECT_FALSE(f.app->paired());
    EXPECT_EQ(f.app->connErr, "Se ha desvinculado desde el panel de Tavelo");
}

} // namespace
} // namespace tv
