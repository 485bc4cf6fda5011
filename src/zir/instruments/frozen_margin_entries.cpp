/*
 * Reports, for a run that reuses saved margin decisions, how each futures ticker was margined; the
 * snapshot map alone settles the mode, and the JSON form is written from the finished entries.
 */
#include "zir/instruments/frozen_margin_entries.h"

#include "zir/instruments/futures_margin_json.h"

namespace zir {

std::vector<FrozenFuturesMarginEntry> frozen_futures_margin_entries(std::span<const Ticker> tickers,
                                                                    const FuturesMarginSnapshotMap& snapshots) {
  std::vector<FrozenFuturesMarginEntry> entries;
  for (const Ticker& ticker : tickers) {
    if (!ticker.is_futures()) continue;
    FrozenFuturesMarginEntry entry;
    entry.ticker = ticker.to_string();
    // A miss is a decision, not an error: with only ES=F in the map, NQ=F is reported as full
    // notional.
    if (const auto found = snapshots.find(entry.ticker); found != snapshots.end()) {
      entry.mode = FuturesMarginMode::BrokerPreview;
      entry.snapshot = found->second;
      entry.reason = "reused frozen snapshot; no broker query";
    } else {
      entry.mode = FuturesMarginMode::FullNotional;
      entry.basis = "price * point_value";
      entry.reason = "reused frozen full-notional decision; no broker query";
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string frozen_futures_margin_entries_json(const std::vector<FrozenFuturesMarginEntry>& entries) {
  return quenlor::codec::to_json_text(entries);
}

}  // namespace zir
