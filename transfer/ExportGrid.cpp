#include "transfer/ExportGrid.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/PageAllocator.h"
#include "platform/SideBySide.h"
#include "transfer/BookScope.h"
#include "transfer/CellNumber.h"
#include "transfer/DataFile.h"
#include "transfer/StepNotes.h"
#include "transfer/Transfers.h"

namespace sheetrun {

namespace {

// Entries found by the hash of their text: open addressing over a power-of-two table of entry
// numbers, the texts kept by the caller, so that an entry costs a few bytes here instead of a
// node and a copy of its text. Entries are numbered 0, 1, 2... as they are added.
class tTextIndex {
public:
    static std::size_t Hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

    // The entry of that hash for which same(entry) holds, or -1.
    template <class tSame> std::int32_t Find(std::size_t hash, tSame&& same) const {
        if (Slots_.empty()) {
            return -1;
        }
        for (std::size_t i = hash & Mask_;; i = (i + 1) & Mask_) {
            const std::int32_t entry = Slots_[i];
            if (entry < 0) {
                return -1;
            }
            if (Hashes_[static_cast<std::size_t>(entry)] == hash && same(entry)) {
                return entry;
            }
        }
    }

    std::size_t HashOf(std::int32_t entry) const {
        return Hashes_[static_cast<std::size_t>(entry)];
    }

    // Room for that many entries in all, so that adding up to them moves nothing.
    void Reserve(std::size_t entries) {
        Hashes_.reserve(entries);
        std::size_t slots = std::max<std::size_t>(16, Slots_.size());
        while (entries * 2 > slots) {
            slots *= 2;
        }
        if (slots != Slots_.size()) {
            Rehash(slots);
        }
    }

    // Adds the next entry, of that hash.
    void Add(std::size_t hash) {
        Hashes_.push_back(hash);
        if (Hashes_.size() * 2 > Slots_.size()) {
            // At most half full, so that a search ends soon.
            Rehash(std::max<std::size_t>(16, Slots_.size() * 2));
        } else {
            Place(static_cast<std::int32_t>(Hashes_.size() - 1));
        }
    }

private:
    // Every entry placed again in that many slots.
    void Rehash(std::size_t slots) {
        Slots_.assign(slots, -1);
        Mask_ = slots - 1;
        for (std::size_t e = 0; e < Hashes_.size(); ++e) {
            Place(static_cast<std::int32_t>(e));
        }
    }

    void Place(std::int32_t entry) {
        std::size_t i = Hashes_[static_cast<std::size_t>(entry)] & Mask_;
        while (Slots_[i] >= 0) {
            i = (i + 1) & Mask_;
        }
        Slots_[i] = entry;
    }

    std::vector<std::size_t> Hashes_; // per entry
    std::vector<std::int32_t> Slots_; // entry numbers; -1 for none
    std::size_t Mask_ = 0;
};

// The distinct labels of one component. Order and identity both come from the locale's
// case-insensitive collation, through each label's sort key, made once per distinct text; an
// entry keeps the text of the first line that brought it.
class tLabelSet {
public:
    explicit tLabelSet(const tLocale& locale) : Locale_(&locale) {}

    // The label's id: the order in which distinct labels first came, not its place. The text
    // must stay where it is until the next Add (the data file's text does).
    std::int32_t Add(std::string_view text) {
        // A row label comes back on line after line: the last one needs no search at all.
        if (LastId_ >= 0 && text == Last_) {
            return LastId_;
        }
        // A column label mostly comes after the label that it came after the last time: one
        // comparison with that label's first text instead of a search.
        std::int32_t id = -1;
        if (LastId_ >= 0) {
            const std::int32_t next = Next_[static_cast<std::size_t>(LastId_)];
            if (next >= 0 && text == Texts_[static_cast<std::size_t>(next)]) {
                id = next;
            }
        }
        if (id < 0) {
            id = Find(text);
        }
        if (LastId_ >= 0) {
            Next_[static_cast<std::size_t>(LastId_)] = id;
        }
        Last_ = text;
        LastId_ = id;
        return id;
    }

    std::size_t Count() const { return Texts_.size(); }

    // Room for that many more labels, before joining later sets.
    void Reserve(std::size_t more) {
        const std::size_t count = Texts_.size() + more;
        Texts_.reserve(count);
        KeyOf_.reserve(count);
        Next_.reserve(count);
        Keys_.Reserve(count);
    }

