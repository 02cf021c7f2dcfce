// JSON in and out with the system's rules. Out: compact (or two-space indented for config.json),
// <, > and & escaped, U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD. Objects keep the
// order they were built in: build records in field order and maps in ascending key order.
// In: unknown keys ignored, missing keys zero, key names matched without regard to case.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tv {

using Json = nlohmann::ordered_json;

std::string toJson(const Json& value);
std::string toJsonIndented(const Json& value);

// Parses one JSON value; the error is the parser's text.
Result<Json> parseJson(std::string_view text);

// The member of obj whose name matches key without regard to case (the last one when several
// match); null when obj is not an object or has no such member.
const Json* member(const Json& obj, std::string_view key);

// Decoding of one member into a field. A missing member or null leaves the field as it is;
// a value of the wrong type is an error naming the key.
Result<> decodeField(const Json& obj, std::string_view key, std::string& out);
Result<> decodeField(const Json& obj, std::string_view key, bool& out);
Result<> decodeField(const Json& obj, std::string_view key, std::int64_t& out);
// Checks that a value meant as a record is an object (null counts as an empty record).
Result<> expectObject(const Json& value, std::string_view what);

} // namespace tv
