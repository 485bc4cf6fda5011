#pragma once
// Automatic stops requested by a script (ApplyStop): one StopSettings per
// request, with the enumerations it uses, and the reason code of a trade
// exit. The signal builder and the backtester act on them; these records only
// carry them. JSON forms of StopType and StopMode: records_json.h.
//
// Errors: get_ith_stop throws ArrayError when the cut does not fit the amount
// array; nothing else here fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zir/array/array.h"

namespace zir {

// In the order of the script constants stopTypeLoss 0 .. stopTypeNBar 3.
enum class StopType : std::uint8_t { StopTypeLoss, StopTypeProfit, StopTypeTrailing, StopTypeNBar };

// Not the numeric order of the script's stop-mode constants: the ApplyStop
// built-in maps a script's mode number to a variant.
enum class StopMode : std::uint8_t { StopModeDisable, StopModePercent, StopModeBars, StopModePoint, StopModeRisk };

// In the order of the script constants checkOnlyTradeAndExitRegularTrade 0 ..
// checkHLAndExitNextRegularTrade 2.
enum class ExitAtStop : std::uint8_t {
  CheckOnlyTradeAndExitRegularTrade,
  CheckHLAndExitIntradayTrade,
  CheckHLAndExitNextRegularTrade,
};

// Why a trade was closed. 1 to 6 equal the script constants regularExit ..
// ruinExit; there is no 0.
enum class ExitReason : std::uint8_t {
  RegularExit = 1,
  MaxLoss = 2,
  Profit = 3,
  Trail = 4,
  NBar = 5,
  Ruin = 6,
  MarginCall = 7,
  DailyLossLimit = 8,
};

// The variant names ("StopTypeLoss", "StopModePercent", ...): the diagnostic
// text of each value, and for StopType and StopMode also the JSON string.
std::string_view to_string(StopType type) noexcept;
std::string_view to_string(StopMode mode) noexcept;
std::string_view to_string(ExitAtStop exit_at_stop) noexcept;
std::string_view to_string(ExitReason reason) noexcept;

// One ApplyStop request. Copying shares the amount array.
struct StopSettings {
  StopType stop_type = StopType::StopTypeLoss;
  StopMode mode = StopMode::StopModeDisable;
  // Stop amount per bar: rank 1 for a run over one ticker, rank 2 (tickers x
  // bars) for a batch run.
  Array amount;
  ExitAtStop exit_at_stop = ExitAtStop::CheckOnlyTradeAndExitRegularTrade;
  bool volatile_ = false;  // the request's volatile flag
  std::int64_t reentry_delay = 0;
  std::int64_t valid_from = 0;
  std::int64_t valid_to = 0;
};

// One stop setting of a live position, as the live runner reads it from the
// strategy's stops at the last bar: the kind, how the amount is measured,
// the amount and whether it may change from bar to bar. JSON form
// (records_json.h): {"stop_type":"StopTypeLoss","mode":"StopModePercent",
// "amount":2.0,"volatile":false}, all four keys required, other keys ignored;
// also an array of the four values in that order.
struct StopSpec {
  StopType stop_type = StopType::StopTypeLoss;
  StopMode mode = StopMode::StopModeDisable;
  double amount = 0;
  bool volatile_ = false;

  bool operator==(const StopSpec&) const = default;
};

// The stop cut to one ticker of a batch: for an amount of rank below 2 its
// first `bar_count` elements, otherwise the first `bar_count` elements of row
// `ticker_index`. Every other field is copied. Throws ArrayError when the
// row or the length does not exist.
StopSettings get_ith_stop(const StopSettings& stop, std::size_t ticker_index, std::size_t bar_count);

}  // namespace zir
