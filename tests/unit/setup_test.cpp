#include "core/text.hpp"
#include "fake_devices.hpp"
#include "printers/setup.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace tv;
using test::FakeSystem;
using test::queue;
using test::usbKey;

namespace {

std::string parentOf(const std::string& path) {
    return path.substr(0, path.find_last_of("/\\"));
}

// Records what queue creation ran and plays the script's part by writing its result file.
struct FakeRunner {
    platform::QueueTool tool = platform::QueueTool::powershell;
    bool elevated = false;
    std::string resultContent = R"({"ok": true})"; // empty: write nothing
    Result<int> runOutcome = 0;
    Result<> elevatedOutcome = {};
    std::string output;
    bool spoolerUp = true;
    std::set<std::string> installed = {"lpadmin", "pkexec"};

    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> elevatedParams;
    std::string script;     // the script file's bytes as they were when run
    std::string scriptPath; // its path
    std::string folderPath;

    void playScript(const std::string& path) {
        scriptPath = path;
        folderPath = parentOf(path);
        script = platform::readFile(path).value_or("");
        if (!resultContent.empty())
            (void)platform::writeFile(platform::joinPath(folderPath, "resultado.json"),
                                      resultContent, 0600);
    }

    QueueRunner runner() {
        return QueueRunner{
            tool,
            [this] { return elevated; },
            [this](const std::vector<std::string>& argv, std::string* out) -> Result<int> {
                runs.push_back(argv);
                if (tool == platform::QueueTool::powershell) playScript(argv.back());
                if (out) *out = output;
                return runOutcome;
            },
            [this](const std::string& program, const std::string& params,
                   std::chrono::milliseconds limit) -> Result<> {
                EXPECT_EQ(program, "powershell.exe");
                EXPECT_EQ(limit, std::chrono::milliseconds(120000));
                elevatedParams.push_back(params);
                std::string prefix =
                    "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \"";
                EXPECT_TRUE(params.starts_with(prefix) && params.ends_with("\"")) << params;
                if (elevatedOutcome)
                    playScript(params.substr(prefix.size(), params.size() - prefix.size() - 1));
                return elevatedOutcome;
            },
            [this] { return spoolerUp; },
            [this](const std::string& name) {
                return installed.contains(name) ? "/usr/sbin/" + name : std::string();
            },
        };
    }
};

bool folderGone(const std::string& path) {
    return !path.empty() && !std::filesystem::exists(std::filesystem::u8path(path));
}

} // namespace

TEST(QueueScript, PlaceholdersAndEscaping) {
    std::string s = queueScript(
        "USB002", "C:\\Users\\O'Brien\\AppData\\Local\\Temp\\tavelo-varno-1\\resultado.json");
    std::string name(platform::ownQueueName());
    EXPECT_EQ(s.find('%'), std::string::npos);
    EXPECT_NE(s.find("$ErrorActionPreference = 'Stop'"), std::string::npos);
    EXPECT_NE(s.find("Get-Printer -Name '" + name + "'"), std::string::npos);
    EXPECT_NE(s.find("Set-Printer -Name '" + name + "' -PortName 'USB002'"), std::string::npos);
    EXPECT_NE(s.find("Add-Printer -Name '" + name + "' -DriverName $driver -PortName 'USB002'"),
              std::string::npos);
    EXPECT_NE(s.find("Add-PrinterDriver -Name $driver"), std::string::npos);
    EXPECT_NE(s.find("$driver = 'Generic / Text Only'"), std::string::npos);
    EXPECT_NE(s.find("ConvertTo-Json | Set-Content -Encoding UTF8 -Path "
                     "'C:\\Users\\O''Brien\\AppData\\Local\\Temp\\tavelo-varno-1\\resultado.json'"),
              std::string::npos);
}

TEST(QueueScript, SingleQuotedTexts) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"plain", "plain"},
        {"O'Brien", "O''Brien"},
        {"''", "''''"},
        {"D\u2019Arcy \u2018x\u201A\u201B",
         "D\u2019\u2019Arcy \u2018\u2018x\u201A\u201A\u201B\u201B"},
        {"%PORT%'; rm", "%PORT%''; rm"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(psSingleQuoted(c.in), c.out) << c.in;
    // A value holding a placeholder's text is not replaced again.
    std::string s = queueScript("USB001", "C:\\t\\%NAME%\\resultado.json");
    EXPECT_NE(s.find("'C:\\t\\%NAME%\\resultado.json'"), std::string::npos);
}

