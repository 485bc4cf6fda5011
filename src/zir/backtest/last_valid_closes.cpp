/*
 * Answers price-fallback lookups from per-ticker lists filled on demand: find checks the bounds
 * and hands over to list_of, which builds a list under the mutex and publishes it through that
 * ticker's done flag. Once built, a list ignores later changes to closes or flags until reset
 * discards it. Reset and assignment swap state_ without locking, so they must not overlap with
 * lookups on the same object.
 */
#include "zir/backtest/last_valid_closes.h"

#include <algorithm>
#include <cmath>

namespace zir {

LastValidCloses::LastValidCloses(const LastValidCloses& other) { *this = other; }

LastValidCloses& LastValidCloses::operator=(const LastValidCloses& other) {
  if (this == &other) return *this;
  if (!other.state_) {
    state_.reset();
    return *this;
  }
  auto copy = std::make_unique<State>(other.state_->lists.size());
  {
    // Keeps list_of from filling a list of the source mid-copy; flags are set only under this
    // lock, so relaxed loads suffice.
    const std::lock_guard<std::mutex> hold(other.state_->lock);
    copy->lists = other.state_->lists;
    for (std::size_t t = 0; t < copy->lists.size(); ++t) {
      copy->done[t].store(other.state_->done[t].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
  }
  state_ = std::move(copy);
  return *this;
}

void LastValidCloses::reset(std::size_t tickers) { state_ = std::make_unique<State>(tickers); }

bool LastValidCloses::worked_out(std::size_t ticker) const noexcept {
  return state_ && ticker < state_->lists.size() && state_->done[ticker].load(std::memory_order_acquire);
}

std::optional<std::uint32_t> LastValidCloses::find(std::size_t ticker, std::size_t bar,
                                                   const BarRows<double>& closes,
                                                   const BarRows<std::uint8_t>& flags) const {
  if (!state_ || ticker >= state_->lists.size() || ticker >= closes.size() || ticker >= flags.size()) {
    return std::nullopt;
  }
  const std::vector<std::uint32_t>& list = list_of(ticker, closes, flags);
  if (bar >= list.size()) return std::nullopt;
  return list[bar];
}

const std::vector<std::uint32_t>& LastValidCloses::list_of(std::size_t ticker, const BarRows<double>& closes,
                                                           const BarRows<std::uint8_t>& flags) const {
  State& state = *state_;
  if (state.done[ticker].load(std::memory_order_acquire)) return state.lists[ticker];
  const std::lock_guard<std::mutex> hold(state.lock);
  std::vector<std::uint32_t>& list = state.lists[ticker];
  // Another thread may have built the list during the wait for the lock, and others may already be
  // reading it unlocked.
  if (state.done[ticker].load(std::memory_order_relaxed)) return list;
  const BarRows<double>::Row& row = closes[ticker];
  const BarRows<std::uint8_t>::Row& present = flags[ticker];
  const std::size_t bar_count = std::min(row.size(), present.size());
  list.resize(bar_count);
  std::uint32_t latest = kNoBar;
  // Closes 5, NaN, 7 with flags 1, 1, 0 give 0, 0, 0.
  for (std::size_t j = 0; j < bar_count; ++j) {
    if (present[j] != 0 && std::isfinite(row[j]) && row[j] > 0) latest = static_cast<std::uint32_t>(j);
    list[j] = latest;
  }
  // Set last, so a reader whose acquire load sees true also sees the finished list.
  state.done[ticker].store(true, std::memory_order_release);
  return list;
}

}  // namespace zir
