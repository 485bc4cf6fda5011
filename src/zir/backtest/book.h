#pragma once
// The book of a backtest: every trade of the run and which of them are open.
// A trade is named by its TradeKey (ticker index, position in that ticker's
// list); lists only grow, so keys stay valid for the whole run.
//
// Errors: trade() throws std::logic_error for a key that names no trade,
// which the per-bar steps never create (an internal fault, not a user
// error). Nothing else fails.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "zir/backtest/ordered_map.h"
#include "zir/backtest/trade.h"

namespace zir {

struct Book {
  std::unordered_map<std::size_t, std::vector<Trade>> trades;  // ticker index -> its trades, open and closed
  TradeSet open_trades;    // in opening order
  TradeSet closed_trades;  // in closing order
  std::vector<std::vector<std::size_t>> open_trades_by_ticker;  // open trade indices per ticker, oldest first
  std::vector<std::optional<std::size_t>> last_exit_bar_by_ticker;  // for the re-entry delay

  Trade& trade(TradeKey key) { return const_cast<Trade&>(std::as_const(*this).trade(key)); }
  const Trade& trade(TradeKey key) const {
    const auto list = trades.find(key.ticker);
    if (list == trades.end() || key.trade >= list->second.size()) {
      throw std::logic_error("the book names a trade it does not hold");
    }
    return list->second[key.trade];
  }

  // Appends a trade to its ticker's list and records it as open; returns its key.
  TradeKey add_open_trade(Trade trade) {
    std::vector<Trade>& list = trades[trade.ticker_id];
    const TradeKey key{trade.ticker_id, list.size()};
    list.push_back(std::move(trade));
    push_open_trade(key);
    return key;
  }

  // Records an existing trade as open.
  void push_open_trade(TradeKey key) {
    open_trades.insert(key);
    if (open_trades_by_ticker.size() <= key.ticker) open_trades_by_ticker.resize(key.ticker + 1);
    open_trades_by_ticker[key.ticker].push_back(key.trade);
  }

  // The units held in the ticker's open trades.
  double units_held(std::size_t ticker) const {
    double units = 0;
    if (ticker >= open_trades_by_ticker.size()) return units;
    for (const std::size_t index : open_trades_by_ticker[ticker]) {
      units += static_cast<double>(trade({ticker, index}).shares);
    }
    return units;
  }
};

}  // namespace zir
