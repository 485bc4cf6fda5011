#pragma once
// A start or arm request's data-source configuration as one validated
// record. Keys are read in a fixed order, camelCase before snake_case; the
// first key present with the expected JSON type wins and a key of another
// type counts as absent (whole-number settings also take decimal digit
// texts). The first failure in reading order is the one reported, then the
// checks after reading:
//   "auctionSafetyMarginSeconds is too large"              above 2^63 - 1
//   "allocatedCapital must be a finite positive amount"
//   "maxLoss must be finite, positive, and no greater than allocatedCapital"
//   "confidenceMinLiveTrades must be greater than zero"
//   "confidence thresholds must be between 0 and 1 with halt <= warn"
//   "SPRT requires alpha and beta in (0,1) with alpha+beta < 1, and h1MeanFraction in [0,1)"
//   "limitPriceOffsetBps must be finite and non-negative"
//   "allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true"
// besides the bar-size, choice-text and baseline texts of their parsers.
//
// Defaults of {}: provider and data provider "futu", "1m", run id
// "zir-live-" + Unix milliseconds (also the label), PaperLive, Market,
// 2 warm-up days, NetToTarget, capital 1000, loss limit 200, confidence
// 5 / 0.6 / 0.35 / ci_mean / 0.05 / 0.05 / 0, no baseline, no account.
//
// Errors: AppError with the texts above.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "zir/accounting/confidence.h"
#include "zir/broker/order_request.h"
#include "zir/market/bar_size.h"
#include "zir/market/market_enums.h"

namespace quenlor::app {

struct ConfidenceParams {
  std::optional<zir::StrategyBaseline> baseline;
  std::uint64_t confidence_min_live_trades = 5;
  double confidence_warn_below = 0.6;
  double confidence_halt_below = 0.35;
  zir::ConfidenceTest confidence_test = zir::ConfidenceTest::CiMean;
  double sprt_alpha = 0.05;
  double sprt_beta = 0.05;
  double sprt_h1_mean_fraction = 0.0;

  // Read only; no range checks.
  static ConfidenceParams parse(const codec::JsonValue& cfg);
  void validate() const;
  // None without a baseline; the interval is 2 standard errors wide.
  std::optional<zir::ConfidenceValidator> validator() const;
};

// parse followed by validate (what a replay start reads).
ConfidenceParams parse_confidence_setup(const codec::JsonValue& cfg);

struct LiveParams {
  std::string provider;
  std::string data_provider;
  zir::BarSize timeframe;
  std::string run_id;
  std::string label;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  bool allow_live_orders = false;  // asked for and Live
  zir::BrokerOrderType order_type = zir::BrokerOrderType::Market;
  std::optional<zir::BrokerOrderType> explicit_order_type;
  std::int64_t auction_safety_margin_seconds = 0;
  bool use_rth = true;
  std::uint64_t warmup_days = 2;
  std::string workspace;
  std::string project;
  bool reconcile_broker = false;
  zir::ReconciliationPolicy reconciliation_policy = zir::ReconciliationPolicy::NetToTarget;
  double allocated_capital = 1000.0;
  double max_loss = 200.0;
  bool outside_rth = false;
  std::optional<zir::BrokerOrderType> exit_order_type;
  bool honor_script_trade_timing = false;
  bool allow_estimated_same_day_moc = false;
  std::optional<double> limit_price_offset_bps;
  ConfidenceParams confidence;
  std::optional<std::string> account;  // never empty when present
};

LiveParams parse_live_params(const codec::JsonValue& cfg);

// An all-futures explicit ticker list trades outside regular hours unless
// "useRTH" / "useRth" (else "use_rth") is JSON true; anything else: false.
bool default_outside_rth(const codec::JsonValue& cfg);

// "maxDailyLossPct" (else "max_daily_loss_pct") when a number above 0,
// else the script's static "MaxDailyLossPercent" when above 0.
std::optional<double> resolve_max_daily_loss_percent(const codec::JsonValue& cfg, std::string_view script);

// "tickers" strings trimmed, leading "$" removed, empty and repeated ones
// dropped, in order of first appearance.
std::vector<std::string> explicit_ticker_symbols_from_ds_cfg(const codec::JsonValue& cfg);

}  // namespace quenlor::app
