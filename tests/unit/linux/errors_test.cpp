// The Linux build's system failures read in Spanish, as the Windows build's do.
#include "platform/linux/errors.hpp"
#include "platform/platform.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace tv;

TEST(LinuxErrorTexts, DevicesAndFilesFailInSpanish) {
    test::TempDir dir;
    struct Case {
        std::string target, text;
    };
    for (const Case& c : std::vector<Case>{
             {dir.file("no-hay"), "no existe"},
             {dir.path, "es una carpeta"},
             {dir.file("no-hay") + "/lp0", "no existe"},
         }) {
        auto r = platform::writeDevice(c.target, "x");
        ASSERT_FALSE(r) << c.target;
        EXPECT_EQ(r.error().stage, platform::OutputStage::open);
        EXPECT_EQ(r.error().systemText, c.text) << c.target;
    }
    auto made = platform::writeFile(dir.file("no-hay") + "/config.json", "{}", 0600);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text.ends_with(": no existe")) << made.error().text;
}

TEST(LinuxErrorTexts, NumbersWithoutASentenceKeepTheirNumber) {
    EXPECT_EQ(platform::posix::errnoText(EACCES), "no hay permiso");
    EXPECT_EQ(platform::posix::errnoText(EBUSY), "está ocupado por otro programa");
    EXPECT_TRUE(
        platform::posix::errnoText(ELOOP).ends_with("(errno " + std::to_string(ELOOP) + ")"));
}
