// The context of one piece of work: cancellation (the run context, or a local request whose
// client went away) and an optional deadline.
#pragma once

#include <chrono>
#include <stop_token>

namespace tv {

struct Context {
    using Clock = std::chrono::steady_clock;

    std::stop_token stop;
    Clock::time_point deadline = Clock::time_point::max();

    // The same cancellation with a deadline no later than now + d.
    Context withTimeout(Clock::duration d) const {
        Context c = *this;
        auto t = Clock::now() + d;
        if (t < c.deadline) c.deadline = t;
        return c;
    }
    bool cancelled() const { return stop.stop_requested(); }
    bool expired() const { return Clock::now() >= deadline; }
    bool done() const { return cancelled() || expired(); }
    // Time left before the deadline (zero when it has passed; huge when there is none).
    Clock::duration remaining() const {
        if (deadline == Clock::time_point::max()) return Clock::duration::max();
        auto left = deadline - Clock::now();
        return left > Clock::duration::zero() ? left : Clock::duration::zero();
    }
};

} // namespace tv
