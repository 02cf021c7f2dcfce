// What a printer encodes for the data of a GS k barcode: the forms printers accept besides the
// plain one (CODE39 with its own stars, UPC-E given compressed or as the UPC-A it stands for)
// brought to the one the page draws, and the data a printer refuses to print.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tv::receipt {

// The data the printed code carries, for `type` as in Block::type: CODE39 without its start and
// stop stars; UPC-E as its eight digits (number system 0, six digits, check digit). Otherwise a
// short Spanish sentence saying why the printer prints no code.
std::expected<std::string, std::string> printedBarcodeData(std::string_view type,
                                                           std::string_view data);

} // namespace tv::receipt
