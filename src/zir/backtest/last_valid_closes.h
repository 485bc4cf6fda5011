#pragma once
// Per ticker and bar: the latest bar at or before it at which the ticker has
// data and a finite close above 0, the price a position falls back to when
// its own bar cannot value it.
//
// A ticker's list is worked out the first time a lookup asks for it. Most
// runs value every position at its own bar and never look back; listing
// every ticker before the run would cost each run's start a pass over all
// its closes, which on a large universe takes longer than the candidate
// tables. Lookups may come from several threads: a list is worked out once,
// under a lock, and read without one afterwards.
//
// Nothing here fails except by running out of memory.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "zir/backtest/bar_rows.h"

namespace zir {

class LastValidCloses {
 public:
  static constexpr std::uint32_t kNoBar = 0xFFFFFFFFU;

  LastValidCloses() = default;
  LastValidCloses(const LastValidCloses& other);
  LastValidCloses& operator=(const LastValidCloses& other);
  LastValidCloses(LastValidCloses&& other) noexcept = default;
  LastValidCloses& operator=(LastValidCloses&& other) noexcept = default;
  ~LastValidCloses() = default;

  // Covers tickers 0 .. tickers-1, none of them worked out yet.
  void reset(std::size_t tickers);
  // Covers no ticker: every lookup is left to the caller.
  void clear() noexcept { state_.reset(); }
  std::size_t tickers() const noexcept { return state_ ? state_->lists.size() : 0; }
  // Whether the ticker's list has been worked out.
  bool worked_out(std::size_t ticker) const noexcept;

  // The latest bar at or before `bar` with data (`flags` not 0) and a usable
  // close, or kNoBar when there is none; std::nullopt when the ticker is not
  // covered or `bar` lies beyond its closes or flags.
  std::optional<std::uint32_t> find(std::size_t ticker, std::size_t bar, const BarRows<double>& closes,
                                    const BarRows<std::uint8_t>& flags) const;

 private:
  struct State {
    explicit State(std::size_t tickers) : lists(tickers), done(new std::atomic<bool>[tickers]) {
      for (std::size_t t = 0; t < tickers; ++t) done[t].store(false, std::memory_order_relaxed);
    }
    std::mutex lock;
    std::vector<std::vector<std::uint32_t>> lists;
    std::unique_ptr<std::atomic<bool>[]> done;
  };
  const std::vector<std::uint32_t>& list_of(std::size_t ticker, const BarRows<double>& closes,
                                            const BarRows<std::uint8_t>& flags) const;

  std::unique_ptr<State> state_;
};

}  // namespace zir
