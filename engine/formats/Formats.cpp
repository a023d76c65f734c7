/*
 * Chooses the reader for a workbook by the first bytes of its content. The overload that takes a
 * view tests for every format in turn and ends in tFormatError when none matches. The two that
 * take shared bytes test only for compound files and zip packages, whose readers can take over the
 * ownership, and leave the rest to the view overload.
 */
#include "engine/formats/Formats.h"

#include <cstdint>

#include "engine/formats/ZipWorkbooks.h"
#include "engine/formats/lotus/LotusReader.h"
#include "engine/formats/quattro/QuattroReader.h"
#include "engine/formats/xls/BiffVocabulary.h"
#include "engine/formats/xls/XlsReader.h"

namespace sheetrun::engine {

namespace {

bool StartsWith(std::string_view bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) {
        return false;
    }
    std::size_t i = 0;
    for (std::uint8_t b : prefix) {
        // The cast matters where char is signed: 0xD0 would otherwise be read as -48 and never
        // match.
        if (static_cast<std::uint8_t>(bytes[i++]) != b) {
            return false;
        }
    }
    return true;
}

} // namespace

std::unique_ptr<tWorkbook> ReadWorkbook(std::string_view bytes, const std::string& baseName) {
    if (StartsWith(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
        return ReadCompoundWorkbook(bytes, baseName);
    }
    // A bare BIFF stream: a BOF of any version.
    if (bytes.size() >= 4 &&
        biff::IsBof(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[0]) |
                                               static_cast<std::uint8_t>(bytes[1]) << 8))) {
        return ReadBiffStream(bytes, baseName);
    }
    // Both formats open with the same four bytes, so the version in bytes 4 and 5, low byte first,
    // decides: 06 04 gives 0x0406 and goes to ReadLotus, 20 51 gives 0x5120 and goes to
    // ReadQuattro. Any other version falls through to the error.
    if (bytes.size() >= 6 && StartsWith(bytes, {0x00, 0x00, 0x02, 0x00})) {
        const auto version = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[4]) |
                                                        static_cast<std::uint8_t>(bytes[5]) << 8);
        if ((version == 0x0404 || version == 0x0406)) {
            return ReadLotus(bytes, baseName);
        }
        if (version == 0x5120) {
            return ReadQuattro(bytes, baseName);
        }
    }
    if (StartsWith(bytes, {'P', 'K', 0x03, 0x04})) {
        return ReadZipWorkbook(bytes);
    }
    throw tFormatError("not a workbook format that can be read");
}

std::unique_ptr<tWorkbook> ReadWorkbook(std::shared_ptr<const std::string> bytes,
                                        const std::string& baseName) {
    if (StartsWith(*bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
        // The view is made before the pointer is moved from, since arguments have no fixed order
        // of evaluation. Moving the pointer leaves the string where it is, so the view stays good.
        const std::string_view file(*bytes);
        return ReadCompoundWorkbook(file, std::move(bytes), baseName);
    }
    if (StartsWith(*bytes, {'P', 'K', 0x03, 0x04})) {
        const std::string_view file(*bytes);
        return ReadZipWorkbook(file, std::move(bytes));
    }
    // The remaining readers get a view only; the parameter keeps the bytes alive until the call
    // returns.
    return ReadWorkbook(std::string_view(*bytes), baseName);
}

std::unique_ptr<tWorkbook> ReadWorkbook(std::shared_ptr<const tFileBytes> bytes,
                                        const std::string& baseName) {
    const std::string_view file = bytes->View();
    if (StartsWith(file, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
        return ReadCompoundWorkbook(file, std::move(bytes), baseName);
    }
    if (StartsWith(file, {'P', 'K', 0x03, 0x04})) {
        return ReadZipWorkbook(file, std::move(bytes));
    }
    return ReadWorkbook(file, baseName);
}

} // namespace sheetrun::engine