    // The id here of the label `later` (a set of the lines that follow this one's) has as
    // `id`: the same label's when this set holds it, else a new one, so that joining a later
    // set's labels in its id order gives the ids one set of all the lines would have given.
    // A new label's text and key are taken from `later`, which is not used after its join. No
    // line is added after a join.
    std::int32_t Join(tLabelSet& later, std::int32_t id) {
        const auto at = static_cast<std::size_t>(id);
        std::string& key = later.KeyOf_[at];
        const std::size_t hash = later.Keys_.HashOf(id);
        const std::int32_t known = Keys_.Find(
            hash, [&](std::int32_t e) { return KeyOf_[static_cast<std::size_t>(e)] == key; });
        return known >= 0 ? known : NewLabel(std::move(later.Texts_[at]), std::move(key), hash);
    }

    // The label texts in ascending order, and the place of each id in that order. Many labels
    // are sorted in pieces on up to that many threads and the pieces merged, pairs of them at
    // once: the keys differ, so the order is the one sort's.
    void Order(std::vector<const std::string*>& texts, std::vector<std::int32_t>& place,
               std::size_t threads) const {
        std::vector<std::int32_t> ids(Texts_.size());
        std::iota(ids.begin(), ids.end(), 0);
        const auto less = [this](std::int32_t a, std::int32_t b) {
            return KeyOf_[static_cast<std::size_t>(a)] < KeyOf_[static_cast<std::size_t>(b)];
        };
        constexpr std::size_t kPieceMin = 1024;
        const std::size_t pieces =
            std::max<std::size_t>(1, std::min(threads, ids.size() / kPieceMin));
        const auto at = [&](std::size_t piece) {
            return ids.begin() + static_cast<std::ptrdiff_t>(ids.size() / pieces * piece);
        };
        const auto end = [&](std::size_t piece) { return piece >= pieces ? ids.end() : at(piece); };
        RunOnThreads(pieces, [&](std::size_t i) { std::sort(at(i), end(i + 1), less); });
        for (std::size_t width = 1; width < pieces; width *= 2) {
            const std::size_t pairs = (pieces - width + 2 * width - 1) / (2 * width);
            RunOnThreads(pairs, [&](std::size_t j) {
                const std::size_t first = j * 2 * width;
                std::inplace_merge(at(first), end(first + width), end(first + 2 * width), less);
            });
        }
        texts.clear();
        place.assign(Texts_.size(), 0);
        for (const std::int32_t id : ids) {
            place[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(texts.size());
            texts.push_back(&Texts_[static_cast<std::size_t>(id)]);
        }
    }

private:
    std::int32_t Find(std::string_view text) {
        // Most lines repeat a text already seen byte for byte: that needs no collation.
        const std::size_t hash = tTextIndex::Hash(text);
        const std::int32_t seen = Seen_.Find(
            hash, [&](std::int32_t e) { return SeenTexts_[static_cast<std::size_t>(e)] == text; });
        if (seen >= 0) {
            return SeenIds_[static_cast<std::size_t>(seen)];
        }
        std::string key = Locale_->SortKey(text);
        const std::size_t keyHash = tTextIndex::Hash(key);
        std::int32_t id = Keys_.Find(
            keyHash, [&](std::int32_t e) { return KeyOf_[static_cast<std::size_t>(e)] == key; });
        if (id < 0) {
            id = NewLabel(std::string(text), std::move(key), keyHash);
        }
        SeenTexts_.emplace_back(text);
        SeenIds_.push_back(id);
        Seen_.Add(hash);
        return id;
    }

    std::int32_t NewLabel(std::string text, std::string key, std::size_t keyHash) {
        const auto id = static_cast<std::int32_t>(Texts_.size());
        Texts_.push_back(std::move(text));
        KeyOf_.push_back(std::move(key));
        Next_.push_back(-1);
        Keys_.Add(keyHash); // entry number = id
        return id;
    }

    const tLocale* Locale_;
    std::string_view Last_; // into the text, which outlives the set's additions
    std::int32_t LastId_ = -1;
    std::vector<std::string> Texts_; // by id
    std::vector<std::string> KeyOf_; // by id
    std::vector<std::int32_t> Next_; // by id: the id that came right after it last, or -1
    tTextIndex Keys_;                // ids by sort key
    tTextIndex Seen_;                // texts seen byte for byte, by text
    std::vector<std::string> SeenTexts_;
    std::vector<std::int32_t> SeenIds_;
};

// The grid's array: 0-based, rows made as cells are placed (a row never made reads empty).
std::shared_ptr<tSafeArray> EmptyGrid(std::size_t cols, std::size_t rows) {
    return std::make_shared<tSafeArray>(0, static_cast<std::int32_t>(rows - 1), 0,
                                        static_cast<std::int32_t>(cols - 1));
}

tExportGrid GridOf(std::shared_ptr<tSafeArray> cells, std::size_t cols, std::size_t rows) {
    tExportGrid grid;
    grid.Cells = tVariant::Array(std::move(cells));
    grid.Cols = cols;
    grid.Rows = rows;
    return grid;
}

// N = 0: the first line, whole and uncut, is the one number.
tExportGrid NumberGrid(std::string_view text, const tLocale& locale, tRunStatus& status) {
    std::optional<std::string_view> first;
    std::size_t lines = 0;
    ForEachLine(text, [&](std::string_view line) {
        if (!line.empty()) {
            ++lines;
            if (!first) {
                first = line;
            }
        }
    });
    const auto number = first ? CellNumber(*first, locale) : std::nullopt;
    if (!number) {
        Fail(status, tErrorCode::CannotSaveExcelFile);
        return {};
    }
    auto cells = EmptyGrid(1, 1);
    cells->MakeRow(0)[0] = tVariant::Double(*number);
    tExportGrid grid = GridOf(std::move(cells), 1, 1);
    grid.Lines = lines;
    return grid;
}

// The ids and values of one run of lines, in file order: the whole text, or one of its two
// halves when two threads cut them. A value or N ids per line: arrays of many megabytes for a
// large file, on pages of their own.
struct tRun {
    std::vector<std::int32_t, tPageAllocator<std::int32_t>> Ids;
    std::vector<double, tPageAllocator<double>> Numbers;
    // Per component, the file's label id of each id of the run's own sets; empty for the
    // first run, whose sets became the file's.
    std::vector<std::vector<std::int32_t>> IdOf;
};

// What the collection pass keeps of the lines. N >= 2: the id of each label of each accepted
// line, N at a time, and its value as a number. N = 1: the text and value of the last line
// with each label. With more components than a sheet has columns only the values are read.
// No line's text is kept beyond its own turn.
struct tCollected {
    std::vector<tLabelSet> Sets;
    std::vector<tRun> Runs;
    bool NonNumeric = false; // an accepted line's value is not a number (N >= 2)
    std::vector<std::string> LastText;
    std::vector<std::string> LastValue;
    std::size_t Lines = 0;
};

// About how many lines the text has, from the breaks in its first 64 KiB: room for the ids
// and values of most files at once, without a pass over the whole text (an array that turns
// out too short grows).
std::size_t LinesAbout(std::string_view text) {
    constexpr std::size_t kSample = std::size_t{64} * 1024;
    if (text.size() <= kSample) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    }
    const auto breaks =
        static_cast<std::size_t>(std::count(text.begin(), text.begin() + kSample, '\n'));
    return (breaks + 1) * (text.size() / kSample + 1) + breaks / 8 + 16;
}

// Collection pass over one run of lines: every line is cut; one that does not give N
// components fails the step, and the pass goes on over the rest. The values are read as
// numbers on the way; a text that is not one only counts once the cut has passed every line
// (the value pass's failure).
tCollected CollectRun(std::string_view text, std::int32_t dimensions, bool collect,
                      const tLocale& locale, tRunStatus& status) {
    const auto n = static_cast<std::size_t>(dimensions);
    tCollected kept;
    kept.Sets.assign(collect ? n : 0, tLabelSet(locale));
    tRun& run = kept.Runs.emplace_back();
    std::vector<std::string_view> components(collect ? n : 0);
    std::string_view value;
    std::string joined;
    if (collect && n > 1) {
        const std::size_t lines = LinesAbout(text);
        run.Ids.reserve(lines * n);
        run.Numbers.reserve(lines);
    }
    ForEachLine(text, [&](std::string_view line) {
        if (line.empty()) {
            return;
        }
        ++kept.Lines;
        int count = 0;
        try {
            count = CutDataLine(line, components, value, joined);
        } catch (const std::bad_alloc&) {
            Fail(status, tErrorCode::InvalidSourceFile);
        }
        if (count != dimensions) {
            Fail(status, tErrorCode::InvalidSourceFile);
            return;
        }
        if (n == 1 && collect) {
            const auto id = static_cast<std::size_t>(kept.Sets[0].Add(components[0]));
            if (id >= kept.LastText.size()) {
                kept.LastText.resize(id + 1);
                kept.LastValue.resize(id + 1);
            }
            kept.LastText[id].assign(components[0]);
            kept.LastValue[id].assign(value);
            return;
        }
        const auto number = kept.NonNumeric ? std::nullopt : CellNumber(value, locale);
        if (!number) {
            // The grid will not be built: no further value is needed.
            kept.NonNumeric = true;
            run.Numbers.clear();
        }
        if (!collect) {
            return;
        }
        for (std::size_t d = 0; d < n; ++d) {
            run.Ids.push_back(kept.Sets[d].Add(components[d]));
        }
        if (!kept.NonNumeric) {
            run.Numbers.push_back(*number);
        }
    });
    return kept;
}

// Below this many bytes a text is cut on one thread: a second one would not pay for itself.
constexpr std::size_t kSplitMin = std::size_t{1} << 20;
// Each thread the cut is spread over has at least this many bytes of the text.
constexpr std::size_t kRunMin = std::size_t{256} << 10;
// Threads for one text at most: the cut of 27 MB takes 29 ms on 8 and 21 on 12 of a busy
// machine's 15 processors, for the same peak; past that the joins grow for little.
constexpr std::size_t kMostThreads = 12;
// Runs of lines a text is cut into per thread, taken by whichever thread is free.
constexpr std::size_t kRunsPerThread = 3;

// Where the text's runs start for that many threads: 0, then right after the first line feed
// from each share's end on, where a line starts whichever way the lines end. Fewer runs where
// the text has no feed left.
std::vector<std::size_t> RunStarts(std::string_view text, std::size_t threads) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < threads; ++i) {
        const std::size_t from = std::max(starts.back(), text.size() / threads * i);
        const auto feed = text.find('\n', from);
        if (feed == std::string_view::npos || feed + 1 >= text.size()) {
            break;
        }
        starts.push_back(feed + 1);
    }
    return starts;
}

