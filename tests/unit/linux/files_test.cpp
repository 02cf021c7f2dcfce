// Reading only regular files up to a limit, and replacing a file without following a link.
#include "platform/platform.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace tv;
namespace fs = std::filesystem;

namespace {

int modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(ReadRegularFile, TakesFilesUpToTheLimitAndNothingElse) {
    test::TempDir dir;
    constexpr std::size_t limit = std::size_t{1} << 20;
    ASSERT_TRUE(platform::writeFile(dir.file("full"), std::string(limit, 'a'), 0600));
    ASSERT_TRUE(platform::writeFile(dir.file("over"), std::string(limit + 1, 'a'), 0600));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const std::string notAFile = "no es un archivo normal, sino un dispositivo, una tubería o "
                                 "una carpeta";
    struct Case {
        std::string path, error;
    } cases[] = {
        {dir.file("full"), ""},
        {dir.file("over"), "ocupa más de 1 MB"},
        {"/dev/zero", notAFile},
        {dir.file("pipe"), notAFile}, // refused at once, not after waiting for a writer
        {dir.path, notAFile},
    };
    for (const Case& c : cases) {
        auto got = platform::readRegularFile(c.path, limit);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().text;
            EXPECT_EQ(got->size(), limit);
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().text, c.error) << c.path;
        }
    }
}

TEST(ReplaceFile, NewFileBesideThenRenamedNeverThroughALink) {
    test::TempDir dir;
    // A new file gets the mode asked for, whatever the umask.
    ASSERT_TRUE(platform::replaceFile(dir.file("new.html"), "uno", 0644));
    EXPECT_EQ(platform::readFile(dir.file("new.html")).value_or(""), "uno");
    EXPECT_EQ(modeOf(dir.file("new.html")), 0644);

    // A file that was there keeps its own mode.
    ASSERT_TRUE(platform::writeFile(dir.file("old.html"), "viejo", 0600));
    ASSERT_TRUE(platform::replaceFile(dir.file("old.html"), "dos", 0644));
    EXPECT_EQ(platform::readFile(dir.file("old.html")).value_or(""), "dos");
    EXPECT_EQ(modeOf(dir.file("old.html")), 0600);

    // A link is replaced by the file; what it pointed to stays as it was.
    ASSERT_TRUE(platform::writeFile(dir.file("secret"), "privado", 0600));
    fs::create_symlink(dir.file("secret"), dir.file("link.html"));
    ASSERT_TRUE(platform::replaceFile(dir.file("link.html"), "tres", 0644));
    EXPECT_EQ(platform::readFile(dir.file("secret")).value_or(""), "privado");
    EXPECT_EQ(modeOf(dir.file("secret")), 0600);
    EXPECT_FALSE(fs::is_symlink(dir.file("link.html")));
    EXPECT_EQ(platform::readFile(dir.file("link.html")).value_or(""), "tres");
    EXPECT_EQ(modeOf(dir.file("link.html")), 0644);

    // A failure leaves nothing behind; no temporary file is left after the others either.
    ASSERT_TRUE(platform::makeDirs(dir.file("folder.html"), 0700));
    EXPECT_FALSE(platform::replaceFile(dir.file("folder.html"), "cuatro", 0644));
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"folder.html", "link.html", "new.html",
                                                           "old.html", "secret"}));
}
