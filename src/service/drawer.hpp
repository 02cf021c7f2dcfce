// The cash drawer: the pulse that opens it, and the log of openings kept until the service has
// accepted them.
#pragma once

#include "core/app.hpp"
#include "core/context.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <string>

namespace tv {

// The shop accounts for cash with the service's drawer log: a real opening from the page and a
// test of the drawer (its "Probar" buttons, the first-run wizard) must read differently there.
inline constexpr std::string_view drawerReasonPage = "Apertura desde la página de Tavelo Varno";
inline constexpr std::string_view drawerReasonTest = "Prueba desde el ordenador";
inline constexpr std::string_view drawerReasonTray = "Apertura desde el icono de Tavelo Varno";

// ESC p: pin 1 drives connector pin 5, every other value pin 2; 50 ms on, 500 ms off.
std::string drawerPulse(std::int64_t pin);

// Prints the pulse (document "Tavelo cajón"), adds a "drawer" activity entry either way, and on
// success records the opening (at most 500 kept, oldest dropped), saves and wakes the job loop.
// Returns the print error. Within drawerQuiet of the last pulse sent on the same pin it sends and
// records nothing and succeeds, with *repeat set: a double click, from the page or the tray, is
// one opening. Safe from any task; never call it with mu held.
Result<> openDrawerLocal(App& app, const std::string& reason, std::int64_t pin,
                         bool* repeat = nullptr);

// Uploads every pending opening; on success removes as many as were sent (openings recorded
// meanwhile stay). Failures are silent. Called by the job loop after each successful poll.
void flushDrawerLogs(App& app, const Context& ctx);

} // namespace tv
