// CUPS destinations as spooler queues: state and reasons mapped onto the Windows status bits.
#include "platform/linux/queue_status.hpp"
#include "platform/platform.hpp"
#include "platform/queue_tools.hpp"
#include "platform/session.hpp"

#include <cups/cups.h>

#include <cstring>
#include <memory>

namespace tv::platform {

namespace linux_cups {

std::string portFromURI(std::string_view uri) {
    // A local device (parallel:/dev/usb/lp0, serial:/dev/ttyUSB0?baud=9600) is named by its path,
    // the form the USB and serial port lists use.
    for (std::string_view scheme : {"parallel:", "serial:", "file:"}) {
        if (!uri.starts_with(scheme)) continue;
        std::string_view rest = uri.substr(scheme.size());
        if (!rest.starts_with('/') || rest.starts_with("//")) break;
        return std::string(rest.substr(0, rest.find('?')));
    }
    return std::string(uri);
}

std::uint32_t statusBits(int state, bool accepting, const std::vector<std::string>& reasons) {
    std::uint32_t bits = 0;
    for (const std::string& r : reasons) {
        if (r == "offline-report")
            bits |= 0x80;
        else if (r.starts_with("media-empty") || r.starts_with("media-needed"))
            bits |= 0x10;
        else if (r.starts_with("media-jam"))
            bits |= 0x8;
        else if (r.starts_with("door-open") || r.starts_with("cover-open"))
            bits |= 0x400000;
        else if (r.ends_with("-error"))
            bits |= 0x2;
    }
    if (state == 5 || !accepting) bits |= 0x1000;
    return bits;
}

} // namespace linux_cups

namespace {

struct HttpClose {
    void operator()(http_t* h) const { httpClose(h); }
};
struct IppDelete {
    void operator()(ipp_t* i) const { ippDelete(i); }
};

int giveUp(http_t*, void*) {
    return 0;
}

} // namespace

bool spoolerAnswers() {
    std::unique_ptr<http_t, HttpClose> http(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 3000, nullptr));
    return http != nullptr;
}

std::vector<SpoolerQueue> enumPrinters() {
    std::vector<SpoolerQueue> out;
    // Our own connection with a bounded wait: the default one waits a minute per request on a
    // scheduler that accepts but never answers.
    std::unique_ptr<http_t, HttpClose> http(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 3000, nullptr));
    if (!http) return out;
    httpSetTimeout(http.get(), 5.0, giveUp, nullptr);

    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {
        "printer-name",  "printer-make-and-model", "device-uri",
        "printer-state", "printer-state-reasons",  "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof wanted / sizeof wanted[0]), nullptr, wanted);
    std::unique_ptr<ipp_t, IppDelete> response(cupsDoRequest(http.get(), request, "/"));
    if (!response) return out;

    // The reply is one group of printer attributes per queue, separated by separator tags.
    SpoolerQueue q;
    int state = 3;
    bool accepting = true;
    std::vector<std::string> reasons;
    auto flush = [&] {
        if (!q.PrinterName.empty()) {
            q.Status = linux_cups::statusBits(state, accepting, reasons);
            out.push_back(std::move(q));
        }
        q = SpoolerQueue{};
        state = 3;
        accepting = true;
        reasons.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
         a = ippNextAttribute(response.get())) {
        const char* name = ippGetName(a);
        if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !name) {
            flush();
            continue;
        }
        auto text = [&](int i) {
            const char* s = ippGetString(a, i, nullptr);
            return std::string(s ? s : "");
        };
        if (std::strcmp(name, "printer-name") == 0)
            q.PrinterName = text(0);
        else if (std::strcmp(name, "printer-make-and-model") == 0)
            q.DriverName = text(0);
        else if (std::strcmp(name, "device-uri") == 0)
            q.PortName = linux_cups::portFromURI(text(0));
        else if (std::strcmp(name, "printer-state") == 0)
            state = ippGetInteger(a, 0);
        else if (std::strcmp(name, "printer-is-accepting-jobs") == 0)
            accepting = ippGetBoolean(a, 0) != 0;
        else if (std::strcmp(name, "printer-state-reasons") == 0)
            for (int i = 0; i < ippGetCount(a); ++i)
                if (text(i) != "none") reasons.push_back(text(i));
    }
    flush();
    return out;
}

std::string_view ownQueueName() {
    return "Tavelo_Ticket_58mm";
}

} // namespace tv::platform
