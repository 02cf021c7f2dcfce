// Printer queue setup: the decision, the queue script or lpadmin, and the script's result.
#include "printers/setup.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/queue_tools.hpp"
#include "platform/session.hpp"

#include <filesystem>

namespace tv {

namespace {

constexpr std::string_view scriptTemplate =
    R"ps($ErrorActionPreference = 'Stop'
$result = @{ ok = $false }
try {
    $driver = 'Generic / Text Only'
    if (-not (Get-PrinterDriver -Name $driver -ErrorAction SilentlyContinue)) {
        Add-PrinterDriver -Name $driver
    }
    if (Get-Printer -Name '%NAME%' -ErrorAction SilentlyContinue) {
        Set-Printer -Name '%NAME%' -PortName '%PORT%' -DriverName $driver
    } else {
        Add-Printer -Name '%NAME%' -DriverName $driver -PortName '%PORT%'
    }
    $result.ok = $true
} catch {
    $result.error = $_.Exception.Message
}
$result | ConvertTo-Json | Set-Content -Encoding UTF8 -Path '%OUT%'
)ps";

const char* const declinedText =
    "hace falta aceptar el aviso de Windows (permiso de administrador) para instalar la impresora";

bool portChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// ^[A-Za-z0-9_]+$
bool matchesPortName(std::string_view port) {
    if (port.empty()) return false;
    for (char c : port)
        if (!portChar(c)) return false;
    return true;
}

// A device path made of the same characters: /dev/usb/lp0.
bool matchesDevicePath(std::string_view port) {
    if (port.size() < 2 || port[0] != '/') return false;
    std::size_t start = 1;
    while (start <= port.size()) {
        std::size_t end = port.find('/', start);
        if (end == std::string_view::npos) end = port.size();
        if (!matchesPortName(port.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A new folder "tavelo-varno-<random number>" in the user's temporary folder.
Result<std::string> makeWorkFolder() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string hex = randomHex(4);
        std::string digits = std::to_string(std::stoul(hex, nullptr, 16));
        std::string path = platform::joinPath(platform::tempDir(), "tavelo-varno-" + digits);
        std::error_code ec;
        if (std::filesystem::create_directory(fsPath(path), ec)) {
            std::filesystem::permissions(fsPath(path), std::filesystem::perms::owner_all, ec);
            return path;
        }
        if (ec) return fail("no se pudo crear la carpeta temporal: " + ec.message());
    }
    return fail("no se pudo crear la carpeta temporal");
}

struct RemoveFolder {
    std::string path;
    ~RemoveFolder() {
        std::error_code ec;
        std::filesystem::remove_all(fsPath(path), ec);
    }
};

void logCreated() {
    logLine("cola " + quote(platform::ownQueueName()) + " creada");
}

Result<> createQueueByScript(const std::string& port, bool elevated, const QueueRunner& runner) {
    auto folder = makeWorkFolder();
    if (!folder) return std::unexpected(folder.error());
    RemoveFolder cleanup{*folder};
    std::string script = platform::joinPath(*folder, "instalar.ps1");
    std::string result = platform::joinPath(*folder, "resultado.json");
    if (auto w = platform::writeFile(script, "\xEF\xBB\xBF" + queueScript(port, result), 0600); !w)
        return std::unexpected(w.error());

    if (elevated) {
        (void)runner.run({"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass",
                          "-WindowStyle", "Hidden", "-File", script},
                         nullptr);
        return readQueueResult(result);
    }
    auto asked = runner.runElevated(
        "powershell.exe",
        "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" + script + "\"",
        std::chrono::milliseconds(120000));
    if (!asked) {
        if (asked.error().kind == ErrorKind::elevationDeclined) return fail(declinedText);
        return fail("no se pudo pedir permiso de administrador: " + asked.error().text);
    }
    return readQueueResult(result);
}

// pkexec's exit statuses: the user dismissed the prompt; the system would not ask at all (the
// user may not be an administrator, or no program is there to show the prompt).
constexpr int pkexecDeclined = 126;
constexpr int pkexecNotAllowed = 127;
// The same failures in the words of a Linux desktop, where CUPS holds the queues.
const char* const pkexecDeclinedText =
    "hace falta escribir la contraseña de administrador cuando se pide para instalar la impresora";
const char* const pkexecNotAllowedText =
    "el sistema no deja instalar la impresora desde esta cuenta: pide a quien administra el "
    "ordenador que la instale";
const std::string lpadminRefused = "CUPS no dejó crear la impresora: ";

// lpadmin's refusal in the staff's words where its English line is a known one; else that line.
std::string lpadminRefusal(const std::string& output) {
    std::string first = output.substr(0, output.find('\n'));
    struct Known {
        const char* says;
        const char* means;
    };
    static const Known known[] = {
        {"Forbidden", "hace falta una cuenta de administrador"},
        {"Unauthorized", "hace falta una cuenta de administrador"},
        {"Unable to connect to server", "el servicio de impresión no responde"},
        {"Bad device-uri", "este sistema no sabe imprimir en ese puerto"},
    };
    for (const Known& k : known)
        if (first.find(k.says) != std::string::npos) return lpadminRefused + k.means;
    return lpadminRefused + first;
}

// Whether CUPS can take a queue now: the scheduler answers, lpadmin is installed and, for a
// user who is not root, pkexec can ask for the password. Without them the attempt could only
// fail with a message about a server or a program the staff never heard of.
bool cupsCanTakeQueue(const QueueRunner& runner, bool elevated) {
    if (runner.tool != platform::QueueTool::lpadmin) return true;
    if (runner.findProgram("lpadmin").empty()) return false;
    if (!elevated && runner.findProgram("pkexec").empty()) return false;
    return runner.spoolerRunning();
}

Result<> createQueueByLpadmin(const std::string& port, bool elevated, const QueueRunner& runner) {
    // By full path: pkexec does not look in the administrator's folders, where lpadmin lives.
    std::string lpadmin = runner.findProgram("lpadmin");
    if (lpadmin.empty()) lpadmin = "lpadmin";
    std::vector<std::string> argv = {lpadmin, "-p", std::string(platform::ownQueueName()),
                                     "-E",    "-v", "parallel:" + port};
    if (!elevated) argv.insert(argv.begin(), "pkexec");
    std::string output;
    auto ran = runner.run(argv, &output);
    if (!ran) {
        if (!elevated)
            return fail("no se pudo pedir permiso de administrador: " + ran.error().text);
        return fail(lpadminRefused + ran.error().text);
    }
    if (*ran == 0) {
        logCreated();
        return {};
    }
    if (!elevated && *ran == pkexecDeclined) return fail(pkexecDeclinedText);
    if (!elevated && *ran == pkexecNotAllowed) return fail(pkexecNotAllowedText);
    return fail(lpadminRefusal(output));
}

// The staff's name for a USB printer: its maker and model, with the port it hangs on.
std::string usbPrinterName(const USBPort& u) {
    if (u.Description.empty()) return u.Port;
    return "«" + u.Description + "» (" + u.Port + ")";
}

Result<SetupResult> useDevicePort(const USBPort& u, const DeviceSource& src,
                                  const QueueRunner& runner) {
    std::string hint = src.accessHint ? src.accessHint(u.Port) : std::string();
    if (hint.empty())
        return SetupResult{u.Port, false, "Impresora USB encontrada: " + usbPrinterName(u)};
    // CUPS prints as a user that may write to the port: a queue on it needs no new group.
    bool elevated = runner.elevated();
    if (cupsCanTakeQueue(runner, elevated)) {
        if (auto made = createQueue(u.Port, elevated, runner); !made)
            return std::unexpected(made.error());
        return SetupResult{std::string(platform::ownQueueName()), true,
                           "Impresora instalada en " + u.Port};
    }
    return fail("sin permiso para usar " + u.Port + ": " + hint);
}

} // namespace

Json setupResultJson(const SetupResult& r) {
    Json o = Json::object();
    o["target"] = r.Target;
    o["created"] = r.Created;
    o["message"] = r.Message;
    return o;
}

std::string installerResultText(const Result<SetupResult>& outcome) {
    if (outcome) return outcome->Message;
    std::string_view error = outcome.error().text;
    // Texts that end in a system message keep that message's own full stop.
    while (!error.empty() && (error.back() == '.' || error.back() == ' '))
        error.remove_suffix(1);
    return "Impresora no instalada todavía: " + std::string(error) +
           ". Podrás hacerlo más tarde en Tavelo Varno, en Impresora.";
}

const QueueRunner& systemQueueRunner() {
    static const QueueRunner runner{
        platform::queueTool(),
        [] { return platform::processElevated(); },
        [](const std::vector<std::string>& argv, std::string* output) {
            return platform::runAndWait(argv, output);
        },
        [](const std::string& program, const std::string& parameters,
           std::chrono::milliseconds limit) {
            return platform::runElevatedAndWait(program, parameters, limit);
        },
        [] { return platform::spoolerAnswers(); },
        [](const std::string& name) { return platform::findProgram(name); },
    };
    return runner;
}

std::string psSingleQuoted(std::string_view text) {
    // PowerShell also takes the typographic single quotes (U+2018 to U+201B) as quote marks.
    static constexpr std::string_view quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        bool matched = false;
        for (std::string_view q : quotes) {
            if (text.substr(i).starts_with(q)) {
                out += q;
                out += q;
                i += q.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

std::string queueScript(std::string_view port, std::string_view resultPath) {
    std::string name = psSingleQuoted(platform::ownQueueName());
    std::string portText = psSingleQuoted(port);
    std::string out = psSingleQuoted(resultPath);
    // One pass, so that a value holding a placeholder's text is never replaced again.
    std::string text;
    std::string_view t = scriptTemplate;
    while (!t.empty()) {
        if (t.starts_with("%NAME%")) {
            text += name;
            t.remove_prefix(6);
        } else if (t.starts_with("%PORT%")) {
            text += portText;
            t.remove_prefix(6);
        } else if (t.starts_with("%OUT%")) {
            text += out;
            t.remove_prefix(5);
        } else {
            text += t.front();
            t.remove_prefix(1);
        }
    }
    return text;
}

Result<> readQueueResult(const std::string& path) {
    auto content = platform::readFile(path);
    if (!content) return fail("la instalación no terminó (¿se cerró la ventana de permisos?)");
    std::string_view text = *content;
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool ok = false;
    std::string error;
    if (auto json = parseJson(text); json && json->is_object()) {
        if (const Json* v = member(*json, "ok"); v && v->is_boolean()) ok = v->get<bool>();
        if (const Json* v = member(*json, "error"); v && v->is_string())
            error = v->get<std::string>();
    }
    if (ok) {
        logCreated();
        return {};
    }
    return fail("Windows no dejó crear la impresora: " + error);
}

Result<> createQueue(const std::string& port, bool elevated, const QueueRunner& runner) {
    if (runner.tool == platform::QueueTool::lpadmin) {
        if (!matchesDevicePath(port)) return fail("nombre de puerto no válido: " + port);
        return createQueueByLpadmin(port, elevated, runner);
    }
    if (!matchesPortName(port)) return fail("nombre de puerto no válido: " + port);
    return createQueueByScript(port, elevated, runner);
}

Result<SetupResult> setupPrinter(const DeviceSource& src, const QueueRunner& runner) {
    Devices d = discoverDevices(src);
    for (const PrinterInfo& p : d.Printers)
        if (p.Present && (p.Likely || p.IsTavelo))
            return SetupResult{p.Name, false, "Impresora encontrada: «" + p.Name + "»"};
    for (const USBPort& u : d.USB) {
        if (!u.Present || !u.InUseBy.empty()) continue;
        // A port that is a device path (Linux) is a print target itself: no queue, no password.
        if (u.Port.starts_with('/')) return useDevicePort(u, src, runner);
        if (auto made = createQueue(u.Port, runner.elevated(), runner); !made)
            return std::unexpected(made.error());
        return SetupResult{std::string(platform::ownQueueName()), true,
                           "Impresora instalada en " + u.Port};
    }
    for (const COMPort& c : d.COM) {
        std::string dev = c.Device;
        for (char& ch : dev)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (dev.find("usb") != std::string::npos || dev.find("ch34") != std::string::npos)
            return SetupResult{c.Port, false,
                               "La impresora aparece como puerto serie (" + c.Port + ")"};
    }
    return fail("no encuentro ninguna impresora USB. Comprueba que está enchufada al ordenador y "
                "encendida, espera 10 segundos y vuelve a probar");
}

} // namespace tv
