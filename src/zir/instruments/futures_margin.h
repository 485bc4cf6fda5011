#pragma once
// The collateral of futures contracts: broker margin previews and the frozen
// per-ticker decisions of a run, with their validation. The run's collateral
// policy built from them lives with the capital rules
// (zir/capital/futures_collateral.h).
//
// A futures ticker is margined either by a broker's preview of one contract
// (FuturesMarginSnapshot) or by its full notional value (price times point
// value). A run freezes one decision per futures ticker (FuturesMarginConfig:
// a snapshot, or null for full notional) and accepts them according to its
// FuturesMarginMode:
//
//   mode             JSON text         display name    accepts
//   auto             "auto"            Auto            a snapshot or null per ticker
//   broker_preview   "broker_preview"  BrokerPreview   a snapshot for every ticker
//   full_notional    "full_notional"   FullNotional    null for every ticker
//
// Texts compared "ignoring case" map only A to Z to a to z, with no
// trimming; "blank" is empty or Unicode white space only; amounts must be
// "positive finite" where so stated. Maps are keyed by the ticker's text
// form (Ticker::to_string), byte for byte.
//
// Errors: validation throws InterpreterError (Runtime) with these texts:
//   validate             "Invalid futures commission estimate or currency provenance"
//                        "Futures margin preview must contain positive finite initial and maintenance amounts"
//                        "Futures margin preview lacks account, currency or contract provenance"
//                        "Invalid futures margin currency conversion provenance"
//   validated_snapshots  "Frozen futures margin capital_currency does not match the strategy"
//                        "Futures contract {ticker} currency does not match capital_currency {capital}"
//                        "Frozen futures margin config has no decision for {ticker}"
//                        "Frozen futures margin decision for {ticker} conflicts with futures_margin_mode {Mode}"
//                        "Frozen futures margin snapshot for {requested} cannot be applied to {ticker}"
//                        "Frozen futures margin account or currency does not match the request"
// The JSON forms are in futures_margin_json.h.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "common/codec/field_table.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"

namespace zir {

enum class FuturesMarginMode : std::uint8_t { Auto, BrokerPreview, FullNotional };

constexpr auto enum_table(FuturesMarginMode) {
  return quenlor::codec::enumeration<FuturesMarginMode>(
      "FuturesMarginMode", {{FuturesMarginMode::Auto, "Auto", "auto"},
                            {FuturesMarginMode::BrokerPreview, "BrokerPreview", "broker_preview"},
                            {FuturesMarginMode::FullNotional, "FullNotional", "full_notional"}});
}

// "Auto", "BrokerPreview", "FullNotional": how messages name a mode.
std::string_view futures_margin_mode_display_name(FuturesMarginMode mode) noexcept;
// "auto", "broker_preview", "full_notional".
std::string_view futures_margin_mode_text(FuturesMarginMode mode) noexcept;

// The broker's commission estimate for one contract.
struct FuturesCommissionEstimate {
  double long_per_contract = 0;
  double short_per_contract = 0;
  std::string currency;  // must equal the snapshot's, ignoring case
  UtcDateTime as_of{};
  std::string source;  // provenance line

  QUENLOR_RECORD(FuturesCommissionEstimate,
                 QUENLOR_FIELD(long_per_contract, "long_per_contract"),
                 QUENLOR_FIELD(short_per_contract, "short_per_contract"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(as_of, "as_of"),
                 QUENLOR_FIELD(source, "source"))
  bool operator==(const FuturesCommissionEstimate&) const = default;
};

// The conversion applied when the broker quoted in another currency.
struct FuturesMarginCurrencyConversion {
  std::string source_currency;  // what the broker quoted in
  std::string target_currency;  // the snapshot's currency, ignoring case
  double source_per_target = 0;
  UtcDateTime as_of{};

  QUENLOR_RECORD(FuturesMarginCurrencyConversion,
                 QUENLOR_FIELD(source_currency, "source_currency"),
                 QUENLOR_FIELD(target_currency, "target_currency"),
                 QUENLOR_FIELD(source_per_target, "source_per_target"),
                 QUENLOR_FIELD(as_of, "as_of"))
  bool operator==(const FuturesMarginCurrencyConversion&) const = default;
};

// One broker margin preview of one futures contract, amounts in `currency`.
struct FuturesMarginSnapshot {
  std::optional<FuturesCommissionEstimate> commission_estimate;
  double long_initial = 0;
  double short_initial = 0;
  double long_maintenance = 0;
  double short_maintenance = 0;
  std::string currency;
  std::string account;           // the broker account the preview was made for
  std::string requested_ticker;  // text form of the ticker it was asked for
  std::string contract;          // the broker's identification of the priced contract
  UtcDateTime as_of{};
  std::string source;  // provenance line
  std::optional<FuturesMarginCurrencyConversion> currency_conversion;

  // Provenance and sanity, in this order: the commission estimate (amounts
  // finite, not negative, below 1e100; its currency; a source), the four
  // margins (positive finite), the texts (not blank), the conversion (rate
  // positive finite, a source currency, target = currency). Any age passes.
  void validate() const;

  QUENLOR_RECORD(FuturesMarginSnapshot,
                 QUENLOR_FIELD(commission_estimate, "commission_estimate"),
                 QUENLOR_FIELD(long_initial, "long_initial"),
                 QUENLOR_FIELD(short_initial, "short_initial"),
                 QUENLOR_FIELD(long_maintenance, "long_maintenance"),
                 QUENLOR_FIELD(short_maintenance, "short_maintenance"),
                 QUENLOR_FIELD(currency, "currency"),
                 QUENLOR_FIELD(account, "account"),
                 QUENLOR_FIELD(requested_ticker, "requested_ticker"),
                 QUENLOR_FIELD(contract, "contract"),
                 QUENLOR_FIELD(as_of, "as_of"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(currency_conversion, "currency_conversion"))
  bool operator==(const FuturesMarginSnapshot&) const = default;
};

// The script options that carry a collateral policy into a run: the
// snapshot map as compact JSON, and the full-notional tickers as a compact
// JSON array in ascending byte order.
inline constexpr std::string_view kFuturesMarginSnapshotsOption = "__futures_margin_snapshots";
inline constexpr std::string_view kFuturesFullNotionalOption = "__futures_full_notional";

// Ticker text -> snapshot.
using FuturesMarginSnapshotMap = std::map<std::string, FuturesMarginSnapshot>;
// Ticker text -> snapshot, or nothing for full notional.
using FuturesMarginDecisionMap = std::map<std::string, std::optional<FuturesMarginSnapshot>>;

// The frozen decisions of a run. Entries for tickers the run does not trade
// are allowed and never looked at.
struct FuturesMarginConfig {
  std::string capital_currency;
  FuturesMarginDecisionMap decisions;

  // Checks the decisions against a run: its tickers (in order; tickers that
  // are not futures are skipped), the strategy's capital currency, an
  // optional broker account (when given, every snapshot's account must equal
  // it exactly) and the mode. The first failure, in ticker order, is thrown.
  FuturesMarginSnapshotMap validated_snapshots(std::span<const Ticker> tickers, std::string_view capital_currency,
                                               const std::optional<std::string>& account,
                                               FuturesMarginMode mode) const;

  QUENLOR_RECORD(FuturesMarginConfig,
                 QUENLOR_FIELD(capital_currency, "capital_currency"),
                 QUENLOR_FIELD(decisions, "decisions"))
  bool operator==(const FuturesMarginConfig&) const = default;
};

}  // namespace zir
