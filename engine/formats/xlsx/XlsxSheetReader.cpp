/*
 * Turns the row and cell elements of worksheet XML into cells put in a tSheet. Both
 * tXlsxSheetReader and tXlsxSheetScanner pass element starts, text and ends to a tSheetCells,
 * which keeps the current row, column and cell state and stores a cell once its c element ends.
 * The two differ in how text is held: the scanner's may be lent until Settle, the reader's is
 * copied at once. They also differ on failure: a tFormatError leaves the reader's Feed, while the
 * scanner's Feed turns it into false for good.
 */
#include "engine/formats/xlsx/XlsxSheetReader.h"

#include <charconv>
#include <optional>
#include <span>
#include <string>

#include "engine/formats/FormatError.h"
#include "engine/formats/xlsx/XlsxCells.h"
#include "engine/formats/xml/XmlReader.h"
#include "engine/formats/xml/XmlScanner.h"

namespace sheetrun::engine {

namespace {

// Returns a view into the same characters, so the result lives no longer than the text given; text
// of blanks alone comes back empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                             text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Days from 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March here, so that the leap day falls at the end of a year: January
    // and February belong to the year before.
    y -= m <= 2;
    // Division that rounds down for negative years too: January of year 0 becomes year -1, which
    // must land in era -1 and not in era 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. The months from March on follow a pattern of 153 days in five months:
    // April is month 1, and (153 + 2) / 5 = 31 days lie before it. Adding -3 to an unsigned month
    // wraps round to the right small number.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1899-12-30: era 4, doy 304, doe 109511, so 584388 + 109511 - 719468 = -25569.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n decimal digits starting at the given place. False when the text is too short or
// holds another character; value may then be partly filled and must not be used.
bool Digits(std::string_view text, std::size_t at, std::size_t n, unsigned& value) {
    if (at + n > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

} // namespace

// Takes "YYYY-MM-DD", alone or followed by "THH:MM:SS" and an optional decimal fraction of a
// second; a zone suffix such as "Z" is refused. The result is in days from 1899-12-30 whatever
// date system the book uses: "2024-01-01T12:00:00" gives 45292.5.
std::optional<double> IsoDateSerial(std::string_view text) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length test must come before text[4] and text[7] are looked at; Digits checks its own
    // range.
    if (!Digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
        text[7] != '-' || !Digits(text, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) {
        return std::nullopt;
    }
    double fraction = 0.0;
    if (text.size() > 10) {
        if (text[10] != 'T' || !Digits(text, 11, 2, h) || text.size() < 19 || text[13] != ':' ||
            !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s) || h > 23 ||
            mi > 59 || s > 59) {
            return std::nullopt;
        }
        double frac = 0.0;
        if (text.size() > 19) {
            if (text[19] != '.') {
                return std::nullopt;
            }
            // Starts at the point itself, so ".25" is read as 0.25 seconds.
            const auto [end, ec] =
                std::from_chars(text.data() + 19, text.data() + text.size(), frac);
            if (ec != std::errc() || end != text.data() + text.size()) {
                return std::nullopt;
            }
        }
        fraction = (h * 3600.0 + mi * 60.0 + s + frac) / 86400.0;
    }
    return static_cast<double>(DaysFromCivil(y, mo, d) - DaysFromCivil(1899, 12, 30)) + fraction;
}

namespace {

// The cells of a worksheet from its elements, whichever reader hands them over. find(name)
// gives the value of the element's attribute of that local name, or a view without data.
class tSheetCells {
public:
    // lends: the reader's text stays where it is until Settle, so a value may be read there.
    tSheetCells(tWorkbook& book, tSheet& sheet, std::uint32_t shared, bool lends)
        : Book(book), Sheet(sheet), Shared(shared), Lends(lends) {}

