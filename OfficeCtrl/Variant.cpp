#include "OfficeCtrl/Variant.h"

#include "platform/SideBySide.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sheetrun {

namespace {
const std::string kNoText;
}

static_assert(sizeof(tVariant) <= 3 * sizeof(void*), "a value is a kind, a number, a pointer");

tVariant::tVariant(const tVariant& other)
    : Kind_(other.Kind_), ByRef_(other.ByRef_), Num_(other.Num_),
      Ref_(other.Ref_ ? std::make_unique<tPayload>(*other.Ref_) : nullptr) {}

tVariant& tVariant::operator=(const tVariant& other) {
    if (this != &other) {
        auto ref = other.Ref_ ? std::make_unique<tPayload>(*other.Ref_) : nullptr;
        Kind_ = other.Kind_;
        ByRef_ = other.ByRef_;
        Num_ = other.Num_;
        Ref_ = std::move(ref);
    }
    return *this;
}

tVariant tVariant::Object(std::shared_ptr<tDispatch> obj) {
    tVariant v;
    v.Kind_ = tVarKind::Object;
    v.Ref_ = std::make_unique<tPayload>(std::move(obj));
    return v;
}

tVariant tVariant::Array(std::shared_ptr<tSafeArray> array) {
    tVariant v;
    v.Kind_ = tVarKind::Array;
    v.Ref_ = std::make_unique<tPayload>(std::move(array));
    return v;
}

const std::string& tVariant::Str() const {
    const auto* s = Ref_ ? std::get_if<std::string>(Ref_.get()) : nullptr;
    return s ? *s : kNoText;
}

std::shared_ptr<tDispatch> tVariant::Obj() const {
    const auto* o = Ref_ ? std::get_if<std::shared_ptr<tDispatch>>(Ref_.get()) : nullptr;
    return o ? *o : nullptr;
}

std::shared_ptr<tSafeArray> tVariant::Arr() const {
    const auto* a = Ref_ ? std::get_if<std::shared_ptr<tSafeArray>>(Ref_.get()) : nullptr;
    return a ? *a : nullptr;
}

tVariant tVariant::Clone() const {
    tVariant copy = *this;
    if (auto a = Arr()) {
        copy.Ref_ = std::make_unique<tPayload>(std::make_shared<tSafeArray>(*a));
    }
    return copy;
}

bool operator==(const tVariant& a, const tVariant& b) {
    if (a.Kind_ != b.Kind_) {
        return false;
    }
    switch (a.Kind_) {
    case tVarKind::Empty:
    case tVarKind::Null:
        return true;
    case tVarKind::Text:
    case tVarKind::UText:
        return a.Str() == b.Str();
    case tVarKind::Object:
        return a.Obj() == b.Obj();
    case tVarKind::Array: {
        auto x = a.Arr();
        auto y = b.Arr();
        if (!x || !y) {
            return x == y;
        }
        return *x == *y;
    }
    default:
        return a.Num_ == b.Num_;
    }
}

tSafeArray::tSafeArray(std::int32_t lower1, std::int32_t upper1, std::int32_t lower2,
                       std::int32_t upper2)
    : Dims_(2), L1_(lower1), U1_(upper1), L2_(lower2), U2_(upper2) {
    Shape();
}

tSafeArray::tSafeArray(std::int32_t lower1, std::int32_t upper1)
    : Dims_(1), L1_(lower1), U1_(upper1), L2_(0), U2_(0) {
    Shape();
}

tSafeArray::tSafeArray(std::int32_t lower1, std::int32_t upper1, std::int32_t lower2,
                       std::int32_t upper2, std::unique_ptr<const tLentRows> lent)
    : tSafeArray(lower1, upper1, lower2, upper2) {
    if (RowLength_ > 0) {
        Lent_ = std::move(lent);
    }
}

tSafeArray::tRowStore::tRowStore(tRowStore&& other) noexcept
    : Blocks_(std::exchange(other.Blocks_, {})) {}

tSafeArray::tRowStore& tSafeArray::tRowStore::operator=(tRowStore&& other) noexcept {
    if (this != &other) {
        Clear();
        Blocks_ = std::exchange(other.Blocks_, {});
    }
    return *this;
}

tSafeArray::tRowStore::~tRowStore() {
    Clear();
}

void tSafeArray::tRowStore::Clear() noexcept {
    for (auto& b : Blocks_) {
        std::destroy_n(reinterpret_cast<tVariant*>(b.Pages.Data()), b.Used);
    }
    Blocks_.clear();
}

std::size_t tSafeArray::tRowStore::Used() const {
    std::size_t used = 0;
    for (const auto& b : Blocks_) {
        used += b.Used;
    }
    return used;
}

