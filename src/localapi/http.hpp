// The local server's view of one request and its reply, and the helpers every route shares:
// refusals, the JSON reply writer, the bounded body reader, and the conversions of loose JSON
// members. Nothing here knows the network library.
#pragma once

#include "core/json.hpp"
#include "platform/platform.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tv::localapi {

// The most of a request body that is kept; a longer body counts as unreadable.
constexpr std::size_t maxBody = 65536;

struct Request {
    std::string method; // as sent: "GET", "HEAD", "POST"...
    std::string target; // as sent, query included
    std::string path;   // percent-decoded, without the query
    std::string query;  // after the first '?', still encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;          // at most maxBody bytes
    bool bodyTooLarge = false; // the client sent more than maxBody bytes
    std::stop_token stop;      // requested when the client goes away

    // The first value of the header, name matched without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // The Host header as the client sent it ("" when missing).
    std::string_view host() const;
    // The first value of a query parameter, decoded.
    std::optional<std::string> queryParam(std::string_view key) const;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Replaces a header of that name (case-insensitive) or adds it.
    void set(std::string_view name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;
};

using Handler = std::function<void(const Request&, Response&)>;

// A refusal: the status, a plain-text body of the message and a line feed.
void refuse(Response& res, int status, std::string_view message);

// The reply of every action: 400 {"error":…} with an error, else 200 and the value, else
// {"ok":true}; compact JSON plus a line feed.
void replyJSON(Response& res, const std::optional<Json>& value = std::nullopt,
               const std::optional<Error>& error = std::nullopt);
// The usual ending of an action whose work gives no value.
void replyResult(Response& res, const Result<>& outcome);

// The body's first JSON value as an object. The error says why the object is empty: a body
// over maxBody, text that is not JSON, or a value that is not an object (null is no error).
struct JSONBody {
    Json object = Json::object();
    Result<> error;
};
JSONBody readJSONBody(const Request& req);

// The text form of a member: a string unchanged, a number in its shortest form, true/false,
// "<nil>" for null or a missing member; lists and objects as [a b] and map[k:v].
std::string textForm(const Json* value);

// A JSON number truncated toward zero; outside the 64-bit range it is INT64_MIN (never 1).
std::int64_t numberToPin(double value);

// Same length and same bytes, in time that depends only on the length.
bool constantTimeEqual(std::string_view a, std::string_view b);

// %XX decoding (and '+' as space when asked); bad escapes are kept as they are.
std::string percentDecode(std::string_view text, bool plusIsSpace);

} // namespace tv::localapi
