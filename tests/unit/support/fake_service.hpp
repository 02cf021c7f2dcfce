// A small stateful stand-in for the service on top of HttpStub: poll replies are scripted, the
// other endpoints record what they get and answer 200 unless a test scripts otherwise.
#pragma once

#include "core/json.hpp"
#include "support/http_stub.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tv::test {

struct FakeService {
    std::mutex mu;
    std::deque<StubReply> polls; // next poll replies; when empty: pollDefault
    StubReply pollDefault = StubReply::json(500, R"({"error":"sin guion"})");
    StubReply resultReply = StubReply::json(200, "{}");
    StubReply drawerReply = StubReply::json(200, "{}");
    StubReply pairReply = StubReply::json(200, "{}");
    StubReply statusReply = StubReply::json(200, "{}");
    std::function<void()> onDrawerLog;                        // runs while the upload is in flight
    std::function<void()> onStatus;                           // runs while the report is in flight
    std::function<void()> onPoll;                             // runs while the poll is held
    std::vector<std::pair<std::string, std::string>> results; // job path, body
    std::vector<std::string> drawerLogs;
    std::vector<std::string> statuses;
    HttpStub stub;

    FakeService() : stub([this](const StubRequest& r) { return answer(r); }) {}

    void queuePoll(StubReply r) {
        std::lock_guard lock(mu);
        polls.push_back(std::move(r));
    }
    static std::string jobs(const Json& list, const char* extra = "") {
        return R"({"jobs":)" + list.dump() + extra + "}";
    }

    StubReply answer(const StubRequest& r) {
        std::unique_lock lock(mu);
        if (r.target.starts_with("/api/pos-agent/jobs?")) {
            StubReply next = pollDefault;
            if (!polls.empty()) {
                next = polls.front();
                polls.pop_front();
            }
            if (auto hook = onPoll) {
                lock.unlock();
                hook();
            }
            return next;
        }
        if (r.target.starts_with("/api/pos-agent/jobs/")) {
            results.emplace_back(r.target, r.body);
            return resultReply;
        }
        if (r.target == "/api/pos-agent/drawer-log") {
            drawerLogs.push_back(r.body);
            auto hook = onDrawerLog;
            auto reply = drawerReply;
            lock.unlock();
            if (hook) hook();
            lock.lock(); // what the hook wrote is seen by whoever takes mu next
            return reply;
        }
        if (r.target == "/api/pos-agent/pair") return pairReply;
        if (r.target == "/api/pos-agent/status") {
            statuses.push_back(r.body);
            auto hook = onStatus;
            auto reply = statusReply;
            lock.unlock();
            if (hook) hook();
            lock.lock();
            return reply;
        }
        return StubReply::json(404, R"({"error":"no existe"})");
    }
};

} // namespace tv::test
