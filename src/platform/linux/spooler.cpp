// RAW documents through CUPS on Linux.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"

#include <cups/cups.h>

#include <memory>

namespace tv::platform {

namespace {

struct HttpDeleter {
    void operator()(http_t* h) const { httpClose(h); }
};

std::string cupsText() {
    return posix::cupsErrorText();
}

} // namespace

OutputResult spoolRaw(const std::string& queue, std::string_view data, const std::string& docName) {
    // Our own connection: the default one waits a minute per try against a server that hangs.
    std::unique_ptr<http_t, HttpDeleter> http(httpConnect2(
        cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr));
    if (!http) return posix::outputFail(OutputStage::open, cupsText());
    // cupsCreateJob gives the same text for a missing queue and a missing server: ask first.
    // With the scheduler answering, a missing destination is a missing queue (CUPS itself reports
    // it as a host that is down, after looking for it on the network).
    cups_dest_t* dest = cupsGetNamedDest(http.get(), queue.c_str(), nullptr);
    if (!dest) return posix::outputFail(OutputStage::open, "la cola de impresión no existe");
    cupsFreeDests(1, dest);

    int id = cupsCreateJob(http.get(), queue.c_str(), docName.c_str(), 0, nullptr);
    if (id == 0) return posix::outputFail(OutputStage::start, cupsText());
    if (cupsStartDocument(http.get(), queue.c_str(), id, docName.c_str(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE)
        return posix::outputFail(OutputStage::start, cupsText());
    bool written = data.empty() || cupsWriteRequestData(http.get(), data.data(), data.size()) ==
                                       HTTP_STATUS_CONTINUE;
    std::string why = written ? "" : cupsText();
    ipp_status_t finished = cupsFinishDocument(http.get(), queue.c_str());
    if (!written) return posix::outputFail(OutputStage::write, why);
    // The spooler says here whether it took the document: a refusal must not pass for success.
    // CUPS refuses a document without data ("No file in print request"); with nothing to
    // deliver there is nothing lost, so an empty output succeeds as the other spooler reports.
    if (!data.empty() && finished > IPP_STATUS_OK_EVENTS_COMPLETE)
        return posix::outputFail(OutputStage::write, cupsText());
    return {};
}

} // namespace tv::platform
