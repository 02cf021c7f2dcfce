// Spanish texts for the C library's and CUPS's error numbers.
#include "platform/linux/errors.hpp"

#include <cups/cups.h>

#include <cerrno>
#include <cstring>

namespace tv::platform::posix {

std::string errnoText(int err) {
    switch (err) {
    case ENOENT:
        return "no existe";
    case EACCES:
    case EPERM:
        return "no hay permiso";
    case EBUSY:
        return "está ocupado por otro programa";
    case ENODEV:
    case ENXIO:
        return "el dispositivo no está conectado";
    case EIO:
        return "error de entrada/salida del dispositivo";
    case ENOSPC:
        return "no queda espacio en el disco";
    case EDQUOT:
        return "se ha superado la cuota de disco";
    case EROFS:
        return "el disco es de solo lectura";
    case EEXIST:
        return "ya existe";
    case ENOTDIR:
        return "una parte de la ruta no es una carpeta";
    case EISDIR:
        return "es una carpeta";
    case ENAMETOOLONG:
        return "el nombre es demasiado largo";
    case EMFILE:
    case ENFILE:
        return "hay demasiados archivos abiertos";
    case ENOMEM:
        return "no queda memoria";
    case ETIMEDOUT:
        return "se agotó el tiempo de espera";
    case EAGAIN:
        return "el dispositivo no acepta datos ahora";
    case EINVAL:
        return "valor no válido";
    case ENOTTY:
        return "no es un puerto serie";
    case EADDRINUSE:
        return "la dirección ya está en uso";
    case ECONNREFUSED:
        return "conexión rechazada";
    case EPIPE:
    case ECONNRESET:
        return "se cortó la conexión";
    case ENOEXEC:
        return "no es un programa ejecutable";
    default:
        return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")";
    }
}

std::string cupsErrorText() {
    switch (cupsLastError()) {
    case IPP_STATUS_ERROR_NOT_FOUND:
        return "la cola de impresión no existe";
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
        return "no hay permiso para imprimir en esta cola";
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return "la cola de impresión no acepta trabajos";
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return "el servicio de impresión no responde";
    case IPP_STATUS_ERROR_TIMEOUT:
        return "el servicio de impresión no respondió a tiempo";
    case IPP_STATUS_ERROR_BUSY:
        return "la impresora está ocupada";
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
        return "la cola no acepta datos sin procesar";
    default:
        break;
    }
    const char* t = cupsLastErrorString();
    return t && *t ? t : "error del servicio de impresión";
}

std::unexpected<OutputError> outputFail(OutputStage stage, std::string text) {
    return std::unexpected(OutputError{stage, std::move(text)});
}

} // namespace tv::platform::posix
