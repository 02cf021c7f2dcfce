// The program's own path and starting another program through the shell (the uninstaller).
#include "platform/program_file.hpp"
#include "platform/windows/win.hpp"

#include <shellapi.h>

namespace tv::platform {

Result<std::string> executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return win::sysFail("GetModuleFileNameW");
        if (n < buf.size()) {
            buf.resize(n);
            return win::narrow(buf);
        }
        if (buf.size() >= 32768)
            return win::sysFail("GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER);
        buf.resize(buf.size() * 2);
    }
}

// Windows refuses to replace or remove the file of a running program: the setup program asks
// the agent to quit first.
ProgramFile programFileNow() {
    return ProgramFile::same;
}

Result<> shellOpen(const std::string& path) {
    std::wstring wide = win::widen(path);
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc <= 32) return fail(win::errorText(GetLastError()));
    return {};
}

} // namespace tv::platform
