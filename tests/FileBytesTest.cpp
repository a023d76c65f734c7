// Whole files read into blocks of their own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "TestFiles.h"
#include "platform/FileBytes.h"
#include "platform/Files.h"
#include "platform/PageBlock.h"

namespace sheetrun {
namespace {

using test::tTempDir;
using test::WriteBytes;

constexpr std::size_t kMiB = std::size_t{1024} * 1024;

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    return bytes;
}

TEST(FileBytes, ReadsTheWholeFileByteForByte) {
    tTempDir dir;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{65536}, tPageBlock::kSystemMin - 1,
          tPageBlock::kSystemMin, 3 * kMiB + 1,
          // Read in parts at once from 4 MiB, up to four as the processors allow: parts that
          // end at a huge page and not, a last part of a few bytes.
          4 * kMiB - 1, 4 * kMiB, 5 * kMiB + 3, 9 * kMiB + 7, 12 * kMiB + 2, 16 * kMiB - 1,
          16 * kMiB + 5}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        WriteBytes(dir / "f", bytes);
        const tFileBytes read = ReadFileBytes(dir / "f");
        EXPECT_EQ(read.size(), size);
        EXPECT_TRUE(read.View() == bytes);
    }
}

TEST(FileBytes, AFileLongerThanItsSizeSaidIsReadToItsEnd) {
    // Files of the proc file system say they are empty and are not: the read goes past the
    // size the file had when opened, as it must for a file that grows while we read it.
    const std::string path = "/proc/self/cmdline";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        GTEST_SKIP() << "no " << path;
    }
    const std::string expected{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::string(ReadFileBytes(path).View()), expected);
}

TEST(FileBytes, WhatCannotBeReadIsRefusedAsAReadOfTheFileIs) {
    tTempDir dir;
    EXPECT_THROW(ReadFileBytes(dir / "absent"), tOpenError);
    EXPECT_THROW(ReadFileBytes(dir.Path()), std::system_error);
}

TEST(FileBytes, ACopyOfBytesInMemoryHoldsThemAll) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{3}, tPageBlock::kSystemMin + 9}) {
        const std::string bytes = Pattern(size);
        EXPECT_TRUE(tFileBytes(bytes).View() == bytes) << size;
    }
}

} // namespace
} // namespace sheetrun
