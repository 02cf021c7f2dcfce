// Administrator rights, hidden child processes and the elevation prompt on Windows.
#include "platform/program_file.hpp"
#include "platform/queue_tools.hpp"
#include "platform/windows/win.hpp"

#include <shellapi.h>

#include <cstddef>

namespace tv::platform {

namespace {

// SHELLEXECUTEINFOW, field for field.
struct shellExecuteInfo {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
static_assert(sizeof(shellExecuteInfo) == sizeof(SHELLEXECUTEINFOW));
static_assert(offsetof(shellExecuteInfo, lpParameters) ==
              offsetof(SHELLEXECUTEINFOW, lpParameters));
static_assert(offsetof(shellExecuteInfo, nShow) == offsetof(SHELLEXECUTEINFOW, nShow));
static_assert(offsetof(shellExecuteInfo, hProcess) == offsetof(SHELLEXECUTEINFOW, hProcess));

// One argument in the form the C runtime's command-line parser reads back unchanged.
std::wstring quoteArg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace

bool processElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    win::Handle owner(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size))
        return false;
    return elevation.TokenIsElevated != 0;
}

Result<int> runAndWait(const std::vector<std::string>& argv, std::string* output) {
    if (output) output->clear();
    if (argv.empty()) return fail("no hay programa que ejecutar");
    std::wstring cmd;
    for (const std::string& a : argv) {
        if (!cmd.empty()) cmd += L' ';
        cmd += quoteArg(win::widen(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return win::sysFail("no se pudo ejecutar " + argv[0]);
    win::Handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}

Result<> restartProgram(const std::vector<std::string>& args) {
    auto self = executablePath();
    if (!self) return std::unexpected(self.error());
    std::wstring cmd = quoteArg(win::widen(*self));
    for (const std::string& a : args)
        cmd += L' ' + quoteArg(win::widen(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return win::sysFail("no se pudo ejecutar " + *self);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    ExitProcess(0);
}

Result<> runElevatedAndWait(const std::string& program, const std::string& parameters,
                            std::chrono::milliseconds limit) {
    std::wstring file = win::widen(program);
    std::wstring params = win::widen(parameters);
    shellExecuteInfo info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(reinterpret_cast<SHELLEXECUTEINFOW*>(&info))) {
        DWORD err = GetLastError();
        if (err == ERROR_CANCELLED)
            return std::unexpected(Error{win::errorText(err), ErrorKind::elevationDeclined});
        return fail(win::errorText(err));
    }
    if (info.hProcess) {
        WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count()));
        CloseHandle(info.hProcess);
    }
    return {};
}

QueueTool queueTool() {
    return QueueTool::powershell;
}

std::string findProgram(const std::string& name) {
    return name;
}

} // namespace tv::platform