    // Flags set here say what the text to come means. Children count only inside a c element, and
    // a t only inside is and outside rPh, so phonetic hints stay out of the value while the runs
    // of a rich text are joined.
    template <class tFind> void Start(std::string_view name, const tFind& find) {
        if (name == "c") {
            StartCell(find("r"), find("t"), find("s"));
        } else if (name == "row") {
            StartRow(find("r"));
        } else if (InCell) {
            if (name == "v") {
                Collect = true;
                // Set by the element, not by its text: an empty v in a cell of type "str" still
                // makes a text cell, with an empty text.
                HasValue = true;
            } else if (name == "f") {
                Formula = true;
            } else if (name == "is") {
                InInline = true;
                HasValue = true;
            } else if (name == "rPh") {
                Phonetic = true;
            } else if (name == "t" && InInline && !Phonetic) {
                Collect = true;
            }
        }
    }

    void End(std::string_view name) {
        if (name == "c") {
            EndCell();
        } else if (name == "row") {
            InRow = false;
        } else if (name == "v" || name == "t") {
            Collect = false;
        } else if (name == "is") {
            InInline = false;
        } else if (name == "rPh") {
            Phonetic = false;
        }
    }

    void Text(std::string_view text) {
        if (!Collect) {
            return;
        }
        if (Lends && Value.empty() && !Lent.data()) {
            Lent = text; // most values come in one piece: read where they lie
            return;
        }
        // A further piece arrived: the lent one moves into Value first, so that "ab" then "cd"
        // gives "abcd".
        Settle();
        Value.append(text);
    }
    // A value's text kept where it lay is copied before its bytes go.
    void Settle() {
        // Lent is set only while Value is empty, so the assignment overwrites nothing.
        if (Lent.data()) {
            Value.assign(Lent);
            Lent = {};
        }
    }
    // Text outside a value is not wanted.
    bool Collecting() const { return Collect; }

private:
    // An attribute's value; absent: no data. Not an optional: built in pieces on the stack and
    // read back whole, one stalls the load of every cell.
    using tValue = std::string_view;

    // The cell types of the t attribute.
    enum class tKind : std::uint8_t {
        Number,
        Shared,
        String,
        Inline,
        Boolean,
        Error,
        Date,
        Unknown
    };
    static tKind KindOf(std::string_view t) {
        return t == "n"           ? tKind::Number
               : t == "s"         ? tKind::Shared
               : t == "str"       ? tKind::String
               : t == "inlineStr" ? tKind::Inline
               : t == "b"         ? tKind::Boolean
               : t == "e"         ? tKind::Error
               : t == "d"         ? tKind::Date
                                  : tKind::Unknown;
    }

    std::string Where() const { return "worksheet " + Sheet.Name + ": "; }

    // A row without a number follows the one before; Row starts at -1, so the first becomes row 0.
    // An attribute that is present but empty has data and is refused as not valid.
    void StartRow(tValue r) {
        if (r.data()) {
            const auto row = ParseRowNumber(r);
            if (!row) {
                throw tFormatError(Where() + "row number \"" + std::string(r) + "\" is not valid");
            }
            Row = *row;
        } else {
            ++Row;
        }
        // One before the first column, so that a first cell without a reference lands in column 0.
        Col = -1;
        InRow = true;
        // Rows of a table mostly hold as many cells as the one before: room for them at once.
        if (RowCells > 0 && Row < kMaxRows) {
            Sheet.ReserveRow(static_cast<std::uint32_t>(Row), RowCells);
        }
        RowCells = 0;
    }

