#include "engine/formats/zip/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>

namespace sheetrun::engine {
namespace {

std::uint32_t Reference(std::uint32_t crc, std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Every length around the sizes where the folding starts, ends its four lanes and hands the
// tail to the tables, from every alignment, over random bytes; and a value carried on.
TEST(ZipCrc32, IsZlibsForEveryLengthAndAlignment) {
    std::mt19937 random(7);
    std::string bytes(70000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    for (std::size_t at = 0; at < 16; ++at) {
        for (std::size_t size = 0; size < 300; ++size) {
            const std::string_view piece = std::string_view(bytes).substr(at, size);
            ASSERT_EQ(Crc32(0, piece), Reference(0, piece)) << "at " << at << " size " << size;
            ASSERT_EQ(Crc32(0x12345678, piece), Reference(0x12345678, piece))
                << "at " << at << " size " << size;
        }
    }
    EXPECT_EQ(Crc32(0, bytes), Reference(0, bytes));
    // Zeros and ones all through, where a wrong constant can hide behind symmetry.
    for (const char fill : {'\0', '\xFF'}) {
        const std::string same(4096 + 37, fill);
        EXPECT_EQ(Crc32(0, same), Reference(0, same));
    }
    EXPECT_EQ(Crc32(0, "123456789"), 0xCBF43926u); // the polynomial's published check value
}

// A CRC made over pieces, as an entry is inflated, is the one of the whole.
TEST(ZipCrc32, PiecesGiveTheWholesValue) {
    std::mt19937 random(11);
    std::string bytes(100000, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    const std::uint32_t whole = Reference(0, bytes);
    for (const std::size_t piece : {1u, 15u, 63u, 64u, 100u, 4096u, 65536u}) {
        std::uint32_t crc = 0;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            crc = Crc32(crc, std::string_view(bytes).substr(at, piece));
        }
        EXPECT_EQ(crc, whole) << "pieces of " << piece;
    }
}

} // namespace
} // namespace sheetrun::engine
