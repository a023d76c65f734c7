// The automation value: what a late-bound call takes and gives, and what one cell of a grid
// holds. It mirrors the kinds of an OLE Automation VARIANT that the program meets, so that the
// same logic runs over the embedded application and, on Windows, over real VARIANTs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/PageBlock.h"

namespace sheetrun {

class tDispatch;
class tSafeArray;

enum class tVarKind : std::uint8_t {
    Empty,    // VT_EMPTY: a fresh cell, an empty spreadsheet cell
    Null,     // VT_NULL
    Text,     // 8-bit text in the program's code page, as the program makes it
    UText,    // automation text (BSTR); carried as UTF-8 so every platform holds it the same way
    Double,   // VT_R8
    Int32,    // VT_I4
    Boolean,  // VT_BOOL
    Error,    // VT_ERROR: a spreadsheet error value, held as its BIFF error code (0x07 = #DIV/0!)
    Date,     // VT_DATE: days since 1899-12-30, time as the fraction
    Currency, // VT_CY: the amount times 10000
    Object,   // VT_DISPATCH: an object reference
    Array,    // VT_ARRAY|VT_VARIANT: a two-dimensional array of values
};

class tVariant {
public:
    tVariant() = default;
    // A copy owns its own text; objects and arrays are shared, as with a VARIANT's references.
    tVariant(const tVariant& other);
    tVariant& operator=(const tVariant& other);
    tVariant(tVariant&&) noexcept = default;
    tVariant& operator=(tVariant&&) noexcept = default;
    ~tVariant() = default;

    static tVariant Text(std::string s) { return tVariant(tVarKind::Text, std::move(s)); }
    static tVariant UText(std::string utf8) { return tVariant(tVarKind::UText, std::move(utf8)); }
    static tVariant Double(double d) { return tVariant(tVarKind::Double, d); }
    static tVariant Int32(std::int32_t i) {
        return tVariant(tVarKind::Int32, static_cast<double>(i));
    }
    static tVariant Boolean(bool b) { return tVariant(tVarKind::Boolean, b ? -1.0 : 0.0); }
    static tVariant Error(std::uint8_t code) {
        return tVariant(tVarKind::Error, static_cast<double>(code));
    }
    static tVariant Date(double serial) { return tVariant(tVarKind::Date, serial); }
    static tVariant Currency(std::int64_t scaled) {
        return tVariant(tVarKind::Currency, static_cast<double>(scaled));
    }
    static tVariant Null() { return tVariant(tVarKind::Null, 0.0); }
    static tVariant Object(std::shared_ptr<tDispatch> obj);
    static tVariant Array(std::shared_ptr<tSafeArray> array);

    tVarKind Kind() const { return Kind_; }
    bool IsEmpty() const { return Kind_ == tVarKind::Empty; }
    bool IsText() const { return Kind_ == tVarKind::Text || Kind_ == tVarKind::UText; }

    // Passed by reference (VT_BYREF) when it is an argument of a call; the value is the same.
    bool ByRef() const { return ByRef_; }
    tVariant& SetByRef(bool byRef = true) {
        ByRef_ = byRef;
        return *this;
    }

    // Payload accessors; each requires the matching kind.
    const std::string& Str() const;
    double Number() const { return Num_; }
    std::int32_t Int() const { return static_cast<std::int32_t>(Num_); }
    bool Bool() const { return Num_ != 0.0; }
    std::uint8_t ErrorCode() const { return static_cast<std::uint8_t>(Num_); }
    std::int64_t CurrencyScaled() const { return static_cast<std::int64_t>(Num_); }
    std::shared_ptr<tDispatch> Obj() const;
    std::shared_ptr<tSafeArray> Arr() const;

    // A deep copy: a copied array does not share its elements with the source.
    tVariant Clone() const;

    friend bool operator==(const tVariant& a, const tVariant& b);

private:
    using tPayload =
        std::variant<std::string, std::shared_ptr<tDispatch>, std::shared_ptr<tSafeArray>>;

    tVariant(tVarKind k, std::string s)
        // An empty text needs no payload: Str() gives it, and a table of them costs nothing.
        : Kind_(k), Ref_(s.empty() ? nullptr : std::make_unique<tPayload>(std::move(s))) {}
    tVariant(tVarKind k, double n) : Kind_(k), Num_(n) {}