    void StartCell(tValue r, tValue t, tValue s) {
        if (Row < 0) {
            Row = 0; // a cell outside any row: the parts that do this put it in the first
        }
        if (r.data()) {
            const auto ref = ParseCellRef(r);
            if (!ref) {
                throw tFormatError(Where() + "cell reference \"" + std::string(r) +
                                   "\" is not valid");
            }
            // Only a cell inside a row element is held to that row. Outside one, the reference
            // itself moves Row.
            if (InRow && static_cast<std::int64_t>(ref->Row) != Row) {
                throw tFormatError(Where() + "cell " + std::string(r) + " stands in row " +
                                   std::to_string(Row + 1));
            }
            // Cells without a reference count on from here: after C5 comes D5.
            Row = ref->Row;
            Col = ref->Col;
        } else {
            ++Col;
            // A counted column has not passed through ParseCellRef, so its limit is checked here.
            if (Col >= static_cast<std::int64_t>(kXlsxMaxCols)) {
                throw tFormatError(Where() + "a row has too many cells");
            }
        }
        // The type as a kind once, not a text copied for every cell; the text kept only where
        // it is not known, for the message.
        Kind = t.data() ? KindOf(t) : tKind::Number;
        // No error yet: EndCell throws only if the cell turns out to have a value.
        if (Kind == tKind::Unknown) {
            UnknownType.assign(t);
        }
        Xf = 0;
        // A style that is not a number or does not fit 16 bits, such as "70000", leaves the
        // default 0 and does not stop the read.
        if (s.data()) {
            unsigned xf = 0;
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), xf);
            if (ec == std::errc() && end == s.data() + s.size() && xf <= 0xFFFF) {
                Xf = static_cast<std::uint16_t>(xf);
            }
        }
        InCell = true;
        HasValue = Formula = InInline = Phonetic = Collect = false;
        Value.clear();
        Lent = {};
        // The cell's place among all c elements in document order, counted from 0. Cells that
        // EndCell later drops use up a number too.
        Origin = Ordinal++;
    }

    void EndCell() {
        InCell = Collect = false;
        // Cells beyond the model's limits are dropped before their value is looked at, so a bad
        // value there raises no error.
        if (Row >= kMaxRows || Col >= kMaxCols) {
            return;
        }
        tCell cell;
        cell.Xf = Xf;
        cell.Origin = Origin;
        cell.Formula = Formula;
        const std::string_view text = Lent.data() ? Lent : std::string_view(Value);
        const std::string_view v = Trim(text);
        // Blanks alone count as no value, except in string kinds, where they are text.
        if (!HasValue || (v.empty() && Kind != tKind::String && Kind != tKind::Inline)) {
            // A cell without a value is stored only for its format.
            if (Xf == 0) {
                return; // nothing at all
            }
        } else if (Kind == tKind::Number) {
            if (!ReadCellNumber(v, cell.Number)) {
                throw tFormatError(Where() + "\"" + std::string(v) + "\" is not a number");
            }
            cell.Type = tCellType::Number;
        } else if (Kind == tKind::Shared) {
            std::uint32_t index = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
            // Shared is the number of shared strings, so the last valid index is one less.
            if (ec != std::errc() || end != v.data() + v.size() || index >= Shared) {
                throw tFormatError(Where() + "shared string " + std::string(v) + " does not exist");
            }
            cell.Type = tCellType::Text;
            // The index is used unchanged as the book's string index, so the book must hold the
            // shared strings first, in their file order.
            cell.Str = index;
        } else if (Kind == tKind::String || Kind == tKind::Inline) {
            cell.Type = tCellType::Text;
            // Takes the untrimmed text: leading and trailing blanks belong to a string.
            cell.Str = Book.AddString(DecodeEscapedText(text));
        } else if (Kind == tKind::Boolean) {
            cell.Type = tCellType::Boolean;
            cell.Code = v == "1" || v == "true" ? 1 : 0;
        } else if (Kind == tKind::Error) {
            cell.Type = tCellType::Error;
            // A text that ErrorCodeOf does not know becomes #N/A.
            cell.Code = ErrorCodeOf(v);
        } else if (Kind == tKind::Date) {
            const auto serial = IsoDateSerial(v);
            if (!serial) {
                throw tFormatError(Where() + "\"" + std::string(v) + "\" is not a date");
            }
            cell.Type = tCellType::Number;
            // In the 1904 system day 0 is 1904-01-01, whose serial from IsoDateSerial is 1462.
            cell.Number = *serial - (Book.Date1904 ? 1462.0 : 0.0);
        } else {
            throw tFormatError(Where() + "cell type \"" + UnknownType + "\" is not known");
        }
        // Row and Col are at least 0 after StartCell and were checked against the upper limits
        // above, so the casts lose nothing.
        Sheet.Put(static_cast<std::uint32_t>(Row), static_cast<std::uint16_t>(Col), cell);
        ++RowCells;
    }