// A later run's lines after the earlier ones': its labels joined to the first run's sets in
// the order they came, its ids kept as they are and read through IdOf.
void JoinRuns(tCollected& first, tCollected&& later) {
    first.Lines += later.Lines;
    first.NonNumeric = first.NonNumeric || later.NonNumeric;
    if (first.NonNumeric || first.Sets.empty()) {
        first.Runs.resize(1);
        first.Runs.front().Numbers.clear();
        return; // no grid is built: only the outcome counts
    }
    tRun run = std::move(later.Runs.front());
    run.IdOf.resize(first.Sets.size());
    for (std::size_t d = 0; d < first.Sets.size(); ++d) {
        const std::size_t count = later.Sets[d].Count();
        run.IdOf[d].resize(count);
        for (std::size_t id = 0; id < count; ++id) {
            run.IdOf[d][id] = first.Sets[d].Join(later.Sets[d], static_cast<std::int32_t>(id));
        }
    }
    first.Runs.push_back(std::move(run));
}

// The collection pass over the whole text; N >= 2 with the labels kept, a large text is cut
// into runs of lines, cut on that many threads and joined in order, with the outcome one pass over
// it gives: the same label ids in the same order, the same values, the same failure.
tCollected CollectLines(std::string_view text, std::int32_t dimensions, bool collect,
                        const tLocale& locale, tRunStatus& status, std::size_t threads) {
    const std::vector<std::size_t> starts = dimensions > 1 && collect && threads > 1
                                                ? RunStarts(text, threads * kRunsPerThread)
                                                : std::vector<std::size_t>{0};
    if (starts.size() == 1) {
        return CollectRun(text, dimensions, collect, locale, status);
    }
    const std::size_t count = starts.size();
    std::vector<tCollected> runs(count);
    std::vector<tRunStatus> statuses(count);
    std::vector<char> ended(count, 0); // a NUL ends the text in this run
    // Each thread takes the next run not taken yet, so that a thread slowed by others on its
    // processor leaves more of the runs to the rest.
    std::atomic<std::size_t> next{0};
    RunOnThreads(std::min(threads, count), [&](std::size_t) {
        for (std::size_t i = next++; i < count; i = next++) {
            const std::size_t end = i + 1 < count ? starts[i + 1] : text.size();
            const std::string_view lines = text.substr(starts[i], end - starts[i]);
            ended[i] = lines.find('\0') != std::string_view::npos ? 1 : 0;
            runs[i] = CollectRun(lines, dimensions, collect, locale, statuses[i]);
        }
    });
    // The runs up to the first NUL are the text's; the first failing one's failure is one
    // pass's (a cut failure is the same code wherever it is).
    std::size_t used = 0;
    while (used < count && ended[used] == 0) {
        ++used;
    }
    used = std::min(used + 1, count);
    for (std::size_t i = 0; i < used; ++i) {
        if (statuses[i].Failed) {
            status = statuses[i];
            return std::move(runs.front());
        }
    }
    tCollected first = std::move(runs.front());
    for (std::size_t d = 0; d < first.Sets.size(); ++d) {
        std::size_t more = 0;
        for (std::size_t i = 1; i < used; ++i) {
            more += runs[i].Sets[d].Count();
        }
        first.Sets[d].Reserve(more);
    }
    for (std::size_t i = 1; i < used; ++i) {
        JoinRuns(first, std::move(runs[i]));
    }

    return first;
}

