// The test ticket: a short ESC/POS page that proves the path from this computer to the paper.
#pragma once

#include "core/app.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tv {

// Spanish letters and the euro sign folded to ASCII; every other character outside space to
// tilde (and every byte that is not valid UTF-8) becomes one "?".
std::string asciiOnly(std::string_view text);

// The ticket's bytes, dated now (or at `now`).
std::string localTestPage(std::string_view business, std::string_view computer,
                          std::string_view target);
std::string localTestPage(std::string_view business, std::string_view computer,
                          std::string_view target, std::chrono::system_clock::time_point now);

// Builds the ticket from the configured shop, computer and target (read under the state lock)
// and prints it as "Tavelo prueba"; with `sent`, its bytes are left there. Recording it in the
// activity list is the caller's choice.
Result<> printTestTicket(App& app, std::string* sent = nullptr);

} // namespace tv
