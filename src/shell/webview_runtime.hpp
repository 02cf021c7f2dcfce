// What the window decides about the embedded browser's runtime without touching Windows: the
// version rule, which failures are worth a second attempt, the words for each failure's code,
// and how often a lost browser process may be replaced.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace tv {

// The oldest runtime that has every interface the window uses (the pinch-zoom switch came last).
inline constexpr const char* lowestWebViewRuntime = "92.0.902.49";

// Version texts ("130.0.2849.80") compared number by number; a text that is not dotted numbers
// sorts below every version.
bool versionLess(const std::string& a, const std::string& b);

// A failure code of the loader, the runtime or Windows as the log shows it: "0x80070005".
std::string hresultText(std::uint32_t hr);

// One short Spanish phrase for the causes support meets (no permission on the data folder,
// folder in use, disk full, runtime missing or uninstalled, wrong COM mode, no answer in time),
// or a general one.
std::string hresultCause(std::uint32_t hr);

// "(0x80070005: no hay permiso para usar la carpeta de datos del navegador)"
std::string hresultDetail(std::uint32_t hr);

// Whether a failed creation is tried once more with a fresh environment: not when the runtime
// is missing or the data folder is in use by another browser process.
bool worthRetrying(std::uint32_t hr);

// A timed-out creation step counts as failed with this code (the Win32 timeout error).
inline constexpr std::uint32_t hresultTimeout = 0x800705B4;

// How many times the view may be created again after its browser process ended, in a sliding
// window: past that, the window gives up and the page goes to the default browser.
class RecreateBudget {
public:
    using Clock = std::chrono::steady_clock;
    RecreateBudget(int most, Clock::duration per) : most_(most), per_(per) {}
    // True (and counted) when one more recreation fits at `now`.
    bool take(Clock::time_point now);

private:
    int most_;
    Clock::duration per_;
    std::deque<Clock::time_point> taken_;
};

} // namespace tv
