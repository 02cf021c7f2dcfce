// JSON in and out with the system's rules.
#include "core/json.hpp"

#include "core/text.hpp"

#include <cmath>

namespace tv {

namespace {

// <, >, & and the two line separators only ever appear inside strings in JSON text, so they can
// be escaped after the writer has done its work.
std::string escapeExtra(const std::string& in) {
    std::string out;
    out.reserve(in.size() + 16);
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
                   (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
            out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string typeName(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string:
        return "texto";
    case Json::value_t::boolean:
        return "verdadero o falso";
    case Json::value_t::array:
        return "lista";
    case Json::value_t::object:
        return "objeto";
    default:
        return "número";
    }
}

std::unexpected<Error> wrongType(std::string_view key, const Json& v, std::string_view want) {
    return fail("json: \"" + std::string(key) + "\" es " + typeName(v) + ", se esperaba " +
                std::string(want));
}

} // namespace

std::string toJson(const Json& value) {
    return escapeExtra(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string toJsonIndented(const Json& value) {
    return escapeExtra(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

namespace {

// The parser's words end with the last token it read, which may be most of the input (a reply
// of 8 MiB that is one unfinished string); only its start is kept, so that the text stays one
// short line wherever it goes (log, page, result upload).
std::string decoderText(std::string_view words) {
    constexpr std::size_t longest = 200;
    std::string text = "json: ";
    if (words.size() <= longest) return text.append(words);
    std::size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80)
        --cut; // never inside a UTF-8 sequence
    return text.append(words.substr(0, cut)).append("…");
}

} // namespace

Result<Json> parseJson(std::string_view text) {
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) {
        // Parse again for the parser's own words; the first pass keeps the common path cheap.
        try {
            Json ignored = Json::parse(text.begin(), text.end());
            (void)ignored;
        } catch (const Json::exception& e) {
            return fail(decoderText(e.what()));
        }
        return fail("json: texto no válido");
    }
    return v;
}

const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const Json* found = nullptr;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (equalFold(it.key(), key)) found = &it.value();
    return found;
}

Result<> decodeField(const Json& obj, std::string_view key, std::string& out) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return wrongType(key, *v, "texto");
    out = v->get<std::string>();
    return {};
}

Result<> decodeField(const Json& obj, std::string_view key, bool& out) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return {};
    if (!v->is_boolean()) return wrongType(key, *v, "verdadero o falso");
    out = v->get<bool>();
    return {};
}

Result<> decodeField(const Json& obj, std::string_view key, std::int64_t& out) {
    const Json* v = member(obj, key);
    if (!v || v->is_null()) return {};
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)
            return fail("json: \"" + std::string(key) + "\" no cabe en un entero de 64 bits");
        out = v->get<std::int64_t>();
        return {};
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (std::trunc(d) != d || d < -9.2e18 || d > 9.2e18)
            return fail("json: \"" + std::string(key) + "\" no es un número entero");
        out = static_cast<std::int64_t>(d);
        return {};
    }
    return wrongType(key, *v, "número");
}

Result<> expectObject(const Json& value, std::string_view what) {
    if (value.is_object() || value.is_null()) return {};
    return wrongType(what, value, "objeto");
}

} // namespace tv
