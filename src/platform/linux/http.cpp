// The service client's HTTP layer on Linux: libcurl, one connection cache per thread.
#include "platform/net_errors.hpp"
#include "platform/platform.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

namespace tv::platform {

namespace {

// DNS answers shared by every request of the process. Connections are not shared: libcurl's
// shared connection cache is not safe between threads (its own list of known bugs says so), and
// the job loop, the heartbeat and the page's actions make requests at the same time. Nor are TLS
// sessions: resuming one thread's session on another races inside the TLS library (a session's
// certificate list copied on one thread while the shared cache frees it on another), so each
// thread's handle keeps its own sessions, at the cost of one full handshake per thread.
struct Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->locks[data].unlock();
    }
};

Shared& shared() {
    // Never destroyed: requests may still be running on other threads while the process ends.
    static Shared* s = new Shared;
    return *s;
}

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One easy handle and one multi handle per thread, kept between requests: making them afresh
// costs a socket pair and its set-up on every request. The multi handle keeps the thread's
// connections, so the job loop and the heartbeat each reuse theirs.
struct Handles {
    std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
    std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
};

struct Transfer {
    CURL* easy = nullptr;
    HttpReply reply;
    std::size_t maxBody = 0;
    bool headersDone = false; // the final reply's header has been read
    bool sawLocation = false;
    bool cut = false;

    static std::size_t onBody(char* data, std::size_t, std::size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::size_t room = t->maxBody - t->reply.body.size();
        if (n > room) {
            t->reply.body.append(data, room);
            t->cut = true;
            return 0; // stops the transfer: the rest is not read
        }
        t->reply.body.append(data, n);
        return n;
    }

    static std::size_t onHeader(char* data, std::size_t, std::size_t n, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            t->sawLocation = false;
        } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
            t->sawLocation = true;
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            bool followed = code >= 300 && code < 400 && t->sawLocation;
            if (code >= 200 && !followed) t->headersDone = true;
        }
        return n;
    }
};

// The certificate check's verdict (OpenSSL's verify result numbers, as libcurl reports them).
NetFailure certFailure(long verify) {
    switch (verify) {
    case 0:  // the chain was accepted and libcurl's own name check failed;
    case 1:  // libcurl marks that failure "unspecified" in its verify result
    case 62: // host name mismatch
        return NetFailure::certWrongName;
    case 18: // self-signed leaf
        return NetFailure::certSelfSigned;
    case 2:  // issuer certificate not found
    case 19: // self-signed root not trusted
    case 20: // local issuer not found
    case 21: // leaf signature cannot be verified
        return NetFailure::certUnknownIssuer;
    case 10:
        return NetFailure::certExpired;
    case 9:
        return NetFailure::certNotYetValid;
    case 23:
        return NetFailure::certRevoked;
    default:
        return NetFailure::certInvalid;
    }
}

bool proxyHasCredentials(std::string_view proxy) {
    auto start = proxy.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    auto end = proxy.find_first_of("/?#", start);
    return proxy.substr(start, end == std::string_view::npos ? end : end - start).find('@') !=
           std::string_view::npos;
}

// The proxy asked for credentials (407): none were given, or those given were refused.
Error proxyAuthError(const HttpRequest& request) {
    return netError(proxyHasCredentials(request.proxy) ? NetFailure::proxyAuthRefused
                                                       : NetFailure::proxyAuthRequired);
}

