#pragma once
// The minimum-capital estimate: from one sizing probe per instrument (what
// the strategy script does there), the smallest starting capital with which
// the strategy can open its first positions, and a verdict on a planned
// allocation. It prices the first entry with the backtester's own collateral
// rule (required_margin_per_unit); it is a first-entry estimate, not a
// simulated backtest.
//
// Problems that more capital cannot cure, or that the data does not allow to
// measure, are blockers: the instrument stays in the estimate with its
// `blocker` text and takes no part in the totals.
//
// JSON forms (record codec): fields in declared order, optional ones left
// out when absent, numbers that are not finite written as null;
// CapitalVerdict as "sufficient", "below_recommended", "partial",
// "insufficient", "unknown".
//
// Errors: estimate_min_capital and side_requirement throw InterpreterError
// (Runtime): "headroom_pct must be finite and nonnegative", and the errors of
// required_margin_per_unit and "Point value not specified for futures
// contract: {ticker}" (value-based commission). assess never fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/record.h"
#include "zir/capital/capital_settings.h"
#include "zir/capital/futures_collateral.h"
#include "zir/capital/instrument.h"
#include "zir/capital/sizing_probe.h"

namespace zir {

// The first entry on one side of one instrument.
struct SideCapitalRequirement {
  std::string side;           // "long" or "short"
  double units = 0;           // shares or contracts, a whole number of lots
  double unit_collateral = 0;  // required_margin_per_unit
  double collateral = 0;      // units x unit_collateral
  double commission = 0;      // of the entry
  double min_equity = 0;      // equity needed before the entry
  bool observed = false;      // the probe saw an entry signal on this side

  QUENLOR_RECORD(SideCapitalRequirement,
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(units, "units"),
                 QUENLOR_FIELD(unit_collateral, "unit_collateral"),
                 QUENLOR_FIELD(collateral, "collateral"),
                 QUENLOR_FIELD(commission, "commission"),
                 QUENLOR_FIELD(min_equity, "min_equity"),
                 QUENLOR_FIELD(observed, "observed"))
  bool operator==(const SideCapitalRequirement&) const = default;
};

struct InstrumentCapitalRequirement {
  std::string symbol;
  std::string asset_class;  // "futures", "options" or "stock"
  double price = 0;
  std::optional<std::string> as_of;
  std::uint64_t lot_size = 1;
  std::optional<double> point_value;
  std::optional<double> position_size;
  std::optional<std::uint8_t> position_size_method;
  std::string position_size_method_name;  // "spsShares", ...; "unset"; "unknown"
  // "cash_margin", "broker_preview", "full_notional", "script_margin_deposit"
  // or "default_margin_fraction".
  std::string collateral_source;
  std::optional<SideCapitalRequirement> long_side;
  std::optional<SideCapitalRequirement> short_side;
  std::optional<double> min_capital;             // smallest min_equity of the sized sides
  std::optional<double> min_capital_both_sides;  // largest
  std::optional<std::string> blocker;
  std::uint64_t long_signals = 0;
  std::uint64_t short_signals = 0;

  bool sizable() const noexcept { return !blocker.has_value(); }

  QUENLOR_RECORD(InstrumentCapitalRequirement,
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(asset_class, "asset_class"),
                 QUENLOR_FIELD(price, "price"),
                 QUENLOR_FIELD(as_of, "as_of"),
                 QUENLOR_FIELD(lot_size, "lot_size"),
                 QUENLOR_FIELD(point_value, "point_value"),
                 QUENLOR_FIELD(position_size, "position_size"),
                 QUENLOR_FIELD(position_size_method, "position_size_method"),
                 QUENLOR_FIELD(position_size_method_name, "position_size_method_name"),
                 QUENLOR_FIELD(collateral_source, "collateral_source"),
                 QUENLOR_FIELD(long_side, "long"),
                 QUENLOR_FIELD(short_side, "short"),
                 QUENLOR_FIELD(min_capital, "min_capital"),
                 QUENLOR_FIELD(min_capital_both_sides, "min_capital_both_sides"),
                 QUENLOR_FIELD(blocker, "blocker"),
                 QUENLOR_FIELD(long_signals, "long_signals"),
                 QUENLOR_FIELD(short_signals, "short_signals"))
  bool operator==(const InstrumentCapitalRequirement&) const = default;
};

enum class CapitalVerdict : std::uint8_t { Sufficient, BelowRecommended, Partial, Insufficient, Unknown };

constexpr auto enum_table(CapitalVerdict) {
  return quenlor::codec::enumeration<CapitalVerdict>(
      "CapitalVerdict", {{CapitalVerdict::Sufficient, "Sufficient", "sufficient"},
                         {CapitalVerdict::BelowRecommended, "BelowRecommended", "below_recommended"},
                         {CapitalVerdict::Partial, "Partial", "partial"},
                         {CapitalVerdict::Insufficient, "Insufficient", "insufficient"},
                         {CapitalVerdict::Unknown, "Unknown", "unknown"}});
}

struct CapitalAssessment {
  CapitalVerdict verdict = CapitalVerdict::Unknown;
  double allocated = 0;
  std::string currency;
  std::optional<double> min_capital;
  std::optional<double> recommended_capital;
  std::vector<std::string> untradable_instruments;
  std::string message;

