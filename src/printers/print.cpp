// Print output: the target's form decides between a spooler document and a direct device write.
#include "printers/print.hpp"

#include <mutex>

namespace tv {

Result<> print(App& app, std::string_view data, const std::string& docName) {
    std::string target = app.currentPrinter();
    if (target.empty()) return fail("no hay impresora elegida en Tavelo Varno");
    std::lock_guard lock(app.printMu);
    return writeToPrinter(target, data, docName);
}

bool nameableTarget(std::string_view target) {
    return target.find('\0') == std::string_view::npos;
}

Result<> writeToPrinter(const std::string& target, std::string_view data,
                        const std::string& docName) {
    if (!nameableTarget(target)) return fail("el nombre de la impresora no es válido");
    if (platform::isSerialTarget(target)) return writeCOM(target, data);
    auto r = platform::spoolRaw(target, data, docName);
    if (r) return {};
    switch (r.error().stage) {
    case platform::OutputStage::open:
        return fail("no se pudo abrir la impresora «" + target + "»: " + r.error().systemText);
    case platform::OutputStage::start:
        return fail("la impresora no acepta datos en bruto: " + r.error().systemText);
    case platform::OutputStage::write:
        break;
    }
    return fail("error al enviar a la impresora: " + r.error().systemText);
}

Result<> writeCOM(const std::string& target, std::string_view data) {
    auto r = platform::writeDevice(target, data);
    if (r) return {};
    if (r.error().stage == platform::OutputStage::open)
        return fail("no se pudo abrir " + target + ": " + r.error().systemText);
    return fail("error al escribir en " + target + ": " + r.error().systemText);
}

} // namespace tv
