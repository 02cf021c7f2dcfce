// Printer status: the configured target measured against the spooler and the port lists.
#include "printers/status.hpp"

#include "core/text.hpp"
#include "platform/system_texts.hpp"
#include "printers/print.hpp"

#include <mutex>

namespace tv {

PrinterStatus checkPrinter(const std::string& target, const DeviceSource& src) {
    if (target.empty()) return {"", "", false, "Sin impresora elegida"};

    if (platform::isSerialTarget(target)) {
        bool listed = false;
        for (const COMPort& p : listCOMPorts(src))
            listed = listed || equalFold(p.Port, target);
        // A Linux device path has no serial map entry to look for: being there is the test. A
        // name with a NUL inside would be looked up cut short: it names nothing.
        if (!listed && target.starts_with('/') && nameableTarget(target))
            listed = src.pathExists(target);
        if (listed && src.accessHint) {
            if (std::string hint = src.accessHint(target); !hint.empty())
                return {target, "com", false, "Sin permiso para usar " + target + ": " + hint};
        }
        // A USB printer port comes and goes with the printer: it speaks as a USB-bound queue does.
        bool usb = platform::mayBeUSBPrinterPort(target);
        if (listed)
            return {target, "com", true, usb ? "Lista" : "Puerto " + target + " disponible"};
        if (usb) return {target, "com", false, "Desenchufada o apagada"};
        return {target, "com", false,
                "El puerto " + target + " no existe: ¿está enchufada la impresora?"};
    }

    for (const platform::SpoolerQueue& q : src.queues()) {
        if (q.PrinterName != target) continue;
        QueueState state = queueState(q.Attributes, q.Status);
        PrinterStatus st{target, "queue", state.OK, std::string(state.Detail)};
        if (platform::mayBeUSBPrinterPort(q.PortName)) {
            for (const USBPort& u : listUSBPrinterPorts(src)) {
                if (equalFold(u.Port, q.PortName) && !u.Present) {
                    st.OK = false;
                    st.Detail = "Desenchufada o apagada";
                }
            }
        }
        return st;
    }
    // A queue missing from a spooler that does not answer may well be there: the same words as
    // printing and the tray's actions say in that case, not that it was removed.
    if (src.spoolerAnswers && !src.spoolerAnswers())
        return {target, "queue", false, "El servicio de impresión no responde"};
    return {target, "queue", false,
            "La impresora «" + target + "» ya no está instalada en " +
                std::string(platform::systemTexts().queueHome)};
}

void refreshPrinter(App& app, const DeviceSource& src) {
    PrinterStatus st = checkPrinter(app.currentPrinter(), src);
    {
        std::lock_guard lock(app.mu);
        app.printer = std::move(st);
    }
    app.changed();
}

} // namespace tv
