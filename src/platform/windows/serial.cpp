// Serial ports on Windows: \\.\COMn opened exclusively, 9600 8N1, bounded write calls.
#include "platform/windows/win.hpp"

#include <algorithm>
#include <cctype>

namespace tv::platform {

OutputResult writeDevice(const std::string& target, std::string_view data) {
    std::string upper = target;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::wstring path = win::widen("\\\\.\\" + upper);
    win::Handle port(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!port.valid())
        return std::unexpected(OutputError{OutputStage::open, win::errorText(GetLastError())});

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(port.get(), &dcb)) {
        dcb.BaudRate = 9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        SetCommState(port.get(), &dcb);
    }
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutMultiplier = 2;
    timeouts.WriteTotalTimeoutConstant = 5000;
    SetCommTimeouts(port.get(), &timeouts);

    while (!data.empty()) {
        DWORD written = 0;
        if (!WriteFile(port.get(), data.data(),
                       static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7fffffff)), &written,
                       nullptr)) {
            return std::unexpected(OutputError{OutputStage::write, win::errorText(GetLastError())});
        }
        if (written == 0)
            return std::unexpected(OutputError{OutputStage::write,
                                               "el puerto no aceptó datos en el tiempo de espera"});
        data.remove_prefix(written);
    }
    return {};
}

// A COM port refused to this user has no group to join: Windows names no such rule.
std::string deviceAccessHint(const std::string&) {
    return {};
}

} // namespace tv::platform
