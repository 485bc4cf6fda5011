#pragma once
// The signal records the run modes and the backtester share: one TradeSignal
// per ticker and bar, the enumerations it uses, and the position summary and
// per-bar snapshot a ticker's signal set carries.
//
// JSON and diagnostic forms come from the record codec: the records as
// objects with their field names as keys in declared order, the
// enumerations as their variant names ("Buy", "Pending", "RegularRaw").
//
// Nothing here fails.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/codec/record.h"
#include "zir/market/market_codecs.h"
#include "zir/market/utc_time.h"
#include "zir/records/records_json.h"
#include "zir/records/stop_records.h"

namespace zir {

// The stored value of each variant is its number.
enum class SignalType : std::uint8_t {
  Buy = 1,
  Sell = 2,
  Short = 3,
  Cover = 4,
  ScaleIn = 5,
  ScaleOut = 6,
  StopSell = 7,
  StopCover = 8,
  Rotational = 9,
};

enum class SignalStatus : std::uint8_t { Pending = 0, Executed = 1, Skipped = 2 };

enum class PositionType : std::uint8_t { Long = 0, Short = 1 };

enum class BacktestMode : std::uint8_t {
  Regular = 0,           // one position per ticker; a second entry while open is dropped
  RegularRaw = 1,        // repeated entries are kept as signals
  RegularRawMulti = 2,   // several trades per ticker; no stops in the signal pass
  RegularRaw2 = 3,       // exits are kept even while flat
  RegularRaw2Multi = 4,  // both of the above
  Rotational = 5,        // every bar a ranked candidate; no state machine
};

std::string_view to_string(SignalType type) noexcept;
std::string_view to_string(SignalStatus status) noexcept;
std::string_view to_string(PositionType type) noexcept;
std::string_view to_string(BacktestMode mode) noexcept;

// The two Multi modes keep several trades per ticker open.
constexpr bool is_multi_mode(BacktestMode mode) noexcept {
  return mode == BacktestMode::RegularRawMulti || mode == BacktestMode::RegularRaw2Multi;
}

// Position-size method codes.
inline constexpr std::uint8_t kSpsNoChange = 0;
inline constexpr std::uint8_t kSpsValue = 1;
inline constexpr std::uint8_t kSpsPercentOfEquity = 2;
inline constexpr std::uint8_t kSpsPercentOfPosition = 3;
inline constexpr std::uint8_t kSpsShares = 4;

struct TradeSignal {
  UtcDateTime date{};  // the signal's bar (the key of its map entry)
  SignalType signal_type = SignalType::Buy;
  SignalStatus status = SignalStatus::Pending;
  std::optional<StopType> from_stop;  // the stop behind a StopSell / StopCover
  bool is_long = true;
  double price = 0;
  double position_score = 0;
  double position_size = 100;
  std::uint8_t position_size_method = kSpsPercentOfEquity;
  std::int64_t shares = 0;

  QUENLOR_RECORD(TradeSignal,
                 QUENLOR_FIELD(date, "date"),
                 QUENLOR_FIELD(signal_type, "signal_type"),
                 QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(from_stop, "from_stop"),
                 QUENLOR_FIELD(is_long, "is_long"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(position_score, "position_score"),
                 QUENLOR_FIELD(position_size, "position_size"),
                 QUENLOR_FIELD(position_size_method, "position_size_method"),
                 QUENLOR_FIELD(shares, "shares"))
  bool operator==(const TradeSignal&) const = default;
};

struct Snapshot {
  double equity = 0;
  double position_size = 0;
  double position_value = 0;
  double cumulative_pnl = 0;

  QUENLOR_RECORD(Snapshot,
                 QUENLOR_FIELD(equity, "equity"),
                 QUENLOR_FIELD(position_size, "position_size"),
                 QUENLOR_FIELD(position_value, "position_value"),
                 QUENLOR_FIELD(cumulative_pnl, "cumulative_pnl"))
  bool operator==(const Snapshot&) const = default;
};

struct Position {
  double size = 0;
  double entry_price = 0;
  UtcDateTime entry_date{};
  double unrealized_pnl = 0;
  double realized_pnl = 0;
  PositionType position_type = PositionType::Long;

  QUENLOR_RECORD(Position,
                 QUENLOR_FIELD(size, "size"),
                 QUENLOR_FIELD(entry_price, "entry_price"),
                 QUENLOR_FIELD(entry_date, "entry_date"),
                 QUENLOR_FIELD(unrealized_pnl, "unrealized_pnl"),
                 QUENLOR_FIELD(realized_pnl, "realized_pnl"),
                 QUENLOR_FIELD(position_type, "position_type"))
  bool operator==(const Position&) const = default;
};

constexpr auto enum_table(SignalType) {
  return quenlor::codec::enumeration<SignalType>(
      "SignalType", {{SignalType::Buy, "Buy", "Buy"},
                     {SignalType::Sell, "Sell", "Sell"},
                     {SignalType::Short, "Short", "Short"},
                     {SignalType::Cover, "Cover", "Cover"},
                     {SignalType::ScaleIn, "ScaleIn", "ScaleIn"},
                     {SignalType::ScaleOut, "ScaleOut", "ScaleOut"},
                     {SignalType::StopSell, "StopSell", "StopSell"},
                     {SignalType::StopCover, "StopCover", "StopCover"},
                     {SignalType::Rotational, "Rotational", "Rotational"}});
}

constexpr auto enum_table(SignalStatus) {
  return quenlor::codec::enumeration<SignalStatus>("SignalStatus",
                                                   {{SignalStatus::Pending, "Pending", "Pending"},
                                                    {SignalStatus::Executed, "Executed", "Executed"},
                                                    {SignalStatus::Skipped, "Skipped", "Skipped"}});
}

constexpr auto enum_table(PositionType) {
  return quenlor::codec::enumeration<PositionType>(
      "PositionType", {{PositionType::Long, "Long", "Long"}, {PositionType::Short, "Short", "Short"}});
}

constexpr auto enum_table(BacktestMode) {
  return quenlor::codec::enumeration<BacktestMode>(
      "BacktestMode", {{BacktestMode::Regular, "Regular", "Regular"},
                       {BacktestMode::RegularRaw, "RegularRaw", "RegularRaw"},
                       {BacktestMode::RegularRawMulti, "RegularRawMulti", "RegularRawMulti"},
                       {BacktestMode::RegularRaw2, "RegularRaw2", "RegularRaw2"},
                       {BacktestMode::RegularRaw2Multi, "RegularRaw2Multi", "RegularRaw2Multi"},
                       {BacktestMode::Rotational, "Rotational", "Rotational"}});
}

}  // namespace zir
