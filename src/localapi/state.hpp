// The state snapshot shared by the page, GET /api/state and the event stream, and the page text
// with the snapshot written into it.
#pragma once

#include "core/app.hpp"

#include <string>
#include <string_view>

namespace tv::localapi {

// The snapshot as compact JSON with no line feed. Takes app.mu itself: the caller must not hold it.
std::string stateJSON(App& app);

// The snapshot as it goes into the page's script: every "</" written "<\/".
std::string scriptSafeState(std::string_view state);

// The page with every "__ASSETS__" (assetsStamp) and then its first "__TOKEN__", "__VERSION__"
// and "__STATE__" replaced, in that order;
// every "</" in the snapshot becomes "<\/" so that no text in it can close the page's script.
std::string pageText(std::string_view page, std::string_view token, std::string_view state);

} // namespace tv::localapi