  QUENLOR_RECORD(CapitalAssessment,
                 QUENLOR_FIELD(verdict, "verdict"),
                 QUENLOR_FIELD(allocated, "allocated"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(min_capital, "min_capital"),
                 QUENLOR_FIELD(recommended_capital, "recommended_capital"),
                 QUENLOR_FIELD(untradable_instruments, "untradable_instruments"),
                 QUENLOR_FIELD(message, "message"))
  bool operator==(const CapitalAssessment&) const = default;
};

struct MinCapitalEstimate {
  std::string currency;
  CapitalSizingSettings settings;
  std::vector<InstrumentCapitalRequirement> instruments;  // one per probe, in probe order
  std::optional<double> min_capital;                      // smallest requirement of any sizable instrument
  std::optional<double> min_capital_all_instruments;      // largest both-sides requirement
  std::optional<double> concurrent_capital;               // the concurrent first entries
  std::optional<double> recommended_capital;              // concurrent capital plus headroom
  double headroom_pct = 0;
  std::uint64_t concurrent_positions = 0;
  std::vector<std::string> blocked_instruments;
  std::vector<std::string> assumptions;  // min_capital_assumptions()

  // The verdict on an allocated capital (see min_capital.cpp for the texts).
  CapitalAssessment assess(double allocated) const;

  QUENLOR_RECORD(MinCapitalEstimate,
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(settings, "settings"),
                 QUENLOR_FIELD(instruments, "instruments"),
                 QUENLOR_FIELD(min_capital, "min_capital"),
                 QUENLOR_FIELD(min_capital_all_instruments, "min_capital_all_instruments"),
                 QUENLOR_FIELD(concurrent_capital, "concurrent_capital"),
                 QUENLOR_FIELD(recommended_capital, "recommended_capital"),
                 QUENLOR_FIELD(headroom_pct, "headroom_pct"),
                 QUENLOR_FIELD(concurrent_positions, "concurrent_positions"),
                 QUENLOR_FIELD(blocked_instruments, "blocked_instruments"),
                 QUENLOR_FIELD(assumptions, "assumptions"))
  bool operator==(const MinCapitalEstimate&) const = default;
};

// The six fixed sentences every estimate carries, in order.
const std::vector<std::string>& min_capital_assumptions();

// One side of one instrument: the requirement, or a blocker text when the
// side cannot be sized (not an error).
using SideOutcome = std::variant<SideCapitalRequirement, std::string>;
SideOutcome side_requirement(const Instrument& instrument, const FuturesCollateralBasis& basis,
                             const CapitalSizingSettings& settings, double price, double position_size,
                             std::uint8_t method, bool is_long, bool observed);

// The estimate over the probes, in order. `headroom_pct` is the margin added
// to the concurrent capital for commissions, adverse moves and maintenance
// (the minimum-capital tool passes 20 when its caller gives none).
// `reference` answers instrument facts (the default reference when null).
MinCapitalEstimate estimate_min_capital(std::span<const InstrumentSizingProbe> probes,
                                        const CapitalSizingSettings& settings,
                                        const FuturesCollateralPolicy& policy, std::string_view currency,
                                        double headroom_pct,
                                        std::shared_ptr<const InstrumentReference> reference = nullptr);

}  // namespace zir
