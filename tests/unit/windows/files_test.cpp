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
