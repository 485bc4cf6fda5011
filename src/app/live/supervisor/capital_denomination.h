#pragma once
// The currency a session's capital is allocated in, taken from the backtest
// the strategy was validated with, and the exchange rates that backtest
// recorded; how capital units become account units; the currency shown
// with a session's P&L; and the futures collateral a session executes
// under.
//
// from_ds_cfg never fails: it reads the configuration, then its
// "backtest_arguments" object, each for "capital_currency",
// "capitalCurrency", then "futures_margin_config"."capital_currency" (the
// first non-blank string, trimmed and upper-cased); none found but
// backtest_arguments naming "script_path" or "script": "USD". Conversions
// are every readable "currency_conversion" of
// "futures_margin_config"."decisions", in order, over both objects.
//
// account_units_per_capital_unit (account A, capital C):
//   A == C (ASCII case)              factor 1, no source
//   a broker rate for C              validated_fx_rate decides (its text)
//   else the recorded conversion A/C, which must agree with every later one
//   and be at most 30 minutes old:
//     "no broker {A}/{C} exchange rate was recorded by the strategy's exact backtest; run it with a broker margin preview on this account before enabling Live"
//     "the strategy's recorded {A}/{C} exchange rates disagree; re-run the exact backtest before enabling Live"
//     "the recorded {A}/{C} exchange rate from {as_of} is older than 30 minutes; re-run the exact backtest before enabling Live"
//
// Errors: AppError with those texts and the engine's checks' texts.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/broker/broker_records.h"
#include "zir/capital/futures_collateral.h"
#include "zir/instruments/futures_margin.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

inline constexpr std::string_view kDeclaredCurrencySource = "declared";
inline constexpr std::string_view kUnknownCurrencySource = "unknown; re-run a currency-declared backtest";
inline constexpr std::string_view kRecordedConversionSource =
    "backtest.futures_margin_config.currency_conversion (accountSummary.ExchangeRate)";

struct CapitalConversion {
  double factor = 1.0;  // account units per capital unit
  std::optional<std::string> source;
  std::optional<zir::UtcDateTime> as_of;
};

struct CapitalDenomination {
  std::vector<zir::FuturesMarginCurrencyConversion> conversions;
  std::optional<std::string> capital_currency;  // upper case, never blank

  static CapitalDenomination from_ds_cfg(const codec::JsonValue& cfg);
  // (currency, "declared") or ("", the unknown label).
  std::pair<std::string, std::string_view> effective_capital_currency() const;
  static CapitalConversion account_units_per_capital_unit(
      const std::vector<zir::FuturesMarginCurrencyConversion>& conversions, std::string_view account_currency,
      std::string_view capital_currency, const std::vector<zir::BrokerFxRate>& fx_rates, zir::UtcDateTime now);

  bool operator==(const CapitalDenomination&) const = default;
};

// The declared currency, else the one instrument currency all symbols
// share, else "".
std::string session_display_currency(const CapitalDenomination& denomination,
                                     const std::vector<std::string>& symbols);

// The first instrument's refusal, in order.
void validate_capital_currency_against_instruments(const std::vector<zir::Ticker>& tickers,
                                                   std::string_view capital_currency);

// Over (data ticker, execution ticker) pairs: the recorded margin
// decisions, else full notional for every futures execution ticker unless
// a margin mode other than "full_notional" was asked for.
zir::FuturesCollateralPolicy execution_collateral_policy(
    const codec::JsonValue& cfg, const std::vector<std::pair<zir::Ticker, zir::Ticker>>& pairs);

// What a one-shot live run executes under: its tickers paired with
// themselves through execution_collateral_policy, and the declared capital
// currency (upper case; none when blank).
struct ExecutionCollateral {
  zir::FuturesCollateralPolicy policy;
  std::optional<std::string> capital_currency;
};
ExecutionCollateral executing_run_collateral(const codec::JsonValue& request, const std::vector<zir::Ticker>& tickers);

}  // namespace quenlor::app
