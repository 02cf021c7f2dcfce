// RAW documents through the Windows print spooler.
#include "platform/windows/win.hpp"

#include <winspool.h>

#include <algorithm>

namespace tv::platform {

namespace {

std::unexpected<OutputError> outputFail(OutputStage stage, DWORD code) {
    return std::unexpected(OutputError{stage, win::errorText(code)});
}

} // namespace

OutputResult spoolRaw(const std::string& queue, std::string_view data, const std::string& docName) {
    std::wstring name = win::widen(queue);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr))
        return outputFail(OutputStage::open, GetLastError());

    std::wstring doc = win::widen(docName);
    wchar_t raw[] = L"RAW";
    DOC_INFO_1W docInfo1{doc.data(), nullptr, raw};
    if (!StartDocPrinterW(printer, 1, reinterpret_cast<BYTE*>(&docInfo1))) {
        DWORD code = GetLastError();
        ClosePrinter(printer);
        return outputFail(OutputStage::start, code);
    }
    StartPagePrinter(printer);
    OutputResult result;
    while (!data.empty()) {
        DWORD written = 0;
        BOOL ok = WritePrinter(printer, const_cast<char*>(data.data()),
                               static_cast<DWORD>(std::min<std::size_t>(data.size(), 0x7fffffff)),
                               &written);
        if (!ok || written == 0) {
            result = outputFail(OutputStage::write, GetLastError());
            break;
        }
        data.remove_prefix(written);
    }
    // A document cut short still goes to the spooler with what was written.
    EndPagePrinter(printer);
    EndDocPrinter(printer);
    ClosePrinter(printer);
    return result;
}

} // namespace tv::platform
