// The sentences a shop reads when the service cannot be reached: one per kind of network or TLS
// failure, the same in both builds (the Windows build uses them when the system has no text).
#pragma once

#include "platform/platform.hpp"

#include <string>

namespace tv::platform {

enum class NetFailure {
    nameNotFound,
    proxyNameNotFound,
    refused,
    unreachable,
    proxyUnreachable,
    timedOut,
    certSelfSigned,
    certWrongName,
    certExpired,
    certNotYetValid,
    certUnknownIssuer,
    certRevoked,
    certInvalid,
    secureChannel,
    trustStore,
    proxyAuthRequired,
    proxyAuthRefused,
    proxyDenied,
    proxyServiceDown,
    proxySecureChannel,
    connectionLost,
    noReply,
    proxyNoReply,
    tooManyRedirects,
    other,
};

// code: the library's or the system's number, shown only where the sentence alone says too
// little (a proxy's refusal, an unknown failure).
// Through a proxy the agent connects to the proxy, not to Tavelo: what fails to be found or to
// answer is the proxy.
inline NetFailure viaProxy(NetFailure f) {
    switch (f) {
    case NetFailure::nameNotFound:
        return NetFailure::proxyNameNotFound;
    case NetFailure::refused:
    case NetFailure::unreachable:
        return NetFailure::proxyUnreachable;
    case NetFailure::secureChannel:
        return NetFailure::proxySecureChannel;
    case NetFailure::noReply:
        return NetFailure::proxyNoReply;
    default:
        return f;
    }
}

inline std::string netFailureText(NetFailure f, long code = 0) {
    const std::string cert = "el certificado de Tavelo no es válido: ";
    switch (f) {
    case NetFailure::nameNotFound:
        return "no se encuentra el servidor de Tavelo: revisa la conexión a internet";
    case NetFailure::proxyNameNotFound:
        return "no se encuentra el proxy: revisa su nombre en la configuración de red";
    case NetFailure::refused:
        return "el servidor de Tavelo rechazó la conexión";
    case NetFailure::unreachable:
        return "no se puede llegar al servidor de Tavelo: revisa la conexión a internet";
    case NetFailure::proxyUnreachable:
        return "no se puede conectar con el proxy";
    case NetFailure::timedOut:
        return "Tavelo no respondió a tiempo";
    case NetFailure::certSelfSigned:
        return cert + "está firmado por sí mismo";
    case NetFailure::certWrongName:
        return cert + "es de otro nombre";
    case NetFailure::certExpired:
        return cert + "ha caducado";
    case NetFailure::certNotYetValid:
        return cert + "aún no es válido (revisa la fecha y la hora del ordenador)";
    case NetFailure::certUnknownIssuer:
        return cert + "lo firma una autoridad que este ordenador no conoce (puede ser un proxy "
                      "o un antivirus que revisa las conexiones seguras)";
    case NetFailure::certRevoked:
        return cert + "ha sido revocado";
    case NetFailure::certInvalid:
        return cert + "no se puede comprobar";
    case NetFailure::secureChannel:
        return "no se pudo establecer una conexión segura con Tavelo: revisa el certificado del "
               "servidor y la fecha del ordenador";
    case NetFailure::trustStore:
        return "no se pueden leer los certificados de confianza del sistema";
    case NetFailure::proxyAuthRequired:
        return "el proxy pide usuario y contraseña";
    case NetFailure::proxyAuthRefused:
        return "el proxy no acepta el usuario y la contraseña";
    case NetFailure::proxyDenied:
        return "el proxy no deja pasar a Tavelo (respuesta " + std::to_string(code) + ")";
    case NetFailure::proxyServiceDown:
        return "el proxy no consigue llegar a Tavelo (respuesta " + std::to_string(code) + ")";
    case NetFailure::proxySecureChannel:
        return "no se pudo establecer una conexión segura con Tavelo a través del proxy: puede que "
               "el proxy no deje pasar a Tavelo";
    case NetFailure::connectionLost:
        return "se cortó la conexión con Tavelo";
    case NetFailure::noReply:
        return "Tavelo cerró la conexión sin responder";
    case NetFailure::proxyNoReply:
        return "la conexión por el proxy se cerró antes de que Tavelo respondiera";
    case NetFailure::tooManyRedirects:
        return "Tavelo redirige demasiadas veces";
    case NetFailure::other:
        break;
    }
    return "fallo de conexión con Tavelo (código " + std::to_string(code) + ")";
}

// What the shop can do about f: the page's advice follows it.
inline NetCause netCause(NetFailure f) {
    switch (f) {
    case NetFailure::nameNotFound:
    case NetFailure::refused:
    case NetFailure::unreachable:
    case NetFailure::timedOut:
    case NetFailure::connectionLost:
        return NetCause::noNetwork;
    case NetFailure::proxyNameNotFound:
    case NetFailure::proxyUnreachable:
        return NetCause::proxyDown;
    // A certificate by an authority this computer does not know is what a proxy or an antivirus
    // that opens secure connections shows; the service's own certificate never is.
    case NetFailure::certSelfSigned:
    case NetFailure::certUnknownIssuer:
        return NetCause::inspected;
    case NetFailure::certExpired:
    case NetFailure::certNotYetValid:
        return NetCause::clock;
    case NetFailure::certWrongName:
    case NetFailure::certRevoked:
    case NetFailure::certInvalid:
    case NetFailure::secureChannel:
    case NetFailure::trustStore:
        return NetCause::certificate;
    case NetFailure::proxyAuthRequired:
    case NetFailure::proxyAuthRefused:
        return NetCause::proxyAuth;
    case NetFailure::proxyDenied:
    case NetFailure::proxySecureChannel:
        return NetCause::proxyBlocks;
    // A proxy that cannot reach the service says so with a 5xx: the service is what fails.
    case NetFailure::proxyServiceDown:
    case NetFailure::noReply:
        return NetCause::serviceDown;
    case NetFailure::proxyNoReply:
        return NetCause::proxyCuts;
    case NetFailure::tooManyRedirects:
    case NetFailure::other:
        break;
    }
    return NetCause::none;
}

// The error for f: its sentence and its cause. status: the proxy's answer, when one came.
inline Error netError(NetFailure f, long code = 0, int status = 0) {
    return Error{netFailureText(f, code), ErrorKind::plain, netCause(f), status};
}

// A proxy's answer to the request for a tunnel that is not 200: 407 is for credentials and is
// dealt with apart; a 5xx says the proxy could not reach the service, anything else that the
// proxy will not let the agent through.
inline Error proxyRefusal(long code) {
    return netError(code >= 500 ? NetFailure::proxyServiceDown : NetFailure::proxyDenied, code,
                    static_cast<int>(code));
}

} // namespace tv::platform
