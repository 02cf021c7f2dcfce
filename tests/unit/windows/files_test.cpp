// Folders on Windows paths of every form (Wine in CI).
#include "platform/windows/win.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

using namespace tv;

TEST(PathRoot, PartsThatNameNoFolderToMake) {
    struct Case {
        std::string path;
        std::size_t root;
    } cases[] = {
        {"C:\\Users\\caja\\AppData", 3},
        {"C:/Users", 3},
        {"C:", 2},
        {"\\\\servidor\\tienda\\Tavelo", 18},
        {"\\\\servidor\\tienda", 17},
        {"//servidor/tienda/Tavelo", 18},
        {"\\\\?\\C:\\Users\\caja", 7},
        {"\\\\?\\UNC\\servidor\\tienda\\Tavelo", 24},
        {"\\\\.\\C:\\datos", 7},
        {"\\\\?\\Volume{1234}\\datos", 17},
        {"\\datos", 1},
        {"datos\\Tavelo", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::win::pathRootLength(c.path), c.root) << c.path;
}

TEST(MakeDirs, VerbatimPathsAndFoldersThatAreThere) {
    test::TempDir tmp;
    // \\?\ in front of a full path: before, the walk tried to make "\\?" and failed.
    std::string verbatim = "\\\\?\\" + platform::joinPath(tmp.path, "a\\b\\c");
    ASSERT_TRUE(platform::makeDirs(verbatim, 0700)) << verbatim;
    EXPECT_TRUE(platform::pathExists(platform::joinPath(tmp.path, "a\\b\\c")));
    EXPECT_TRUE(platform::makeDirs(verbatim, 0700)) << "already there";

    // A file where a folder should be: the reason names it, not some later symptom.
    ASSERT_TRUE(platform::writeFile(platform::joinPath(tmp.path, "f"), "x", 0600, false));
    auto r = platform::makeDirs(platform::joinPath(tmp.path, "f\\sub"), 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "mkdir " + platform::joinPath(tmp.path, "f") + ": " +
                                  platform::win::errorText(ERROR_DIRECTORY))
        << r.error().text;
}

TEST(ReadRegularFile, DevicesAndLongFilesRefused) {
    test::TempDir tmp;
    constexpr std::size_t limit = std::size_t{1} << 20;
    ASSERT_TRUE(platform::writeFile(tmp.file("full"), std::string(limit, 'a'), 0600, false));
    ASSERT_TRUE(platform::writeFile(tmp.file("over"), std::string(limit + 1, 'a'), 0600, false));
    EXPECT_EQ(platform::readRegularFile(tmp.file("full"), limit).value_or("").size(), limit);
    auto over = platform::readRegularFile(tmp.file("over"), limit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text, "ocupa más de 1 MB");
    auto device = platform::readRegularFile("NUL", limit); // opens like a file and never ends
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().text,
              "no es un archivo normal, sino un dispositivo, una tubería o una carpeta");
}

TEST(ReplaceFile, ReplacesTheFileAndLeavesNoOtherBehind) {
    test::TempDir tmp;
    ASSERT_TRUE(platform::writeFile(tmp.file("t.html"), "viejo", 0600, false));
    ASSERT_TRUE(platform::replaceFile(tmp.file("t.html"), "nuevo", 0644));
    EXPECT_EQ(platform::readFile(tmp.file("t.html")).value_or(""), "nuevo");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::u8path(tmp.path)))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"t.html"});
}
