// Paths made absolute against the current directory, by the POSIX and by the Windows rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestFiles.h"
#include "platform/Paths.h"

namespace sheetrun {
namespace {

TEST(ResolvePath, PosixRule) {
    struct tCase {
        const char* Dir;
        const char* Path;
        const char* Resolved;
    };
    const tCase cases[] = {
        {"/work/", "task.txt", "/work/task.txt"},
        {"/", "task.txt", "/task.txt"},
        {"/work/", "/abs/task.txt", "/abs/task.txt"},
        {"/work/", "sub/../task.txt", "/work/sub/../task.txt"}, // nothing is folded
        {"/work/", "", "/work/"},
        {"/work/", "C:task.txt", "/work/C:task.txt"},
        {"/work/", " /x", "/work/ /x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvePath(c.Dir, c.Path, tPathRule::Posix), c.Resolved) << c.Path;
    }
}

TEST(ResolvePath, WindowsRule) {
    struct tCase {
        const char* Dir;
        const char* Path;
        const char* Resolved;
    };
    const tCase cases[] = {
        {"C:\\work\\", "task.txt", "C:\\work\\task.txt"},
        {"C:\\", "task.txt", "C:\\task.txt"},
        {"C:\\work\\", "\\jobs\\task.txt", "C:\\work\\\\jobs\\task.txt"},
        {"C:\\work\\", "D:task.txt", "D:task.txt"},
        {"C:\\work\\", "D:\\data\\in.xls", "D:\\data\\in.xls"},
        {"C:\\work\\", "\\\\server\\share\\a.txt", "C:\\work\\\\\\server\\share\\a.txt"},
        {"C:\\work\\", "a", "C:\\work\\a"},
        {"C:\\work\\", "", "C:\\work\\"},
        {"C:\\work\\", ":", "C:\\work\\:"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvePath(c.Dir, c.Path, tPathRule::Windows), c.Resolved) << c.Path;
    }
}

TEST(CurrentDir, EndsWithOneSeparator) {
    const std::string dir = CurrentDir(tPathRule::Posix);
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(dir, (std::filesystem::current_path() / "").string());
    EXPECT_EQ(dir.find("//"), std::string::npos);
}

// A current folder longer than any first guess at its length is still given whole.
TEST(CurrentDir, ALongFolderIsGivenWhole) {
    const test::tTempDir root;
    std::filesystem::path deep = root.Path();
    for (int i = 0; i < 5; ++i) {
        deep /= std::string(200, static_cast<char>('a' + i));
    }
    std::filesystem::create_directories(deep);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(deep);
    const std::string dir = CurrentDir(tPathRule::Posix);
    const std::string expected = (std::filesystem::current_path() / "").string();
    std::filesystem::current_path(before);
    EXPECT_GT(dir.size(), 1000u);
    EXPECT_EQ(dir, expected);
}

} // namespace
} // namespace sheetrun