TEST(ReadQueueResult, Files) {
    test::TempDir dir;
    std::string fail = "Windows no dejó crear la impresora: ";
    struct Case {
        std::string content;
        bool write;
        std::string error; // empty: success
    } cases[] = {
        {"\xEF\xBB\xBF{\r\n    \"ok\":  true\r\n}\r\n", true, ""},
        {R"({"OK": true})", true, ""},
        {R"({"ok": false})", true, fail},
        {R"({"error": "Acceso denegado", "ok": false})", true, fail + "Acceso denegado"},
        {"\xEF\xBB\xBF", true, fail},
        {"no es json", true, fail},
        {R"({"ok": "true"})", true, fail},
        {"", false, "la instalación no terminó (¿se cerró la ventana de permisos?)"},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("resultado-" + randomHex(3) + ".json");
        if (c.write) {
            ASSERT_TRUE(platform::writeFile(path, c.content, 0600));
        }
        test::LogCapture log;
        auto r = readQueueResult(path);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << c.content;
            EXPECT_EQ(log.take(), std::vector<std::string>{
                                      "cola " + quote(platform::ownQueueName()) + " creada"});
        } else {
            ASSERT_FALSE(r) << c.content;
            EXPECT_EQ(r.error().text, c.error);
            EXPECT_TRUE(log.take().empty());
        }
    }
}

TEST(CreateQueue, ScriptRunsHiddenWhenElevated) {
    FakeRunner fake;
    test::LogCapture log;
    ASSERT_TRUE(createQueue("USB002", true, fake.runner()));
    ASSERT_EQ(fake.runs.size(), 1u);
    EXPECT_EQ(fake.runs[0], (std::vector<std::string>{"powershell.exe", "-NoProfile",
                                                      "-ExecutionPolicy", "Bypass", "-WindowStyle",
                                                      "Hidden", "-File", fake.scriptPath}));
    EXPECT_TRUE(fake.elevatedParams.empty());
    EXPECT_TRUE(fake.script.starts_with("\xEF\xBB\xBF$ErrorActionPreference = 'Stop'"));
    std::string out = psSingleQuoted(platform::joinPath(fake.folderPath, "resultado.json"));
    EXPECT_NE(fake.script.find("-Path '" + out + "'"), std::string::npos);
    EXPECT_EQ(std::filesystem::path(std::filesystem::u8path(fake.scriptPath)).filename(),
              "instalar.ps1");
    EXPECT_TRUE(std::filesystem::path(std::filesystem::u8path(fake.folderPath))
                    .filename()
                    .string()
                    .starts_with("tavelo-varno-"));
    EXPECT_TRUE(folderGone(fake.folderPath));
    EXPECT_EQ(log.take().size(), 1u);
}

TEST(CreateQueue, ElevationOutcomes) {
    std::string notFinished = "la instalación no terminó (¿se cerró la ventana de permisos?)";
    struct Case {
        Result<> elevated;
        std::string resultContent;
        std::string error;
    } cases[] = {
        {{}, R"({"ok":true})", ""},
        {{},
         R"({"ok":false,"error":"El controlador no existe"})",
         "Windows no dejó crear la impresora: El controlador no existe"},
        {{}, "", notFinished},
        {std::unexpected(
             Error{"La operación fue cancelada por el usuario.", ErrorKind::elevationDeclined}),
         "",
         "hace falta aceptar el aviso de Windows (permiso de administrador) para instalar la "
         "impresora"},
        {tv::fail("Acceso denegado."), "",
         "no se pudo pedir permiso de administrador: Acceso denegado."},
    };
    for (const Case& c : cases) {
        FakeRunner fake;
        fake.elevatedOutcome = c.elevated;
        fake.resultContent = c.resultContent;
        auto r = createQueue("USB002", false, fake.runner());
        EXPECT_TRUE(fake.runs.empty());
        ASSERT_EQ(fake.elevatedParams.size(), 1u);
        if (c.error.empty()) {
            EXPECT_TRUE(r);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        }
        // The folder is gone whatever happened.
        std::string params = fake.elevatedParams[0];
        std::string script = params.substr(params.find('"') + 1);
        script.pop_back();
        EXPECT_TRUE(folderGone(parentOf(script)));
    }
}

TEST(CreateQueue, PortNameIsCheckedFirst) {
    for (std::string port : {"", "USB 001", "USB001'", "USB-001", "USB001\\..", "ÜSB1"}) {
        FakeRunner fake;
        auto r = createQueue(port, true, fake.runner());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "nombre de puerto no válido: " + port);
        EXPECT_TRUE(fake.runs.empty());
    }
    FakeRunner fake;
    fake.tool = platform::QueueTool::lpadmin;
    for (std::string port : {"USB001", "/dev/usb/../lp0", "/dev/usb/lp0 -x", "/dev//lp0", "/"}) {
        auto r = createQueue(port, true, fake.runner());
        ASSERT_FALSE(r) << port;
        EXPECT_EQ(r.error().text, "nombre de puerto no válido: " + port);
    }
    EXPECT_TRUE(fake.runs.empty());
}

