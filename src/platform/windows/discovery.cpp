// Spooler queues through EnumPrintersW, and the Windows rules for print targets and ports.
#include "platform/session.hpp"
#include "platform/windows/win.hpp"

#include <winspool.h>

#include <cstddef>
#include <vector>

namespace tv::platform {

namespace {

// PRINTER_INFO_2W, field for field.
struct printerInfo2 {
    LPWSTR ServerName;
    LPWSTR PrinterName;
    LPWSTR ShareName;
    LPWSTR PortName;
    LPWSTR DriverName;
    LPWSTR Comment;
    LPWSTR Location;
    void* DevMode;
    LPWSTR SepFile;
    LPWSTR PrintProcessor;
    LPWSTR Datatype;
    LPWSTR Parameters;
    void* SecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD Jobs;
    DWORD AveragePPM;
};

#define TV_SAME_FIELD(f) static_assert(offsetof(printerInfo2, f) == offsetof(PRINTER_INFO_2W, p##f))
TV_SAME_FIELD(ServerName);
TV_SAME_FIELD(PrinterName);
TV_SAME_FIELD(ShareName);
TV_SAME_FIELD(PortName);
TV_SAME_FIELD(DriverName);
TV_SAME_FIELD(Comment);
TV_SAME_FIELD(Location);
TV_SAME_FIELD(DevMode);
TV_SAME_FIELD(SepFile);
TV_SAME_FIELD(PrintProcessor);
TV_SAME_FIELD(Datatype);
TV_SAME_FIELD(Parameters);
TV_SAME_FIELD(SecurityDescriptor);
#undef TV_SAME_FIELD
static_assert(offsetof(printerInfo2, Attributes) == offsetof(PRINTER_INFO_2W, Attributes));
static_assert(offsetof(printerInfo2, Status) == offsetof(PRINTER_INFO_2W, Status));
static_assert(offsetof(printerInfo2, AveragePPM) == offsetof(PRINTER_INFO_2W, AveragePPM));
static_assert(sizeof(printerInfo2) == sizeof(PRINTER_INFO_2W));

std::string text(const wchar_t* s) {
    return s ? win::narrow(s) : std::string();
}

} // namespace

bool spoolerAnswers() {
    // With no room given, a spooler that answers asks for more (or has nothing to list); a
    // stopped spooler service fails the call itself.
    DWORD needed = 0, returned = 0;
    if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned)) return true;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

std::vector<SpoolerQueue> enumPrinters() {
    constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, returned = 0;
    EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned);
    if (needed == 0) return {};
    // The records point into the same buffer; aligned storage for them.
    std::vector<printerInfo2> buffer(needed / sizeof(printerInfo2) + 1);
    if (!EnumPrintersW(flags, nullptr, 2, reinterpret_cast<BYTE*>(buffer.data()), needed, &needed,
                       &returned) ||
        returned == 0)
        return {};
    std::vector<SpoolerQueue> out;
    out.reserve(returned);
    for (DWORD i = 0; i < returned; ++i) {
        const printerInfo2& p = buffer[i];
        out.push_back(
            {text(p.PrinterName), text(p.PortName), text(p.DriverName), p.Attributes, p.Status});
    }
    return out;
}

bool isSerialTarget(std::string_view target) {
    // (?i)^COM\d{1,3}$
    if (target.size() < 4 || target.size() > 6) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if ((target[i] | 0x20) != "com"[i]) return false;
    for (std::size_t i = 3; i < target.size(); ++i)
        if (target[i] < '0' || target[i] > '9') return false;
    return true;
}

bool mayBeUSBPrinterPort(std::string_view port) {
    return port.size() >= 3 && (port[0] | 0x20) == 'u' && (port[1] | 0x20) == 's' &&
           (port[2] | 0x20) == 'b';
}

std::string_view ownQueueName() {
    return "Tavelo Ticket 58mm";
}

} // namespace tv::platform
