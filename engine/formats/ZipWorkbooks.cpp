/*
 * Tells the kinds of zip workbook apart and passes them to their readers and writer. Where
 * SHEETRUN_ZIP_FORMATS is set, reading opens the archive and decides by the entries in it.
 * Otherwise the same functions exist but throw tFormatError, so callers need no switch of their
 * own and can ask ZipWorkbooksBuilt first. SaveFormatOf stands outside the switch and works in
 * both builds.
 */
#include "engine/formats/ZipWorkbooks.h"

#include "engine/formats/Formats.h"

#if SHEETRUN_ZIP_FORMATS
#include "engine/formats/ods/OdsReader.h"
#include "engine/formats/xlsx/XlsxReader.h"
#include "engine/formats/xlsx/XlsxWriter.h"
#include "engine/formats/zip/ZipArchive.h"
#endif

namespace sheetrun::engine {

namespace {
// Only text is lower-cased, and only its ASCII letters, so tail must be given in lower case.
bool EndsWithNoCase(const std::string& text, std::string_view tail) {
    if (text.size() < tail.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        // Lines the tail up with the end of the text: for "Book.XLSX" and ".xlsx" the comparison
        // starts at index 9 - 5 = 4, the dot.
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != tail[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

tSaveFormat SaveFormatOf(const std::string& path) {
    if (EndsWithNoCase(path, ".xlsx")) {
        return tSaveFormat::Xlsx;
    }
    if (EndsWithNoCase(path, ".xlsm")) {
        return tSaveFormat::Xlsm;
    }
    if (EndsWithNoCase(path, ".ods")) {
        return tSaveFormat::Ods;
    }
    // Any other extension, or none at all, means Xls.
    return tSaveFormat::Xls;
}

#if SHEETRUN_ZIP_FORMATS

bool ZipWorkbooksBuilt() {
    return true;
}

std::unique_ptr<tWorkbook> ReadZipWorkbook(std::string_view bytes) {
    // The caller keeps its bytes, so a copy is made that the workbook can hold on to. The view has
    // to point into the copy, not into the argument.
    auto copy = std::make_shared<const std::string>(bytes);
    const std::string_view file(*copy);
    return ReadZipWorkbook(file, std::move(copy));
}

std::unique_ptr<tWorkbook> ReadZipWorkbook(std::string_view bytes,
                                           std::shared_ptr<const void> holder) {
    tZipArchive zip(bytes);
    // A mimetype entry with other content is no error yet: the package may still pass the test for
    // [Content_Types].xml below.
    if (const tZipEntry* mime = zip.Find("mimetype")) {
        if (zip.Read(*mime) == "application/vnd.oasis.opendocument.spreadsheet") {
            return ReadOds(zip);
        }
    }
    if (zip.Find("[Content_Types].xml")) {
        // The archive points into the bytes, which stay where they are as the workbook keeps them.
        return ReadXlsx(std::move(holder), std::move(zip));
    }
    throw tFormatError("zip archive that is not a workbook package");
}

std::string WriteZipWorkbook(const tWorkbook& book, tSaveFormat format) {
    if (format == tSaveFormat::Xlsx || format == tSaveFormat::Xlsm) {
        return WriteXlsx(book, format == tSaveFormat::Xlsm);
    }
    throw tFormatError("OpenDocument spreadsheets are read, not written");
}

#else

bool ZipWorkbooksBuilt() {
    return false;
}

std::unique_ptr<tWorkbook> ReadZipWorkbook(std::string_view) {
    throw tFormatError("this build reads no zip-packaged workbooks");
}

std::unique_ptr<tWorkbook> ReadZipWorkbook(std::string_view, std::shared_ptr<const void>) {
    throw tFormatError("this build reads no zip-packaged workbooks");
}

std::string WriteZipWorkbook(const tWorkbook&, tSaveFormat) {
    throw tFormatError("this build writes no zip-packaged workbooks");
}

#endif

} // namespace sheetrun::engine
