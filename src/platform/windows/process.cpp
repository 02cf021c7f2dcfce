// Process, environment, host name, randomness, local time and the error box on Windows.
#include "platform/session.hpp"
#include "platform/system_texts.hpp"
#include "platform/windows/win.hpp"

#include <bcrypt.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tv::platform {

using win::narrow;
using win::widen;

std::vector<std::string> commandLine(int, char**) {
    // The narrow argv is in the ANSI code page; take the UTF-16 command line instead.
    std::vector<std::string> args;
    int n = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wargv) return args;
    for (int i = 1; i < n; ++i)
        args.push_back(narrow(wargv[i]));
    LocalFree(wargv);
    return args;
}

std::string getEnv(const std::string& name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    return narrow(value);
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::string t = narrow(std::wstring_view(buf, n));
    while (t.size() > 3 && (t.back() == '\\' || t.back() == '/'))
        t.pop_back();
    return t;
}

std::string defaultDataDir() {
    std::string base = getEnv("LOCALAPPDATA");
    if (base.empty()) base = tempDir();
    return joinPath(base, "TaveloVarno");
}

std::string hostName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 64] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 63;
    if (!GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return {};
    return narrow(std::wstring_view(buf, n));
}

std::string_view osWord() {
    return "windows";
}
std::string_view archWord() {
    return "amd64";
}
const SystemTexts& systemTexts() {
    static const SystemTexts texts{
        "(arranque de Windows)",
        "Windows",
        "no encuentro el desinstalador: desinstálalo desde Configuración de Windows → Aplicaciones",
        "(¿otro usuario de Windows?)",
        "sin ventana ni icono (pruebas)",
        "lo usa el instalador: busca la impresora, crea la cola y escribe el resultado en este "
        "fichero",
        "sin efecto; se mantiene por compatibilidad",
        "lo usan el instalador y el desinstalador: cierra el Tavelo Varno en marcha y espera a "
        "que termine",
    };
    return texts;
}

void returnLargeBlocksOnFree() {}
void limitHeaps() {}
void releaseFreeMemory() {}

void writeStderr(std::string_view text) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    DWORD wrote = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

void showError(const std::string& message) {
    writeStderr("Tavelo Varno: " + message + "\n");
    MessageBoxW(nullptr, widen(message).c_str(), L"Tavelo Varno", MB_OK | MB_ICONERROR);
}

void allowOthersToComeForward() {
    // The running agent's process id is not known here; the right lasts only until the next
    // input, so granting it to any process is the usual way.
    AllowSetForegroundWindow(ASFW_ANY);
}

Result<std::string> randomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        return fail("no se pudo leer el azar del sistema");
    return out;
}

LocalTime localTime(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    __time64_t tt = static_cast<__time64_t>(secs.count());
    std::tm local{}, utc{};
    _localtime64_s(&local, &tt);
    _gmtime64_s(&utc, &tt);
    // The offset is the local wall clock read as if it were UTC, minus the real instant.
    __time64_t asUtc = _mkgmtime64(&local);
    LocalTime lt;
    lt.year = local.tm_year + 1900;
    lt.month = local.tm_mon + 1;
    lt.day = local.tm_mday;
    lt.hour = local.tm_hour;
    lt.minute = local.tm_min;
    lt.second = local.tm_sec;
    lt.nanos = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    lt.offsetSeconds = static_cast<int>(asUtc - tt);
    return lt;
}

std::uint32_t currentProcessId() {
    return GetCurrentProcessId();
}

bool waitProcessEnd(std::uint32_t pid, std::chrono::milliseconds limit) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER; // no process with this id
    auto ms = std::max<std::chrono::milliseconds::rep>(limit.count(), 0);
    DWORD waited =
        WaitForSingleObject(h, static_cast<DWORD>(std::min<decltype(ms)>(ms, INFINITE - 1)));
    CloseHandle(h);
    return waited == WAIT_OBJECT_0;
}

void catchEndSignals() {}

std::string waitEndSignal(std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return {};
}

} // namespace tv::platform
