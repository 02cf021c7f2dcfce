// The tray's state decision: which dot the icon shows and what its tooltip says.
#pragma once

#include "core/app.hpp"

#include <string>

namespace tv {

struct TrayState {
    std::string word; // "ok", "warn" or "bad"
    std::string tooltip;
    bool operator==(const TrayState&) const = default;
};

// Decided under mu; the first rule that applies wins (see tray_state.cpp).
TrayState trayState(App& app);

} // namespace tv