TEST(CreateQueue, LpadminWithPkexecWhenNotRoot) {
    std::string name(platform::ownQueueName());
    struct Case {
        bool elevated;
        Result<int> outcome;
        std::string output;
        std::string error;
    } cases[] = {
        {true, 0, "", ""},
        {false, 0, "", ""},
        {false, 126, "",
         "hace falta escribir la contraseña de administrador cuando se pide para instalar la "
         "impresora"},
        {false, tv::fail("No such file or directory"), "",
         "no se pudo pedir permiso de administrador: No such file or directory"},
        {false, 127, "Error executing command as another user: Not authorized\n",
         "el sistema no deja instalar la impresora desde esta cuenta: pide a quien administra el "
         "ordenador que la instale"},
        {true, 1, "lpadmin: Forbidden\nmore\n",
         "CUPS no dejó crear la impresora: hace falta una cuenta de administrador"},
        {false, 1, "lpadmin: Unable to connect to server: Bad file descriptor\n",
         "CUPS no dejó crear la impresora: el servicio de impresión no responde"},
        {true, 1, "lpadmin: Bad device-uri scheme \"parallel\".\n",
         "CUPS no dejó crear la impresora: este sistema no sabe imprimir en ese puerto"},
        {true, 1, "lpadmin: Printer name can only contain printable characters.\n",
         "CUPS no dejó crear la impresora: lpadmin: Printer name can only contain printable "
         "characters."},
    };
    for (const Case& c : cases) {
        FakeRunner fake;
        fake.tool = platform::QueueTool::lpadmin;
        fake.runOutcome = c.outcome;
        fake.output = c.output;
        test::LogCapture log;
        auto r = createQueue("/dev/usb/lp0", c.elevated, fake.runner());
        std::vector<std::string> argv = {"/usr/sbin/lpadmin",    "-p", name, "-E", "-v",
                                         "parallel:/dev/usb/lp0"};
        if (!c.elevated) argv.insert(argv.begin(), "pkexec");
        ASSERT_EQ(fake.runs.size(), 1u);
        EXPECT_EQ(fake.runs[0], argv);
        if (c.error.empty()) {
            EXPECT_TRUE(r);
            EXPECT_EQ(log.take(), std::vector<std::string>{"cola " + quote(name) + " creada"});
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
        }
    }
}

TEST(SetupPrinter, Decisions) {
    std::string own(platform::ownQueueName());
    std::string none = "no encuentro ninguna impresora USB. Comprueba que está enchufada al "
                       "ordenador y encendida, espera 10 segundos y vuelve a probar";
    struct Case {
        std::string what;
        FakeSystem sys;
        SetupResult want; // empty Target: the error below
        std::string error;
        bool creates;
    };
    std::vector<Case> cases;
    {
        Case c{"present likely queue beats a free port",
               {},
               {"Caja", false, "Impresora encontrada: «Caja»"},
               "",
               false};
        c.sys.queues = {queue("Caja", "USB001", "POS-58")};
        c.sys.usb = {usbKey("a", "USB001", true), usbKey("b", "USB002", true)};
        cases.push_back(c);
    }
    {
        Case c{"our queue moved to another port",
               {},
               {own, true, "Impresora instalada en USB002"},
               "",
               true};
        c.sys.queues = {queue(own, "USB001", "Generic / Text Only")};
        c.sys.usb = {usbKey("a", "USB001", false), usbKey("b", "USB002", true)};
        cases.push_back(c);
    }
    {
        Case c{"only port taken by an office printer", {}, {}, none, false};
        c.sys.queues = {queue("Oficina", "USB001", "HP LaserJet")};
        c.sys.usb = {usbKey("a", "USB001", true)};
        c.sys.serial = {{"\\Device\\Serial0", "COM1"}};
        cases.push_back(c);
    }
    {
        Case c{"usb serial adapter, CH34 in capitals",
               {},
               {"COM5", false, "La impresora aparece como puerto serie (COM5)"},
               "",
               false};
        c.sys.serial = {{"\\Device\\Serial0", "COM1"},
                        {"\\Device\\CH341SER0", "COM5"},
                        {"\\Device\\USBSER000", "COM6"}};
        cases.push_back(c);
    }
    for (Case& c : cases) {
        FakeRunner fake;
        fake.elevated = true;
        auto r = setupPrinter(c.sys.source(), fake.runner());
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.what << ": " << r.error().text;
            EXPECT_EQ(*r, c.want) << c.what;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().text, c.error) << c.what;
        }
        EXPECT_EQ(fake.runs.size(), c.creates ? 1u : 0u) << c.what;
        if (c.creates) {
            EXPECT_NE(fake.script.find("-PortName 'USB002'"), std::string::npos);
        }
    }
}

