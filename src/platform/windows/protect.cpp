// Token protection on Windows: DPAPI in the user's scope, no user interface.
#include "platform/windows/win.hpp"

#include <dpapi.h>

namespace tv::platform {

namespace {
Result<std::string> takeBlob(DATA_BLOB& out) {
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return bytes;
}
} // namespace

Result<std::string> protect(std::string_view plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return win::sysFail("CryptProtectData");
    return takeBlob(out);
}

Result<std::string> unprotect(std::string_view sealed) {
    if (sealed.empty()) return fail("vacío");
    DATA_BLOB in{static_cast<DWORD>(sealed.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return win::sysFail("CryptUnprotectData");
    return takeBlob(out);
}

} // namespace tv::platform
