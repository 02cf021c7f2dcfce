// The job loop against a scripted service, with its waits observed instead of slept.
#include "service/job_loop.hpp"

#include "core/text.hpp"
#include "service/client.hpp"
#include "service/pairing.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::literals;
using test::StubReply;

struct Wait {
    long long ms;
    bool wakeable;
    std::string conn;
};

struct JobLoopTest : ::testing::Test {
    test::FakeService service;
    test::AppFixture f{service.stub.url()};
    test::LogCapture log;
    std::vector<Wait> waits;
    std::stop_source stop;
    std::size_t stopAfter = 1; // waits

    JobLoopTest() { f.printToFile(); }

    Pause recorder() {
        return [this](std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token) {
            std::string conn;
            {
                std::lock_guard lock(f.app->mu);
                conn = f.app->conn;
            }
            waits.push_back({d.count(), wake != nullptr, conn});
            if (waits.size() >= stopAfter) stop.request_stop();
            return !stop.stop_requested();
        };
    }
    void runLoop() { workLoop(*f.app, stop.get_token(), recorder()); }
    std::vector<long long> waitMs() const {
        std::vector<long long> out;
        for (const auto& w : waits)
            out.push_back(w.ms);
        return out;
    }
    static Json job(const std::string& id, const std::string& kind, const std::string& bytes) {
        return {{"id", id}, {"kind", kind}, {"payload", base64Encode(bytes)}};
    }
};

TEST_F(JobLoopTest, BacksOffAndSaysOfflineFromTheSecondFailure) {
    f.app->conn = "connecting";
    stopAfter = 7;
    runLoop();
    EXPECT_EQ(waitMs(), (std::vector<long long>{2000, 4000, 8000, 16000, 32000, 32000, 32000}));
    EXPECT_EQ(waits[0].conn, "connecting") << "one failure leaves the word alone";
    EXPECT_EQ(waits[1].conn, "offline");
    EXPECT_TRUE(waits[0].wakeable);
    EXPECT_EQ(f.app->connErr, "Sin conexión con Tavelo");
    EXPECT_EQ(f.app->connReason, "sin guion") << "the page can say why";
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "recoger trabajos: sin guion");
}

// The page tells the shop in words what the log keeps as a number, and advises after the cause.
TEST_F(JobLoopTest, OfflineReasonIsInWordsAndTheLogKeepsTheStatus) {
    service.pollDefault = StubReply::json(503, "<html>");
    stopAfter = 2;
    runLoop();
    ASSERT_EQ(f.app->conn, "offline");
    EXPECT_EQ(f.app->connReason, "Tavelo no está disponible ahora mismo");
    EXPECT_EQ(f.app->connAdvice,
              "Tavelo no está respondiendo; no es cosa de este ordenador. Se reintenta solo.");
    EXPECT_EQ(log.take().back(), "recoger trabajos: Tavelo respondió 503");
}

// One poll's end: a cut ('c') or an unanswered poll ('u') after `held` ms, or a reply ('r'), at
// minute `at`; then whether the end was forgiven and the wait that follows.
struct PollStep {
    char end;
    long long held;
    int atMinute;
    bool forgiven;
    long long nextWait;
    bool announced;
};

void runSteps(const std::vector<PollStep>& steps) {
    PollWait w;
    auto t0 = PollWait::Clock::time_point{} + std::chrono::hours(1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PollStep& s = steps[i];
        auto now = t0 + std::chrono::minutes(s.atMinute);
        std::string announce;
        bool forgiven = false;
        if (s.end == 'r')
            w.onReply();
        else if (s.end == 'c')
            forgiven = w.onCut(std::chrono::milliseconds(s.held), now, announce);
        else
            forgiven = w.onUnanswered(std::chrono::milliseconds(s.held), announce);
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(forgiven, s.forgiven);
        EXPECT_EQ(w.wait().count(), s.nextWait);
        EXPECT_EQ(!announce.empty(), s.announced) << announce;
    }
}

