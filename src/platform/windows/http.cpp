// The service client's HTTP layer on Windows: WinHTTP, one session (and its connection pool) per
// process.
#include "platform/net_errors.hpp"
#include "platform/proxy_list.hpp"
#include "platform/windows/win.hpp"

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tv::platform {

// What WinHTTP tells only through the status callback, for one request (its context value).
struct RequestNotes {
    DWORD certFlags = 0;               // what the certificate check found wrong
    std::atomic<bool>* sent = nullptr; // set once the request is out
};

// A synchronous WinHttpSendRequest may not return before the reply's headers have come (so do
// some implementations), so only the callback says when the request went out.
void CALLBACK onRequestStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info,
                              DWORD length) {
    if (!context) return;
    auto* notes = reinterpret_cast<RequestNotes*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && length >= sizeof(DWORD))
        notes->certFlags |= *static_cast<DWORD*>(info);
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT && notes->sent) *notes->sent = true;
}

namespace {

struct Inet {
    HINTERNET h = nullptr;
    explicit Inet(HINTERNET handle) : h(handle) {}
    Inet(const Inet&) = delete;
    Inet& operator=(const Inet&) = delete;
    ~Inet() {
        if (h) WinHttpCloseHandle(h);
    }
};

// What a WinHTTP failure means for the shop, for the codes that have no text on the system.
NetFailure netFailure(DWORD code, DWORD certFlags) {
    if (certFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return NetFailure::certRevoked;
    if (certFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return NetFailure::certWrongName;
    if (certFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return NetFailure::certExpired;
    if (certFlags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return NetFailure::certUnknownIssuer;
    if (certFlags) return NetFailure::certInvalid;
    switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return NetFailure::nameNotFound;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
        return NetFailure::refused;
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
        return NetFailure::timedOut;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        return NetFailure::certWrongName;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        return NetFailure::certExpired;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
        return NetFailure::certUnknownIssuer;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        return NetFailure::certRevoked;
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        return NetFailure::certInvalid;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        return NetFailure::secureChannel;
    case ERROR_WINHTTP_CONNECTION_ERROR:
        return NetFailure::connectionLost;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return NetFailure::noReply;
    case ERROR_WINHTTP_REDIRECT_FAILED:
        return NetFailure::tooManyRedirects;
    default:
        return NetFailure::other;
    }
}

// The system's own text for a failure (WinHTTP's codes have theirs in winhttp.dll), or, where
// the system has none, the shop's sentence. certFlags: what the certificate check reported.
std::string httpErrorText(DWORD code, DWORD certFlags = 0, bool viaProxy = false) {
    // The check's flags say which problem the certificate has: more than any system text.
    if (certFlags) return netFailureText(netFailure(code, certFlags), code);
    // Through a proxy, the system's texts for a server not found or refusing would blame Tavelo.
    if (viaProxy) {
        NetFailure f = netFailure(code, 0);
        if (platform::viaProxy(f) != f) return netFailureText(platform::viaProxy(f), code);
    }
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* buf = nullptr;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 GetModuleHandleW(L"winhttp.dll"), code, 0,
                                 reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
        std::string text;
        if (n && buf) text = win::narrow(std::wstring_view(buf, n));
        if (buf) LocalFree(buf);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                                 text.back() == '.'))
            text.pop_back();
        if (!text.empty()) return text + " (" + std::to_string(code) + ")";
        return netFailureText(netFailure(code, certFlags), code);
    }
    std::string text = win::errorText(code);
    if (text != "error " + std::to_string(code)) return text;
    return netFailureText(netFailure(code, certFlags), code);
}

// The failure with its sentence and its cause (the cause from our own table even where the
// system has a text: the page's advice follows it).
Error httpError(DWORD code, DWORD certFlags = 0, bool viaProxy = false) {
    NetFailure f = netFailure(code, certFlags);
    if (viaProxy && !certFlags) f = platform::viaProxy(f);
    return Error{httpErrorText(code, certFlags, viaProxy), ErrorKind::plain, netCause(f)};
}

// A proxy setting split into what WinHTTP takes apart: "host:port" for the session, and the
// user and password (percent-decoded) for the proxy's challenge. The credentials stay here:
// never in the host name, never in a text.
struct ProxySetting {
    std::wstring server;
    std::wstring user, password;
};

std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto hex = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

ProxySetting proxySetting(const std::string& proxy) {
    std::string_view p = proxy;
    if (auto scheme = p.find("://"); scheme != std::string_view::npos) p.remove_prefix(scheme + 3);
    if (auto end = p.find_first_of("/?#"); end != std::string_view::npos) p = p.substr(0, end);
    ProxySetting s;
    if (auto at = p.rfind('@'); at != std::string_view::npos) {
        std::string_view cred = p.substr(0, at);
        p.remove_prefix(at + 1);
        auto colon = cred.find(':');
        s.user = win::widen(percentDecoded(cred.substr(0, colon)));
        if (colon != std::string_view::npos)
            s.password = win::widen(percentDecoded(cred.substr(colon + 1)));
    }
    s.server = win::widen(p);
    return s;
}

// One session (and connection pool) per proxy; the proxy comes from the environment, so in
// practice there is one. The proxy is given to WinHttpOpen because a proxy set on a request
// handle is ignored by some WinHTTP implementations (Wine's). Sessions are never closed:
// abandoned requests may still use them while the process ends. No agent text: the caller's
// User-Agent header is the only one sent.
HINTERNET session(const std::string& proxy) {
    static std::mutex mu;
    static std::map<std::string, HINTERNET> sessions;
    std::lock_guard lock(mu);
    HINTERNET& h = sessions[proxy];
    if (!h) {
        std::wstring server = proxySetting(proxy).server;
        h = proxy.empty() ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                          : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                                        WINHTTP_NO_PROXY_BYPASS, 0);
        if (h) {
            DWORD redirects = 10;
            WinHttpSetOption(h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                             sizeof redirects);
        }
    }
    return h;
}

struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
};

Result<Target> crack(const std::string& url) {
    std::wstring w = win::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &parts))
        return fail("dirección no válida " + url + ": " + httpErrorText(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return fail("dirección no válida: " + url);
    Target t;
    t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (t.path.empty()) t.path = L"/";
    if (t.host.empty()) return fail("dirección no válida: " + url);
    return t;
}

// One request, run to its end on a thread of its own so that the caller can walk away from it
// at once on cancellation or at the deadline. (Closing a request handle from another thread does
// not interrupt a blocked synchronous call everywhere, so the request is abandoned instead and
// ends by its own time limits.)
struct Exchange {
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
    Result<HttpReply> result = fail("");
    // Set once the request has gone out on an open connection: a deadline after that is a
    // request left unanswered, not a connection that could not be made.
    std::atomic<bool> sent{false};
};

// The strongest scheme the proxy offers that works with a user name and password.
DWORD proxyScheme(DWORD supported) {
    for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                         WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC})
        if (supported & scheme) return scheme;
    return 0;
}

// The schemes that can sign in as the Windows user, without a password of the setting.
DWORD signInScheme(DWORD supported) {
    for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM})
        if (supported & scheme) return scheme;
    return 0;
}

DWORD statusOf(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

Result<HttpReply> run(const HttpRequest& req, HINTERNET ses, const Target& t, DWORD limitMs,
                      std::atomic<bool>& sent) {
    RequestNotes notes{0, &sent}; // outlives the request handle, whose callback writes it
    DWORD& certFlags = notes.certFlags;
    Inet connect(WinHttpConnect(ses, t.host.c_str(), t.port, 0));
    if (!connect.h) return std::unexpected(httpError(GetLastError(), 0, !req.proxy.empty()));
    std::wstring method = win::widen(req.method);
    Inet request(WinHttpOpenRequest(connect.h, method.c_str(), t.path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    t.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) return fail(httpErrorText(GetLastError()));

    // Time limits work only on the request handle under some WinHTTP implementations.
    int ms = static_cast<int>(limitMs);
    WinHttpSetTimeouts(request.h, ms, ms, ms, ms);
    DWORD redirects = 10;
    WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&notes);
    WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(
        request.h, &onRequestStatus,
        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    const bool viaProxy = !req.proxy.empty();
    auto failed = [&certFlags, &sent, viaProxy](bool replyAwaited = false) {
        DWORD code = GetLastError();
        Error e = httpError(code, certFlags, viaProxy);
        if (replyAwaited && !certFlags &&
            (code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
             code == ERROR_WINHTTP_CONNECTION_ERROR))
            e.kind = ErrorKind::cut;
        if (sent && code == ERROR_WINHTTP_TIMEOUT) e.kind = ErrorKind::unanswered;
        return std::unexpected(std::move(e));
    };

    std::wstring headers;
    for (const auto& [name, value] : req.headers)
        headers += win::widen(name) + L": " + win::widen(value) + L"\r\n";
    DWORD bodyLen = static_cast<DWORD>(req.hasBody ? req.body.size() : 0);
    ProxySetting proxy = proxySetting(req.proxy);
    if (!proxy.user.empty()) {
        WinHttpSetOption(request.h, WINHTTP_OPTION_PROXY_USERNAME, proxy.user.data(),
                         static_cast<DWORD>(proxy.user.size()));
        WinHttpSetOption(request.h, WINHTTP_OPTION_PROXY_PASSWORD, proxy.password.data(),
                         static_cast<DWORD>(proxy.password.size()));
    }
    bool credentialsGiven = false;
    DWORD status = 0;
    while (true) {
        if (!WinHttpSendRequest(
                request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                static_cast<DWORD>(headers.size()),
                bodyLen ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA, bodyLen,
                bodyLen, 0))
            return failed();
        sent = true;
        if (!WinHttpReceiveResponse(request.h, nullptr)) return failed(true);
        status = statusOf(request.h);
        if (status != HTTP_STATUS_PROXY_AUTH_REQ) break;
        // The proxy wants credentials: answer its challenge once with those of the setting.
        // With no user in the setting, a proxy that takes the Windows sign-in (NTLM, Negotiate)
        // gets the signed-in user's credentials.
        DWORD supported = 0, first = 0, target = 0;
        if (credentialsGiven || !WinHttpQueryAuthSchemes(request.h, &supported, &first, &target))
            break;
        DWORD scheme = proxy.user.empty() ? signInScheme(supported) : proxyScheme(supported);
        if (!scheme) break;
        if (proxy.user.empty()) {
            DWORD policy = WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW;
            WinHttpSetOption(request.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &policy, sizeof policy);
        }
        if (!WinHttpSetCredentials(request.h, WINHTTP_AUTH_TARGET_PROXY, scheme,
                                   proxy.user.empty() ? nullptr : proxy.user.c_str(),
                                   proxy.user.empty() ? nullptr : proxy.password.c_str(), nullptr))
            break;
        credentialsGiven = true;
    }
    if (status == 0) return failed(true); // no status line to read
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && !req.proxy.empty())
        return std::unexpected(netError(proxy.user.empty() ? NetFailure::proxyAuthRequired
                                                           : NetFailure::proxyAuthRefused));

    HttpReply reply;
    reply.status = static_cast<int>(status);

    // A failure while reading the body keeps what was read.
    char buf[16384];
    while (reply.body.size() < req.maxBody) {
        DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buf, req.maxBody - reply.body.size()));
        DWORD got = 0;
        if (!WinHttpReadData(request.h, buf, want, &got) || got == 0) break;
        reply.body.append(buf, got);
    }
    return reply;
}

