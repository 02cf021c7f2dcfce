// The self-contained preview file of an ESC/POS job: one HTML page holding the drawing code and
// the job's model for both paper widths, for people who write receipt templates.
#pragma once

#include "platform/platform.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv::receipt {

// The largest file -preview takes. A whole day of a busy till (a thousand receipts with a logo
// of 10 KB each) fits three times over; anything far longer is not a day's receipts.
constexpr std::size_t maxPreviewFile = std::size_t{32} << 20;

// Refuses, with a sentence saying what it is, a file that is plainly no ESC/POS: another kind of
// document by its signature, or mostly bytes that print nothing, with no command among them.
Result<> checkPreviewInput(std::string_view bytes);

// The page of the newest 30 receipts in bytes or, with from, of the 30 from that one on
// (counted from 0); fails when from is past the last receipt.
Result<std::string> previewPage(std::string_view bytes, std::string_view title,
                                std::optional<std::size_t> from = std::nullopt);

} // namespace tv::receipt
