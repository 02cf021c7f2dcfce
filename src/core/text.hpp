// Text conventions shared by every part: quoting, durations, numbers, date-times, hex, base64.
#pragma once

#include "platform/platform.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tv {

// A double-quoted text with special characters escaped (the log's %q).
std::string quote(std::string_view text);

// The short form of a duration: 850ms, 1.234s, 2m3s, 1h0m0s, 0s.
std::string durationShort(std::chrono::nanoseconds d);

// Shortest digits that round-trip; scientific (1.234567e+06) when the decimal exponent is
// below -4 or at least 6.
std::string numberText(double value);

// RFC 3339 in local time with offset ("Z" for zero), fraction of up to nine digits with
// trailing zeros removed.
std::string dateTime(std::chrono::system_clock::time_point t);
// Reads the form above back (any offset); an error for anything else.
Result<std::chrono::system_clock::time_point> parseDateTime(std::string_view text);

// The log line's prefix: "YYYY/MM/DD HH:MM:SS".
std::string logTimestamp(std::chrono::system_clock::time_point t);

std::string hexLower(std::string_view bytes);
// n bytes from the system's secure random source as 2n lowercase hexadecimal digits.
std::string randomHex(std::size_t n);

std::string base64Encode(std::string_view bytes);
// Standard alphabet with padding; line ends are skipped, anything else invalid is an error.
Result<std::string> base64Decode(std::string_view text);

// ASCII case-insensitive equality (JSON key matching).
bool equalFold(std::string_view a, std::string_view b);

} // namespace tv