    tVarKind Kind_ = tVarKind::Empty;
    bool ByRef_ = false;
    double Num_ = 0.0;
    // Texts, objects and arrays live behind one pointer, so that a value stays three words:
    // a range of a million numbers handed over is 24 MB, and a number costs no allocation.
    std::unique_ptr<tPayload> Ref_;
};

// Rows an application lends rather than builds: the values of an array read from the
// application's own cells when they are asked for. Storage rows as tSafeArray numbers them.
class tLentRows {
public:
    virtual ~tLentRows() = default;
    // False when the row holds only empty values.
    virtual bool RowMade(std::size_t row) const = 0;
    // Puts the values of a made row into out[0, RowLength()); out holds empty values on entry.
    virtual void ReadRow(std::size_t row, tVariant* out) const = 0;
};

// A SAFEARRAY of variants with one or two dimensions. Dimension 1 is the row, dimension 2 the
// column; each has its own lower and upper bound (upper < lower means no element).
//
// Elements are kept row by row, and a row is made only when one of its elements is written:
// a range of a whole sheet that holds a few cells costs a few rows, not sixteen million
// empty values. A row never written reads as empty values.
class tSafeArray {
public:
    tSafeArray(std::int32_t lower1, std::int32_t upper1, std::int32_t lower2, std::int32_t upper2);
    explicit tSafeArray(std::int32_t lower1, std::int32_t upper1); // one dimension
    // A two-dimensional array whose rows the lender holds: they are made from it the first
    // time any element is asked for (or on Keep), and a reader that only reads can read them
    // in place through Lent instead. The lender must give the same values until then.
    tSafeArray(std::int32_t lower1, std::int32_t upper1, std::int32_t lower2, std::int32_t upper2,
               std::unique_ptr<const tLentRows> lent);
    // A copy has its own rows: the lent ones are made first.
    tSafeArray(const tSafeArray& other);
    tSafeArray& operator=(const tSafeArray& other);
    tSafeArray(tSafeArray&&) noexcept = default;
    tSafeArray& operator=(tSafeArray&&) noexcept = default;
    ~tSafeArray() = default;

    // The lender while the rows are still lent; nullptr once they are made.
    const tLentRows* Lent() const { return Lent_.get(); }
    // Makes the lent rows, so that the array no longer depends on its lender (which is about
    // to change what it would lend).
    void Keep() const;

    int Dims() const { return Dims_; }
    // Moves the lower bounds of a two-dimensional array, the element counts staying; the
    // elements keep their places.
    void Rebase(std::int32_t lower1, std::int32_t lower2);
    std::int32_t Lower(int dim) const { return dim == 1 ? L1_ : L2_; }
    std::int32_t Upper(int dim) const { return dim == 1 ? U1_ : U2_; }
    std::int64_t Count(int dim) const;

    // Element access by the array's own indexes; an index outside the bounds throws. The
    // const form gives an empty value for a row never written; the other one makes the row.
    const tVariant& At(std::int32_t i1, std::int32_t i2) const;
    tVariant& At(std::int32_t i1, std::int32_t i2);

    // The storage rows, in order: Count(1) rows of Count(2) elements for two dimensions, one
    // row of Count(1) elements for one. Row gives nullptr for a row never written, which
    // holds only empty values; MakeRow makes it.
    std::size_t RowCount() const { return Rows_.size(); }
    std::size_t RowLength() const { return RowLength_; }
    const tVariant* Row(std::size_t row) const;
    tVariant* Row(std::size_t row);
    tVariant* MakeRow(std::size_t row);
    // Makes every row not made yet, their room taken at once and their empty values made on
    // up to `threads` threads, so that a large array's fresh pages are first touched side by
    // side rather than one after the other.
    void MakeRows(std::size_t threads);

    friend bool operator==(const tSafeArray& a, const tSafeArray& b);

private:
    // The room the rows' values take: rows are laid one after the other in blocks that grow
    // as rows are made, so that a grid of a million values costs a dozen blocks (pages from
    // the system for the large ones) rather than one heap block per row.
    class tRowStore {
    public:
        tRowStore() = default;
        tRowStore(tRowStore&& other) noexcept;
        tRowStore& operator=(tRowStore&& other) noexcept;
        tRowStore(const tRowStore&) = delete;
        tRowStore& operator=(const tRowStore&) = delete;
        ~tRowStore();

        // Room for `count` values right after the last ones made, not yet holding values;
        // `most` is how many more values the array can ever ask for (at least `count`).
        tVariant* Room(std::size_t count, std::size_t most);
        // The `count` values at Room are made: the store destroys them when it goes.
        void Made(std::size_t count) { Blocks_.back().Used += count; }
        // Values made so far.
        std::size_t Used() const;

    private:
        void Clear() noexcept;

        struct tBlock {
            tPageBlock Pages;
            std::size_t Capacity = 0; // values
            std::size_t Used = 0;     // values made, from the start
        };
        std::vector<tBlock> Blocks_;
    };

    void Shape();
    // Makes the row from its values, made by init over uninitialised room for RowLength_.
    template <class F> tVariant* NewRow(std::size_t row, F init) const;

    int Dims_;
    std::int32_t L1_, U1_, L2_, U2_;
    std::size_t RowLength_ = 0;
    // Made from Lent_ on first use, hence mutable: the values they stand for never change.
    mutable tRowStore Store_;
    mutable std::vector<tVariant*> Rows_; // into Store_; nullptr: a row never written
    mutable std::unique_ptr<const tLentRows> Lent_;
};
} // namespace sheetrun
