// The service client's HTTP layer on Windows: WinHTTP, one session (and its connection pool) per
// process.
#include "platform/windows/win.hpp"

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tv::platform {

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

// WinHTTP's own codes have their texts in winhttp.dll, not in the system table.
std::string httpErrorText(DWORD code) {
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
    }
    return win::errorText(code);
}

// The proxy as WinHTTP takes it: host and port, without a scheme or a path.
std::wstring proxyServer(const std::string& proxy) {
    std::string_view p = proxy;
    if (auto scheme = p.find("://"); scheme != std::string_view::npos) p.remove_prefix(scheme + 3);
    if (auto slash = p.find('/'); slash != std::string_view::npos) p = p.substr(0, slash);
    return win::widen(p);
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
        std::wstring server = proxyServer(proxy);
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
};

Result<HttpReply> run(const HttpRequest& req, HINTERNET ses, const Target& t, DWORD limitMs) {
    Inet connect(WinHttpConnect(ses, t.host.c_str(), t.port, 0));
    if (!connect.h) return fail(httpErrorText(GetLastError()));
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

    std::wstring headers;
    for (const auto& [name, value] : req.headers)
        headers += win::widen(name) + L": " + win::widen(value) + L"\r\n";
    DWORD bodyLen = static_cast<DWORD>(req.hasBody ? req.body.size() : 0);
    if (!WinHttpSendRequest(request.h,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            static_cast<DWORD>(headers.size()),
                            bodyLen ? const_cast<char*>(req.body.data()) : WINHTTP_NO_REQUEST_DATA,
                            bodyLen, bodyLen, 0))
        return fail(httpErrorText(GetLastError()));
    if (!WinHttpReceiveResponse(request.h, nullptr)) return fail(httpErrorText(GetLastError()));

    HttpReply reply;
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail(httpErrorText(GetLastError()));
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

} // namespace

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
        if (left.count() <= 0) return fail(httpErrorText(ERROR_WINHTTP_TIMEOUT));
        limitMs = static_cast<DWORD>(std::min<long long>(left.count() + 1000, 0x7fffffff));
    }

    auto ex = std::make_shared<Exchange>();
    std::thread([ex, request, ses, t = *target, limitMs] {
        auto r = run(request, ses, t, limitMs);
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
    return fail(httpErrorText(ERROR_WINHTTP_TIMEOUT));
}

} // namespace tv::platform