// The labels of each component in ascending order (pointing into the sets), and the place of
// each label id in that order.
struct tLabelOrder {
    std::vector<std::vector<const std::string*>> Texts;
    std::vector<std::vector<std::int32_t>> Place;
};

tLabelOrder OrderLabels(const std::vector<tLabelSet>& sets, std::size_t threads) {
    tLabelOrder order;
    order.Texts.resize(sets.size());
    order.Place.resize(sets.size());
    for (std::size_t d = 0; d < sets.size(); ++d) {
        sets[d].Order(order.Texts[d], order.Place[d], threads);
    }
    return order;
}

// N = 1: labels over their values, the values as texts exactly as cut; a later line with an
// equal label has overwritten both.
tExportGrid LabelRowGrid(tCollected& kept, const tLabelOrder& order) {
    const std::size_t cols = order.Texts[0].size();
    if (cols > static_cast<std::size_t>(kSheetColumns)) {
        tExportGrid grid;
        grid.Oversized = true;
        return grid;
    }
    auto cells = EmptyGrid(cols, 2);
    tVariant* labels = cells->MakeRow(0);
    tVariant* values = cells->MakeRow(1);
    for (std::size_t id = 0; id < kept.LastText.size(); ++id) {
        const auto col = static_cast<std::size_t>(order.Place[0][id]);
        labels[col] = tVariant::Text(std::move(kept.LastText[id]));
        values[col] = tVariant::Text(std::move(kept.LastValue[id]));
    }
    return GridOf(std::move(cells), cols, 2);
}

