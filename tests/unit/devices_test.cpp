#include "fake_devices.hpp"
#include "printers/devices.hpp"

#include <gtest/gtest.h>

using namespace tv;
using test::FakeSystem;
using test::queue;
using test::usbKey;

TEST(QueueState, FirstRowThatAppliesWins) {
    struct Case {
        std::uint32_t attributes, status;
        std::string_view detail;
        bool ok;
    } cases[] = {
        {0x400, 0, "Desconectada o apagada", false},
        {0, 0x80 | 0x10, "Desconectada o apagada", false},
        {0, 0x10 | 0x400000, "Sin papel", false},
        {0, 0x8 | 0x2, "Papel atascado", false},
        {0, 0x400000 | 0x1000, "Tapa abierta", false},
        {0, 0x2 | 0x1000, "Error en la impresora", false},
        {0, 0x1000, "No disponible", false},
        {0, 0x200 | 0x400 | 0x1 | 0x40000, "Lista", true}, // busy, printing, paused, toner low
        {0, 0, "Lista", true},
    };
    for (const Case& c : cases) {
        QueueState s = queueState(c.attributes, c.status);
        EXPECT_EQ(s.Detail, c.detail) << std::hex << c.attributes << " " << c.status;
        EXPECT_EQ(s.OK, c.ok) << std::hex << c.attributes << " " << c.status;
    }
}

TEST(TicketPrinterPattern, MatchesTheTicketWords) {
    struct Case {
        std::string_view text;
        bool match;
    } cases[] = {
        {"EPSON TM-T20 Receipt", true},
        {"POS-80", true},
        {"Impresora T\xC3\x89RMICA", true}, // É folds to é
        {"impresora térmica", true},
        {"Termica", true},
        {"Modelo 58", true},
        {"XPrinter XP-58", true},
        {"Approx appPOS", true},
        {"Generic / Text Only", true},
        {"generic/text", true},
        {"GENERIC /TEXT", true},
        {"generic  / text", false},   // at most one space on each side
        {"Generic PostScript", true}, // "pos" inside PostScript
        {"HP LaserJet", false},
        {"Canon iR-ADV", false},
        {"T\xC3\x88RMICA", false}, // È is not é
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesTicketPrinter(c.text), c.match) << c.text;
}

TEST(TicketPrinterPattern, LikelyExcludesPdfInAnyCase) {
    struct Case {
        std::string_view name, driver;
        bool likely;
    } cases[] = {
        {"Ticket PDF", "x", false},
        {"Caja", "Generic / Text Only", true},
        {"Caja", "Generic / Text Only PdF", false},
        {"Cocina", "Model 5800", true},
        {"Oficina", "HP Universal", false},
        {"Microsoft Print to PDF", "Microsoft Print To PDF", false},
        {"Ticke", "t", false}, // name and driver are joined with a space
    };
    for (const Case& c : cases)
        EXPECT_EQ(likelyTicketQueue(c.name, c.driver), c.likely) << c.name << " / " << c.driver;
}

TEST(UsbDeviceID, FirstMatchInUpperCase) {
    struct Case {
        std::string_view key, id;
    } cases[] = {
        {"##?#USB#VID_0416&PID_5011#5&1a2b#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
         "VID_0416&PID_5011"},
        {"##?#usb#vid_04b8&pid_0e15#x", "VID_04B8&PID_0E15"},
        {"VID_04G8&PID_0E15 VID_1111&PID_2222", "VID_1111&PID_2222"},
        {"##?#USBPRINT#Generic#7&2f", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usbDeviceID(c.key), c.id) << c.key;
}

TEST(UsbPorts, PresentInstanceWinsInEitherRegistryOrder) {
    for (bool presentFirst : {true, false}) {
        FakeSystem sys;
        auto present = usbKey("a#VID_0416&PID_5011#1", "USB001", true, "ahora");
        auto stale = usbKey("b#VID_1111&PID_2222#2", "USB001", false, "antes");
        sys.usb = presentFirst ? std::vector{present, stale} : std::vector{stale, present};
        auto ports = listUSBPrinterPorts(sys.source());
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_TRUE(ports[0].Present);
        EXPECT_EQ(ports[0].Description, "ahora");
        EXPECT_EQ(ports[0].Device, "VID_0416&PID_5011");
    }
}

TEST(UsbPorts, AbsentDuplicatesKeepTheFirstAndEmptyPortsAreSkipped) {
    FakeSystem sys;
    sys.usb = {usbKey("k1", "USB002", false, "primero"), usbKey("k2", "", true),
               usbKey("k3", "USB002", false, "segundo"), usbKey("k4", "USB001", true)};
    auto ports = listUSBPrinterPorts(sys.source());
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Port, "USB001");
    EXPECT_EQ(ports[1].Port, "USB002");
    EXPECT_EQ(ports[1].Description, "primero");
}