// GlobalFree for the texts WinHTTP hands over.
struct GlobalText {
    LPWSTR p = nullptr;
    GlobalText() = default;
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    ~GlobalText() {
        if (p) GlobalFree(p);
    }
    std::string text() const { return p ? win::narrow(std::wstring_view(p)) : std::string(); }
};

struct IEConfig {
    BOOL autoDetect = FALSE;
    GlobalText autoConfigUrl, proxy, bypass;
};

bool readIEConfig(IEConfig& c) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return false;
    c.autoDetect = ie.fAutoDetect;
    c.autoConfigUrl.p = ie.lpszAutoConfigUrl;
    c.proxy.p = ie.lpszProxy;
    c.bypass.p = ie.lpszProxyBypass;
    return true;
}

// What the automatic configuration (a script at scriptUrl, or detection when it is empty) says
// for url: "http://host:port", empty for direct; false when it could not be run.
bool automaticProxy(const std::wstring& url, const std::wstring& scriptUrl, std::string& proxy) {
    static HINTERNET resolver = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!resolver) return false;
    WINHTTP_AUTOPROXY_OPTIONS o{};
    if (scriptUrl.empty()) {
        o.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        o.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        o.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        o.lpszAutoConfigUrl = scriptUrl.c_str();
    }
    o.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(resolver, url.c_str(), &o, &info)) return false;
    GlobalText list, bypass;
    list.p = info.lpszProxy;
    bypass.p = info.lpszProxyBypass;
    proxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY
                ? proxyFromList(list.text(), url.starts_with(L"https:") ? "https" : "http")
                : std::string();
    return true;
}

const char* const internetSettings =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const internetSettingsW =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t* const connectionsW =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The user's own settings: Windows' record of them or, where that record is missing, the plain
// values a policy or a script writes instead (the system's own reading takes only the record).
struct UserProxySettings {
    bool autoDetect = false;
    std::string script, list, bypass;
    std::string scriptSource = "script de configuración automática de Windows ";
    std::string listSource = "configuración de proxy de Windows";
};

