// The heartbeat against a scripted service and a made-up printer, on a fake clock: its waits move
// the clock instead of sleeping, and a slow report moves it while the report is in flight.
#include "service/heartbeat.hpp"

#include "core/json.hpp"
#include "fake_devices.hpp"
#include "platform/system_texts.hpp"
#include "service/pairing.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_service.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace tv {
namespace {

using namespace std::literals;
using Clock = std::chrono::steady_clock;
using test::StubReply;

// What the loop had done when it started a wait.
struct Wait {
    long long ms;
    long long at; // fake seconds since the start
    std::size_t reports;
    std::uint64_t changes;
};

struct Beats {
    // Written by the service's thread: declared first so that it outlives that thread.
    std::vector<long long> reportedAt; // fake seconds, one per report
    test::FakeService service;
    test::AppFixture f{service.stub.url()};
    test::FakeSystem sys;
    DeviceSource devices = sys.source();
    test::LogCapture log;
    const Clock::time_point start = Clock::now();
    std::atomic<Clock::duration::rep> elapsed{0};
    std::vector<Wait> waits;
    std::function<void(std::size_t)> betweenBeats; // after the n-th wait, before the next beat
    std::size_t stopAfter = 1;                     // waits
    std::stop_source stop;

    Beats() {
        sys.queues = {test::queue("Caja <1> & ñ", "LPT1:", "POS-58")};
        setPrinter("Caja <1> & ñ");
        service.onStatus = [this] { reportedAt.push_back(seconds()); };
    }

    void setPrinter(const std::string& target) {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Printer = target;
    }
    long long seconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(Clock::duration(elapsed.load()))
            .count();
    }
    void advance(Clock::duration d) { elapsed += d.count(); }
    std::size_t reports() {
        std::lock_guard lock(service.mu);
        return service.statuses.size();
    }

    HeartbeatHooks hooks() {
        HeartbeatHooks h;
        h.devices = &devices;
        h.now = [this] { return start + Clock::duration(elapsed.load()); };
        h.pause = [this](std::chrono::milliseconds d, OneSlotSignal*, std::stop_token) {
            waits.push_back({d.count(), seconds(), reports(), f.app->changeCount.load()});
            advance(d);
            if (waits.size() >= stopAfter) stop.request_stop();
            if (betweenBeats && !stop.stop_requested()) betweenBeats(waits.size());
            return !stop.stop_requested();
        };
        return h;
    }
    void runLoop() { heartbeatLoop(*f.app, stop.get_token(), hooks()); }
};

struct HeartbeatTest : Beats, ::testing::Test {};

TEST_F(HeartbeatTest, TheFirstBeatMeasuresAndReportsAtOnce) {
    runLoop();
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].reports, 1u) << "reported before the first wait";
    EXPECT_EQ(waits[0].ms, 30000);
    EXPECT_EQ(waits[0].changes, 1u);
    EXPECT_EQ(reportedAt, (std::vector<long long>{0}));
    {
        std::lock_guard lock(f.app->mu);
        EXPECT_EQ(f.app->printer, (PrinterStatus{"Caja <1> & ñ", "queue", true, "Lista"}));
    }
    EXPECT_EQ(service.statuses[0],
              R"({"host_name":)" + toJson(Json(platform::hostName())) +
                  R"(,"printer_detail":"Lista","printer_name":"Caja \u003c1\u003e \u0026 ñ",)"
                  R"("printer_ok":true,"version":"0.1.0"})");
    auto req = service.stub.requests();
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].method, "POST");
    EXPECT_EQ(req[0].target, "/api/pos-agent/status");
    EXPECT_EQ(req[0].headers["authorization"], "Bearer tok");
    EXPECT_TRUE(log.take().empty());
}

TEST_F(HeartbeatTest, SlowBeatsDelayTheNextAndMissedTicksCountOnce) {
    // Report durations by beat: the second outlasts two ticks (30 s grid: 60 and 90 pass while it
    // runs, so one beat follows at once at 105 and the next waits for 120); the fourth takes 10 s.
    std::vector<Clock::duration> slow = {0s, 75s, 0s, 10s, 0s};
    std::size_t beat = 0;
    service.onStatus = [&] {
        reportedAt.push_back(seconds());
        advance(slow[beat++]);
    };
    stopAfter = 4;
    runLoop();
    EXPECT_EQ(reportedAt, (std::vector<long long>{0, 30, 105, 120, 150}));
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[0].ms, 30000);
    EXPECT_EQ(waits[1].ms, 15000) << "after the catch-up beat the grid goes on";
    EXPECT_EQ(waits[1].reports, 3u);
    EXPECT_EQ(waits[2].ms, 20000);
    EXPECT_EQ(waits[3].ms, 30000);
}

