#pragma once
// The report of frozen futures-margin decisions: when a backtest or a
// minimum-capital estimate reuses a saved futures margin configuration
// instead of asking the broker, it lists per futures contract which decision
// it applied.
//
// One entry per futures ticker of the run's list, in list order (a ticker
// listed twice gives two entries), written as
//   {"ticker": "ES=F", "mode": "broker_preview", "snapshot": {...},
//    "reason": "reused frozen snapshot; no broker query"}
//   {"ticker": "NQ=F", "mode": "full_notional", "basis": "price * point_value",
//    "reason": "reused frozen full-notional decision; no broker query"}
// with the members in that order. Building the list never fails and asks
// no broker, provider or clock.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/field_table.h"
#include "zir/instruments/futures_margin.h"
#include "zir/market/ticker.h"

namespace zir {

// The backtest tool's statement of what frozen broker snapshots mean.
inline constexpr std::string_view kFrozenFuturesMarginAssumption =
    "Broker snapshots, when present, are account previews as of the recorded timestamp, scaled linearly and frozen "
    "across the full backtest and all validation folds; not historical margin or a guarantee of fill-time "
    "requirements. Maintenance values are reported for provenance; entry sizing uses initial margin.";

struct FrozenFuturesMarginEntry {
  std::string ticker;
  FuturesMarginMode mode = FuturesMarginMode::FullNotional;  // BrokerPreview or FullNotional
  std::optional<FuturesMarginSnapshot> snapshot;            // broker preview only
  std::optional<std::string> basis;                         // full notional only
  std::string reason;

  QUENLOR_RECORD(FrozenFuturesMarginEntry,
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(mode, "mode"),
                 QUENLOR_FIELD(snapshot, "snapshot"),
                 QUENLOR_FIELD(basis, "basis"),
                 QUENLOR_FIELD(reason, "reason"))
  bool operator==(const FrozenFuturesMarginEntry&) const = default;
};

// `snapshots` is the snapshot map of a policy that validated_collateral_policy (zir/capital) built for
// these tickers; a futures ticker without a snapshot is full notional.
std::vector<FrozenFuturesMarginEntry> frozen_futures_margin_entries(std::span<const Ticker> tickers,
                                                                    const FuturesMarginSnapshotMap& snapshots);

// The entries as one compact JSON array.
std::string frozen_futures_margin_entries_json(const std::vector<FrozenFuturesMarginEntry>& entries);

}  // namespace zir