// libcurl's failure as a sentence for the shop, with its cause: libcurl's own texts are English
// and technical.
Error failureError(CURL* e, CURLcode result, const HttpRequest& request) {
    bool viaProxy = !request.proxy.empty();
    long connectCode = 0;
    if (viaProxy) curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407) return proxyAuthError(request);
    if (connectCode >= 300) return proxyRefusal(connectCode);
    switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return Error{"dirección no válida: " + request.url};
    case CURLE_COULDNT_RESOLVE_PROXY:
        return netError(NetFailure::proxyNameNotFound);
    case CURLE_COULDNT_RESOLVE_HOST:
        return netError(NetFailure::nameNotFound);
    case CURLE_COULDNT_CONNECT: {
        if (viaProxy) return netError(NetFailure::proxyUnreachable);
        long err = 0;
        curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &err);
        return netError(err == ECONNREFUSED ? NetFailure::refused : NetFailure::unreachable);
    }
    case CURLE_OPERATION_TIMEDOUT:
        return netError(NetFailure::timedOut);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &verify);
        return netError(certFailure(verify));
    }
    case CURLE_SSL_CONNECT_ERROR:
        return netError(NetFailure::secureChannel);
    case CURLE_SSL_CACERT_BADFILE:
        return netError(NetFailure::trustStore);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return netError(NetFailure::connectionLost);
    case CURLE_GOT_NOTHING:
        // Through a proxy the agent's connection is to the proxy, and it is the proxy's idle
        // limit that ends held polls early: the log must not send anyone to the service.
        return netError(viaProxy ? NetFailure::proxyNoReply : NetFailure::noReply);
    case CURLE_TOO_MANY_REDIRECTS:
        return netError(NetFailure::tooManyRedirects);
    default:
        return netError(NetFailure::other, result);
    }
}

} // namespace

Result<HttpReply> httpSend(const HttpRequest& request, std::stop_token stop,
                           std::chrono::steady_clock::time_point deadline) {
    Shared& s = shared();
    thread_local Handles handles;
    if (!handles.easy || !handles.multi) return fail("no se pudo preparar la petición");
    CURL* e = handles.easy.get();
    curl_easy_reset(e); // nothing of the last request's options carries over

    Transfer t;
    t.easy = e;
    t.maxBody = request.maxBody;

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    // curl adds these on its own for a POST; the service must see only what we send.
    list = curl_slist_append(list, "Expect:");
    bool typeGiven = false;
    for (const auto& h : request.headers)
        if (curl_strequal(h.first.c_str(), "Content-Type")) typeGiven = true;
    if (!typeGiven) list = curl_slist_append(list, "Content-Type:");
    std::unique_ptr<curl_slist, ListDeleter> headers(list);

    curl_easy_setopt(e, CURLOPT_SHARE, s.share);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_PROXY, request.proxy.c_str()); // "" also ignores the environment
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    if (curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) != CURLE_OK)
        return fail("dirección no válida: " + request.url);

    if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            if (request.hasBody) curl_easy_setopt(e, CURLOPT_POST, 1L);
        }
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.hasBody ? request.body.size() : 0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.hasBody ? request.body.c_str() : "");
    }

    if (deadline != std::chrono::steady_clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<long long>(1, left.count())));
    }

    CURLM* m = handles.multi.get();
    curl_multi_add_handle(m, e);
    CURLcode result = CURLE_OK;
    bool cancelled = false;
    {
        // A stop request wakes the poll below at once, so a held-open request ends promptly.
        std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });
        int running = 1;
        while (true) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            if (curl_multi_perform(m, &running) != CURLM_OK || running == 0) break;
            curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    curl_multi_remove_handle(m, e);

    if (cancelled) return fail("petición cancelada");
    if (result != CURLE_OK && !(t.headersDone || t.cut)) {
        Error failure = failureError(e, result, request);
        long connectCode = 0;
        if (!request.proxy.empty()) curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if ((result == CURLE_GOT_NOTHING || result == CURLE_RECV_ERROR) &&
            (request.proxy.empty() || connectCode == 200))
            failure.kind = ErrorKind::cut;
        // Timed out after the connection (and any tunnel and TLS) was up: the request went out.
        curl_off_t sentAt = 0;
        if (result == CURLE_OPERATION_TIMEDOUT &&
            curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &sentAt) == CURLE_OK && sentAt > 0)
            failure.kind = ErrorKind::unanswered;
        return std::unexpected(std::move(failure));
    }
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    // A proxy's own refusal of a plain request is not the service's answer.
    if (code == 407 && !request.proxy.empty()) return std::unexpected(proxyAuthError(request));
    t.reply.status = static_cast<int>(code);
    return std::move(t.reply);
}

SystemProxy systemProxy(const std::string&) {
    return {};
}

} // namespace tv::platform
