// Reading the registry: USB printer ports and serial ports (HKEY_LOCAL_MACHINE), and single text
// values for other parts of the program.
#include "platform/session.hpp"
#include "platform/windows/win.hpp"

#include <vector>

namespace tv::platform {

namespace {

const wchar_t* const usbPrinterClass =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
const wchar_t* const serialMap = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    bool open(HKEY parent, const std::wstring& path, REGSAM access) {
        return RegOpenKeyExW(parent, path.c_str(), 0, access, &h_) == ERROR_SUCCESS;
    }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// A text value; empty when missing or not text.
bool readText(HKEY key, const wchar_t* name, std::wstring& out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
        ERROR_SUCCESS)
        return false;
    buf.resize(got / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0')
        buf.pop_back();
    out = std::move(buf);
    return true;
}

} // namespace

std::string win::registryText(HKEY root, const std::string& key, const std::string& name,
                              REGSAM view) {
    Key k;
    std::wstring value;
    if (!k.open(root, widen(key), KEY_READ | view) ||
        !readText(k.get(), widen(name).c_str(), value))
        return {};
    return narrow(value);
}

std::vector<USBInterface> listUSBInterfaces() {
    std::vector<USBInterface> out;
    Key cls;
    if (!cls.open(HKEY_LOCAL_MACHINE, usbPrinterClass, KEY_READ)) return out;
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG rc = RegEnumKeyExW(cls.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        // Any other failure would repeat for every index: stop with what was read.
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    for (const std::wstring& k : names) {
        USBInterface u;
        {
            Key params;
            if (!params.open(cls.get(), k + L"\\#\\Device Parameters", KEY_READ)) continue;
            std::wstring port, desc;
            readText(params.get(), L"Port Name", port);
            readText(params.get(), L"Port Description", desc);
            u.PortName = win::narrow(port);
            u.Description = win::narrow(desc);
        }
        if (u.PortName.empty()) continue;
        Key control;
        if (control.open(cls.get(), k + L"\\#\\Control", KEY_READ)) {
            DWORD type = 0, value = 0, size = sizeof value;
            if (RegQueryValueExW(control.get(), L"Linked", nullptr, &type,
                                 reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                type == REG_DWORD)
                u.Linked = value == 1;
        }
        u.Key = win::narrow(k);
        out.push_back(std::move(u));
    }
    return out;
}

std::vector<SerialEntry> listSerialMap() {
    std::vector<SerialEntry> out;
    Key map;
    if (!map.open(HKEY_LOCAL_MACHINE, serialMap, KEY_QUERY_VALUE)) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLen = 16384;
        DWORD type = 0;
        wchar_t data[1024];
        DWORD dataSize = sizeof data - sizeof(wchar_t);
        LONG rc = RegEnumValueW(map.get(), i, name, &nameLen, nullptr, &type,
                                reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_MORE_DATA) continue; // a value too long to be a port name
        // Any other failure would repeat for every index: stop with what was read.
        if (rc != ERROR_SUCCESS) break;
        if (type != REG_SZ) continue;
        std::wstring value(data, dataSize / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0')
            value.pop_back();
        out.push_back({win::narrow(std::wstring_view(name, nameLen)), win::narrow(value)});
    }
    return out;
}

// The setup program writes this entry (and the uninstaller removes it).
bool startsAtLogOn() {
    return !win::registryText(HKEY_CURRENT_USER,
                              "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Tavelo Varno",
                              0)
                .empty();
}

} // namespace tv::platform
