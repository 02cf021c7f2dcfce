// File print targets on Windows: a spare COM name is mapped onto the file as a DOS device.
#include "support/output_target.hpp"

#include "platform/platform.hpp"
#include "platform/windows/win.hpp"

#include <atomic>

namespace tv::test {

std::string fileTarget(const std::string& path) {
    (void)platform::writeFile(path, "", 0600);
    static std::atomic<int> next{200};
    std::string name = "COM" + std::to_string(next++);
    std::wstring target = L"\\??\\" + platform::win::widen(path);
    DefineDosDeviceW(DDD_RAW_TARGET_PATH, platform::win::widen(name).c_str(), target.c_str());
    return name;
}

} // namespace tv::test
