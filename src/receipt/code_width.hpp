// How wide a printer makes a code, in dots, from its data alone: a printer refuses a code wider
// than its print area, so the decoder needs the width to tell such a code from one on paper.
#pragma once

#include <string_view>

namespace tv::receipt {

// Width of a GS k barcode (`type` as in Block::type) whose narrow bars are `module` dots. Where
// the printer's wide-to-narrow ratio varies (CODE39, ITF, CODABAR) it is the narrowest it makes,
// 2 to 1, so a code called too wide is too wide on every printer. 0 for data no width is known
// for.
int barcodeWidth(std::string_view type, std::string_view data, int module);

// Side of the smallest model 2 QR code that holds `data` at error correction `ecc` ('L', 'M',
// 'Q', 'H') with modules of `module` dots, quiet zone aside; more than any paper when no version
// holds it.
int qrWidth(std::string_view data, char ecc, int module);

// Width of a PDF417 with `columns` data columns (0: the printer fits them to the area, so the
// narrowest it can make, one) of `module`-dot modules: 17 modules a codeword, the start pattern and
// both row indicators 17 each and the stop pattern 18; truncated, the right row indicator is left
// out and the stop pattern is one module.
int pdf417Width(int columns, int module, bool truncated);

// Whether CODE128 data starts with the code-set choice ({A, {B or {C) a printer requires.
bool code128HasCodeSet(std::string_view data);

} // namespace tv::receipt
