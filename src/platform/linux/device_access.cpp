// Permission advice for device targets on Linux: the group to join, named after the device.
#include "platform/linux/device_access.hpp"
#include "platform/platform.hpp"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace tv::platform {

namespace linux_access {

namespace {

bool numberedName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    for (char c : name.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

std::string deviceGroup(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') + 1);
    if (numberedName(name, "lp")) return "lp";
    for (std::string_view serial : {"ttyS", "ttyUSB", "ttyACM"})
        if (numberedName(name, serial)) return "dialout";
    return {};
}

std::string accessHint(std::string_view path, int err, std::string_view user) {
    if (err != EACCES && err != EPERM) return {};
    std::string group = deviceGroup(path);
    if (group.empty()) return "pide al administrador del equipo permiso para escribir en él";
    return "añade tu usuario al grupo " + group + " («sudo usermod -aG " + group + " " +
           std::string(user) + "») y vuelve a iniciar la sesión";
}

std::string hintForThisUser(std::string_view path, int err) {
    const passwd* pw = ::getpwuid(::geteuid());
    return accessHint(path, err, pw && pw->pw_name ? pw->pw_name : "$USER");
}

} // namespace linux_access

std::string deviceAccessHint(const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) return {}; // missing is another story
    if (::access(path.c_str(), W_OK) == 0) return {};
    return linux_access::hintForThisUser(path, errno);
}

} // namespace tv::platform
