#pragma once
// The book of a backtest: every trade of the run and which of them are open.
// A trade is named by its TradeKey (ticker index, position in that ticker's
// list); lists only grow and are never removed, so keys stay valid for the
// whole run.
//
// The open trades are few at any time and change every few bars: they are a
// plain list in opening order, searched from the front, instead of a hashed
// set whose every insert allocates and whose every erase re-indexes the
// entries after it. Whether one key is open is answered from its ticker's
// own list of open trades.
//
// Errors: trade() throws std::logic_error for a key that names no trade,
// which the per-bar steps never create (an internal fault, not a user
// error). Nothing else fails.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zir/backtest/ordered_map.h"
#include "zir/backtest/trade.h"

namespace zir {

// Keys in the order they were inserted, each at most once.
class TradeList {
 public:
  using const_iterator = std::vector<TradeKey>::const_iterator;

  // The key's position and whether it was new.
  std::pair<std::size_t, bool> insert(const TradeKey& key) {
    if (const std::optional<std::size_t> at = position_of(key)) return {*at, false};
    keys_.push_back(key);
    return {keys_.size() - 1, true};
  }
  bool contains(const TradeKey& key) const { return position_of(key).has_value(); }
  std::optional<std::size_t> position_of(const TradeKey& key) const {
    const auto at = std::find(keys_.begin(), keys_.end(), key);
    if (at == keys_.end()) return std::nullopt;
    return static_cast<std::size_t>(at - keys_.begin());
  }
  const TradeKey& at_position(std::size_t position) const { return keys_[position]; }
  // Removes the key; the others keep their order.
  bool erase(const TradeKey& key) {
    const auto at = std::find(keys_.begin(), keys_.end(), key);
    if (at == keys_.end()) return false;
    keys_.erase(at);
    return true;
  }
  std::size_t size() const noexcept { return keys_.size(); }
  bool empty() const noexcept { return keys_.empty(); }
  void clear() noexcept { keys_.clear(); }
  const_iterator begin() const noexcept { return keys_.begin(); }
  const_iterator end() const noexcept { return keys_.end(); }

  friend bool operator==(const TradeList& a, const TradeList& b) { return a.keys_ == b.keys_; }

 private:
  std::vector<TradeKey> keys_;
};

struct Book {
  std::unordered_map<std::size_t, std::vector<Trade>> trades;  // ticker index -> its trades, open and closed
  TradeList open_trades;   // in opening order
  TradeSet closed_trades;  // in closing order
  std::vector<std::vector<std::size_t>> open_trades_by_ticker;  // open trade indices per ticker, oldest first
  std::vector<std::optional<std::size_t>> last_exit_bar_by_ticker;  // for the re-entry delay

  [[gnu::always_inline]] Trade& trade(TradeKey key) { return const_cast<Trade&>(std::as_const(*this).trade(key)); }
  // Read several times a bar for every open trade: small enough to be
  // inlined, with the failure kept out of line.
  [[gnu::always_inline]] const Trade& trade(TradeKey key) const {
    const std::vector<Trade>* list = list_of(key.ticker);
    if (list == nullptr || key.trade >= list->size()) [[unlikely]] throw_missing_trade();
    return (*list)[key.trade];
  }

  // Appends a trade to its ticker's list and records it as open; returns its key.
  TradeKey add_open_trade(Trade&& trade) {
    return add_open_trade_made(trade.ticker_id, [&](Trade& slot) { slot = std::move(trade); });
  }
  // The same with the trade made in its place by `make(Trade&)` from a
  // default-constructed one: a trade is large, and one made elsewhere is
  // moved into the list and then torn down. Should `make` throw, the book
  // is left as it was.
  template <class Make>
  TradeKey add_open_trade_made(std::size_t ticker, Make&& make) {
    std::vector<Trade>& list = list_for_adding(ticker);
    const TradeKey key{ticker, list.size()};
    // A ticker trades a few times a run: room for a few from the start, then
    // twice as much, instead of moving every trade at each of the first steps.
    if (list.size() == list.capacity()) {
      std::size_t room = std::max<std::size_t>(4, 2 * list.size());
      if (list.empty() && ticker < expected_trades_.size()) room = std::max(room, expected_trades_[ticker]);
      list.reserve(room);
    }
    list.emplace_back();
    try {
      make(list.back());
      push_open_trade(key);
    } catch (...) {
      open_trades.erase(key);  // when push_open_trade got that far
      list.pop_back();
      throw;
    }
    return key;
  }

  // Room for `count` trades in the ticker's list once it makes its first: a
  // run that knows how many entries a ticker may make sets its list up once
  // instead of moving its trades as it grows. (A ticker without trades
  // keeps having no list.)
  void expect_trades(std::size_t ticker, std::size_t count) {
    if (expected_trades_.size() <= ticker) expected_trades_.resize(ticker + 1, 0);
    expected_trades_[ticker] = count;
  }

