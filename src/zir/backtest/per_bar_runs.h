#pragma once
// Short lists, one per bar, kept end to end in one array, with a mark for
// each bar whose list is not empty: a table of a few items for each of
// thousands of bars costs a few allocations instead of one per bar, and a
// table of a few lists over thousands of bars no more than its lists.
//
// Bars are filled from a first bar to the end in one go: set_counts fixes the
// lengths of those bars' lists (earlier bars keep theirs), then each bar's
// list is written through at(). Nothing here fails except by running out of
// memory; at() needs a bar below bars().
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace zir {

// The set bits of a word. The build targets every x86-64, where
// std::popcount is a library call: this takes a dozen instructions inline,
// a handful for none or one bit (a sparse table's usual word).
constexpr std::size_t count_set_bits(std::uint64_t bits) noexcept {
  if ((bits & (bits - 1)) == 0) return bits != 0 ? 1 : 0;
  bits = bits - ((bits >> 1) & 0x5555555555555555ULL);
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::size_t>((bits * 0x0101010101010101ULL) >> 56);
}

template <class T>
class PerBarRuns {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "items are copied as bytes and left unset until written");

 public:
  PerBarRuns() = default;
  PerBarRuns(const PerBarRuns& other)
      : bar_count_(other.bar_count_), marks_(other.marks_), ranks_(other.ranks_), starts_(other.starts_) {
    copy_items(other);
  }
  PerBarRuns& operator=(const PerBarRuns& other) {
    if (this != &other) {
      bar_count_ = other.bar_count_;
      marks_ = other.marks_;
      ranks_ = other.ranks_;
      starts_ = other.starts_;
      copy_items(other);
    }
    return *this;
  }
  PerBarRuns(PerBarRuns&& other) noexcept
      : items_(std::move(other.items_)), capacity_(std::exchange(other.capacity_, 0)),
        bar_count_(std::exchange(other.bar_count_, 0)), marks_(std::move(other.marks_)),
        ranks_(std::move(other.ranks_)), starts_(std::move(other.starts_)) {
    other.clear_layout();
  }
  PerBarRuns& operator=(PerBarRuns&& other) noexcept {
    items_ = std::move(other.items_);
    capacity_ = std::exchange(other.capacity_, 0);
    bar_count_ = std::exchange(other.bar_count_, 0);
    marks_ = std::move(other.marks_);
    ranks_ = std::move(other.ranks_);
    starts_ = std::move(other.starts_);
    other.clear_layout();
    return *this;
  }
  ~PerBarRuns() = default;

  std::size_t bars() const noexcept { return bar_count_; }
  // Items the table has room for without taking more memory.
  std::size_t capacity() const noexcept { return capacity_; }
  // No bars, the memory kept for the next layout.
  void clear() noexcept { clear_layout(); }

  std::span<const T> at(std::size_t bar) const noexcept {
    const auto [begin, size] = place_of(bar);
    return {items_.get() + begin, size};
  }
  std::span<T> at(std::size_t bar) noexcept {
    const auto [begin, size] = place_of(bar);
    return {items_.get() + begin, size};
  }
  // The items of the lists from `first_bar` on, end to end in bar order:
  // for a caller that fills those lists in bar order, each where the one
  // before it ends. Empty from bars() on.
  std::span<T> items_from(std::size_t first_bar) noexcept {
    if (first_bar >= bar_count_) return {};
    const std::size_t begin = place_of(first_bar).first;
    return {items_.get() + begin, total() - begin};
  }
  // The bar's list, empty for a bar beyond bars().
  std::span<const T> at_or_none(std::size_t bar) const noexcept {
    return bar < bars() ? at(bar) : std::span<const T>();
  }

  // Whether the bar's list is not empty (false beyond bars()).
  bool listed(std::size_t bar) const noexcept {
    return bar < bar_count_ && ((marks_[bar / kBitsPerWord] >> (bar % kBitsPerWord)) & 1U) != 0;
  }

  // The first bar from `bar` on whose list is not empty; bars() when none is.
  std::size_t next_not_empty(std::size_t bar) const noexcept {
    if (bar >= bar_count_) return bar_count_;
    std::size_t word = bar / kBitsPerWord;
    std::uint64_t bits = marks_[word] & (~std::uint64_t{0} << (bar % kBitsPerWord));
    while (bits == 0) {
      if (++word == marks_.size()) return bar_count_;
      bits = marks_[word];
    }
    return word * kBitsPerWord + static_cast<std::size_t>(std::countr_zero(bits));
  }

  // The first bar from `bar` on whose list is not empty here or in `other`,
  // a table of as many bars (bars() when neither has one): both tables'
  // marks read in one pass.
  template <class U>
  std::size_t next_not_empty_in_either(const PerBarRuns<U>& other, std::size_t bar) const noexcept {
    if (bar >= bar_count_) return bar_count_;
    const std::size_t words = std::min(marks_.size(), other.marks_.size());
    std::size_t word = bar / kBitsPerWord;
    if (word >= words) return bar_count_;
    std::uint64_t bits = (marks_[word] | other.marks_[word]) & (~std::uint64_t{0} << (bar % kBitsPerWord));
    while (bits == 0) {
      if (++word == words) return bar_count_;
      bits = marks_[word] | other.marks_[word];
    }
    return word * kBitsPerWord + static_cast<std::size_t>(std::countr_zero(bits));
  }

  // f(bar, list) for every bar from `first_bar` on whose list is not empty,
  // in bar order: the marks and starts read once, in order.
  template <class F>
  void for_each_listed(std::size_t first_bar, F&& f) {
    if (first_bar >= bar_count_) return;
    std::size_t word = first_bar / kBitsPerWord;
    const std::size_t bit = first_bar % kBitsPerWord;
    std::size_t rank = ranks_[word] + count_set_bits(marks_[word] & ((std::uint64_t{1} << bit) - 1));
    std::uint64_t bits = marks_[word] & (~std::uint64_t{0} << bit);
    for (;;) {
      while (bits == 0) {
        if (++word == marks_.size()) return;
        bits = marks_[word];
      }
      const std::size_t bar = word * kBitsPerWord + static_cast<std::size_t>(std::countr_zero(bits));
      bits &= bits - 1;
      const std::size_t begin = starts_[rank];
      const std::size_t end = starts_[++rank];
      f(bar, std::span<T>(items_.get() + begin, end - begin));
    }
  }

  // The same bars with the same lists.
  friend bool operator==(const PerBarRuns& a, const PerBarRuns& b) {
    if (a.bars() != b.bars()) return false;
    for (std::size_t bar = 0; bar < a.bars(); ++bar) {
      if (!std::ranges::equal(a.at(bar), b.at(bar))) return false;
    }
    return true;
  }

  // Bars first_bar .. first_bar + counts.size() - 1 get lists of those
  // lengths (their items value-initialised) and become the last bars; the
  // bars before first_bar keep their lists. A first bar beyond the bars
  // there are is taken as the end of them, with empty lists between.
  void set_counts(std::size_t first_bar, std::span<const std::size_t> counts) {
    const std::size_t kept = lay_out(first_bar, counts);
    std::fill(items_.get() + kept, items_.get() + total(), T{});
  }
  // set_counts, with the new lists' items left unset: for a caller that
  // writes every one of them before any is read, which saves clearing a
  // table it is about to fill.
  void set_counts_for_overwrite(std::size_t first_bar, std::span<const std::size_t> counts) {
    lay_out(first_bar, counts);
  }
  // The same with the lists of `other`, a table whose lists before first_bar
  // have the lengths of this one's (as when both are always laid out with
  // the same counts): its layout is taken over instead of worked out again.
  template <class U>
  void set_layout_for_overwrite(std::size_t first_bar, const PerBarRuns<U>& other) {
    const std::size_t kept = first_bar < bar_count_ ? place_of(first_bar).first : total();
    bar_count_ = other.bar_count_;
    marks_ = other.marks_;
    ranks_ = other.ranks_;
    starts_ = other.starts_;
    grow_items(kept, total());
  }
  // The same for `bar_count` bars from first_bar whose lists are empty but
  // for the (offset from first_bar, count) pairs given, offsets increasing:
  // for a table with few lists, which needs no count for every bar.
  void set_sparse_counts_for_overwrite(std::size_t first_bar, std::size_t bar_count,
                                       std::span<const std::pair<std::size_t, std::size_t>> counts) {
    std::size_t running = keep_bars(first_bar, first_bar + bar_count);
    const std::size_t kept = running;
    starts_.reserve(starts_.size() + counts.size() + 1);
    for (const auto& [at, count] : counts) running = mark(first_bar + at, count, running);
    finish_layout(kept, running);
  }

 private:
  // The lists are laid out end to end in bar order. Only the bars whose
  // lists are not empty are marked, one bit each, with the start of their
  // list: a table of thousands of bars and a few dozen lists costs a few
  // hundred bytes besides its items, not a start for every bar. A bar's
  // place is its mark's rank among the marks (the marks of the words
  // before it, kept per word, and those below it in its own word); an empty
  // list sits where the next list starts, as in one array of starts.
  static constexpr std::size_t kBitsPerWord = 64;

  std::pair<std::size_t, std::size_t> place_of(std::size_t bar) const noexcept {
    const std::size_t word = bar / kBitsPerWord;
    const std::size_t bit = bar % kBitsPerWord;
    const std::uint64_t bits = marks_[word];
    const std::size_t rank =
        ranks_[word] + count_set_bits(bits & ((std::uint64_t{1} << bit) - 1));
    const std::size_t begin = starts_[rank];
    return {begin, ((bits >> bit) & 1U) != 0 ? starts_[rank + 1] - begin : 0};
  }
  std::size_t total() const noexcept { return starts_.empty() ? 0 : starts_.back(); }
  void clear_layout() noexcept {
    bar_count_ = 0;
    marks_.clear();
    ranks_.clear();
    starts_.clear();
  }

  // Lays out the lists and returns how many items the kept bars hold.
  std::size_t lay_out(std::size_t first_bar, std::span<const std::size_t> counts) {
    std::size_t running = keep_bars(first_bar, first_bar + counts.size());
    const std::size_t kept = running;
    for (std::size_t i = 0; i < counts.size(); ++i) running = mark(first_bar + i, counts[i], running);
    finish_layout(kept, running);
    return kept;
  }
  // Keeps the lists before first_bar (empty lists up to a first bar beyond
  // the end), makes room for marks up to `bar_count` bars and returns how
  // many items the kept bars hold. The starts then hold the kept marks'
  // alone, until finish_layout closes them.
  std::size_t keep_bars(std::size_t first_bar, std::size_t bar_count) {
    std::size_t kept = total();
    if (first_bar < bar_count_) {
      const std::size_t word = first_bar / kBitsPerWord;
      const std::size_t bit = first_bar % kBitsPerWord;
      const std::size_t rank =
          ranks_[word] + count_set_bits(marks_[word] & ((std::uint64_t{1} << bit) - 1));
      kept = starts_[rank];
      starts_.resize(rank);
      marks_.resize(word + 1);
      marks_[word] &= (std::uint64_t{1} << bit) - 1;
    } else if (!starts_.empty()) {
      starts_.pop_back();
    }
    marks_.resize((bar_count + kBitsPerWord - 1) / kBitsPerWord, 0);
    ranks_.resize(marks_.size() + 1, 0);
    bar_count_ = bar_count;
    return kept;
  }
  // Marks the bar with a list of `count` items from `running` on (none for
  // an empty list); the items after it.
  std::size_t mark(std::size_t bar, std::size_t count, std::size_t running) {
    if (count == 0) return running;
    marks_[bar / kBitsPerWord] |= std::uint64_t{1} << (bar % kBitsPerWord);
    starts_.push_back(running);
    return running + count;
  }
  // Closes the starts with the total, counts the marks before each word (a
  // word per 64 bars: cheap beside laying out the lists) and makes room for
  // the items.
  void finish_layout(std::size_t kept, std::size_t running) {
    starts_.push_back(running);
    // The running count in a register: the ranks and the marks are words of
    // one type, and a store to one would otherwise make the next word's
    // rank be read back from memory.
    const std::uint64_t* const marks = marks_.data();
    std::size_t* const ranks = ranks_.data();
    const std::size_t words = marks_.size();
    std::size_t rank = ranks[0];
    for (std::size_t word = 0; word < words; ++word) {
      const std::uint64_t bits = marks[word];
      if (bits != 0) rank += count_set_bits(bits);
      ranks[word + 1] = rank;
    }
    grow_items(kept, running);
  }
  // Room for `total` items, the first `kept` kept.
  void grow_items(std::size_t kept, std::size_t total) {
    if (total <= capacity_) return;
    std::unique_ptr<T[]> grown = std::make_unique_for_overwrite<T[]>(total);
    std::copy(items_.get(), items_.get() + kept, grown.get());
    items_ = std::move(grown);
    capacity_ = total;
  }
  void copy_items(const PerBarRuns& other) {
    const std::size_t count = other.total();
    items_ = std::make_unique_for_overwrite<T[]>(count);
    std::copy(other.items_.get(), other.items_.get() + count, items_.get());
    capacity_ = count;
  }

  template <class U>
  friend class PerBarRuns;

  std::unique_ptr<T[]> items_;
  std::size_t capacity_ = 0;
  std::size_t bar_count_ = 0;
  std::vector<std::uint64_t> marks_;  // a bit per bar: its list is not empty
  std::vector<std::size_t> ranks_;    // per word: the marks before it (one more entry, all of them)
  std::vector<std::size_t> starts_;   // per mark: where its list starts; then the total
};

}  // namespace zir
