// Escaping text for markup: HTML pages and the markup desktop notifications accept.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// The text with < > & " ' written as entities.
std::string htmlEscape(std::string_view text);

} // namespace tv