// A USB port that is a device path (Linux) is printed to directly; CUPS only helps a user who may
// not write to it, and only where CUPS can take a queue at all.
TEST(SetupPrinter, UsbDevicePort) {
    const std::string port = "/dev/usb/lp0";
    const std::string hint = "añade tu usuario al grupo lp («sudo usermod -aG lp ana») y vuelve a "
                             "iniciar la sesión";
    const std::string refused = "sin permiso para usar " + port + ": " + hint;
    const std::string own(platform::ownQueueName());
    struct Case {
        std::string what;
        std::string description;
        bool writable, spoolerUp, pkexec, root;
        SetupResult want; // empty Target: the error `refused`
        bool runsLpadmin;
    } cases[] = {
        {"writable: chosen as it is, no password",
         "Acme TM-58",
         true,
         true,
         true,
         false,
         {port, false, "Impresora USB encontrada: «Acme TM-58» (" + port + ")"},
         false},
        {"writable, no model known",
         "",
         true,
         false,
         false,
         false,
         {port, false, "Impresora USB encontrada: " + port},
         false},
        {"not writable, no CUPS", "Acme TM-58", false, false, true, false, {}, false},
        {"not writable, CUPS but no pkexec", "Acme TM-58", false, true, false, false, {}, false},
        {"not writable, CUPS and pkexec",
         "Acme TM-58",
         false,
         true,
         true,
         false,
         {own, true, "Impresora instalada en " + port},
         true},
        {"not writable, root with CUPS",
         "Acme TM-58",
         false,
         true,
         false,
         true,
         {own, true, "Impresora instalada en " + port},
         true},
    };
    for (const Case& c : cases) {
        FakeSystem sys;
        sys.usb = {usbKey("usb#VID_0416&PID_5011#lp0", port, true, c.description)};
        sys.paths.insert(port);
        if (!c.writable) sys.accessHints[port] = hint;
        FakeRunner fake;
        fake.tool = platform::QueueTool::lpadmin;
        fake.elevated = c.root;
        fake.spoolerUp = c.spoolerUp;
        if (!c.pkexec) fake.installed.erase("pkexec");
        auto r = setupPrinter(sys.source(), fake.runner());
        if (c.want.Target.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().text, refused) << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error().text;
            EXPECT_EQ(*r, c.want) << c.what;
        }
        ASSERT_EQ(fake.runs.size(), c.runsLpadmin ? 1u : 0u) << c.what;
        if (c.runsLpadmin) {
            EXPECT_EQ(fake.runs[0][c.root ? 0 : 1], "/usr/sbin/lpadmin") << c.what;
        }
        EXPECT_TRUE(fake.elevatedParams.empty()) << c.what;
    }
}

TEST(SetupPrinter, CreationErrorIsTheSetupError) {
    FakeSystem sys;
    sys.usb = {usbKey("a", "USB001", true)};
    FakeRunner fake;
    fake.resultContent = R"({"ok":false,"error":"sin permiso"})";
    auto r = setupPrinter(sys.source(), fake.runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Windows no dejó crear la impresora: sin permiso");
    ASSERT_EQ(fake.elevatedParams.size(), 1u); // not elevated: the prompt was asked for
    EXPECT_EQ(toJson(setupResultJson({"Caja", true, "Impresora instalada en USB001"})),
              R"({"target":"Caja","created":true,"message":"Impresora instalada en USB001"})");
}

TEST(SetupPrinter, InstallerResultTextHasOneFullStop) {
    const std::string tail = ". Podrás hacerlo más tarde en Tavelo Varno, en Impresora.";
    struct Case {
        Result<SetupResult> outcome;
        std::string want;
    };
    const Case cases[] = {
        {SetupResult{"Caja", false, "Impresora encontrada: «Caja»"},
         "Impresora encontrada: «Caja»"},
        {fail("no encuentro ninguna impresora USB"),
         "Impresora no instalada todavía: no encuentro ninguna impresora USB" + tail},
        // A system message keeps its own full stop.
        {fail("Windows no dejó crear la impresora: Acceso denegado."),
         "Impresora no instalada todavía: Windows no dejó crear la impresora: Acceso denegado" +
             tail},
        {fail("algo. "), "Impresora no instalada todavía: algo" + tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installerResultText(c.outcome), c.want);
}
