#pragma once
// The corporate actions a backtest applies to its open positions, and the
// JSON form in which a run reports them (its "CorporateActions" list):
//   {"symbol":"AAPL","effectiveAt":"2024-06-10T00:00:00+00:00","factor":2.0,
//    "source":"inferred_price_discontinuity","positionsAdjusted":1,
//    "sharesBefore":100,"sharesAfter":200}
// A factor that is not finite is written as null.
//
// Nothing here fails.
#include <cstdint>
#include <string>

#include "common/codec/record.h"
#include "zir/history/corporate_action.h"

namespace zir {

struct AppliedCorporateAction {
  CorporateAction action;
  std::uint64_t positions_adjusted = 0;  // open positions of the ticker that were adjusted
  std::uint64_t shares_before = 0;       // their total shares before
  std::uint64_t shares_after = 0;        // and after

  QUENLOR_RECORD(AppliedCorporateAction,
                 QUENLOR_FIELD(action, "action"),
                 QUENLOR_FIELD(positions_adjusted, "positions_adjusted"),
                 QUENLOR_FIELD(shares_before, "shares_before"),
                 QUENLOR_FIELD(shares_after, "shares_after"))
  bool operator==(const AppliedCorporateAction&) const = default;
};

// The reported form of an applied action.
struct AppliedCorporateActionReport {
  std::string symbol;        // the action's ticker, display text
  std::string effective_at;  // RFC 3339 with the offset +00:00
  double factor = 0;
  std::string source;
  std::uint64_t positions_adjusted = 0;
  std::uint64_t shares_before = 0;
  std::uint64_t shares_after = 0;

  static AppliedCorporateActionReport of(const AppliedCorporateAction& applied);

  QUENLOR_RECORD(AppliedCorporateActionReport,
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(effective_at, "effectiveAt"),
                 QUENLOR_FIELD(factor, "factor"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(positions_adjusted, "positionsAdjusted"),
                 QUENLOR_FIELD(shares_before, "sharesBefore"),
                 QUENLOR_FIELD(shares_after, "sharesAfter"))
  bool operator==(const AppliedCorporateActionReport&) const = default;
};

// "2024-06-10T00:00:00+00:00"; fractional seconds only when not zero.
std::string rfc3339_with_utc_offset(UtcDateTime time);

}  // namespace zir
