#pragma once
// The run settings a context carries besides its options map, and the
// snapshot with which a run copies its settings from one context to others.
#include <array>
#include <cstdint>
#include <vector>

#include "zir/context/name_hash.h"
#include "zir/market/market_enums.h"  // ExecutionMode
#include "zir/records/stop_records.h"
#include "zir/value/value.h"

namespace zir {

// Options and status values by exact name.
using OptionMap = NameMap<Value>;

// Bar delays of the Buy, Sell, Short and Cover signals, in that order.
using TradeDelays = std::array<std::int64_t, 4>;

// Default trade price of BuyPrice, SellPrice, ShortPrice and CoverPrice, in
// that order: 0 Close, 1 Open, 2 High, 3 Low, 4 or more Average.
using TradePriceFields = std::array<std::uint8_t, 4>;

// Copies of the settings (the stop amounts stay shared).
struct ExecutionSettingsSnapshot {
  std::vector<StopSettings> stop_settings;
  TradeDelays trade_delays{};
  TradePriceFields trade_price_fields{};
  OptionMap options;
  OptionMap status;
};

}  // namespace zir