struct tGridSize {
    std::size_t Width = 0;
    std::size_t Height = 0;
};

// N >= 2: the size, checked against a sheet before anything is allocated (the product of the
// label counts can be far beyond memory); nullopt when it does not fit one, or when the labels
// were not kept.
std::optional<tGridSize> SheetSize(std::int32_t dimensions, bool collect,
                                   const tLabelOrder& order) {
    const auto n = static_cast<std::size_t>(dimensions);
    std::int64_t cols = static_cast<std::int64_t>(dimensions) - 1;
    std::int64_t rowCombinations = 1;
    if (collect) {
        cols += static_cast<std::int64_t>(order.Texts[n - 1].size());
        for (std::size_t d = 0; d + 1 < n && rowCombinations <= kSheetRows; ++d) {
            rowCombinations *= static_cast<std::int64_t>(order.Texts[d].size());
        }
    }
    if (!collect || cols > kSheetColumns || 1 + rowCombinations > kSheetRows) {
        return std::nullopt;
    }
    return tGridSize{static_cast<std::size_t>(cols), static_cast<std::size_t>(1 + rowCombinations)};
}

// The header row: the last component's labels; row 0 of the row-header columns stays empty.
void WriteHeader(tSafeArray& cells, const tLabelOrder& order, std::size_t n) {
    const auto& texts = order.Texts;
    tVariant* header = cells.MakeRow(0);
    for (std::size_t j = 0; j < texts[n - 1].size(); ++j) {
        header[n - 1 + j] = tVariant::Text(*texts[n - 1][j]);
    }
}

