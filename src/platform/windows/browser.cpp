// The default browser on Windows: rundll32 url.dll,FileProtocolHandler.
#include "platform/session.hpp"
#include "platform/windows/win.hpp"

namespace tv::platform {

void openBrowser(const std::string& url, std::function<void(const std::string&)> failed) {
    // The URL is one quoted argument; a quote inside it would end the argument early.
    if (url.find('"') != std::string::npos) {
        if (failed) failed("la dirección lleva comillas");
        return;
    }
    std::wstring cmd = L"rundll32 url.dll,FileProtocolHandler \"" + win::widen(url) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        if (failed) failed("no se pudo ejecutar rundll32: " + win::errorText(GetLastError()));
        return;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

void openBrowser(const std::string& url) {
    openBrowser(url, {});
}

} // namespace tv::platform
