#pragma once
// How much collateral one unit of an instrument ties up, and on what basis a
// futures contract is collateralised.
//
// FuturesCollateralPolicy says, per futures ticker (by display text), whether
// its contracts are margined by a broker's margin preview, by their full
// notional value, or else by the script's MarginDeposit (10 % of notional by
// default). The policy travels between components as two string options of
// the context holding JSON text:
//   "__futures_margin_snapshots"  {"<ticker>": <FuturesMarginSnapshot>, ...}
//   "__futures_full_notional"     ["<ticker>", ...] sorted by byte value
//
// required_margin_per_unit is the one collateral rule shared by position
// sizing, margin accounting, the minimum-capital estimate and live order
// planning.
//
// Errors: throw InterpreterError (Runtime) with the texts at each operation.
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "zir/capital/instrument.h"
#include "zir/instruments/futures_margin.h"
#include "zir/instruments/futures_margin_json.h"

namespace zir {

class ZirContext;

// The basis of one ticker under a policy; a BrokerPreview points into the
// policy it came from.
struct FuturesCollateralBasis {
  enum class Kind : std::uint8_t { BrokerPreview, FullNotional, DepositOrDefault };
  Kind kind = Kind::DepositOrDefault;
  const FuturesMarginSnapshot* snapshot = nullptr;  // BrokerPreview only
};

struct FuturesCollateralPolicy {
  // Ordered by ticker text, so that checks walk them in a repeatable order.
  std::map<std::string, FuturesMarginSnapshot> snapshots;
  std::set<std::string> full_notional;

  // Reads both options; an absent option is an empty collection. Throws
  // "Invalid futures margin configuration type" / "Invalid futures
  // full-notional configuration type" for a value that is not a String,
  // "Invalid futures margin configuration: {reader error}" / "Invalid futures
  // full-notional configuration: {reader error}" for text that is not the
  // JSON above, then the errors of validate().
  static FuturesCollateralPolicy from_context(const ZirContext& context);

  // Writes "__futures_margin_snapshots", then "__futures_full_notional", both
  // always (an empty policy writes {} and []).
  void apply_to_context(ZirContext& context) const;

  // Marks the ticker full-notional; a snapshot of it stays (validate then
  // refuses the policy).
  void set_full_notional(const Ticker& ticker);

  // Each snapshot in ticker order: FuturesMarginSnapshot::validate, then
  // "Futures collateral policy for {ticker} is both a broker preview and full
  // notional" when it is also full-notional.
  void validate() const;

  // BrokerPreview when the ticker has a snapshot, else FullNotional when it
  // is marked so, else DepositOrDefault.
  FuturesCollateralBasis basis_for(std::string_view symbol) const;
  FuturesCollateralBasis basis_for(const Ticker& ticker) const { return basis_for(ticker.to_string()); }

  // "FuturesCollateralPolicy { snapshots: {...}, full_notional: [...] }".
  std::string debug_string() const;

  bool operator==(const FuturesCollateralPolicy&) const = default;
};

// A run's policy from its frozen decisions: FuturesMarginConfig's
// validated_snapshots, then the futures tickers whose decision is null as
// full notional, then validate(). Throws the first failure of those checks.
FuturesCollateralPolicy validated_collateral_policy(const FuturesMarginConfig& config, std::span<const Ticker> tickers,
                                                    std::string_view capital_currency,
                                                    const std::optional<std::string>& account, FuturesMarginMode mode);

// Validates the frozen decisions against the run and stores the resulting
// policy in the context (apply_to_context); on failure the context is left
// unchanged.
void apply_futures_margin_config(ZirContext& context, const FuturesMarginConfig& config,
                                 std::span<const Ticker> tickers, std::string_view capital_currency,
                                 const std::optional<std::string>& account, FuturesMarginMode mode);

// Collateral for one unit (share, option, contract) at `price`:
//   stock-like   price x (is_long ? account_margin : short_margin) / 100
//   futures      BrokerPreview: the snapshot's long_initial or short_initial;
//                FullNotional: price x point value;
//                DepositOrDefault: margin_deposit when finite and positive,
//                else price x point value x (-margin_deposit / 100 when
//                finite and negative, else 0.1).
// Throws "Invalid ticker type" for any other instrument, "Point value not
// specified for futures contract: {ticker}" when a notional is needed and
// unknown, and "Invalid futures collateral per contract for {ticker}:
// {value}" when a futures result is not finite and positive.
double required_margin_per_unit(const Instrument& instrument, bool is_long, const FuturesCollateralBasis& basis,
                                double price, double account_margin, double short_margin, double margin_deposit);
// The same for a ticker, with the facts of the default instrument reference.
double required_margin_per_unit(const Ticker& ticker, bool is_long, const FuturesCollateralBasis& basis,
                                double price, double account_margin, double short_margin, double margin_deposit);

}  // namespace zir