UserProxySettings userProxySettings() {
    UserProxySettings u;
    if (IEConfig ie; readIEConfig(ie)) {
        u.autoDetect = ie.autoDetect;
        u.script = ie.autoConfigUrl.text();
        u.list = ie.proxy.text();
        u.bypass = ie.bypass.text();
    }
    if (RegGetValueW(HKEY_CURRENT_USER, connectionsW, L"DefaultConnectionSettings", RRF_RT_ANY,
                     nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        return u;
    if (std::string script =
            win::registryText(HKEY_CURRENT_USER, internetSettings, "AutoConfigURL");
        u.script.empty() && !script.empty()) {
        u.script = script;
        u.scriptSource = "valor AutoConfigURL de Windows ";
    }
    DWORD enabled = 0, size = sizeof enabled;
    if (u.list.empty() &&
        RegGetValueW(HKEY_CURRENT_USER, internetSettingsW, L"ProxyEnable", RRF_RT_REG_DWORD,
                     nullptr, &enabled, &size) == ERROR_SUCCESS &&
        enabled == 1) {
        u.list = win::registryText(HKEY_CURRENT_USER, internetSettings, "ProxyServer");
        u.bypass = win::registryText(HKEY_CURRENT_USER, internetSettings, "ProxyOverride");
        u.listSource = "valor ProxyServer de Windows";
    }
    return u;
}

// The proxy a list gives for url, or empty when its bypass list sends url direct.
std::string listedProxy(const std::string& url, const std::string& list,
                        const std::string& bypass) {
    auto target = crack(url);
    if (!target) return {};
    std::string host = lowerAscii(win::narrow(target->host));
    if (bypassedByList(bypass, host, std::to_string(target->port))) return {};
    return proxyFromList(list, target->secure ? "https" : "http");
}

// The user's settings first; only where they name no proxy at all, the machine-wide one that
// services use (set with netsh winhttp set proxy).
SystemProxy systemProxyNow(const std::string& url) {
    UserProxySettings user = userProxySettings();
    std::wstring wurl = win::widen(url);
    std::string proxy;
    if (!user.script.empty() && automaticProxy(wurl, win::widen(user.script), proxy))
        return {proxy, user.scriptSource + user.script};
    // No script: an empty string, not a copy of L"" (g++ 12 misreports that copy's bounds).
    if (user.autoDetect && automaticProxy(wurl, std::wstring(), proxy))
        return {proxy, "detección automática del proxy de Windows"};
    if (!user.list.empty()) {
        proxy = listedProxy(url, user.list, user.bypass);
        return proxy.empty() ? SystemProxy{} : SystemProxy{proxy, user.listSource};
    }
    WINHTTP_PROXY_INFO machine{};
    if (!WinHttpGetDefaultProxyConfiguration(&machine)) return {};
    GlobalText list, bypass;
    list.p = machine.lpszProxy;
    bypass.p = machine.lpszProxyBypass;
    if (machine.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return {};
    proxy = listedProxy(url, list.text(), bypass.text());
    if (proxy.empty()) return {};
    return {proxy, "proxy de WinHTTP del equipo"};
}

} // namespace

// Asked before every request: kept for a minute (a script may have to be fetched first).
SystemProxy systemProxy(const std::string& url) {
    using Clock = std::chrono::steady_clock;
    static std::mutex mu;
    static std::map<std::string, std::pair<Clock::time_point, SystemProxy>> known;
    auto now = Clock::now();
    // One answer per service address (scheme, host and port), whatever the path.
    auto hostEnd = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    const std::string key = url.substr(0, hostEnd);
    {
        std::lock_guard lock(mu);
        auto it = known.find(key);
        if (it != known.end() && now - it->second.first < std::chrono::minutes(1))
            return it->second.second;
    }
    SystemProxy found = systemProxyNow(url);
    std::lock_guard lock(mu);
    known[key] = {now, found};
    return found;
}

Result<HttpReply> httpSend(const HttpRequest& request, std::stop_token stop,
                           std::chrono::steady_clock::time_point deadline) {
    HINTERNET ses = session(request.proxy);
    if (!ses) return fail(httpErrorText(GetLastError()));
    auto target = crack(request.url);
    if (!target) return std::unexpected(target.error());
    if (stop.stop_requested()) return fail("petición cancelada");

    DWORD limitMs = 0; // no limit
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(httpError(ERROR_WINHTTP_TIMEOUT));
        limitMs = static_cast<DWORD>(std::min<long long>(left.count() + 1000, 0x7fffffff));
    }

    auto ex = std::make_shared<Exchange>();
    std::thread([ex, request, ses, t = *target, limitMs] {
        auto r = run(request, ses, t, limitMs, ex->sent);
        std::lock_guard lock(ex->mu);
        ex->result = std::move(r);
        ex->done = true;
        ex->cv.notify_all();
    }).detach();

    std::unique_lock lock(ex->mu);
    auto isDone = [&] { return ex->done; };
    bool finished = deadline == std::chrono::steady_clock::time_point::max()
                        ? ex->cv.wait(lock, stop, isDone)
                        : ex->cv.wait_until(lock, stop, deadline, isDone);
    if (finished) return std::move(ex->result);
    if (stop.stop_requested()) return fail("petición cancelada");
    Error late = httpError(ERROR_WINHTTP_TIMEOUT);
    if (ex->sent) late.kind = ErrorKind::unanswered;
    return std::unexpected(std::move(late));
}

} // namespace tv::platform
