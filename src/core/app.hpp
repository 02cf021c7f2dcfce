// App: the one shared state record of a run, its locks, hooks and small operations.
//
// Lock rules: mu guards cfg, conn, connErr, connReason, connAdvice, printer, recent, doneIDs and
// the reading of serverURL; it is held only for short reads and writes and for the configuration
// save, never while printing, on the network, asking the system about devices, or notifying. subMu
// guards subs only and is never held together with mu. printMu serialises printer output and is
// taken after mu has been released.
#pragma once

#include "core/config.hpp"
#include "core/printed_jobs.hpp"
#include "core/recent_receipts.hpp"
#include "core/signal.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tv {

// One entry of the recent-activity list.
struct JobLog {
    std::string ID;
    std::string Kind;
    bool OK = false;
    std::string Error;
    std::chrono::system_clock::time_point At;
    std::string Source; // "tavelo" or "local"
    bool operator==(const JobLog&) const = default;
};

// Whether the print target can print now.
struct PrinterStatus {
    std::string Name;
    std::string Kind; // "queue", "com" or empty
    bool OK = false;
    std::string Detail;
    bool operator==(const PrinterStatus&) const = default;
};

// A hook that may be installed while other tasks already read it. Readers take a copy and call
// it outside any lock; an empty hook is skipped.
class Hook {
public:
    void set(std::function<void()> fn);
    // Copy of the current function (empty when none).
    std::function<void()> get() const;
    // Calls the hook when set; true when it was.
    bool call() const;

private:
    mutable std::mutex mu_;
    std::shared_ptr<const std::function<void()>> fn_;
};

constexpr std::size_t maxRecent = 15;
inline constexpr std::string_view versionText = "0.1.0";
constexpr unsigned short localPort = 17321;

struct App {
    App(Config config, std::string configPath, std::string token, std::string secret,
        std::string server);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::mutex mu;
    Config cfg;
    const std::string cfgPath;
    const std::string uiToken;
    const std::string ipcSecret;
    std::string conn = "unpaired";
    std::string connErr;
    // While offline: the sentence of the last failure that made the agent offline, and what the
    // shop can do about it.
    std::string connReason;
    std::string connAdvice;
    PrinterStatus printer;
    std::vector<JobLog> recent;
    PrintedJobs doneIDs;
    // When doneIDs was last cleared of entries over an hour old.
    std::chrono::system_clock::time_point doneSwept;
    Hook onChange;
    OneSlotSignal wakeWork;
    std::string serverURL;
    Hook showUI;
    // Hides the main window; installed by the desktop shell, called from a request's task.
    Hook hideUI;
    Hook quitUI;
    std::mutex subMu;
    std::vector<std::shared_ptr<OneSlotSignal>> subs;
    // Counts calls of changed (bumped before anybody is woken): a reader that saw the same count
    // before and after building something from the state knows no announced change came between.
    std::atomic<std::uint64_t> changeCount{0};
    std::mutex printMu;
    // When the last drawer pulse was sent (or is being sent) and on which pin, under mu: a
    // repeated click for the same pin within drawerQuiet is not another opening. Zero when the
    // last attempt failed.
    std::chrono::steady_clock::time_point drawerSentAt{};
    std::int64_t drawerSentPin = 0;
    std::chrono::milliseconds drawerQuiet{2000};
    // The bytes behind recent activity entries, for their preview; guarded by its own lock.
    RecentReceipts receipts;

    // Notifies every observer: the tray hook in a task of its own, one wake-up per stream.
    // Call it after releasing mu.
    void changed();
    // reason: why (the failure's sentence) and advice: what to do, kept for "offline" only.
    void setConn(const std::string& word, const std::string& detail, const std::string& reason = {},
                 const std::string& advice = {});
    void addLog(JobLog entry);
    bool paired();
    std::string currentPrinter();
    std::int64_t drawerPin();
    // The caller holds mu. A failed save is logged; the change stays in memory.
    void saveLocked();
    void kick();

    // Event-stream subscribers: one signal per open stream.
    std::shared_ptr<OneSlotSignal> subscribe(std::function<void()> notify = {});
    void unsubscribe(const std::shared_ptr<OneSlotSignal>& sub);
};

} // namespace tv