TEST_F(HeartbeatTest, WhileUnpairedMeasuresSendsNothingAndNotifiesOnlyOnAChange) {
    unpairLocal(*f.app, std::string(unpairedHere));
    std::uint64_t before = f.app->changeCount.load();
    // Between beats: nothing, then a detail-only change (both not ok), then the queue goes away.
    betweenBeats = [&](std::size_t n) {
        if (n == 2) sys.queues[0].Status = 0x10;
        if (n == 3) sys.queues[0].Status = 0x8;
        if (n == 4) sys.queues.clear();
    };
    stopAfter = 5;
    runLoop();
    std::vector<std::uint64_t> changes;
    for (const Wait& w : waits)
        changes.push_back(w.changes - before);
    EXPECT_EQ(changes, (std::vector<std::uint64_t>{1, 1, 2, 3, 4}));
    EXPECT_TRUE(service.stub.requests().empty());
    std::lock_guard lock(f.app->mu);
    EXPECT_EQ(f.app->printer.Detail, "La impresora «Caja <1> & ñ» ya no está instalada en " +
                                         std::string(platform::systemTexts().queueHome));
}

TEST(Heartbeat, ServiceFailures) {
    struct Case {
        const char* name;
        StubReply reply;
        std::size_t reports; // over two beats
        std::string conn, detail;
        std::vector<std::string> log;
    } cases[] = {
        {"500", StubReply::json(500, R"({"error":"mantenimiento"})"), 2, "ok", "", {}},
        {"dropped", StubReply::dropped(), 2, "ok", "", {}},
        {"401",
         StubReply::json(401, R"({"error":"revocado"})"),
         1,
         "unpaired",
         "Se ha desvinculado desde el panel de Tavelo",
         {"desvinculado: Se ha desvinculado desde el panel de Tavelo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Beats t;
        t.f.app->setConn("ok", "");
        t.service.statusReply = c.reply;
        t.stopAfter = 2;
        t.runLoop();
        EXPECT_EQ(t.reports(), c.reports);
        EXPECT_EQ(t.f.app->paired(), c.reports == 2);
        {
            std::lock_guard lock(t.f.app->mu);
            EXPECT_EQ(t.f.app->conn, c.conn);
            EXPECT_EQ(t.f.app->connErr, c.detail);
            EXPECT_EQ(t.f.app->printer.Detail, "Lista") << "the measurement stands either way";
        }
        EXPECT_EQ(t.log.take(), c.log);
        EXPECT_EQ(t.waits[1].changes, t.waits[0].changes) << "nothing visible on the second beat";
        if (c.reports == 1) {
            auto text = t.f.configText();
            EXPECT_EQ(text.find("token_enc"), std::string::npos);
            EXPECT_NE(text.find("\"printer\""), std::string::npos);
        }
    }
}

// An answered report shows the link works before the first long poll returns; it does not
// overrule the job loop's "offline", and an unanswered one proves nothing.
TEST(Heartbeat, AnAnsweredReportEndsConnecting) {
    struct Case {
        const char* before;
        bool answered;
        const char* after;
    } cases[] = {{"connecting", true, "ok"},
                 {"connecting", false, "connecting"},
                 {"offline", true, "offline"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + (c.answered ? " answered" : " failed"));
        Beats t;
        t.f.app->setConn(c.before, "");
        if (!c.answered) t.service.statusReply = StubReply::json(500, R"({"error":"x"})");
        t.runLoop();
        std::lock_guard lock(t.f.app->mu);
        EXPECT_EQ(t.f.app->conn, c.after);
    }
}

TEST_F(HeartbeatTest, ARefusalOfTheOldTokenLeavesANewPairingAlone) {
    // The user pairs again while a report with the old token is on its way; the service then
    // refuses that old token.
    service.statusReply = StubReply::json(401, R"({"error":"revocado"})");
    service.onStatus = [this] {
        std::lock_guard lock(f.app->mu);
        f.app->cfg.Token = "tok2";
    };
    f.app->setConn("ok", "");
    stopAfter = 1;
    runLoop();
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(f.app->paired());
    std::lock_guard lock(f.app->mu);
    EXPECT_EQ(f.app->cfg.Token, "tok2");
    EXPECT_EQ(f.app->cfg.OrgName, "Tienda");
    EXPECT_EQ(f.app->conn, "ok");
}

// While the job loop carries the reports, a beat leaves its report to it and sends nothing;
// once the loop stops carrying, the heartbeat sends its own again.
TEST_F(HeartbeatTest, LeavesItsReportToAJobLoopThatCarriesThem) {
    StatusCarrier carrier;
    EXPECT_FALSE(carrier.carry(true));
    std::optional<Json> carried;
    betweenBeats = [&](std::size_t) { carried = carrier.carry(false); };
    stopAfter = 2;
    HeartbeatHooks h = hooks();
    h.carrier = &carrier;
    heartbeatLoop(*f.app, stop.get_token(), h);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->value("printer_name", ""), "Caja <1> & ñ");
    EXPECT_EQ(waits[0].reports, 0u) << "the first report was left to the loop";
    EXPECT_EQ(reports(), 1u) << "the second went out from the heartbeat";
}

TEST_F(HeartbeatTest, CancellationEndsTheRealWait) {
    HeartbeatHooks h = hooks();
    h.now = Clock::now;
    h.pause = realPause;
    std::thread loop([&] { heartbeatLoop(*f.app, stop.get_token(), h); });
    ASSERT_TRUE(test::waitFor([&] { return reports() == 1; }));
    stop.request_stop();
    loop.join();
    EXPECT_EQ(reports(), 1u);
}

} // namespace
} // namespace tv
