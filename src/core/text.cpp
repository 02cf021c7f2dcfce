// Text conventions shared by every part.
#include "core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tv {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    cp = c & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

bool printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
    if (cp >= 0x200B && cp <= 0x200F) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;
    return true;
}

void appendFixed(std::string& out, long long v, int width) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*lld", width, v);
    out += buf;
}

// Prints v (in units of 10^-scale) with trailing fractional zeros removed.
void appendFraction(std::string& out, unsigned long long v, int scale) {
    unsigned long long unit = 1;
    for (int i = 0; i < scale; ++i)
        unit *= 10;
    out += std::to_string(v / unit);
    unsigned long long frac = v % unit;
    if (frac == 0) return;
    std::string digits(static_cast<std::size_t>(scale), '0');
    for (int i = scale - 1; i >= 0; --i, frac /= 10)
        digits[static_cast<std::size_t>(i)] = char('0' + frac % 10);
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    out += '.';
    out += digits;
}

} // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t n = utf8Length(s, i, cp);
        if (n == 0) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            out += "\\x";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
            ++i;
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            if (printable(cp)) {
                out.append(s.substr(i, n));
            } else if (cp < 0x80) {
                out += "\\x";
                out += hexDigits[cp >> 4];
                out += hexDigits[cp & 15];
            } else {
                char buf[16];
                if (cp < 0x10000)
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
                else
                    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
                out += buf;
            }
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string durationShort(std::chrono::nanoseconds d) {
    long long ns = d.count();
    if (ns == 0) return "0s";
    std::string out;
    unsigned long long u =
        ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
    if (ns < 0) out += '-';
    if (u < 1000) return out + std::to_string(u) + "ns";
    if (u < 1000000) {
        appendFraction(out, u, 3);
        return out + "µs";
    }
    if (u < 1000000000ULL) {
        appendFraction(out, u, 6);
        return out + "ms";
    }
    unsigned long long secNs = u % 60000000000ULL;
    unsigned long long mins = u / 60000000000ULL;
    if (mins >= 60) {
        out += std::to_string(mins / 60) + "h";
        out += std::to_string(mins % 60) + "m";
    } else if (mins > 0) {
        out += std::to_string(mins) + "m";
    }
    appendFraction(out, secNs, 9);
    return out + "s";
}

std::string numberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    // Shortest round-trip digits in scientific form: d.ddde±x.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::size_t e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    int exp = std::atoi(sci.c_str() + e + 1);
    bool neg = mantissa[0] == '-';
    std::string digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits += c;
    std::string out = neg ? "-" : "";
    if (exp < -4 || exp >= 6) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exp < 0 ? "e-" : "e+";
        int a = std::abs(exp);
        if (a < 10) out += '0';
        out += std::to_string(a);
        return out;
    }
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    } else if (static_cast<std::size_t>(exp) + 1 >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exp) + 1);
        out += '.';
        out.append(digits, static_cast<std::size_t>(exp) + 1);
    }
    return out;
}

std::string dateTime(std::chrono::system_clock::time_point t) {
    auto lt = platform::localTime(t);
    std::string out;
    appendFixed(out, lt.year, 4);
    out += '-';
    appendFixed(out, lt.month, 2);
    out += '-';
    appendFixed(out, lt.day, 2);
    out += 'T';
    appendFixed(out, lt.hour, 2);
    out += ':';
    appendFixed(out, lt.minute, 2);
    out += ':';
    appendFixed(out, lt.second, 2);
    if (lt.nanos != 0) {
        std::string frac;
        appendFixed(frac, lt.nanos, 9);
        while (frac.back() == '0')
            frac.pop_back();
        out += '.' + frac;
    }
    if (lt.offsetSeconds == 0) return out + "Z";
    int off = lt.offsetSeconds;
    out += off < 0 ? '-' : '+';
    off = std::abs(off) / 60;
    appendFixed(out, off / 60, 2);
    out += ':';
    appendFixed(out, off % 60, 2);
    return out;
}

Result<std::chrono::system_clock::time_point> parseDateTime(std::string_view s) {
    auto bad = [&] { return fail("fecha no válida: " + quote(s)); };
    auto num = [&](std::size_t pos, std::size_t len, int& out) {
        if (pos + len > s.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, se;
    if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' ||
        !num(8, 2, d) || (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' ||
        !num(14, 2, mi) || s[16] != ':' || !num(17, 2, se))
        return bad();
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return bad();
    // A time point counts nanoseconds in 64 bits: only about 1678 to 2261 fits, and a year
    // outside it (a damaged config.json, say) would overflow instead of being refused.
    if (y < 1678 || y > 2261) return bad();
    std::size_t i = 19;
    long long nanos = 0;
    if (i < s.size() && s[i] == '.') {
        std::size_t start = ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (digits < 9) {
                nanos = nanos * 10 + (s[i] - '0');
                ++digits;
            }
            ++i;
        }
        if (i == start) return bad();
        for (; digits < 9; ++digits)
            nanos *= 10;
    }
    int offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om))
            return bad();
        offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return bad();
    }
    if (i != s.size()) return bad();
    using namespace std::chrono;
    auto days = sys_days(
        year_month_day(year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))));
    auto tp = time_point_cast<system_clock::duration>(days + hours(h) + minutes(mi) + seconds(se) +
                                                      nanoseconds(nanos) - seconds(offset));
    return system_clock::time_point(tp.time_since_epoch());
}

std::string logTimestamp(std::chrono::system_clock::time_point t) {
    auto lt = platform::localTime(t);
    std::string out;
    appendFixed(out, lt.year, 4);
    out += '/';
    appendFixed(out, lt.month, 2);
    out += '/';
    appendFixed(out, lt.day, 2);
    out += ' ';
    appendFixed(out, lt.hour, 2);
    out += ':';
    appendFixed(out, lt.minute, 2);
    out += ':';
    appendFixed(out, lt.second, 2);
    return out;
}

std::string hexLower(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += hexDigits[c >> 4];
        out += hexDigits[c & 15];
    }
    return out;
}

std::string randomHex(std::size_t n) {
    auto bytes = platform::randomBytes(n);
    if (!bytes) {
        // Without a secure source there is no safe token to hand out.
        platform::showError(bytes.error().text);
        std::abort();
    }
    return hexLower(*bytes);
}

namespace {
constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += b64[v >> 18];
        out += b64[(v >> 12) & 63];
        out += b64[(v >> 6) & 63];
        out += b64[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = at(i) << 16;
        out += b64[v >> 18];
        out += b64[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += b64[v >> 18];
        out += b64[(v >> 12) & 63];
        out += b64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

Result<std::string> base64Decode(std::string_view in) {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(b64[i])] = i;
        return t;
    }();
    std::string clean;
    clean.reserve(in.size());
    for (char c : in)
        if (c != '\r' && c != '\n') clean += c;
    auto badAt = [&](std::size_t pos) {
        return fail("base64 no válido en el byte " + std::to_string(pos));
    };
    if (clean.size() % 4 != 0) return badAt(clean.size() - clean.size() % 4);
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(clean[i + static_cast<std::size_t>(k)]);
            if (c == '=' && i + 4 == clean.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || table[c] < 0) return badAt(i + static_cast<std::size_t>(k));
            v[k] = table[c];
        }
        unsigned w = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                     (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>(w >> 16);
        if (pad < 2) out += static_cast<char>((w >> 8) & 255);
        if (pad < 1) out += static_cast<char>(w & 255);
    }
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace tv
