// The Windows half of the platform layer: locale, code page, atomic files and the lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Locale.h"

namespace sheetrun {
namespace {

TEST(WinLocale, SeparatorAndNumberTextFollowTheLocale) {
    struct tCase {
        const char* Locale;
        char Separator;
        double Value;
        const char* Text;
    };
    const tCase cases[] = {
        {"en-US", '.', 1.5, "1.5"},
        {"en_US.UTF-8", '.', 0.1 + 0.2, "0.3"}, // 15 significant digits
        {"en-US", '.', -12345.678, "-12345.678"},
        {"en-US", '.', 0.0, "0"},
        {"de-DE", ',', 1.5, "1,5"},
        {"de_DE.UTF-8", ',', -0.25, "-0,25"},
        {"fr-FR", ',', 1234.5, "1234,5"}, // no group separators
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " " + c.Text);
        const tLocale locale = tLocale::Named(c.Locale);
        EXPECT_EQ(locale.DecimalSeparator(), c.Separator);
        EXPECT_EQ(locale.NumberText(c.Value), c.Text);
    }
    EXPECT_THROW(tLocale::Named("xx-Nowhere-42"), std::exception);
}

TEST(WinLocale, LargeNumbersUseTheExponentForm) {
    EXPECT_EQ(tLocale::Named("en-US").NumberText(1e20), "1E+20");
    EXPECT_EQ(tLocale::Named("en-US").NumberText(-1.5e-20), "-1.5E-20");
}

// The system's own short date form, as GetDateFormat gives it for that locale.
std::string ShortDate(const char* name, WORD year, WORD month, WORD day) {
    wchar_t wname[LOCALE_NAME_MAX_LENGTH] = {};
    MultiByteToWideChar(CP_ACP, 0, name, -1, wname, LOCALE_NAME_MAX_LENGTH);
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    wchar_t buf[64] = {};
    GetDateFormatW(LocaleNameToLCID(wname, 0), DATE_SHORTDATE, &st, nullptr, buf, 64);
    char out[128] = {};
    WideCharToMultiByte(CP_ACP, 0, buf, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

TEST(WinLocale, DatesUseTheLocalesShortForm) {
    const tLocale en = tLocale::Named("en-US");
    EXPECT_EQ(en.DateText(45292.0), "1/1/2024"); // midnight: no time
    const std::string noon = en.DateText(45292.5);
    EXPECT_EQ(noon.rfind("1/1/2024 12:00:00", 0), 0u) << noon;
    for (const char* name : {"en-US", "de-DE", "en-GB"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tLocale::Named(name).DateText(45337.0), ShortDate(name, 2024, 2, 15));
    }
}

TEST(WinLocale, CollationIgnoresCaseAndOrdersTexts) {
    const tLocale en = tLocale::Named("en-US");
    EXPECT_EQ(en.CompareNoCase("North", "NORTH"), 0);
    EXPECT_EQ(en.CompareNoCase("", ""), 0);
    EXPECT_LT(en.CompareNoCase("apple", "Banana"), 0);
    EXPECT_GT(en.CompareNoCase("banana", "Apple"), 0);
    EXPECT_LT(en.CompareNoCase("a", "ab"), 0);
    EXPECT_LT(en.CompareNoCase("", "a"), 0);
}

TEST(WinLocale, SortKeysCompareAsTheTextsDo) {
    const std::vector<std::string> labels = {"",   "a",     "A",     "ab",    "a b",   "a-b",
                                             "AB", "North", "NORTH", "10",    "9",     "01",
                                             "z",  "Z9",    "z10",   "r1.c2", "r1.C2", "b"};
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const char* name : {"en-US", "de-DE"}) {
        const tLocale locale = tLocale::Named(name);
        for (const auto& a : labels) {
            for (const auto& b : labels) {
                EXPECT_EQ(sign(locale.SortKey(a).compare(locale.SortKey(b))),
                          sign(locale.CompareNoCase(a, b)))
                    << name << ": '" << a << "' and '" << b << "'";
            }
        }
    }
}

TEST(WinLocale, CodePageConversionRoundTripsAndMarksWhatItLacks) {
    if (GetACP() != 1252) {
        GTEST_SKIP() << "needs the Western code page, this one is " << GetACP();
    }
    const tLocale locale = tLocale::FromEnvironment();
    EXPECT_EQ(locale.ToCodePage("Z\xC3\xBCrich \xE2\x82\xAC"), "Z\xFCrich \x80");
    EXPECT_EQ(locale.FromCodePage("Z\xFCrich \x80"), "Z\xC3\xBCrich \xE2\x82\xAC");
    EXPECT_EQ(locale.ToCodePage("\xE4\xB8\xAD"), "?"); // a CJK character 1252 lacks
    EXPECT_EQ(locale.ToCodePage(""), "");
}

// A scratch directory of its own, removed with what is left in it.
class WinFiles : public ::testing::Test {
protected:
    WinFiles() {
        char base[MAX_PATH] = {};
        GetTempPathA(MAX_PATH, base);
        Dir = std::string(base) + "sheetrun-files-" + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(Dir.c_str(), nullptr);
    }
    ~WinFiles() override {
        for (const auto& name : Names()) {
            const std::string p = Dir + name;
            SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileA(p.c_str())) {
                RemoveDirectoryA(p.c_str());
            }
        }
        RemoveDirectoryA(Dir.c_str());
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA fd;
        HANDLE h = FindFirstFileA((Dir + "*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) {
            return names;
        }
        do {
            const std::string n = fd.cFileName;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
        return names;
    }
    std::string Dir;
};

TEST_F(WinFiles, WriteReplacesWholeAndLeavesNoTemporaryFile) {
    const std::string path = Dir + "report.txt";
    const std::string first("one\r\ntwo\0three\r", 15);
    WriteFileAtomic(path, first);
    EXPECT_EQ(ReadWholeFile(path), first);
    WriteFileAtomic(path, "x");
    EXPECT_EQ(ReadWholeFile(path), "x");
    WriteFileAtomic(path, "");
    EXPECT_EQ(ReadWholeFile(path), "");
    EXPECT_EQ(Names(), std::vector<std::string>{"report.txt"});
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(Dir + "absent.txt"));
}

TEST_F(WinFiles, FailedWritesLeaveTheOldFileAndNoTemporaryFile) {
    const std::string sub = Dir + "sub";
    ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_THROW(WriteFileAtomic(sub, "data"), std::exception); // a directory is no file
    EXPECT_THROW(WriteFileAtomic(Dir + "missing\\x.txt", "data"), std::exception);

    const std::string locked = Dir + "readonly.txt";
    WriteFileAtomic(locked, "old");
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_THROW(WriteFileAtomic(locked, "new"), std::exception);
    EXPECT_EQ(ReadWholeFile(locked), "old");

    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"readonly.txt", "sub"}));
}

