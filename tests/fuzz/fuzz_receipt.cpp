// The receipt decoder fed with arbitrary bytes: it never faults, never reads past its input, and
// its model always comes out as JSON that parses back, for both paper widths.
#include "core/json.hpp"
#include "receipt/receipt.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    for (int paper : {tv::receipt::paper80, tv::receipt::paper58}) {
        tv::receipt::Receipt r = tv::receipt::decode(in, paper);
        if (r.stoppedAt > size) std::abort();
        if (r.stoppedAt < size && r.stopReason.empty()) std::abort();
        for (const auto& b : r.blocks)
            if (b.kind == tv::receipt::BlockKind::image &&
                b.bits.size() < static_cast<std::size_t>((b.width + 7) / 8) *
                                    static_cast<std::size_t>(b.height / b.scaleY))
                std::abort();
        if (!tv::parseJson(tv::receipt::receiptJson(r))) std::abort();
    }
    return 0;
}
