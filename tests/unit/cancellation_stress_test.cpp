// Cancellation under stress: every kind of wait the loops use is stopped from another thread
// tens of thousands of times, at every moment of the wait. A stop whose wake-up is lost leaves the
// waiter stuck for good (the program then never quits); here the watchdog ends the run with the
// case's name instead.
#include "core/signal.hpp"
#include "service/job_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>

#if defined(_WIN32) && defined(__GLIBCXX__)
#include <semaphore>
// mingw's libstdc++ has no futex: its atomic waits can lose a wake-up, so the build asks for the
// POSIX semaphores that every stop callback's end then waits on.
static_assert(std::is_same_v<std::__semaphore_impl, std::__platform_semaphore>,
              "the Windows build must use POSIX semaphores");
#endif

namespace tv {
namespace {

using namespace std::literals;

constexpr int roundsPerWait = 21000; // split evenly between the three ways a stop meets a wait
constexpr auto watchdogLimit = 60s;  // a round takes microseconds; this is a lost wake-up

// How the stop meets the wait in one round.
enum class Meet {
    whileWaiting,   // the waiter is asleep in a long wait
    atTimeout,      // the wait ends by itself at about the same moment
    whileReturning, // the waiter was just woken by its signal
};

struct Round {
    std::stop_token stop;
    OneSlotSignal* wake;
    Meet meet;
};

// A wait as one of the loops does it; returns true when it saw the stop.
using WaitFn = std::function<bool(const Round&)>;

// Busy for about n steps (a few nanoseconds each), without sleeping.
void spin(unsigned n) {
    std::atomic<unsigned> steps{0};
    for (unsigned i = 0; i < n; ++i)
        steps.fetch_add(1, std::memory_order_relaxed);
}

bool stoppedPause(std::chrono::milliseconds d, OneSlotSignal* wake, std::stop_token stop) {
    return !realPause(d, wake, stop);
}

struct Case {
    const char* name;
    WaitFn wait;
};

const Case cases[] = {
    // The heartbeat and the result retries: a timed wait on the run context alone.
    {"pausa sin señal",
     [](const Round& r) {
         return stoppedPause(r.meet == Meet::atTimeout ? 0ms : 30s, nullptr, r.stop);
     }},
    // The job loop: a timed wait that the work signal also ends.
    {"pausa con señal",
     [](const Round& r) {
         return stoppedPause(r.meet == Meet::atTimeout ? 0ms : 30s, r.wake, r.stop);
     }},
    // A wait with no time limit (the main thread until the end, the event streams).
    {"espera sin límite",
     [](const Round& r) {
         if (r.meet == Meet::atTimeout) return !r.wake->waitFor(0ms, r.stop);
         return !r.wake->wait(r.stop);
     }},
    // What every stop-aware wait and network call stands on: a stop callback removed while the
    // stop may be running it (its removal then waits for the run to end). Its check is that it
    // ends.
    {"aviso de parada",
     [](const Round& r) {
         {
             std::stop_callback cb(r.stop, [] { spin(200); });
             if (r.meet == Meet::whileWaiting)
                 while (!r.stop.stop_requested())
                     std::this_thread::yield();
         }
         return true;
     }},
};

// The stopping side: a thread of its own, handed each round through a plain mutex and condition
// variable (no atomic wait: that is what is under test).
class Stopper {
public:
    Stopper() : thread_([this] { run(); }) {}
    ~Stopper() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // Stops `source` after a short random delay (and first raises `wake` when the waiter should
    // be returning from its signal).
    void start(std::stop_source* source, OneSlotSignal* wake, Meet meet, unsigned delay) {
        {
            std::lock_guard lock(mu_);
            source_ = source;
            wake_ = wake;
            meet_ = meet;
            delay_ = delay;
            ++given_;
        }
        cv_.notify_all();
    }
    // Waits until the round handed last is over, or the limit passes; false then.
    bool finished(std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return finished_ == given_; });
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || given_ != finished_; });
            if (quit_) return;
            auto* source = source_;
            auto* wake = wake_;
            Meet meet = meet_;
            unsigned delay = delay_;
            lock.unlock();
            spin(delay);
            if (meet == Meet::whileReturning) wake->raise();
            source->request_stop();
            lock.lock();
            ++finished_;
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::stop_source* source_ = nullptr;
    OneSlotSignal* wake_ = nullptr;
    Meet meet_ = Meet::whileWaiting;
    unsigned delay_ = 0;
    unsigned long long given_ = 0, finished_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

// Ends the whole run, naming the case and round, when no round has finished for the limit.
class Watchdog {
public:
    Watchdog() : thread_([this] { run(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void progress(const char* name, int round) {
        std::lock_guard lock(mu_);
        name_ = name;
        round_ = round;
        ++ticks_;
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        while (!quit_) {
            unsigned long long seen = ticks_;
            if (!cv_.wait_for(lock, watchdogLimit, [&] { return quit_ || ticks_ != seen; })) {
                std::fprintf(stderr, "cancelación colgada: %s, vuelta %d\n", name_, round_);
                std::fflush(stderr);
                std::_Exit(70);
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    const char* name_ = "";
    int round_ = 0;
    unsigned long long ticks_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

TEST(CancellationStress, EveryWaitEndsOnEveryStop) {
    Watchdog watchdog;
    Stopper stopper;
    std::mt19937 random(20261217);
    for (const Case& c : cases) {
        int missed = 0;
        for (int round = 0; round < roundsPerWait; ++round) {
            watchdog.progress(c.name, round);
            Meet meet = static_cast<Meet>(round % 3);
            std::stop_source source;
            OneSlotSignal wake;
            // Spins from none to a few microseconds, so the stop lands all over the wait.
            stopper.start(&source, &wake, meet, random() % 4000);
            bool sawStop = c.wait(Round{source.get_token(), &wake, meet});
            ASSERT_TRUE(stopper.finished(watchdogLimit)) << c.name << ", vuelta " << round;
            if (meet == Meet::whileWaiting && !sawStop) ++missed;
        }
        // Asleep in a long wait, the waiter can only have been ended by the stop.
        EXPECT_EQ(missed, 0) << c.name;
    }
}

} // namespace
} // namespace tv