// The row headers of `count` rows from the combination `first` on: every combination once,
// component 0 slowest, component N-2 fastest.
void WriteRowLabels(tSafeArray& cells, const tLabelOrder& order, std::size_t n, std::size_t first,
                    std::size_t count) {
    const auto& texts = order.Texts;
    std::vector<std::size_t> counters(n - 1, 0);
    for (std::size_t i = n - 1, rest = first; i-- > 0;) {
        counters[i] = rest % texts[i].size();
        rest /= texts[i].size();
    }
    for (std::size_t r = 1 + first; r < 1 + first + count; ++r) {
        tVariant* row = cells.Row(r);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            row[i] = tVariant::Text(*texts[i][counters[i]]);
        }
        ++counters[n - 2];
        for (std::size_t i = n - 2; i >= 1 && counters[i] == texts[i].size(); --i) {
            counters[i] = 0;
            ++counters[i - 1];
        }
    }
}

// The row headers and the values: a value's row is 1 + the mixed-radix number of the line's
// first N-1 label places. Every row is made. On several threads each takes its own run of rows,
// its values read from all the lines in order, so that a cell's last value is still the one
// left. The lines' ids are spent: no grid is made from them again.
void FillRows(tSafeArray& cells, tCollected& kept, const tLabelOrder& order, std::size_t n,
              std::size_t threads) {
    // The place of each run's own ids: through the file's ids for a joined run.
    std::vector<std::vector<std::vector<std::int32_t>>> joined(kept.Runs.size());
    std::vector<std::vector<const std::int32_t*>> places(kept.Runs.size());
    for (std::size_t k = 0; k < kept.Runs.size(); ++k) {
        const tRun& run = kept.Runs[k];
        places[k].resize(n);
        joined[k].resize(run.IdOf.empty() ? 0 : n);
        for (std::size_t d = 0; d < n; ++d) {
            if (run.IdOf.empty()) {
                places[k][d] = order.Place[d].data();
                continue;
            }
            joined[k][d].resize(run.IdOf[d].size());
            for (std::size_t id = 0; id < run.IdOf[d].size(); ++id) {
                joined[k][d][id] = order.Place[d][static_cast<std::size_t>(run.IdOf[d][id])];
            }
            places[k][d] = joined[k][d].data();
        }
    }
    const std::size_t rows = cells.RowCount() - 1;
    const std::size_t width = cells.RowLength();
    // The row (below the header) and the column of the line's value.
    const auto cellOf = [&](const std::vector<const std::int32_t*>& place,
                            const std::int32_t* lineIds) {
        std::size_t row = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            row = row * order.Texts[i].size() +
                  static_cast<std::size_t>(place[i][static_cast<std::size_t>(lineIds[i])]);
        }
        return std::pair{row, n - 1 +
                                  static_cast<std::size_t>(
                                      place[n - 1][static_cast<std::size_t>(lineIds[n - 1])])};
    };
    // Every row is made: their values found once rather than through the array at each line.
    std::vector<tVariant*> rowValues(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        rowValues[r] = cells.Row(1 + r);
    }
    threads = std::max<std::size_t>(1, std::min(threads, rows));
    const auto rowsOf = [&](std::size_t t) {
        return std::pair{rows / threads * t + std::min(t, rows % threads),
                         rows / threads + (t < rows % threads ? 1 : 0)};
    };
    if (threads < 3) {
        // Each thread finds the cells of all the lines and places those in its rows.
        RunOnThreads(threads, [&](std::size_t t) {
            const auto [first, count] = rowsOf(t);
            WriteRowLabels(cells, order, n, first, count);
            for (std::size_t k = 0; k < kept.Runs.size(); ++k) {
                const tRun& run = kept.Runs[k];
                for (std::size_t line = 0; line < run.Numbers.size(); ++line) {
                    const auto [row, col] = cellOf(places[k], run.Ids.data() + line * n);
                    // Unsigned: a row before the thread's first wraps past its count.
                    if (row - first < count) {
                        rowValues[row][col] = tVariant::Double(run.Numbers[line]);
                    }
                }
            }
        });
        return;
    }
    // More threads: each line's cell, found once on the runs' threads, goes where its first id
    // was (below a sheet's 16.7M cells), so that the threads that fill the rows read one number
    // a line instead of finding every cell again.
    RunOnThreads(threads, [&](std::size_t t) {
        for (std::size_t k = t; k < kept.Runs.size(); k += threads) {
            tRun& run = kept.Runs[k];
            for (std::size_t line = 0; line < run.Numbers.size(); ++line) {
                std::int32_t* lineIds = run.Ids.data() + line * n;
                const auto [row, col] = cellOf(places[k], lineIds);
                lineIds[0] = static_cast<std::int32_t>(row * width + col);
            }
        }
    });
    RunOnThreads(threads, [&](std::size_t t) {
        const auto [first, count] = rowsOf(t);
        WriteRowLabels(cells, order, n, first, count);
        const std::size_t from = first * width;
        const std::size_t span = count * width;
        for (const tRun& run : kept.Runs) {
            for (std::size_t line = 0; line < run.Numbers.size(); ++line) {
                // Unsigned: a cell before the thread's first wraps past its span.
                const auto at = static_cast<std::size_t>(run.Ids[line * n]);
                if (at - from < span) {
                    rowValues[at / width][at % width] = tVariant::Double(run.Numbers[line]);
                }
            }
        }
    });
}

} // namespace

