// Shared helpers of the Windows platform files: UTF-8/UTF-16 at the Win32 edge, system error
// texts, and RAII owners for handles.
#pragma once

#include "platform/platform.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace tv::platform::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's own text for an error code, without the trailing line end.
std::string errorText(DWORD code);
// The length of the start of a path that names no folder to make: a drive (C:\), a network
// share (\\server\share\), either behind the \\?\ prefix too; 0 for a relative path.
std::size_t pathRootLength(std::string_view path);
// A text value from the registry (UTF-8), or empty when the key or value is missing or not text.
// view: 0, or KEY_WOW64_32KEY / KEY_WOW64_64KEY to read that view of the registry.
std::string registryText(HKEY root, const std::string& key, const std::string& name,
                         REGSAM view = 0);
inline std::unexpected<Error> sysFail(const std::string& what, DWORD code = GetLastError()) {
    return fail(what + ": " + errorText(code));
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.h_;
            o.h_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (valid()) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

} // namespace tv::platform::win