TEST(Discovery, FlagsInUseAndSuggestion) {
    FakeSystem sys;
    sys.queues = {queue("Beta", "usb001", "Oficina"), queue("Alfa", "USB001", "Oficina"),
                  queue("Caja", "USB003", "POS-58"), queue("Otra", "COM3:", "Generic / Text Only")};
    sys.usb = {usbKey("x", "USB001", true), usbKey("y", "USB002", true),
               usbKey("z", "USB003", false)};
    sys.serial = {{"\\Device\\Serial0", "COM2"},
                  {"\\Device\\USBSER000", "COM10"},
                  {"\\Device\\Serial1", "COM3"}};
    Devices d = discoverDevices(sys.source());

    ASSERT_EQ(d.Printers.size(), 4u);
    EXPECT_EQ(d.Printers[0].Name, "Alfa");
    EXPECT_TRUE(d.Printers[0].Present);
    EXPECT_FALSE(d.Printers[0].Likely);
    EXPECT_FALSE(d.Printers[2].Present); // Caja: its USB port is unplugged
    EXPECT_TRUE(d.Printers[2].Likely);
    EXPECT_FALSE(d.Printers[3].Present); // serial ports are never present
    ASSERT_EQ(d.USB.size(), 3u);
    EXPECT_EQ(d.USB[0].InUseBy, "Beta"); // the queue that sorts last
    EXPECT_EQ(d.USB[1].InUseBy, "");
    EXPECT_EQ(d.USB[2].InUseBy, "Caja");
    ASSERT_EQ(d.COM.size(), 3u);
    EXPECT_EQ(d.COM[0].Port, "COM10");
    EXPECT_EQ(d.COM[1].Port, "COM2");
    EXPECT_EQ(d.COM[2].Port, "COM3");
    EXPECT_EQ(d.Suggested, "Caja"); // pass 3: likely, driver without microsoft
}

TEST(Discovery, PickPrinterPassOrder) {
    auto p = [](std::string name, bool present, bool likely, bool tavelo,
                std::string driver = "d") {
        PrinterInfo i;
        i.Name = std::move(name);
        i.Driver = std::move(driver);
        i.Present = present;
        i.Likely = likely;
        i.IsTavelo = tavelo;
        return i;
    };
    struct Case {
        std::vector<PrinterInfo> printers;
        std::string want;
    } cases[] = {
        {{p("A", false, true, false), p("B", true, false, true), p("C", true, true, false)}, "B"},
        {{p("A", false, true, false), p("B", false, false, true)}, "B"},
        {{p("A", false, true, false, "Microsoft XPS"), p("B", false, true, false)}, "B"},
        {{p("A", false, true, false, "MICROSOFT"), p("B", true, false, false)}, ""},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickPrinter(c.printers), c.want);
}

TEST(Discovery, JsonWritesEmptyListsAsNullAndOmitsUnusedInUseBy) {
    FakeSystem sys;
    sys.usb = {usbKey("USB#VID_0416&PID_5011#1", "USB001", true, "Impresora <USB>")};
    Devices d = discoverDevices(sys.source());
    EXPECT_EQ(toJson(devicesJson(d)),
              R"({"printers":null,"usb":[{"port":"USB001","present":true,"description":)"
              R"("Impresora \u003cUSB\u003e","device":"VID_0416\u0026PID_5011"}],"com":null,)"
              R"("suggested":""})");

    sys.queues = {queue("Caja", "USB001", "POS-58")};
    d = discoverDevices(sys.source());
    EXPECT_EQ(toJson(devicesJson(d)),
              R"({"printers":[{"name":"Caja","driver":"POS-58","port":"USB001","likely":true,)"
              R"("present":true,"status":"Lista","is_tavelo":false}],"usb":[{"port":"USB001",)"
              R"("present":true,"description":"Impresora \u003cUSB\u003e","device":)"
              R"("VID_0416\u0026PID_5011","in_use_by":"Caja"}],"com":null,"suggested":"Caja"})");
}

TEST(Discovery, OwnQueueIsRecognisedByExactName) {
    FakeSystem sys;
    std::string own(platform::ownQueueName());
    std::string lower = own;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    sys.queues = {queue(own, "USB009", "Oficina"), queue(lower, "USB009", "Oficina")};
    Devices d = discoverDevices(sys.source());
    ASSERT_EQ(d.Printers.size(), 2u);
    EXPECT_TRUE(d.Printers[0].IsTavelo);
    EXPECT_FALSE(d.Printers[1].IsTavelo);
    EXPECT_EQ(d.Suggested, own); // pass 2: not present, but ours
}

TEST(LooksLikeTicketPrinter, QueuesPortsAndPaths) {
    FakeSystem sys;
    sys.queues = {queue("Caja", "USB001", "POS-58"), queue("Oficina", "IP_1", "HP"),
                  queue(std::string(platform::ownQueueName()), "USB002", "PDF writer")};
    struct Case {
        std::string target;
        bool want;
    } cases[] = {
        {"Caja", true},
        {"Oficina", false},
        {std::string(platform::ownQueueName()), true},
        {"COM7", true},
        {"com123", true},
        {"COM1234", false},
        {"/dev/usb/lp0", true},
        {"Ticket vieja", false},
        {"caja", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looksLikeTicketPrinter(c.target, sys.source()), c.want) << c.target;
}
