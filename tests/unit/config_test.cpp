#include "core/config.hpp"
#include "platform/system_texts.hpp"

#include "core/json.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace tv;
using namespace std::chrono;

namespace {
std::string read(const std::string& path) {
    return platform::readFile(path).value_or("<missing>");
}
} // namespace

TEST(Config, NewAgentSavesOnlyTheThreeAlwaysPresentKeys) {
    test::TempDir dir;
    Config cfg;
    ASSERT_TRUE(saveConfig(dir.file("config.json"), cfg));
    EXPECT_EQ(read(dir.file("config.json")),
              "{\n  \"drawer_pin\": 0,\n  \"setup_done\": false,\n  \"printer_manual\": false\n}");
    EXPECT_FALSE(platform::pathExists(dir.file("config.json.tmp")));
}

TEST(Config, PairedFileHoldsProtectedTokenInFieldOrderAndLoadsBack) {
    test::TempDir dir;
    Config cfg;
    cfg.Server = "http://127.0.0.1:9/";
    cfg.Token = "secreto-del-servicio";
    cfg.AgentID = "ag_1";
    cfg.AgentName = "Caja <1> & más";
    cfg.OrgName = "Panadería";
    cfg.Printer = "Tavelo Ticket 58mm";
    cfg.DrawerPin = 1;
    cfg.SetupDone = true;
    auto at = system_clock::time_point(duration_cast<system_clock::duration>(
        (sys_days(2026y / 12 / 16) + 9h + 30min + 1s + 250ms).time_since_epoch()));
    cfg.PendingDrawerLogs = {{at, "Prueba desde el ordenador"}};
    ASSERT_TRUE(saveConfig(dir.file("config.json"), cfg));

    std::string text = read(dir.file("config.json"));
    EXPECT_EQ(text.find("secreto-del-servicio"), std::string::npos);
    EXPECT_NE(text.find("Caja \\u003c1\\u003e \\u0026 más"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
    std::vector<std::size_t> pos;
    for (const char* key : {"\"server\"", "\"token_enc\"", "\"agent_id\"", "\"agent_name\"",
                            "\"org_name\"", "\"printer\"", "\"drawer_pin\"", "\"setup_done\"",
                            "\"printer_manual\"", "\"pending_drawer_logs\""}) {
        pos.push_back(text.find(key));
        ASSERT_NE(pos.back(), std::string::npos) << key;
    }
    EXPECT_TRUE(std::is_sorted(pos.begin(), pos.end()));
    EXPECT_NE(text.find("\n    {\n      \"at\": \""), std::string::npos) << text;

    Config back = loadConfig(dir.file("config.json"));
    EXPECT_EQ(back.Token, "secreto-del-servicio");
    EXPECT_EQ(back.AgentName, cfg.AgentName);
    EXPECT_EQ(back.Printer, cfg.Printer);
    EXPECT_EQ(back.DrawerPin, 1);
    EXPECT_TRUE(back.SetupDone);
    EXPECT_EQ(back.PendingDrawerLogs, cfg.PendingDrawerLogs);
}

TEST(Config, SaveAfterUnpairingDropsTheTokenKey) {
    test::TempDir dir;
    Config cfg;
    cfg.Token = "t";
    ASSERT_TRUE(saveConfig(dir.file("config.json"), cfg));
    EXPECT_NE(read(dir.file("config.json")).find("token_enc"), std::string::npos);
    cfg.Token.clear();
    ASSERT_TRUE(saveConfig(dir.file("config.json"), cfg));
    EXPECT_EQ(read(dir.file("config.json")).find("token_enc"), std::string::npos);
    EXPECT_TRUE(cfg.TokenEnc.empty());
}

TEST(Config, TokenThatCannotBeUnprotectedLeavesTheRestAndLogs) {
    test::TempDir dir;
    std::string sealed = std::string(64, 'x');
    std::string text =
        "{\"TOKEN_ENC\":\"" + base64Encode(sealed) +
        "\",\"Agent_Name\":\"Caja 1\",\"printer\":\"COM3\",\"drawer_pin\":1,"
        "\"pending_drawer_logs\":[{\"at\":\"2026-12-16T10:00:00+01:00\",\"reason\":\"r\"}],"
        "\"unknown\":{\"x\":1}}";
    ASSERT_TRUE(platform::writeFile(dir.file("config.json"), text, 0600));
    test::LogCapture log;
    Config cfg = loadConfig(dir.file("config.json"));
    EXPECT_TRUE(cfg.Token.empty());
    EXPECT_EQ(cfg.AgentName, "Caja 1");
    EXPECT_EQ(cfg.Printer, "COM3");
    EXPECT_EQ(cfg.DrawerPin, 1);
    ASSERT_EQ(cfg.PendingDrawerLogs.size(), 1u);
    auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("no se pudo descifrar el token " +
                                 std::string(platform::systemTexts().tokenNotOurs) + ": ",
                             0),
              0u)
        << lines[0];
}

TEST(Config, UnreadableOrDamagedFilesGiveAnEmptyRecordAndAreKeptAside) {
    struct Case {
        const char* name;
        std::optional<std::string> text; // none: no file at all
        bool unreadable;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"truncated", "{\n  \"printer\": \"COM3\",\n  \"drawer_p", true},
        {"not an object", "[1,2]", true},
        {"wrong type", "{\"printer\":\"COM3\",\"drawer_pin\":\"1\"}", true},
        {"bad date", "{\"pending_drawer_logs\":[{\"at\":\"ayer\"}]}", true},
        // Saved again by an editor as UTF-16 with a byte-order mark.
        {"utf-16", std::string("\xFF\xFE{\0}\0", 6), true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        if (c.text) {
            ASSERT_TRUE(platform::writeFile(dir.file("config.json"), *c.text, 0600));
        }
        test::LogCapture log;
        Config cfg = loadConfig(dir.file("config.json"));
        EXPECT_TRUE(cfg.Printer.empty()) << c.name;
        EXPECT_EQ(cfg.DrawerPin, 0) << c.name;
        auto lines = log.take();
        std::vector<std::string> kept;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(dir.path)))
            if (e.path().filename() != "config.json") kept.push_back(e.path().filename().string());
        if (!c.unreadable) {
            EXPECT_TRUE(lines.empty()) << c.name;
            EXPECT_TRUE(kept.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[0].rfind("configuración ilegible, se empieza de cero: ", 0), 0u);
        ASSERT_EQ(kept.size(), 1u) << c.name;
        EXPECT_TRUE(kept[0].starts_with("config.json.ilegible-")) << kept[0];
        EXPECT_EQ(read(dir.file(kept[0])), *c.text) << c.name << ": the copy is byte for byte";
        EXPECT_EQ(lines[1],
                  "la configuración ilegible se guarda aparte en " + quote(dir.file(kept[0])));
        EXPECT_EQ(read(dir.file("config.json")), *c.text) << "loading never writes config.json";
    }
}

TEST(Config, TokenEncThatIsNotBase64IsDroppedSilently) {
    test::TempDir dir;
    ASSERT_TRUE(platform::writeFile(dir.file("config.json"),
                                    "{\"token_enc\":\"%%%\",\"agent_id\":\"a\"}", 0600));
    test::LogCapture log;
    Config cfg = loadConfig(dir.file("config.json"));
    EXPECT_TRUE(cfg.Token.empty());
    EXPECT_EQ(cfg.AgentID, "a");
    EXPECT_TRUE(log.take().empty());
}

TEST(Config, ProtectRoundTripsAndRefusesTamperingAndEmpty) {
    auto sealed = protect("abc");
    ASSERT_TRUE(sealed);
    EXPECT_NE(*sealed, "abc");
    EXPECT_EQ(unprotect(*sealed).value_or(""), "abc");
    std::string bad = *sealed;
    bad.back() ^= 0x55; // the seal (MAC or signature) sits at the end in both builds
    EXPECT_FALSE(unprotect(bad).has_value());
    auto empty = unprotect("");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "vacío");
}