    tWorkbook& Book;
    tSheet& Sheet;
    std::uint32_t Shared;
    // Signed and wider than a row number, so that -1 can stand for "before the first".
    std::int64_t Row = -1;
    std::int64_t Col = -1;
    std::size_t RowCells = 0; // cells stored from the row at hand
    std::uint32_t Ordinal = 0;
    std::uint32_t Origin = 0;
    std::uint16_t Xf = 0;
    tKind Kind = tKind::Number;
    std::string UnknownType;
    std::string Value;
    std::string_view Lent; // the value's one piece so far, where the reader has it
    bool Lends;
    bool InRow = false; // within a row element, whose number every cell reference must agree with
    bool InCell = false, HasValue = false, Formula = false, InInline = false, Phonetic = false,
         Collect = false;
};

} // namespace

// Lends nothing: each piece of text is copied into the value during the call that brings it.
struct tXlsxSheetReader::tImpl final : tXmlHandler {
    tImpl(tWorkbook& book, tSheet& sheet, std::uint32_t shared)
        : Cells(book, sheet, shared, false), Parser(*this, "worksheet " + sheet.Name) {}

    void Start(std::string_view name, const tXmlAttributes& a) override {
        Cells.Start(name, [&](std::string_view local) -> std::string_view {
            const char* value = a.Find(local);
            // A null pointer must not reach the string_view constructor; a view without data is
            // how StartRow and StartCell recognise an absent attribute.
            return value ? std::string_view(value) : std::string_view();
        });
    }
    void End(std::string_view name) override { Cells.End(name); }
    void Text(std::string_view text) override { Cells.Text(text); }

    tSheetCells Cells;
    tXmlParser Parser;
};

tXlsxSheetReader::tXlsxSheetReader(tWorkbook& book, tSheet& sheet, std::uint32_t sharedStrings)
    : Impl_(std::make_unique<tImpl>(book, sheet, sharedStrings)) {}

tXlsxSheetReader::~tXlsxSheetReader() = default;

void tXlsxSheetReader::Feed(std::string_view piece, bool last) {
    Impl_->Parser.Feed(piece, last);
}

struct tXlsxSheetScanner::tImpl final : tXmlScanHandler {
    tImpl(tWorkbook& book, tSheet& sheet, std::uint32_t shared)
        : Cells(book, sheet, shared, true), Scanner(*this) {
        // Text is unwanted until a value opens; Start and End then renew the answer after every
        // element.
        WantText(false);
    }

    void Start(std::string_view name, std::span<const tXmlScannedAttribute> attributes) override {
        Cells.Start(name, [&](std::string_view local) -> std::string_view {
            for (const auto& a : attributes) {
                if (SameXmlName(a.Local, local)) {
                    // Never without data, even when empty: it points into the part.
                    return a.Value;
                }
            }
            return {};
        });
        WantText(Cells.Collecting());
    }
    void End(std::string_view name) override {
        Cells.End(name);
        WantText(Cells.Collecting());
    }
    void Text(std::string_view text) override { Cells.Text(text); }
    // Copies a value still lent, so that it outlives the bytes it points to.
    void Settle() override { Cells.Settle(); }

    tSheetCells Cells;
    tXmlScanner Scanner;
};

tXlsxSheetScanner::tXlsxSheetScanner(tWorkbook& book, tSheet& sheet, std::uint32_t sharedStrings)
    : Impl_(std::make_unique<tImpl>(book, sheet, sharedStrings)) {}

tXlsxSheetScanner::~tXlsxSheetScanner() = default;

bool tXlsxSheetScanner::Feed(std::string_view piece, bool last) {
    // Once given up, every later call returns false without reading the piece.
    if (!Impl_) {
        return false;
    }
    try {
        // A false from the scanner and a tFormatError, even one about a cell's content, end the
        // same way. Cells already put in the sheet are not taken back here, and other exceptions
        // pass through to the caller.
        if (Impl_->Scanner.Feed(piece, last)) {
            return true;
        }
    } catch (const tFormatError&) {
    }
    Impl_.reset(); // given up: nothing more to hold
    return false;
}

} // namespace sheetrun::engine
