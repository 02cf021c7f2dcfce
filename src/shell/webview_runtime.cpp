// The embedded browser's rules that need no Windows calls.
#include "shell/webview_runtime.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

namespace tv {

namespace {

std::optional<std::vector<unsigned long>> versionParts(const std::string& v) {
    std::vector<unsigned long> parts;
    const char* p = v.data();
    const char* end = p + v.size();
    while (p < end) {
        unsigned long n = 0;
        auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc{}) return std::nullopt;
        parts.push_back(n);
        p = next;
        if (p == end) break;
        if (*p != '.' || p + 1 == end) return std::nullopt;
        ++p;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

constexpr std::uint32_t fromWin32(std::uint32_t code) {
    return 0x80070000u | (code & 0xFFFFu);
}

} // namespace

bool versionLess(const std::string& a, const std::string& b) {
    auto pa = versionParts(a), pb = versionParts(b);
    if (!pb) return false;
    if (!pa) return true;
    return *pa < *pb;
}

std::string hresultText(std::uint32_t hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

std::string hresultCause(std::uint32_t hr) {
    switch (hr) {
    case fromWin32(5): // E_ACCESSDENIED
        return "no hay permiso para usar la carpeta de datos del navegador";
    case fromWin32(5023): // ERROR_INVALID_STATE
        return "otro proceso del navegador usa la carpeta de datos";
    case fromWin32(112): // ERROR_DISK_FULL
    case fromWin32(39):  // ERROR_HANDLE_DISK_FULL
        return "el disco está lleno";
    case fromWin32(2): // ERROR_FILE_NOT_FOUND
        return "WebView2 no está instalado";
    case fromWin32(1614): // ERROR_PRODUCT_UNINSTALLED
        return "WebView2 se ha desinstalado";
    case 0x80010106: // RPC_E_CHANGED_MODE
        return "el hilo de la ventana no está en el modo COM que WebView2 necesita";
    case fromWin32(126): // ERROR_MOD_NOT_FOUND
        return "no se encuentra el archivo";
    case fromWin32(193): // ERROR_BAD_EXE_FORMAT
        return "el archivo no es de 64 bits";
    case hresultTimeout:
        return "no ha respondido a tiempo";
    case 0x8007000E: // E_OUTOFMEMORY
        return "falta memoria";
    default:
        return "error sin más detalle";
    }
}

std::string hresultDetail(std::uint32_t hr) {
    std::string out = "(";
    out += hresultText(hr);
    out += ": ";
    out += hresultCause(hr);
    out += ')';
    return out;
}

bool worthRetrying(std::uint32_t hr) {
    return hr != fromWin32(2) && hr != fromWin32(5023);
}

bool RecreateBudget::take(Clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= per_)
        taken_.pop_front();
    if (static_cast<int>(taken_.size()) >= most_) return false;
    taken_.push_back(now);
    return true;
}

} // namespace tv