tVariant* tSafeArray::tRowStore::Room(std::size_t count, std::size_t most) {
    if (Blocks_.empty() || Blocks_.back().Capacity - Blocks_.back().Used < count) {
        // The first block is small enough for a small array, each next one twice the last, up
        // to a size the system's huge pages serve; none larger than the array can still use.
        constexpr std::size_t kFirst = std::size_t{16} * 1024 / sizeof(tVariant);
        constexpr std::size_t kLargest = std::size_t{32} * 1024 * 1024 / sizeof(tVariant);
        std::size_t n = Blocks_.empty() ? kFirst : std::min(Blocks_.back().Capacity * 2, kLargest);
        // A block from the system starts at the size huge pages serve: the ones between would
        // be faulted in 4 KiB at a time.
        constexpr std::size_t kSystem = tPageBlock::kSystemMin / sizeof(tVariant);
        constexpr std::size_t kHuge = tPageBlock::kHugeMin / sizeof(tVariant);
        if (n >= kSystem && n < kHuge) {
            n = kHuge;
        }
        n = std::max(std::min(n, most), count);
        if (n > SIZE_MAX / sizeof(tVariant)) {
            throw std::bad_alloc();
        }
        // The end of the last block, too short for this row, stays unused.
        Blocks_.push_back(tBlock{tPageBlock(n * sizeof(tVariant)), n, 0});
    }
    tBlock& b = Blocks_.back();
    return reinterpret_cast<tVariant*>(b.Pages.Data()) + b.Used;
}

template <class F> tVariant* tSafeArray::NewRow(std::size_t row, F init) const {
    auto& slot = Rows_.at(row);
    const std::size_t most = Rows_.size() * RowLength_ - Store_.Used();
    tVariant* values = Store_.Room(RowLength_, most);
    init(values); // on a throw the room stays unused
    Store_.Made(RowLength_);
    slot = values;
    return values;
}

tSafeArray::tSafeArray(const tSafeArray& other)
    : Dims_(other.Dims_), L1_(other.L1_), U1_(other.U1_), L2_(other.L2_), U2_(other.U2_),
      RowLength_(other.RowLength_) {
    other.Keep();
    Rows_.assign(other.Rows_.size(), nullptr);
    for (std::size_t r = 0; r < Rows_.size(); ++r) {
        if (const tVariant* from = other.Rows_[r]) {
            NewRow(r, [&](tVariant* to) { std::uninitialized_copy_n(from, RowLength_, to); });
        }
    }
}