tExportGrid BuildGrid(std::string_view text, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status, const std::function<void()>& read) {
    // The processors are asked only for a text worth more than one thread.
    const std::size_t threads = dimensions > 1 && text.size() >= kSplitMin
                                    ? std::min(ProcessorsFor(kMostThreads), text.size() / kRunMin)
                                    : 1;
    return BuildGridOnThreads(text, dimensions, locale, status, threads, read);
}

tExportGrid BuildGridOnThreads(std::string_view text, std::int32_t dimensions,
                               const tLocale& locale, tRunStatus& status, std::size_t threads,
                               const std::function<void()>& read) {
    status.Failed = false;
    if (dimensions <= 0) {
        tExportGrid grid = NumberGrid(text, locale, status);
        if (read) {
            read();
        }
        return grid;
    }
    const auto n = static_cast<std::size_t>(dimensions);
    // With more components than a sheet has columns no grid can be built: only the cut and the
    // value texts still decide the outcome, so the labels are not kept.
    const bool collect = n <= static_cast<std::size_t>(kSheetColumns);

    tCollected kept = CollectLines(text, dimensions, collect, locale, status, threads);
    if (read) {
        read();
    }
    if (status.Failed) {
        return {};
    }
    tExportGrid grid;
    if (kept.Lines == 0) {
        return grid;
    }
    const tLabelOrder order = OrderLabels(kept.Sets, threads);
    if (n == 1) {
        grid = LabelRowGrid(kept, order);
    } else if (kept.NonNumeric) {
        Fail(status, tErrorCode::NonNumericData);
        return {};
    } else if (const std::optional<tGridSize> size = SheetSize(dimensions, collect, order)) {
        auto cells = EmptyGrid(size->Width, size->Height);
        cells->MakeRows(threads);
        WriteHeader(*cells, order, n);
        FillRows(*cells, kept, order, n, threads);
        grid = GridOf(std::move(cells), size->Width, size->Height);
    } else {
        grid.Oversized = true; // the values were all numbers
    }
    grid.Lines = kept.Lines;
    return grid;
}

tExportGrid BuildGrid(const tLines& lines, std::int32_t dimensions, const tLocale& locale,
                      tRunStatus& status) {
    return BuildGrid(JoinLines(lines), dimensions, locale, status);
}