TEST_F(WinFiles, ReadRefusesMissingFilesDirectoriesAndFilesOpenForWriting) {
    EXPECT_THROW(ReadWholeFile(Dir + "absent.txt"), std::exception);
    EXPECT_THROW(ReadWholeFile(Dir), std::exception);

    const std::string path = Dir + "busy.txt";
    WriteFileAtomic(path, "data");
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_THROW(ReadWholeFile(path), std::exception); // writers are refused while we read
    CloseHandle(writer);
    EXPECT_EQ(ReadWholeFile(path), "data");
}

// A file that is open cannot be replaced on Windows, so the lock is taken on a file of its
// own beside the one it guards; the locked file itself stays readable.
TEST_F(WinFiles, TheLockExcludesOtherLockersButNotReaders) {
    const std::string path = Dir + "report.txt.lock";
    const auto tryLock = [&]() {
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED ov{};
        ov.OffsetHigh = 0x7FFFFFFF;
        const bool got =
            LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov) != 0;
        CloseHandle(h);
        return got;
    };
    {
        tFileLock lock(path); // creates the file
        EXPECT_TRUE(FileExists(path));
        EXPECT_FALSE(tryLock());
        EXPECT_EQ(ReadWholeFile(path), "");
        WriteFileAtomic(Dir + "report.txt", "All Done\r\n");
    }
    EXPECT_TRUE(tryLock());
    EXPECT_THROW(tFileLock(Dir + "missing\\x.lock"), std::exception);
}

} // namespace
} // namespace sheetrun