TEST(PollWaitTest, RepeatedCutsAtASimilarTimeShortenTheWaitForGood) {
    runSteps({{'c', 10'050, 0, true, 15, false}, // first cut: forgiven, nothing learnt yet
              {'c', 9'900, 0, true, 7, true},    // similar: 2 s inside the shorter cut
              {'r', 0, 1, false, 7, false},      // short polls survive
              {'r', 0, 600, false, 7, false}});  // and a longer one is never tried again
    // A long cut keeps a fifth of it.
    runSteps({{'c', 14'000, 0, true, 15, false}, {'c', 14'500, 0, true, 11, true}});
    // A reply between two cuts does not make the first forgotten, unless it is old.
    runSteps({{'c', 10'000, 0, true, 15, false},
              {'r', 0, 0, false, 15, false},
              {'c', 10'000, 30, true, 8, true}});
    runSteps({{'c', 10'000, 0, true, 15, false},
              {'r', 0, 0, false, 15, false},
              {'c', 10'000, 61, true, 15, false}});
}

TEST(PollWaitTest, APollThatOutlivesItsWaitWithNoReplyShortensAtOnce) {
    // Cut after its wait (the library re-sent it on a new connection): what an earlier cut
    // taught applies at once, else two thirds of the wait.
    runSteps({{'c', 20'000, 0, true, 10, true}, {'c', 10'000, 0, true, 6, true}});
    runSteps({{'c', 9'000, 0, true, 15, false}, {'c', 19'000, 0, true, 7, true}});
    // Never answered (dropped without a word): half the wait each time, down to the shortest,
    // where it is a failure again.
    runSteps({{'u', 25'000, 0, true, 7, true},
              {'u', 17'000, 0, true, 3, true},
              {'u', 13'000, 0, false, 3, false}});
}

TEST(PollWaitTest, WhatIsNotAnIdleCutCountsAsAFailure) {
    // Closed at once (a service that drops the request): ordinary failures, the wait stays.
    runSteps({{'c', 500, 0, false, 15, false}, {'c', 2'900, 0, false, 15, false}});
    // A cut near 4 s gives the shortest wait; a cut at that wait is not forgiven.
    runSteps({{'c', 4'200, 0, true, 15, false},
              {'c', 4'000, 0, true, 3, true},
              {'c', 3'100, 0, false, 3, false}});
    // Cuts at times that never settle are forgiven only a few times in a row.
    runSteps({{'c', 5'000, 0, true, 15, false},
              {'c', 11'000, 0, true, 15, false},
              {'c', 5'000, 0, true, 15, false},
              {'c', 11'000, 0, true, 15, false},
              {'c', 5'000, 0, false, 15, false}});
}

TEST(PollWaitTest, WhatWasLearntIsKeptPerRouteAcrossRuns) {
    test::TempDir dir;
    const std::string file = dir.file("poll-waits.json");
    LearntWaits kept(file);
    EXPECT_FALSE(kept.find("https://a directo"));
    PollWait w;
    std::string announce;
    auto now = PollWait::Clock::now();
    w.onCut(10'000ms, now, announce);
    w.onCut(10'000ms, now, announce);
    ASSERT_EQ(w.learnt(), (PollWait::Learnt{8s, 10'000ms}));
    kept.keep("https://a por http://proxy:3128", w.learnt());
    for (int i = 0; i < 7; ++i)
        kept.keep("https://b" + std::to_string(i) + " directo", PollWait::Learnt{3s, 0ms});

    // A new run on the same route starts short and knows the cut; another route starts full.
    LearntWaits again(file);
    auto found = again.find("https://a por http://proxy:3128");
    ASSERT_TRUE(found);
    PollWait restored;
    restored.restore(*found);
    EXPECT_EQ(restored.learnt(), found);
    EXPECT_FALSE(again.find("https://a directo"));
    again.keep("https://b7 directo", PollWait::Learnt{4s, 5'000ms});
    EXPECT_EQ(again.find("https://b7 directo"), (PollWait::Learnt{4s, 5'000ms}));
    EXPECT_EQ(again.find("https://b0 directo"), (PollWait::Learnt{3s, 0ms}));
    EXPECT_FALSE(again.find("https://a por http://proxy:3128")) << "only the newest routes";
    // Forgotten when nothing is left to keep; a damaged file is as good as none.
    again.keep("https://b7 directo", std::nullopt);
    EXPECT_FALSE(again.find("https://b7 directo"));
    EXPECT_TRUE(again.find("https://b6 directo"));
    ASSERT_TRUE(platform::writeFile(file, "{\"routes\":[{\"route\":\"x\",\"wait\":-1}]", 0600));
    EXPECT_FALSE(again.find("x"));
}

// A restart on a route where polls were cut asks the short wait from its first poll; the learnt
// wait sits beside the configuration.
TEST_F(JobLoopTest, TheFirstPollAsksWhatWasLearntOnItsRoute) {
    const std::string path = f.app->cfgPath.substr(0, f.app->cfgPath.find_last_of("/\\") + 1);
    LearntWaits(path + "poll-waits.json")
        .keep(serviceRoute(*f.app, "/api/pos-agent/jobs"), PollWait::Learnt{6s, 10'000ms});
    service.queuePoll(StubReply::json(200, "{}"));
    runLoop();
    std::vector<std::string> polls;
    for (const auto& r : service.stub.requests())
        polls.push_back(r.target);
    EXPECT_EQ(polls, (std::vector<std::string>{"/api/pos-agent/jobs?wait=6",
                                               "/api/pos-agent/jobs?wait=6"}));
}

// Behind a cut the status reports ride the poll's connection: one left while a poll is held goes
// out right after it, before the next poll; a back-off hands the last one over and stops carrying.
// On a route where polls ask the full wait the heartbeat sends its own.
TEST_F(JobLoopTest, WhilePollsAreCutShortTheLoopCarriesTheReports) {
    StatusCarrier carrier;
    std::vector<bool> left;
    service.onPoll = [&] { left.push_back(carrier.leave(Json{{"n", left.size() + 1}})); };
    workLoop(*f.app, stop.get_token(), recorder(), &carrier);
    EXPECT_EQ(left, std::vector<bool>{false}) << "not carried on a route with full waits";

    const std::string path = f.app->cfgPath.substr(0, f.app->cfgPath.find_last_of("/\\") + 1);
    LearntWaits(path + "poll-waits.json")
        .keep(serviceRoute(*f.app, "/api/pos-agent/jobs"), PollWait::Learnt{8s, 10'000ms});
    const std::size_t before = service.stub.requests().size();
    left.clear();
    waits.clear();
    stop = std::stop_source{};
    service.queuePoll(StubReply::json(200, "{}"));
    service.queuePoll(StubReply::json(200, "{}"));
    workLoop(*f.app, stop.get_token(), recorder(), &carrier);
    std::vector<std::string> sent;
    for (const auto& r : service.stub.requests())
        sent.push_back(r.target + (r.target.ends_with("/status") ? " " + r.body : ""));
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "/api/pos-agent/jobs?wait=8", "/api/pos-agent/status {\"n\":1}",
                        "/api/pos-agent/jobs?wait=8", "/api/pos-agent/status {\"n\":2}",
                        "/api/pos-agent/jobs?wait=8", "/api/pos-agent/status {\"n\":3}"}));
    EXPECT_EQ(left, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(carrier.leave(Json{{"n", 4}})) << "not carried while backing off";
}

TEST_F(JobLoopTest, OneSuccessResetsTheBackOff) {
    auto fail500 = StubReply::json(500, "");
    for (auto r : {fail500, fail500, StubReply::json(200, "{}"), fail500})
        service.queuePoll(r);
    stopAfter = 3;
    runLoop();
    EXPECT_EQ(waitMs(), (std::vector<long long>{2000, 4000, 2000}));
    EXPECT_EQ(waits[2].conn, "ok") << "the first failure after a success keeps ok";
}

TEST_F(JobLoopTest, A401UnpairsAndFallsBackToTheUnpairedWait) {
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.DrawerPin = 1;
        f.app->saveLocked();
    }
    service.queuePoll(StubReply::json(401, R"({"error":"revocado"})"));
    runLoop();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].ms, 3000) << "no back-off sleep first";
    EXPECT_EQ(waits[0].conn, "unpaired");
    EXPECT_EQ(f.app->connErr, "Se ha desvinculado desde el panel de Tavelo");
    auto text = f.configText();
    for (const char* gone : {"token_enc", "agent_id", "agent_name", "org_name"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    EXPECT_NE(text.find("\"printer\""), std::string::npos);
    EXPECT_NE(text.find("\"drawer_pin\": 1"), std::string::npos);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "desvinculado: Se ha desvinculado desde el panel de Tavelo"}));
}

TEST_F(JobLoopTest, RunsJobsInOrderAndReportsEach) {
    Json list = Json::array(
        {job("j1", "ticket", "uno\x1b\x00"s), job("j2", "ticket", ""), job("j3", "cajón", "tres")});
    list[1]["payload"] = "%%no-es-base64";
    service.queuePoll(StubReply::json(200, test::FakeService::jobs(list, R"(,"drawer_pin":1)")));
    runLoop();

    EXPECT_EQ(f.printed(), "uno\x1b\x00tres"s);
    ASSERT_EQ(service.results.size(), 3u);
    EXPECT_EQ(service.results[0], (std::pair<std::string, std::string>{
                                      "/api/pos-agent/jobs/j1/result", R"({"ok":true})"}));
    EXPECT_EQ(service.results[1].first, "/api/pos-agent/jobs/j2/result");
    auto failed = Json::parse(service.results[1].second);
    EXPECT_EQ(failed["ok"], false);
    std::string decoderText = base64Decode("%%no-es-base64").error().text;
    EXPECT_EQ(failed["error"], decoderText);
    EXPECT_TRUE(service.results[1].second.starts_with(R"({"error":)"));
    EXPECT_EQ(service.results[2].second, R"({"ok":true})");

    std::lock_guard lock(f.app->mu);
    ASSERT_EQ(f.app->recent.size(), 3u);
    EXPECT_EQ(f.app->recent[0].ID, "j3");
    EXPECT_EQ(f.app->recent[1].ID, "j2");
    EXPECT_FALSE(f.app->recent[1].OK);
    EXPECT_EQ(f.app->recent[1].Error, decoderText);
    EXPECT_EQ(f.app->recent[2].Source, "tavelo");
    EXPECT_EQ(f.app->cfg.DrawerPin, 1) << "the service's pin replaces the local one";
    auto lines = log.take();
    EXPECT_EQ(lines[0], "trabajo j2 (ticket) falló: " + decoderText);
}

TEST_F(JobLoopTest, TheSameJobWithinTheHourPrintsOnce) {
    auto now = std::chrono::system_clock::now();
    f.app->doneIDs.remember("viejo", now - 3601s);
    f.app->doneIDs.remember("reciente", now - 3500s);
    auto reply = StubReply::json(
        200, test::FakeService::jobs(Json::array({job("a/../b?x", "ticket", "hola")})));
    service.queuePoll(reply);
    service.queuePoll(reply);
    service.queuePoll(StubReply::json(
        200, test::FakeService::jobs(Json::array({job("reciente", "ticket", "no")}))));
    runLoop();
    EXPECT_EQ(f.printed(), "hola");
    ASSERT_EQ(service.results.size(), 3u);
    for (const auto& r : service.results)
        EXPECT_EQ(r.second, R"({"ok":true})");
    EXPECT_EQ(service.results[0].first, "/api/pos-agent/jobs/a%2F..%2Fb%3Fx/result")
        << "the id stays one path segment";
    std::lock_guard lock(f.app->mu);
    EXPECT_EQ(f.app->recent.size(), 1u);
    EXPECT_FALSE(f.app->doneIDs.contains("viejo"));
    EXPECT_TRUE(f.app->doneIDs.contains("a/../b?x"));
}

TEST_F(JobLoopTest, AJobOverAnHourOldPrintsAgainBeforeTheSweep) {
    auto now = std::chrono::system_clock::now();
    f.app->doneSwept = now;
    f.app->doneIDs.remember("viejo", now - 3601s);
    f.app->doneIDs.remember("reciente", now - 3500s);
    for (const auto* id : {"viejo", "reciente"})
        service.queuePoll(
            StubReply::json(200, test::FakeService::jobs(Json::array({job(id, "ticket", id)}))));
    runLoop();
    EXPECT_EQ(f.printed(), "viejo");
    std::lock_guard lock(f.app->mu);
    EXPECT_TRUE(f.app->doneIDs.contains("reciente")) << "no sweep within the minute";
}

TEST_F(JobLoopTest, ResultUploadTriesThreeTimesButNotAfterUnpaired) {
    service.resultReply = StubReply::json(503, "");
    stopAfter = 100;
    runJob(*f.app, Context{stop.get_token()}, "j1", "ticket", base64Encode("x"), recorder());
    EXPECT_EQ(service.results.size(), 3u);
    ASSERT_EQ(waits.size(), 3u);
    for (const auto& w : waits) {
        EXPECT_EQ(w.ms, 1000);
        EXPECT_FALSE(w.wakeable);
    }

    waits.clear();
    service.results.clear();
    service.resultReply = StubReply::json(401, "");
    runJob(*f.app, Context{stop.get_token()}, "j2", "ticket", base64Encode("x"), recorder());
    EXPECT_EQ(service.results.size(), 1u);
    EXPECT_TRUE(waits.empty());
}

// A quit during the print (the run already stopped when the result goes up) or during the
// pause after a failed upload: the printed job is still reported, or the service would hand it
// out again to the next start, which would print it twice.
TEST_F(JobLoopTest, AQuitDoesNotDropTheResultOfAPrintedJob) {
    struct Case {
        const char* name;
        bool stoppedBeforeUpload;
        int resultStatus;
        std::size_t uploads;
    };
    for (const Case& c : {Case{"stopped while printing", true, 200, 1},
                          Case{"stopped while printing, service failing", true, 503, 1},
                          Case{"stopped in the pause after a failure", false, 503, 2}}) {
        SCOPED_TRACE(c.name);
        std::stop_source quit;
        if (c.stoppedBeforeUpload) quit.request_stop();
        service.results.clear();
        service.resultReply = StubReply::json(c.resultStatus, c.resultStatus == 200 ? "{}" : "");
        std::size_t pauses = 0;
        Pause stopInPause = [&](std::chrono::milliseconds, OneSlotSignal*, std::stop_token) {
            ++pauses;
            quit.request_stop();
            return false;
        };
        std::string id = std::string("q-") + c.name;
        runJob(*f.app, Context{quit.get_token()}, id, "ticket", base64Encode("x"), stopInPause);
        EXPECT_EQ(service.results.size(), c.uploads);
        for (const auto& r : service.results)
            EXPECT_EQ(r.second, R"({"ok":true})");
        EXPECT_EQ(pauses, c.stoppedBeforeUpload ? 0u : 1u);
    }
    EXPECT_EQ(f.printed(), "xxx");
}

TEST_F(JobLoopTest, OpeningsMadeWhileUnpairedGoUpAfterPairing) {
    unpairLocal(*f.app, std::string(unpairedHere));
    {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.PendingDrawerLogs.push_back({std::chrono::system_clock::now(), "antes"});
    }
    service.pairReply = StubReply::json(
        200, R"({"token":"nuevo","agent":{"id":"a","name":"Caja"},"org":{"name":"T"}})");
    service.queuePoll(StubReply::json(200, "{}"));
    stopAfter = 1;
    ASSERT_TRUE(pair(*f.app, {}, "123456"));
    EXPECT_TRUE(f.app->wakeWork.tryTake());
    runLoop();
    ASSERT_EQ(service.drawerLogs.size(), 1u);
    auto body = Json::parse(service.drawerLogs[0]);
    EXPECT_EQ(body["events"][0]["reason"], "antes");
    std::lock_guard lock(f.app->mu);
    EXPECT_TRUE(f.app->cfg.PendingDrawerLogs.empty());
}

} // namespace
} // namespace tv