tSafeArray& tSafeArray::operator=(const tSafeArray& other) {
    if (this != &other) {
        tSafeArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void tSafeArray::Keep() const {
    if (!Lent_) {
        return;
    }
    std::vector<std::size_t> made;
    for (std::size_t r = 0; r < Rows_.size(); ++r) {
        if (Lent_->RowMade(r)) {
            made.push_back(r);
        }
    }
    // A large array's rows are read on several threads: most of the time goes in first
    // touching their room and making their values, each row apart from the others.
    constexpr std::size_t kSplitFrom = std::size_t{1} << 18; // values
    constexpr std::size_t kThreadsMost = 4;
    const std::size_t threads = made.size() * RowLength_ < kSplitFrom
                                    ? 1
                                    : std::min(ProcessorsFor(kThreadsMost), made.size());
    if (threads == 1) {
        for (const std::size_t r : made) {
            Lent_->ReadRow(r, NewRow(r, [&](tVariant* to) {
                               std::uninitialized_value_construct_n(to, RowLength_);
                           }));
        }
        Lent_.reset();
        return;
    }
    // The room of every row is taken here at once and counted as made: the threads make every
    // value empty before they read any, so the room holds values whatever a read throws.
    const std::size_t count = made.size() * RowLength_;
    tVariant* const values = Store_.Room(count, Rows_.size() * RowLength_ - Store_.Used());
    Store_.Made(count);
    RunOnThreads(threads, [&](std::size_t part) {
        const std::size_t from = PartStart(made.size(), threads, part);
        const std::size_t to = PartStart(made.size(), threads, part + 1);
        std::uninitialized_value_construct_n(values + from * RowLength_, (to - from) * RowLength_);
        for (std::size_t i = from; i < to; ++i) {
            Lent_->ReadRow(made[i], values + i * RowLength_);
        }
    });
    for (std::size_t i = 0; i < made.size(); ++i) {
        Rows_[made[i]] = values + i * RowLength_;
    }
    Lent_.reset();
}

void tSafeArray::Shape() {
    const std::int64_t rows = Dims_ == 2 ? Count(1) : (Count(1) > 0 ? 1 : 0);
    RowLength_ = static_cast<std::size_t>(Dims_ == 2 ? Count(2) : Count(1));
    if (RowLength_ > 0) {
        Rows_.resize(static_cast<std::size_t>(rows));
    }
}

void tSafeArray::Rebase(std::int32_t lower1, std::int32_t lower2) {
    if (Dims_ != 2) {
        throw std::invalid_argument("only a two-dimensional array is moved");
    }
    const std::int64_t rows = Count(1);
    const std::int64_t cols = Count(2);
    if (rows - 1 > INT32_MAX - static_cast<std::int64_t>(lower1) ||
        cols - 1 > INT32_MAX - static_cast<std::int64_t>(lower2)) {
        throw std::out_of_range("array bounds beyond 32 bits");
    }
    L1_ = lower1;
    U1_ = static_cast<std::int32_t>(lower1 + rows - 1);
    L2_ = lower2;
    U2_ = static_cast<std::int32_t>(lower2 + cols - 1);
}

std::int64_t tSafeArray::Count(int dim) const {
    if (dim == 2 && Dims_ < 2) {
        return 1;
    }
    const std::int64_t n = static_cast<std::int64_t>(Upper(dim)) - Lower(dim) + 1;
    return n > 0 ? n : 0;
}

namespace {

struct tPlace {
    std::size_t Row;
    std::size_t Col;
};

tPlace Place(int dims, std::int32_t i1, std::int32_t i2, std::int32_t l1, std::int32_t u1,
             std::int32_t l2, std::int32_t u2) {
    if (i1 < l1 || i1 > u1 || (dims == 2 && (i2 < l2 || i2 > u2))) {
        throw std::out_of_range("array index outside its bounds");
    }
    const auto first = static_cast<std::size_t>(static_cast<std::int64_t>(i1) - l1);
    if (dims == 2) {
        return {first, static_cast<std::size_t>(static_cast<std::int64_t>(i2) - l2)};
    }
    return {0, first};
}

const tVariant kEmptyElement;

} // namespace

const tVariant& tSafeArray::At(std::int32_t i1, std::int32_t i2) const {
    const tPlace p = Place(Dims_, i1, i2, L1_, U1_, L2_, U2_);
    const tVariant* row = Row(p.Row);
    return row ? row[p.Col] : kEmptyElement;
}

tVariant& tSafeArray::At(std::int32_t i1, std::int32_t i2) {
    const tPlace p = Place(Dims_, i1, i2, L1_, U1_, L2_, U2_);
    return MakeRow(p.Row)[p.Col];
}

const tVariant* tSafeArray::Row(std::size_t row) const {
    Keep();
    return Rows_.at(row);
}

tVariant* tSafeArray::Row(std::size_t row) {
    Keep();
    return Rows_.at(row);
}

tVariant* tSafeArray::MakeRow(std::size_t row) {
    Keep();
    if (tVariant* made = Rows_.at(row)) {
        return made;
    }
    return NewRow(row, [&](tVariant* to) { std::uninitialized_value_construct_n(to, RowLength_); });
}

void tSafeArray::MakeRows(std::size_t threads) {
    Keep();
    std::vector<std::size_t> missing;
    for (std::size_t r = 0; r < Rows_.size(); ++r) {
        if (Rows_[r] == nullptr) {
            missing.push_back(r);
        }
    }
    if (missing.empty() || RowLength_ == 0) {
        return;
    }
    const std::size_t count = missing.size() * RowLength_;
    tVariant* values = Store_.Room(count, Rows_.size() * RowLength_ - Store_.Used());
    threads = std::max<std::size_t>(1, std::min(threads, missing.size()));
    RunOnThreads(threads, [&](std::size_t t) noexcept {
        const std::size_t first = PartStart(missing.size(), threads, t);
        const std::size_t rows = PartStart(missing.size(), threads, t + 1) - first;
        std::uninitialized_value_construct_n(values + first * RowLength_, rows * RowLength_);
    });
    Store_.Made(count);
    for (std::size_t k = 0; k < missing.size(); ++k) {
        Rows_[missing[k]] = values + k * RowLength_;
    }
}

bool operator==(const tSafeArray& a, const tSafeArray& b) {
    if (a.Dims_ != b.Dims_) {
        return false;
    }
    for (int d = 1; d <= a.Dims_; ++d) {
        if (a.Lower(d) != b.Lower(d) || a.Upper(d) != b.Upper(d)) {
            return false;
        }
    }
    // A row never written equals a row of empty values.
    for (std::size_t r = 0; r < a.Rows_.size(); ++r) {
        const tVariant* x = a.Row(r);
        const tVariant* y = b.Row(r);
        for (std::size_t c = 0; c < a.RowLength_ && (x || y); ++c) {
            if (!((x ? x[c] : kEmptyElement) == (y ? y[c] : kEmptyElement))) {
                return false;
            }
        }
    }
    return true;
}

} // namespace sheetrun
