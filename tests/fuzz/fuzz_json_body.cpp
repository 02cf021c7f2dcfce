// Request bodies of the local actions: any bytes read as a body give an object (empty on any
// error, the value itself when the body is an object), and every member of it converts to its
// text form and to a pin without a fault, following the rules the actions rely on.
#include "core/json.hpp"
#include "core/text.hpp"
#include "localapi/http.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>

using namespace tv;
using namespace tv::localapi;

namespace {

void check(bool ok, std::source_location where = std::source_location::current()) {
    if (ok) return;
    std::fprintf(stderr, "check failed at %s:%u\n", where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::abort();
}

void checkPin(double v) {
    std::int64_t pin = numberToPin(v);
    double t = std::trunc(v);
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
        check(pin == static_cast<std::int64_t>(t));
    } else {
        check(pin != 1); // out of range (or not a number) never selects pin 1
    }
    check((pin == 1) == (v >= 1 && v < 2));
}

void checkMember(const Json& v) {
    std::string text = textForm(&v);
    if (v.is_string()) check(text == v.get<std::string>());
    if (v.is_boolean()) check(text == (v.get<bool>() ? "true" : "false"));
    if (v.is_number()) {
        double d = v.get<double>();
        check(text == numberText(d));
        if (std::isfinite(d)) check(std::strtod(text.c_str(), nullptr) == d);
        checkPin(d);
    }
    if (v.is_array()) check(text.starts_with('[') && text.ends_with(']'));
    if (v.is_object()) check(text.starts_with("map[") && text.ends_with(']'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    Request req;
    req.body = std::string(in);
    JSONBody body = readJSONBody(req);
    bool failed = !body.error.has_value();
    check(body.object.is_object());
    if (failed) check(body.object.empty()); // a body that cannot be read counts as empty
    if (auto whole = parseJson(in); whole) {
        // The whole body is one JSON value: an object is taken as it is, null is an empty
        // object without an error, anything else is refused.
        if (whole->is_object())
            check(!failed && body.object == *whole);
        else if (whole->is_null())
            check(!failed && body.object.empty());
        else
            check(failed);
    }

    for (auto it = body.object.begin(); it != body.object.end(); ++it)
        checkMember(it.value());
    // The members the actions read, found without regard to letter case.
    for (const char* key : {"code", "target", "pin"}) {
        const Json* m = member(body.object, key);
        std::string text = textForm(m);
        if (!m || m->is_null()) check(text == "<nil>");
    }

    // A body over the limit counts as empty, whatever it holds.
    req.bodyTooLarge = true;
    JSONBody big = readJSONBody(req);
    check(!big.error.has_value() && big.object.empty());

    // The pin rule holds for every double, infinities, NaN and huge magnitudes included.
    if (size >= sizeof(double)) {
        double v;
        std::memcpy(&v, data, sizeof v);
        checkPin(v);
    }
    return 0;
}
