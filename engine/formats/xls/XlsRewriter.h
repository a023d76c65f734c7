// Saving a workbook read from BIFF8 so that everything not changed stays as it was read.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/formats/cfb/CompoundWriter.h"
#include "engine/formats/xls/XlsSource.h"
#include "engine/model/Workbook.h"

namespace sheetrun::engine {

// The bytes of the compound file: the workbook stream rebuilt from the source's records and
// the model's changes, every other stream and storage as it was.
std::string RewriteXls(const tWorkbook& book, const tXlsSource& source);

// The same file, never held whole: the workbook stream is written once to learn its length
// and its forward positions, and again, piece by piece, as the file goes out. The model and
// the source must stay as they are while the object lives. The constructor throws
// tFormatError for anything RewriteXls refuses, before any byte has gone out.
class tXlsRewrite {
public:
    tXlsRewrite(const tWorkbook& book, const tXlsSource& source);
    ~tXlsRewrite();
    tXlsRewrite(const tXlsRewrite&) = delete;
    tXlsRewrite& operator=(const tXlsRewrite&) = delete;

    std::size_t FileSize() const;
    // The whole file, from its first byte to its last: the bytes RewriteXls gives.
    void Write(const cfb::tByteSink& out) const;

private:
    struct tParts;
    std::unique_ptr<tParts> Parts_;
};

} // namespace sheetrun::engine
