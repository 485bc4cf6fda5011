/*
 * Turns a loosely typed configuration object into LiveParams, and checks it before handing it out.
 * Lookups go through the key lists below, with defaults filled in where no usable key exists; some
 * later defaults depend on earlier fields, so the reading order matters. Confidence settings are
 * read and validated in separate steps, so that parse_live_params can report money faults ahead of
 * confidence faults. The small helpers for futures hours and the daily loss limit derive a value
 * from several sources.
 */
#include "app/live/supervisor/live_params.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "app/live/script_runs/live_run_params.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app_error.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/analysis/static_options.h"
#include "zir/market/futures_symbols.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using codec::json_member;

template <std::size_t N>
using KeyList = std::array<std::string_view, N>;

constexpr KeyList<2> kMinTrades = {"confidenceMinLiveTrades", "confidence_min_live_trades"};
constexpr KeyList<2> kWarn = {"confidenceWarnBelow", "confidence_warn_below"};
constexpr KeyList<2> kHalt = {"confidenceHaltBelow", "confidence_halt_below"};
constexpr KeyList<2> kTest = {"confidenceTest", "confidence_test"};
constexpr KeyList<2> kAlpha = {"sprtAlpha", "sprt_alpha"};
constexpr KeyList<2> kBeta = {"sprtBeta", "sprt_beta"};
constexpr KeyList<2> kH1 = {"sprtH1MeanFraction", "sprt_h1_mean_fraction"};

constexpr KeyList<1> kProvider = {"provider"};
constexpr KeyList<2> kDataProvider = {"dataProvider", "data_provider"};
constexpr KeyList<1> kTimeframe = {"timeframe"};
constexpr KeyList<2> kRunId = {"runId", "run_id"};
constexpr KeyList<1> kLabel = {"label"};
constexpr KeyList<2> kMode = {"executionMode", "execution_mode"};
constexpr KeyList<2> kAllowLive = {"allowLiveOrders", "allow_live_orders"};
// Both "live" spellings come before the plain ones: with {"orderType": A, "live_order_type": B}
// the result is B.
constexpr KeyList<4> kOrderType = {"liveOrderType", "live_order_type", "orderType", "order_type"};
constexpr KeyList<2> kMargin = {"auctionSafetyMarginSeconds", "auction_safety_margin_seconds"};
constexpr KeyList<2> kUseRth = {"useRth", "use_rth"};
constexpr KeyList<2> kWarmup = {"warmupDays", "warmup_days"};
constexpr KeyList<1> kWorkspace = {"workspace"};
constexpr KeyList<1> kProject = {"project"};
constexpr KeyList<2> kReconcile = {"reconcileBroker", "reconcile_broker"};
constexpr KeyList<2> kPolicy = {"reconciliationPolicy", "reconciliation_policy"};
constexpr KeyList<2> kCapital = {"allocatedCapital", "allocated_capital"};
constexpr KeyList<2> kMaxLoss = {"maxLoss", "max_loss"};
constexpr KeyList<2> kOutsideRth = {"outsideRth", "outside_rth"};
constexpr KeyList<4> kExitOrderType = {"liveExitOrderType", "live_exit_order_type", "exitOrderType",
                                       "exit_order_type"};
constexpr KeyList<2> kHonorTiming = {"honorScriptTradeTiming", "honor_script_trade_timing"};
constexpr KeyList<2> kSameDayMoc = {"allowEstimatedSameDayMoc", "allow_estimated_same_day_moc"};
constexpr KeyList<2> kLimitOffset = {"limitPriceOffsetBps", "limit_price_offset_bps"};
// These are three different names, not spellings of one: tradeAccount outranks account, which
// outranks twsAccount.
constexpr KeyList<3> kAccount = {"tradeAccount", "account", "twsAccount"};
constexpr KeyList<2> kDailyLoss = {"maxDailyLossPct", "max_daily_loss_pct"};

// Returns an owned copy. The fallback applies when no text is found, not when the text found is
// empty, so a label of "" stays empty.
std::string text_or(const JsonValue& cfg, Keys keys, std::string_view fallback) {
  return std::string(cfg_str(cfg, keys).value_or(fallback));
}

std::string default_run_id() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "zir-live-" + std::to_string(ms);
}

// Both ends count, so a halt threshold of 0 and a warn threshold of 1 are accepted.
bool in_unit_interval(double v) { return v >= 0.0 && v <= 1.0; }
// Neither end counts, so an alpha or beta of exactly 0 or 1 is refused.
bool in_open_unit_interval(double v) { return v > 0.0 && v < 1.0; }

}  // namespace

