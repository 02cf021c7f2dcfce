// The proxy settings Windows keeps for the user: the list of proxies ("host:port", or
// "https=host:port;http=host:port") and the list of names that go direct ("*.shop.lan;<local>").
// Plain text rules, so that they are tested in both builds.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tv::platform {

inline std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The entries of a list separated by ';', ',' or white space.
inline std::vector<std::string> proxyListEntries(std::string_view list) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : list) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// The proxy the list gives for scheme ("https" or "http") as "http://host:port", or empty: an
// entry for that scheme wins over one for every scheme; entries for other schemes never apply.
inline std::string proxyFromList(std::string_view list, std::string_view scheme) {
    std::string any, mine;
    for (const std::string& e : proxyListEntries(list)) {
        auto eq = e.find('=');
        std::string value = eq == std::string::npos ? e : e.substr(eq + 1);
        if (auto s = value.find("://"); s != std::string::npos) value.erase(0, s + 3);
        while (!value.empty() && value.back() == '/')
            value.pop_back();
        if (value.empty()) continue;
        if (eq == std::string::npos) {
            if (any.empty()) any = value;
        } else if (lowerAscii(e.substr(0, eq)) == scheme && mine.empty()) {
            mine = value;
        }
    }
    std::string chosen = mine.empty() ? any : mine;
    return chosen.empty() ? std::string() : "http://" + chosen;
}

// '*' matches any run of characters; the rest compares without regard to letter case.
inline bool globMatch(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                             std::tolower(static_cast<unsigned char>(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Whether host (with port) goes direct by the bypass list: "<local>" stands for names without a
// dot; other entries are patterns over the host, or over "host:port" when they name a port.
inline bool bypassedByList(std::string_view list, std::string_view host, std::string_view port) {
    for (std::string e : proxyListEntries(list)) {
        if (auto s = e.find("://"); s != std::string::npos) e.erase(0, s + 3);
        if (lowerAscii(e) == "<local>") {
            if (host.find('.') == std::string_view::npos &&
                host.find(':') == std::string_view::npos)
                return true;
            continue;
        }
        bool withPort = e.find(':') != std::string::npos && e.find(']') == std::string::npos;
        std::string subject(host);
        if (withPort) {
            subject += ':';
            subject += port;
        }
        if (globMatch(e, subject)) return true;
    }
    return false;
}

} // namespace tv::platform
