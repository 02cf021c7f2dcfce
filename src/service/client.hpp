// The service client: every request to the cloud service goes through call.
#pragma once

#include "core/app.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace tv {

// What call returns when the service answers 401 to a request that carried the token. Recognise
// it by kind (isUnpaired), never by its text.
inline const Error errUnpaired{"desvinculado", ErrorKind::unpaired};
inline bool isUnpaired(const Error& e) {
    return e.kind == ErrorKind::unpaired;
}

// Each request's overall limit, from sending to the end of reading the reply.
inline constexpr std::chrono::seconds callTimeLimit{40};
// At most this much of a reply body is read.
inline constexpr std::size_t maxReplyBytes = 8 * 1024 * 1024;

// Sends method + path (starting with "/", may carry a query) to the service at serverURL, with
// the token as bearer when paired. body: JSON to send, or nullptr for no body. reply: where a
// successful reply's JSON goes, or nullptr to drop the body; the caller decodes its record from
// it (expectObject / decodeField) and treats a decoding error like any other failure of call.
// Errors: the client's own text for transport failures (cancellation and ctx's deadline
// included), errUnpaired, the JSON parser's text for an unreadable reply, the service's "error"
// message, or "Tavelo respondió %d". Logs only which proxy is used, when that changes; never
// changes the state. Safe from any thread;
// mu is held only to copy the token and the address.
Result<> call(App& app, const Context& ctx, std::string_view method, std::string_view path,
              const Json* body = nullptr, Json* reply = nullptr);

// The way requests to path go now: the service's address and the proxy (without credentials),
// or "directo". What the job loop learns about the network is kept per route.
std::string serviceRoute(App& app, std::string_view path);

// What a reply means, once it has arrived: errUnpaired for 401 when the token was sent; below
// 300 success, with the body parsed into reply when one is wanted; otherwise the service's
// "error" message or "Tavelo respondió <status>". body is what was read (at most maxReplyBytes).
Result<> replyOutcome(int status, std::string_view body, bool tokenSent, Json* reply);

// The sentence the page shows after "Motivo:" for an error that left the agent offline: the
// error's own text, except that a bare status number is told in words.
std::string offlineReason(const Error& e);

// What the shop can do about a failure of this cause: the first sentence of the page's red
// banner. Without a known cause the advice is the general one.
std::string offlineAdvice(NetCause cause);

// Success when base (the service address) is an http:// or https:// address with a host; any
// other address is refused before anything is sent, so that no client guesses a scheme and sends
// the pairing code or the token in clear.
Result<> checkServerURL(std::string_view base);

// The proxy for url from HTTPS_PROXY / HTTP_PROXY / NO_PROXY (either letter case), as
// "http://host:port", or empty for a direct connection. Loopback addresses never go through a
// proxy. env reads one environment variable (empty when unset).
std::string proxyFor(std::string_view url,
                     const std::function<std::string(const std::string&)>& env);

// Whether the environment names a proxy at all (HTTPS_PROXY or HTTP_PROXY, either letter case).
// When it does, its rules decide alone; when not, the system's own proxy settings apply.
bool proxyInEnvironment(const std::function<std::string(const std::string&)>& env);

// The proxy address without the user and password it may carry, for the log.
std::string proxyWithoutCredentials(std::string_view proxy);

} // namespace tv