ConfidenceParams ConfidenceParams::parse(const JsonValue& cfg) {
  ConfidenceParams p;
  // The default replaces a missing value, not a zero: an explicit 0 is kept here and refused by
  // validate().
  p.confidence_min_live_trades = cfg_u64(cfg, kMinTrades).value_or(5);
  // Warn and halt get their defaults independently. Setting just confidenceWarnBelow to 0.3 leaves
  // halt at 0.35, and validate() then refuses the pair because halt exceeds warn.
  p.confidence_warn_below = cfg_f64(cfg, kWarn, 0.6);
  p.confidence_halt_below = cfg_f64(cfg, kHalt, 0.35);
  p.confidence_test = parse_confidence_test(cfg_str(cfg, kTest));
  p.sprt_alpha = cfg_f64(cfg, kAlpha, 0.05);
  p.sprt_beta = cfg_f64(cfg, kBeta, 0.05);
  p.sprt_h1_mean_fraction = cfg_f64(cfg, kH1, 0.0);
  p.baseline = parse_confidence_baseline(cfg);
  return p;
}

void ConfidenceParams::validate() const {
  if (confidence_min_live_trades == 0) throw AppError("confidenceMinLiveTrades must be greater than zero");
  // NaN fails every comparison, so it fails here too.
  if (!in_unit_interval(confidence_halt_below) || !in_unit_interval(confidence_warn_below) ||
      confidence_halt_below > confidence_warn_below) {
    throw AppError("confidence thresholds must be between 0 and 1 with halt <= warn");
  }
  // The SPRT numbers are checked when that test is chosen, and otherwise ignored here. Alpha 0.5
  // with beta 0.5 passes both interval checks but is refused, since the sum must stay below 1.
  if (confidence_test == zir::ConfidenceTest::Sprt &&
      !(in_open_unit_interval(sprt_alpha) && in_open_unit_interval(sprt_beta) && sprt_alpha + sprt_beta < 1.0 &&
        sprt_h1_mean_fraction >= 0.0 && sprt_h1_mean_fraction < 1.0)) {
    throw AppError("SPRT requires alpha and beta in (0,1) with alpha+beta < 1, and h1MeanFraction in [0,1)");
  }
}

// Copies the thresholds without checking them, so call validate() first, as parse_confidence_setup
// and parse_live_params do.
std::optional<zir::ConfidenceValidator> ConfidenceParams::validator() const {
  if (!baseline) return std::nullopt;
  zir::ConfidenceValidator v;
  v.baseline = *baseline;
  v.warn_below = confidence_warn_below;
  v.halt_below = confidence_halt_below;
  v.min_live_trades = confidence_min_live_trades;
  // Fixed here; parse() reads no key for it.
  v.ci_z = 2.0;
  v.sprt_alpha = sprt_alpha;
  v.sprt_beta = sprt_beta;
  v.sprt_h1_mean_fraction = sprt_h1_mean_fraction;
  v.test = confidence_test;
  return v;
}

ConfidenceParams parse_confidence_setup(const JsonValue& cfg) {
  ConfidenceParams p = ConfidenceParams::parse(cfg);
  p.validate();
  return p;
}

std::vector<std::string> explicit_ticker_symbols_from_ds_cfg(const JsonValue& cfg) {
  return ticker_symbols_from_ds_cfg(cfg, std::nullopt);
}

bool default_outside_rth(const JsonValue& cfg) {
  const auto symbols = explicit_ticker_symbols_from_ds_cfg(cfg);
  // Needed because the loop below would find no objection in an empty list and let the function go
  // on to answer true.
  if (symbols.empty()) return false;
  for (const auto& symbol : symbols) {
    // One symbol that is not a futures symbol settles the answer for the whole list.
    if (!zir::is_futures_display_symbol(symbol)) return false;
  }
  for (const std::string_view key : {"useRTH", "useRth", "use_rth"}) {
    // The first key found decides and the rest are not consulted. Anything but JSON true allows
    // outside hours, so {"useRTH": false, "useRth": true} gives true, and so does the text "true".
    if (const JsonValue* v = json_member(cfg, key)) return !(v->is_boolean() && v->get<bool>());
  }
  return true;
}

std::optional<double> resolve_max_daily_loss_percent(const JsonValue& cfg, std::string_view script) {
  // A zero, negative or NaN setting falls through to the script rather than switching the limit
  // off: with 0 here and 3 in the script, the result is 3.
  if (const auto chosen = cfg_optional_f64(cfg, kDailyLoss); chosen && *chosen > 0.0) return chosen;
  const double from_script = zir::script_max_daily_loss_percent(script);
  if (from_script > 0.0) return from_script;
  return std::nullopt;
}