  // Whether the trade is open: in its ticker's list of open trades.
  bool is_open(TradeKey key) const {
    if (key.ticker >= open_trades_by_ticker.size()) return false;
    const std::vector<std::size_t>& open = open_trades_by_ticker[key.ticker];
    return std::find(open.begin(), open.end(), key.trade) != open.end();
  }

  // Records an existing trade as open.
  void push_open_trade(TradeKey key) {
    open_trades.insert(key);
    if (open_trades_by_ticker.size() <= key.ticker) open_trades_by_ticker.resize(key.ticker + 1);
    open_trades_by_ticker[key.ticker].push_back(key.trade);
  }

  // The ticker's list of trades, or null.
  [[gnu::always_inline]] const std::vector<Trade>* list_of(std::size_t ticker) const {
    if (const std::vector<Trade>* list = lists_.find(ticker)) [[likely]] return list;
    return list_by_search(ticker);
  }

  // A book without trades that keeps the memory of its lists for a next run
  // (see Backtester::take_room): the open and closed keys', the per-ticker
  // lists', and one ticker's list of trades, which the first ticker to trade
  // takes.
  void clear_keeping_memory() {
    std::vector<Trade>* largest = nullptr;
    for (auto& [ticker, list] : trades) {
      if (largest == nullptr || list.capacity() > largest->capacity()) largest = &list;
    }
    if (largest != nullptr && largest->capacity() > spare_trades_.capacity()) spare_trades_ = std::move(*largest);
    spare_trades_.clear();
    trades.clear();
    lists_.clear();
    open_trades.clear();
    closed_trades.clear();
    open_trades_by_ticker.clear();
    last_exit_bar_by_ticker.clear();
    expected_trades_.clear();
  }
  // The room its list of trades takes (the capacity of the list it left).
  std::size_t spare_trades_capacity() const noexcept { return spare_trades_.capacity(); }

  // The units held in the ticker's open trades.
  double units_held(std::size_t ticker) const {
    double units = 0;
    if (ticker >= open_trades_by_ticker.size()) return units;
    for (const std::size_t index : open_trades_by_ticker[ticker]) {
      units += static_cast<double>(trade({ticker, index}).shares);
    }
    return units;
  }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void throw_missing_trade() {
    throw std::logic_error("the book names a trade it does not hold");
  }
  [[gnu::noinline]] const std::vector<Trade>* list_by_search(std::size_t ticker) const {
    const auto found = trades.find(ticker);
    return found == trades.end() ? nullptr : &found->second;
  }
  // The ticker's list, made when it has none yet.
  std::vector<Trade>& list_for_adding(std::size_t ticker) {
    if (const std::vector<Trade>* list = lists_.find(ticker)) return const_cast<std::vector<Trade>&>(*list);
    std::vector<Trade>& list = trades[ticker];
    if (list.capacity() == 0) list.swap(spare_trades_);  // the memory a run before left, if any
    lists_.remember(ticker, &list);
    return list;
  }

  // Where the lists of the tickers that add_open_trade served sit, by ticker
  // index: a trade is looked up several times a bar, and a hash lookup each
  // time costs more than the rest of the step. A list is never removed and an
  // unordered_map never moves its elements, so an address stays good for as
  // long as its map holds it; a copied book starts without any (the addresses
  // are the original's), a moved one takes them along with the elements.
  class ListIndex {
   public:
    ListIndex() = default;
    ListIndex(const ListIndex&) {}
    ListIndex& operator=(const ListIndex&) {
      lists_.clear();
      return *this;
    }
    ListIndex(ListIndex&& other) noexcept : lists_(std::move(other.lists_)) { other.lists_.clear(); }
    ListIndex& operator=(ListIndex&& other) noexcept {
      lists_ = std::move(other.lists_);
      other.lists_.clear();
      return *this;
    }
    ~ListIndex() = default;

    const std::vector<Trade>* find(std::size_t ticker) const noexcept {
      return ticker < lists_.size() ? lists_[ticker] : nullptr;
    }
    void clear() noexcept { lists_.clear(); }
    void remember(std::size_t ticker, const std::vector<Trade>* list) {
      if (lists_.size() <= ticker) lists_.resize(ticker + 1, nullptr);
      lists_[ticker] = list;
    }

   private:
    std::vector<const std::vector<Trade>*> lists_;
  };
  ListIndex lists_;
  std::vector<std::size_t> expected_trades_;  // by ticker, see expect_trades
  std::vector<Trade> spare_trades_;           // empty; see clear_keeping_memory
};

}  // namespace zir
