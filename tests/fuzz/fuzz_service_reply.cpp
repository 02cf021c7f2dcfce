// Replies of the service as they may arrive: any status and any body must turn into one value
// (success or one error) without a fault, and the poll and pairing records decode or refuse.
// The first byte picks the status, the rest is the body.
#include "core/json.hpp"
#include "service/client.hpp"
#include "service/job_loop.hpp"
#include "service/pairing.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::array<int, 8> statuses = {200, 204, 401, 400, 404, 500, 503, 302};
    int status = statuses[data[0] % statuses.size()];
    bool tokenSent = (data[0] & 0x80) != 0;
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    tv::Json reply;
    tv::Result<> outcome = tv::replyOutcome(status, body, tokenSent, &reply);
    if (status == 401 && tokenSent) {
        if (outcome || !tv::isUnpaired(outcome.error())) std::abort();
        return 0;
    }
    if (status >= 300) {
        // Every refusal carries a message the page can show.
        if (outcome || outcome.error().text.empty() || tv::isUnpaired(outcome.error()))
            std::abort();
        return 0;
    }
    if (!outcome) return 0;

    if (auto poll = tv::decodePoll(reply); poll) {
        // What decoded must decode again, the same, from the record's own JSON.
        tv::Json again = tv::Json::object();
        tv::Json jobs = tv::Json::array();
        for (const auto& j : poll->jobs)
            jobs.push_back(tv::Json{{"id", j.ID}, {"kind", j.Kind}, {"payload", j.Payload}});
        again["jobs"] = std::move(jobs);
        if (poll->drawerPin) again["drawer_pin"] = *poll->drawerPin;
        auto back = tv::decodePoll(again);
        if (!back || back->jobs.size() != poll->jobs.size() || back->drawerPin != poll->drawerPin)
            std::abort();
        for (std::size_t i = 0; i < poll->jobs.size(); ++i)
            if (back->jobs[i].ID != poll->jobs[i].ID ||
                back->jobs[i].Payload != poll->jobs[i].Payload)
                std::abort();
    }
    if (auto pair = tv::decodePairReply(reply); pair) {
        tv::Json again = {
            {"token", pair->Token},
            {"agent",
             {{"id", pair->AgentID}, {"name", pair->AgentName}, {"drawer_pin", pair->DrawerPin}}},
            {"org", {{"name", pair->OrgName}}}};
        auto back = tv::decodePairReply(again);
        if (!back || back->Token != pair->Token || back->AgentName != pair->AgentName ||
            back->DrawerPin != pair->DrawerPin || back->OrgName != pair->OrgName)
            std::abort();
    }
    return 0;
}
