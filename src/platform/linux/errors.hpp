// Spanish texts for the C library's and CUPS's error numbers: their own texts are English, and
// what the shop reads is Spanish everywhere.
#pragma once

#include "platform/platform.hpp"

#include <string>

namespace tv::platform::posix {

// The sentence for errno value err; a number without one gets the library's text and the number.
std::string errnoText(int err);

// The sentence for the last CUPS failure (cupsLastError), or CUPS's own text when there is none.
std::string cupsErrorText();

// A failed raw output at the given stage, as the print functions return it.
std::unexpected<OutputError> outputFail(OutputStage stage, std::string text);

} // namespace tv::platform::posix
