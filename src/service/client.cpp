// The service client: the request envelope, the 401 rule and the error body.
#include "service/client.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tv {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

struct UrlParts {
    std::string scheme, host, port;
};

UrlParts splitUrl(std::string_view url) {
    UrlParts p;
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return p;
    p.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        p.host = lower(rest.substr(1, close == std::string_view::npos ? rest.size() : close - 1));
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            p.port = std::string(rest.substr(close + 2));
    } else {
        auto c = rest.rfind(':');
        p.host = lower(rest.substr(0, c));
        if (c != std::string_view::npos) p.port = std::string(rest.substr(c + 1));
    }
    if (p.port.empty()) p.port = p.scheme == "https" ? "443" : "80";
    return p;
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") ||
           host == "::1";
}

// One NO_PROXY entry: "*", a host or domain (a leading "." matches only names below it), an
// address, any of them with ":port".
bool bypassMatches(std::string_view entry, const UrlParts& u) {
    std::string e = lower(trim(entry));
    if (e.empty()) return false;
    if (e == "*") return true;
    if (e.starts_with("[")) {
        auto close = e.find(']');
        if (close == std::string::npos) return false;
        std::string port =
            close + 1 < e.size() && e[close + 1] == ':' ? e.substr(close + 2) : std::string();
        if (!port.empty() && port != u.port) return false;
        return e.substr(1, close - 1) == u.host;
    }
    if (auto c = e.rfind(':'); c != std::string::npos && e.find(':') == c) {
        if (e.substr(c + 1) != u.port) return false;
        e.resize(c);
    }
    if (e.starts_with("*.")) e.erase(0, 1);
    if (e.starts_with(".")) return u.host.ends_with(e);
    return u.host == e || u.host.ends_with("." + e);
}

} // namespace

Result<> checkServerURL(std::string_view base) {
    UrlParts u = splitUrl(base);
    if ((u.scheme == "https" || u.scheme == "http") && !u.host.empty()) return {};
    return fail("dirección de Tavelo no válida: " + quote(base) +
                " (debe empezar por https:// o http://)");
}

std::string proxyFor(std::string_view url,
                     const std::function<std::string(const std::string&)>& env) {
    UrlParts u = splitUrl(url);
    if (u.host.empty() || isLoopback(u.host)) return {};
    auto either = [&](const std::string& name) {
        std::string v = env(name);
        return v.empty() ? env(lower(name)) : v;
    };
    std::string proxy;
    if (u.scheme == "https")
        proxy = either("HTTPS_PROXY");
    else if (u.scheme == "http")
        proxy = either("HTTP_PROXY");
    proxy = std::string(trim(proxy));
    if (proxy.empty()) return {};
    std::string noProxy = either("NO_PROXY");
    std::string_view list = noProxy;
    while (!list.empty()) {
        auto comma = list.find(',');
        if (bypassMatches(list.substr(0, comma), u)) return {};
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    return proxy;
}

bool proxyInEnvironment(const std::function<std::string(const std::string&)>& env) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
        if (!trim(env(name)).empty()) return true;
    return false;
}

std::string proxyWithoutCredentials(std::string_view proxy) {
    auto start = proxy.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    auto end = proxy.find_first_of("/?#", start);
    auto at = proxy.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(proxy);
    return std::string(proxy.substr(0, start)) + std::string(proxy.substr(at + 1));
}

namespace {

// The proxy for url: the environment's when it names one, else the system's own settings. The
// choice is logged when it changes (without any password), so that the log says which way the
// agent goes out.
std::string chooseProxy(const std::string& url) {
    auto env = [](const std::string& name) { return platform::getEnv(name); };
    std::string proxy, source;
    if (proxyInEnvironment(env)) {
        proxy = proxyFor(url, env);
        source = "variables de entorno";
    } else if (!isLoopback(splitUrl(url).host)) {
        platform::SystemProxy sys = platform::systemProxy(url);
        proxy = sys.proxy;
        source = sys.source;
    }
    static std::mutex mu;
    static std::string logged = "direct";
    std::string choice = proxy.empty() ? std::string("direct") : proxy + "|" + source;
    bool tell;
    {
        std::lock_guard lock(mu);
        tell = choice != logged;
        logged = choice;
    }
    if (tell)
        logLine(proxy.empty() ? std::string("conexión a Tavelo sin proxy")
                              : "conexión a Tavelo por el proxy " + proxyWithoutCredentials(proxy) +
                                    " (" + source + ")");
    return proxy;
}

} // namespace