void ExportGrid(tExcelBook& book, tFileBytes& text, const tTask& task, tRunStatus& status,
                const tLocale& locale, bool at, tDiagnostics* diag) {
    status.Failed = false;
    if (!task.SheetName.empty()) {
        try {
            book.SelectSheet(task.SheetName);
        } catch (...) {
            try {
                book.AddSheet(task.SheetName);
            } catch (...) {
                // Neither found nor made: the message that says what happened.
                NoteFailure(diag, "adding the sheet " + Quoted(task.SheetName));
                Fail(status, tErrorCode::CannotOpenSheet);
                return;
            }
            const bool blanks = task.SheetName.front() == ' ' || task.SheetName.back() == ' ';
            Note(diag, "no sheet is named " + Quoted(task.SheetName) + ": added it as a new sheet" +
                           (blanks ? " (its name begins or ends with a blank)" : ""));
        }
    }

    tExportGrid grid = BuildGrid(text.View(), task.Dimensions, locale, status, [&] {
        if (!Noting(diag)) {
            text = tFileBytes(); // what the grid needs of the lines is kept
        }
    });
    if (status.Failed) {
        return;
    }
    const tErrorCode writeCode =
        task.Dimensions == 0 ? tErrorCode::CannotReadRange : tErrorCode::CannotWriteRange;
    if (grid.Oversized) {
        Note(diag, "the grid of the data file's labels does not fit a sheet (at most " +
                       std::to_string(kSheetColumns) + " columns and " +
                       std::to_string(kSheetRows) + " rows)");
        Fail(status, writeCode);
        return;
    }
    if (grid.Cols == 0) {
        Note(diag, "the data file has no data lines: nothing was written into the sheet");
        return;
    }
    const std::string shape =
        std::to_string(grid.Cols) + " columns and " + std::to_string(grid.Rows) + " rows";
    try {
        if (at) {
            book.WriteValueAt(task.Col1, task.Row1, std::move(grid.Cells));
        } else {
            book.WriteValue(task.RangeText, std::move(grid.Cells));
        }
    } catch (...) {
        NoteFailure(diag, "writing a grid of " + shape + " at " +
                              (at ? "column " + std::to_string(task.Col1) + ", row " +
                                        std::to_string(task.Row1)
                                  : Quoted(task.RangeText)));
        Fail(status, writeCode);
        return;
    }
    Note(diag, "wrote a grid of " + shape + " from " + std::to_string(grid.Lines) + " data lines");
}

bool ExportToBook(const tTask& task, tRunStatus& status, const tLocale& locale, bool at,
                  tDiagnostics* diag) {
    status.Failed = false;
    if (task.Dimensions < 0) {
        Fail(status, tErrorCode::InvalidDimensionality);
        return false;
    }
    tFileBytes text;
    try {
        text = ReadFileBytes(task.SourcePath);
    } catch (...) {
        NoteFailure(diag, "reading the data file " + task.SourcePath);
        Fail(status, tErrorCode::CannotOpenSourceFile);
    }
    if (status.Failed) {
        return false;
    }
    const bool started =
        WithExcelBook(locale, status, tErrorCode::CannotWriteRange, diag, [&](tExcelBook& book) {
            if (FileExists(task.DestPath)) {
                try {
                    book.OpenBook(task.DestPath);
                } catch (...) {
                    NoteFailure(diag, "opening the workbook " + task.DestPath);
                    Fail(status, tErrorCode::CannotOpenExcelFile);
                    return;
                }
            } else {
                try {
                    book.NewBook();
                } catch (...) {
                    NoteFailure(diag, "creating a new workbook");
                    Fail(status, tErrorCode::CannotCreateExcelFile);
                    return;
                }
            }
            ExportGrid(book, text, task, status, locale, at, diag);
            if (status.Failed) {
                if (Noting(diag) && (status.ErrorCode == tErrorCode::InvalidSourceFile ||
                                     status.ErrorCode == tErrorCode::CannotSaveExcelFile ||
                                     status.ErrorCode == tErrorCode::NonNumericData)) {
                    NoteBadExportLines(SplitLines(text.View()), task.Dimensions, locale, diag);
                }
                CloseQuietly(book); // unsaved
                return;
            }
            try {
                book.SaveBookAs(task.DestPath);
            } catch (...) {
                NoteFailure(diag, "saving the workbook " + task.DestPath);
                Fail(status, tErrorCode::CannotSaveExcelFile);
                return; // destroyed without closing
            }
            CloseQuietly(book);
        });
    if (!started) {
        Fail(status, tErrorCode::CannotLaunchExcel);
    }
    return !status.Failed;
}

} // namespace sheetrun
