// The command line.
#include "core/options.hpp"

#include "core/app.hpp"
#include "platform/platform.hpp"
#include "platform/system_texts.hpp"

#include <string_view>

namespace tv {

namespace {

// Help texts that differ between systems come from the platform's texts.
using SystemHelp = std::string_view platform::SystemTexts::*;

struct OptionDef {
    std::string_view name;
    bool isSwitch;
    std::string_view valueName;
    std::string_view help;
    std::string Options::*text = nullptr;
    bool Options::*flag = nullptr;
    // The help ends by naming when this system starts programs hidden.
    bool namesLogOn = false;
    SystemHelp systemHelp = nullptr; // replaces `help` when set
};

const OptionDef defs[] = {
    {"server", false, "url", "URL de Tavelo (solo para pruebas)", &Options::server, nullptr},
    {"no-tray", true, "", "", nullptr, &Options::noTray, false, &platform::SystemTexts::noTrayHelp},
    {"background", true, "", "arrancar oculto, solo con el icono junto al reloj", nullptr,
     &Options::background, true},
    {"data-dir", false, "carpeta", "carpeta de datos (pruebas)", &Options::dataDir, nullptr},
    {"setup-printer", false, "fichero", "", &Options::setupPrinter, nullptr, false,
     &platform::SystemTexts::setupPrinterHelp},
    {"portable", true, "", "", nullptr, &Options::portable, false,
     &platform::SystemTexts::portableHelp},
    {"quit-running", true, "", "", nullptr, &Options::quitRunning, false,
     &platform::SystemTexts::quitRunningHelp},
    {"preview", false, "fichero",
     "escribe la vista de un ticket ESC/POS en fichero.html, sin arrancar el programa",
     &Options::preview, nullptr},
    {"from", false, "n", "con -preview: los 30 tickets desde el número n (el primero es el 1)",
     &Options::from, nullptr},
};

bool parseBool(std::string_view v, bool& out) {
    for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"})
        if (v == t) return out = true, true;
    for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"})
        if (v == f) return out = false, true;
    return false;
}

ParsedOptions failure(std::string message) {
    ParsedOptions p;
    p.exitCode = 2;
    p.message = std::move(message) + "\n" + optionList();
    return p;
}

} // namespace

std::string optionList() {
    std::string out = "Uso de Tavelo Varno:\n";
    for (const auto& d : defs) {
        out += "  -";
        out += d.name;
        if (!d.isSwitch) {
            out += ' ';
            out += d.valueName;
        }
        out += "\n    \t";
        out += d.systemHelp ? platform::systemTexts().*d.systemHelp : d.help;
        if (d.namesLogOn) {
            out += ' ';
            out += platform::systemTexts().startAtLogOn;
        }
        out += '\n';
    }
    out += "  -version\n    \tmuestra la versión y termina\n";
    out += "  -h, -help\n    \tmuestra esta lista y termina\n";
    return out;
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break; // first non-option: the rest is ignored
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break; // "--" ends the options
        std::string_view body = arg.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=')
            return failure("sintaxis de opción incorrecta: " + std::string(arg));
        std::string_view name = body;
        std::string_view value;
        bool hasValue = false;
        if (auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            hasValue = true;
        }
        if (name == "h" || name == "help") {
            ParsedOptions help;
            help.exitCode = 0;
            help.message = optionList();
            return help;
        }
        if (name == "version") {
            ParsedOptions version;
            version.exitCode = 0;
            // Appended in place: g++ 12 misreads the moves of a concatenated temporary here
            // (-Warray-bounds on its small buffer).
            version.message = "Tavelo Varno ";
            version.message.append(versionText).push_back('\n');
            return version;
        }
        const OptionDef* def = nullptr;
        for (const auto& d : defs)
            if (d.name == name) def = &d;
        if (!def) return failure("opción no declarada: -" + std::string(name));
        if (def->isSwitch) {
            bool on = true;
            if (hasValue && !parseBool(value, on))
                return failure("valor no válido \"" + std::string(value) + "\" para -" +
                               std::string(name) + ": se espera true o false");
            result.options.*(def->flag) = on;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) return failure("falta el valor de -" + std::string(name));
            value = args[++i];
        }
        result.options.*(def->text) = std::string(value);
    }
    return result;
}

} // namespace tv