// Reads the fields first, then checks amounts, confidence, limit offset and the same-day option.
// Keep that order when adding a field, since it decides which error a request with several faults
// gets.
LiveParams parse_live_params(const JsonValue& cfg) {
  LiveParams p;
  p.provider = text_or(cfg, kProvider, "futu");
  const auto data_provider = cfg_str(cfg, kDataProvider);
  const std::string_view trimmed_data =
      data_provider ? codec::trim_unicode_white_space(*data_provider) : std::string_view();
  // A data provider that is missing or just white space follows the execution provider, so
  // provider has to be read first.
  p.data_provider = trimmed_data.empty() ? p.provider : std::string(trimmed_data);
  p.timeframe = parse_bar_size(cfg_str(cfg, kTimeframe).value_or("1m"));
  if (const auto id = cfg_str(cfg, kRunId)) {
    p.run_id = std::string(*id);
  } else {
    p.run_id = default_run_id();
  }
  // Falls back to the run id, generated or given, which must therefore be settled by now.
  p.label = text_or(cfg, kLabel, p.run_id);
  p.execution_mode = parse_live_execution_mode(cfg_str(cfg, kMode));
  // Outside Live mode a request for live orders is turned into false, not refused.
  p.allow_live_orders = cfg_bool(cfg, kAllowLive, false) && p.execution_mode == zir::ExecutionMode::Live;
  if (const auto text = cfg_str(cfg, kOrderType)) {
    p.order_type = parse_live_order_type(text);
    // Records that the request itself named a type; the default branch leaves this empty, so the
    // two cases stay distinguishable although order_type is set in both.
    p.explicit_order_type = p.order_type;
  } else {
    p.order_type = parse_live_order_type(std::nullopt);
  }
  const std::uint64_t margin = cfg_u64(cfg, kMargin).value_or(0);
  // Checked before the cast to a signed type: 9223372036854775807 passes, while one more would no
  // longer fit.
  if (margin > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw AppError("auctionSafetyMarginSeconds is too large");
  }
  p.auction_safety_margin_seconds = static_cast<std::int64_t>(margin);
  p.use_rth = cfg_bool(cfg, kUseRth, true);
  p.warmup_days = cfg_u64(cfg, kWarmup).value_or(2);
  p.workspace = text_or(cfg, kWorkspace, "");
  p.project = text_or(cfg, kProject, "");
  p.reconcile_broker = cfg_bool(cfg, kReconcile, false);
  p.reconciliation_policy = parse_reconciliation_policy(cfg_str(cfg, kPolicy));
  p.allocated_capital = cfg_f64(cfg, kCapital, 1000.0);
  p.max_loss = cfg_f64(cfg, kMaxLoss, 200.0);
  // An explicit outsideRth wins; the futures rule supplies just the default.
  p.outside_rth = cfg_bool(cfg, kOutsideRth, default_outside_rth(cfg));
  // Stays empty when no exit type is given, so no default is substituted here.
  if (const auto text = cfg_str(cfg, kExitOrderType)) p.exit_order_type = parse_live_order_type(text);
  p.honor_script_trade_timing = cfg_bool(cfg, kHonorTiming, false);
  p.allow_estimated_same_day_moc = cfg_bool(cfg, kSameDayMoc, false);
  p.limit_price_offset_bps = cfg_optional_f64(cfg, kLimitOffset);
  p.confidence = ConfidenceParams::parse(cfg);
  if (const auto account = cfg_str(cfg, kAccount)) {
    const std::string_view trimmed = codec::trim_unicode_white_space(*account);
    // An account of nothing but white space counts as no account, which keeps the field's promise
    // of never being empty.
    if (!trimmed.empty()) p.account = std::string(trimmed);
  }

  // The finite test catches infinity, which would pass the comparison with zero.
  if (!(std::isfinite(p.allocated_capital) && p.allocated_capital > 0.0)) {
    throw AppError("allocatedCapital must be a finite positive amount");
  }
  // Compares against the capital just checked. The defaults take part too: allocatedCapital 100
  // with no maxLoss is refused, because the default loss of 200 exceeds it.
  if (!(std::isfinite(p.max_loss) && p.max_loss > 0.0 && p.max_loss <= p.allocated_capital)) {
    throw AppError("maxLoss must be finite, positive, and no greater than allocatedCapital");
  }
  p.confidence.validate();
  if (p.limit_price_offset_bps && !(std::isfinite(*p.limit_price_offset_bps) && *p.limit_price_offset_bps >= 0.0)) {
    throw AppError("limitPriceOffsetBps must be finite and non-negative");
  }
  // Both conditions are required: a Daily timeframe alone is not enough while
  // honorScriptTradeTiming is left at its default of false.
  if (p.allow_estimated_same_day_moc &&
      !(p.timeframe.kind() == zir::BarSize::Kind::Daily && p.honor_script_trade_timing)) {
    throw AppError("allowEstimatedSameDayMoc requires a Daily timeframe and honorScriptTradeTiming=true");
  }
  return p;
}

}  // namespace quenlor::app
