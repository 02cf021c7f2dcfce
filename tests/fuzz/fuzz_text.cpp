// The text conventions fed with arbitrary input: base64 and date-time decoding never fault and
// round-trip what they accept; the JSON writer always produces JSON that parses back.
#include "core/json.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    if (auto dec = tv::base64Decode(in); dec) {
        if (tv::base64Decode(tv::base64Encode(*dec)).value_or("\x01") != *dec) std::abort();
    }
    if (auto t = tv::parseDateTime(in); t) {
        auto back = tv::parseDateTime(tv::dateTime(*t));
        if (!back || *back != *t) std::abort();
    }
    (void)tv::quote(in);

    // Any text, valid UTF-8 or not, must come out as parseable JSON without <, > or &.
    tv::Json j = tv::Json::object();
    j["t"] = std::string(in);
    std::string out = tv::toJson(j);
    if (out.find_first_of("<>&") != std::string::npos) std::abort();
    if (!tv::parseJson(out)) std::abort();

    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        std::string s = tv::numberText(v);
        if (v == v && v - v == 0 && std::strtod(s.c_str(), nullptr) != v) std::abort();
    }
    if (auto parsed = tv::parseJson(in); parsed) (void)tv::toJson(*parsed);
    return 0;
}
