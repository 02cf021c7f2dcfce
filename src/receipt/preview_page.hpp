// The self-contained preview file of an ESC/POS job: one HTML page holding the drawing code and
// the job's model for both paper widths, for people who write receipt templates.
#pragma once

#include <string>
#include <string_view>

namespace tv::receipt {

std::string previewPage(std::string_view bytes, std::string_view title);

} // namespace tv::receipt