Result<> call(App& app, const Context& ctx, std::string_view method, std::string_view path,
              const Json* body, Json* reply) {
    std::string token, base;
    {
        std::lock_guard lock(app.mu);
        token = app.cfg.Token;
        base = app.serverURL;
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (auto ok = checkServerURL(base); !ok) return ok;

    platform::HttpRequest req;
    req.method = std::string(method);
    req.url = base + std::string(path);
    req.maxBody = maxReplyBytes;
    req.proxy = chooseProxy(req.url);
    if (body) {
        req.hasBody = true;
        req.body = toJson(*body);
        req.headers.emplace_back("Content-Type", "application/json");
    }
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
    req.headers.emplace_back("User-Agent", "TaveloVarno/" + std::string(versionText));

    auto sent = platform::httpSend(req, ctx.stop, ctx.withTimeout(callTimeLimit).deadline);
    if (!sent) return std::unexpected(sent.error());
    return replyOutcome(sent->status, sent->body, !token.empty(), reply);
}

std::string serviceRoute(App& app, std::string_view path) {
    std::string base;
    {
        std::lock_guard lock(app.mu);
        base = app.serverURL;
    }
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::string proxy = chooseProxy(base + std::string(path));
    return base + (proxy.empty() ? " directo" : " por " + proxyWithoutCredentials(proxy));
}

Result<> replyOutcome(int status, std::string_view body, bool tokenSent, Json* reply) {
    if (status == 401 && tokenSent) return std::unexpected(errUnpaired);
    if (status < 300) {
        if (!reply) return {};
        auto parsed = parseJson(body);
        if (!parsed) return std::unexpected(parsed.error());
        *reply = std::move(*parsed);
        return {};
    }
    // A 5xx is the service (or a proxy on its behalf) saying it cannot answer now, with or
    // without a message of its own.
    const NetCause cause = status >= 500 ? NetCause::serviceDown : NetCause::none;
    if (auto parsed = parseJson(body); parsed && parsed->is_object()) {
        if (const Json* e = member(*parsed, "error"); e && e->is_string()) {
            std::string text = e->get<std::string>();
            if (!text.empty())
                return std::unexpected(Error{std::move(text), ErrorKind::plain, cause});
        }
    }
    return std::unexpected(
        Error{"Tavelo respondió " + std::to_string(status), ErrorKind::plain, cause, status});
}

namespace {

// A status in the words a shop understands; the number itself stays in the log.
std::string statusWords(NetCause cause, int status) {
    if (cause == NetCause::proxyBlocks) return "el proxy no deja pasar a Tavelo";
    switch (status) {
    case 401:
        return "Tavelo no reconoce este ordenador";
    case 403:
        return "Tavelo no deja entrar a este ordenador";
    case 404:
        return "Tavelo no conoce la dirección a la que se llama";
    case 429:
        return "Tavelo pide esperar un poco antes de volver a llamar";
    case 502:
    case 503:
        return "Tavelo no está disponible ahora mismo";
    case 504:
        return "Tavelo tarda demasiado en responder";
    default:
        break;
    }
    if (status >= 500) return "Tavelo tiene un fallo en su servidor";
    if (status < 400) return "Tavelo manda a otra dirección";
    return "Tavelo no acepta la petición de este ordenador";
}

} // namespace

std::string offlineReason(const Error& e) {
    return e.status ? statusWords(e.cause, e.status) : e.text;
}

std::string offlineAdvice(NetCause cause) {
    const std::string network = " avisa a quien lleve la red del negocio.";
    switch (cause) {
    case NetCause::noNetwork:
        return "Revisa la conexión a internet.";
    case NetCause::proxyDown:
        return "El proxy de la red no contesta:" + network;
    case NetCause::proxyAuth:
        return "El proxy de la red pide usuario y contraseña:" + network;
    case NetCause::proxyBlocks:
        return "El proxy de la red no deja pasar a Tavelo:" + network;
    case NetCause::proxyCuts:
        return "El proxy de la red corta la conexión con Tavelo:" + network;
    case NetCause::inspected:
        return "Un proxy o un antivirus revisa las conexiones seguras: pide que deje pasar a "
               "Tavelo sin revisarlas.";
    case NetCause::certificate:
        return "La conexión segura con Tavelo no se puede comprobar:" + network;
    case NetCause::clock:
        return "Revisa la fecha y la hora del ordenador.";
    case NetCause::serviceDown:
        return "Tavelo no está respondiendo; no es cosa de este ordenador. Se reintenta solo.";
    case NetCause::none:
        break;
    }
    return "Revisa la conexión a internet.";
}

} // namespace tv
