// Requests, replies and the shared helpers of the local routes.
#include "localapi/http.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace tv::localapi {

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFold(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::string_view Request::host() const {
    return header("Host").value_or("");
}

std::optional<std::string> Request::queryParam(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view k = pair.substr(0, eq);
        std::string_view v =
            eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        if (percentDecode(k, true) == key) return percentDecode(v, true);
    }
    return std::nullopt;
}

void Response::set(std::string_view name, std::string value) {
    for (auto& [k, v] : headers)
        if (equalFold(k, name)) {
            v = std::move(value);
            return;
        }
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFold(k, name)) return std::string_view(v);
    return std::nullopt;
}

void refuse(Response& res, int status, std::string_view message) {
    res.status = status;
    res.set("Content-Type", "text/plain; charset=utf-8");
    res.set("X-Content-Type-Options", "nosniff");
    res.body = std::string(message) + "\n";
}

void replyJSON(Response& res, const std::optional<Json>& value, const std::optional<Error>& error) {
    res.set("Content-Type", "application/json");
    res.set("Cache-Control", "no-store");
    if (error) {
        res.status = 400;
        Json obj = Json::object();
        obj["error"] = error->text;
        res.body = toJson(obj);
    } else if (value) {
        res.status = 200;
        res.body = toJson(*value);
    } else {
        res.status = 200;
        res.body = R"({"ok":true})";
    }
    res.body += '\n';
}

void replyResult(Response& res, const Result<>& outcome) {
    if (outcome) {
        replyJSON(res);
    } else {
        replyJSON(res, std::nullopt, outcome.error());
    }
}

JSONBody readJSONBody(const Request& req) {
    JSONBody out;
    if (req.bodyTooLarge) {
        out.error = fail("http: cuerpo demasiado grande");
        return out;
    }
    // Only the first value counts; whatever follows it is not looked at.
    Json value;
    try {
        std::istringstream in(req.body);
        in >> value;
    } catch (const Json::exception& e) {
        out.error = fail(std::string("json: ") + e.what());
        return out;
    }
    if (value.is_object()) {
        out.object = std::move(value);
    } else if (!value.is_null()) {
        out.error = fail("json: el valor no es un objeto");
    }
    return out;
}

namespace {

std::string scalarText(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::boolean:
        return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Every JSON number is read as a double-precision float.
        return numberText(value.get<double>());
    default:
        return "<nil>";
    }
}

} // namespace

std::string textForm(const Json* value) {
    // Lists and objects are walked with a stack of our own: a body within the size limit may
    // nest some 30,000 deep, more than a worker thread's stack takes by recursion.
    struct Level {
        bool object;
        std::vector<std::pair<std::string_view, const Json*>> items;
        std::size_t next = 0;
    };
    std::string out;
    std::vector<Level> stack;
    auto enter = [&](const Json* v) {
        if (!v || (!v->is_array() && !v->is_object())) {
            out += v ? scalarText(*v) : "<nil>";
            return;
        }
        Level level{v->is_object(), {}, 0};
        level.items.reserve(v->size());
        for (auto it = v->begin(); it != v->end(); ++it)
            level.items.emplace_back(level.object ? std::string_view(it.key()) : std::string_view(),
                                     &it.value());
        if (level.object)
            std::sort(level.items.begin(), level.items.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
        out += level.object ? "map[" : "[";
        stack.push_back(std::move(level));
    };
    enter(value);
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.items.size()) {
            out += ']';
            stack.pop_back();
            continue;
        }
        if (level.next > 0) out += ' ';
        auto [key, item] = level.items[level.next++];
        if (level.object) {
            out += key;
            out += ':';
        }
        enter(item); // may grow the stack: level is not used after this
    }
    return out;
}

std::int64_t numberToPin(double value) {
    constexpr double limit = 9223372036854775808.0; // 2^63
    double t = std::trunc(value);
    if (!(t >= -limit && t < limit)) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (c == '+' && plusIsSpace) ? ' ' : c;
    }
    return out;
}

} // namespace tv::localapi
