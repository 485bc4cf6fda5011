/*
 * Prepares scripts, tool arguments and engine context so that a run can be repeated with its saved
 * sizing, costs and margin. portfolio_replay_script merges the settings first and then passes the
 * script text through preparation, leverage and commission, each step working on the text the one
 * before returned. Futures margin goes into the engine's context and not into the script. The
 * other functions append exit options, pin buy-and-hold sizing or write in the starting equity.
 * Failures of the tool server's and engine's steps reach the caller as AppError.
 */
#include "app/script_runs/replay_settings.h"

#include <array>
#include <charconv>
#include <optional>

#include "app/script_runs/run_settings.h"
#include "app/script_runs/tool_arguments.h"
#include "app/shell/app_error.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "zir/capital/futures_collateral.h"
#include "zir/context/zir_context.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/market/ticker.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/tools/backtest_settings.h"
#include "zir/toolserver/tools/leverage_settings.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

// For these keys a value in the request itself beats the one recorded in its "backtest_arguments".
constexpr std::array<std::string_view, 5> kReplayWinningKeys = {
    "commission_per_contract", "leverage", "margin_rate", "long_maintenance_margin", "short_maintenance_margin"};
// The order is that of the financing arguments of apply_leverage_settings, which are passed by
// index; reordering the keys would hand a margin rate over as leverage.
constexpr std::array<std::string_view, 4> kLeverageKeys = {"leverage", "margin_rate", "long_maintenance_margin",
                                                           "short_maintenance_margin"};

// Runs a step of the tool server or the engine, its failure as an AppError
// of the same text.
template <class F>
auto passing_text(F&& step) {
  // Handlers are tried from top to bottom, so the two rethrowing ones must precede std::exception.
  // Running out of memory passes through unchanged and is not reported as a settings error.
  try {
    return step();
  } catch (const AppError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
}

std::optional<double> number_member(const JsonValue& object, std::string_view key) {
  const JsonValue* v = json_member(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// A member that is neither absent nor null.
const JsonValue* given(const JsonValue& object, std::string_view key) {
  const JsonValue* v = json_member(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::string shortest_number(double value) {
  char buffer[64];
  // Without a precision, std::to_chars writes the shortest text that reads back as the same
  // double: 5.0 gives "5" and 0.1 gives "0.1".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc{} ? std::string(buffer, end) : std::string("0");
}

}  // namespace

std::string portfolio_replay_script(std::string_view script, const JsonValue& request, std::size_t ticker_count) {
  JsonValue args = saved_backtest_arguments(request);
  if (const JsonValue* recorded = json_member(request, "backtest_arguments"); recorded && recorded->is_object()) {
    for (const auto& [key, value] : recorded->items()) args[key] = value;
  }
  // The last of three layers, where later ones win. With a recorded leverage of 2 and 3 in the
  // request, 3 is used; a recorded key outside the list keeps its recorded value. A null in the
  // request also overwrites, and the leverage step then treats that key as not given.
  for (const std::string_view key : kReplayWinningKeys) {
    if (const JsonValue* v = json_member(request, key)) args[std::string(key)] = *v;
  }

  zir::toolserver::BacktestScriptSettings settings;
  try {
    settings = codec::read_json_value<zir::toolserver::BacktestScriptSettings>(JsonValue(args));
  } catch (const codec::CodecError& e) {
    throw AppError(e.message());
  }
  // When the member is there both fields are assigned, so a cost that is missing from it or not a
  // number ends up empty, whatever was read above.
  if (const JsonValue* validation = json_member(args, "validation")) {
    settings.commission_bps = number_member(*validation, "commission_bps");
    settings.slippage_bps = number_member(*validation, "slippage_bps");
  }
  // The presence of a key is enough, whatever its value; the result is one of the inputs that
  // decide between portfolio and single-ticker semantics.
  const bool list_universe =
      json_member(args, "watchlist") != nullptr || json_member(args, "index") != nullptr ||
      json_member(request, "watchlistId") != nullptr;
  const bool portfolio = passing_text([&] {
    return zir::toolserver::resolve_portfolio_semantics(settings.portfolio_mode, list_universe, ticker_count);
  });
  std::string prepared =
      passing_text([&] { return zir::toolserver::prepare_loaded_script(script, settings, portfolio).effective_script; });

  std::array<std::optional<double>, 4> financing;
  for (std::size_t i = 0; i < kLeverageKeys.size(); ++i) {
    const JsonValue* v = given(args, kLeverageKeys[i]);
    // Leaves the entry empty, which is how an unset value is passed on, as opposed to an explicit
    // 0.
    if (v == nullptr) continue;
    if (!v->is_number()) throw AppError(std::string(kLeverageKeys[i]) + " must be a number");
    financing[i] = v->get<double>();
  }
  prepared = passing_text([&] {
    return zir::toolserver::apply_leverage_settings(prepared, financing[0], financing[1], financing[2], financing[3]);
  });
  // Reads the merged settings, not the request, so a commission that was only recorded is applied
  // as well.
  return apply_saved_futures_commission(prepared, args);
}

std::string apply_saved_futures_commission(std::string_view script, const JsonValue& settings) {
  const JsonValue* commission = json_member(settings, "commission_per_contract");
  if (commission == nullptr) return std::string(script);
  // Per-contract and basis-point costs are alternatives. Null members do not count as chosen: a
  // "validation" with "commission_bps" null passes, one with 0 throws.
  if (const JsonValue* validation = json_member(settings, "validation");
      validation != nullptr && (given(*validation, "commission_bps") || given(*validation, "slippage_bps"))) {
    throw AppError(
        "commission_per_contract cannot be combined with validation commission_bps/slippage_bps; select one cost "
        "model");
  }
  if (!commission->is_number()) throw AppError("commission_per_contract must be a finite nonnegative number");
  const double amount = commission->get<double>();
  return passing_text([&] { return zir::toolserver::apply_commission_per_contract(script, amount); });
}

void apply_saved_futures_margin_config(zir::ZirContext& context, const JsonValue& settings,
                                       std::span<const zir::Ticker> tickers) {
  // Checked before the context is touched, and also for runs without any futures, which return
  // further down.
  if (given(settings, "commission_per_contract") != nullptr) {
    passing_text([&] { zir::toolserver::validate_futures_commission_universe(tickers); });
  }
  zir::FuturesMarginMode mode = zir::FuturesMarginMode::Auto;
  const JsonValue* mode_value = given(settings, "futures_margin_mode");
  if (mode_value != nullptr) {
    try {
      mode = codec::read_json_value<zir::FuturesMarginMode>(JsonValue(*mode_value));
    } catch (const codec::CodecError& e) {
      throw AppError("Invalid futures margin mode: " + e.message());
    }
  }
  // Points into the settings instead of copying; null means that no currency text was given, which
  // the two uses below resolve differently.
  const std::string* currency_text = nullptr;
  if (const JsonValue* c = json_member(settings, "capital_currency"); c != nullptr && c->is_string()) {
    currency_text = &c->get_ref<const std::string&>();
  }
  zir::FuturesMarginConfig config;
  // A frozen configuration is used with the decisions saved in it; only without one is a
  // configuration built from the tickers.
  if (const JsonValue* frozen = given(settings, "futures_margin_config")) {
    try {
      config = codec::read_json_value<zir::FuturesMarginConfig>(JsonValue(*frozen));
    } catch (const codec::CodecError& e) {
      throw AppError("Invalid saved futures margin configuration: " + e.message());
    }
  } else {
    bool any_futures = false;
    for (const zir::Ticker& ticker : tickers) any_futures = any_futures || ticker.is_futures();
    // Without futures there is nothing to configure, and the context stays as it was.
    if (!any_futures) return;
    // Only a mode that is written out is judged here: "full_notional" goes on, any other text
    // throws, and a missing member goes on as Auto.
    if (mode_value != nullptr && mode_value->is_string() && mode_value->get_ref<const std::string&>() != "full_notional") {
      throw AppError(
          "Current futures margin previews require the ZIR MCP backtest; rerun through MCP to save a frozen "
          "futures_margin_config");
    }
    config.capital_currency = currency_text ? *currency_text : std::string("USD");
    for (const zir::Ticker& ticker : tickers) {
      // Each futures ticker gets an entry without a decision, keyed by its text; a ticker listed
      // twice still has one entry.
      if (ticker.is_futures()) config.decisions.insert_or_assign(ticker.to_string(), std::nullopt);
    }
  }
  // The settings' currency comes before the one stored in the configuration, which serves when the
  // settings name none.
  const std::string currency = currency_text ? *currency_text : config.capital_currency;
  std::optional<std::string> account;
  if (const JsonValue* a = json_member(settings, "margin_account"); a != nullptr && a->is_string()) {
    const std::string_view trimmed = codec::trim_unicode_white_space(a->get_ref<const std::string&>());
    // An account of nothing but white space counts as not given.
    if (!trimmed.empty()) account = std::string(trimmed);
  }
  passing_text([&] { zir::apply_futures_margin_config(context, config, tickers, currency, account, mode); });
}

std::string apply_force_exit_overrides(std::string_view script, const JsonValue& settings) {
  static constexpr std::string_view kFlagKeys[] = {"forceExitAtClose", "force_exit_at_close"};
  static constexpr std::string_view kMinuteKeys[] = {"forceExitMinutesBefore", "force_exit_minutes_before"};
  if (!cfg_bool(settings, kFlagKeys, false)) return std::string(script);
  double minutes = cfg_f64(settings, kMinuteKeys, 0.0);
  // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
  // Together with the cap below, -5 gives 0 and 2000 gives 1439.
  if (!(minutes > 0.0)) minutes = 0.0;
  if (minutes > 1439.0) minutes = 1439.0;
  std::string out(script);
  // The leading line break keeps the options out of a last script line that lacks its own, where a
  // trailing // comment would swallow them.
  out += "\nSetOption(\"IntradayForceExitAtClose\", 1);\nSetOption(\"IntradayForceExitMinutesBefore\", ";
  out += shortest_number(minutes);
  out += ");\n";
  return out;
}

void enforce_buy_and_hold_sizing(JsonValue& arguments) {
  if (!arguments.is_object()) return;
  // Existing values are overwritten, so the run holds one long position of the full size whatever
  // the configuration asked for; arguments not named here stay.
  arguments["portfolio_mode"] = "single";
  arguments["max_positions"] = 1;
  arguments["max_long_positions"] = 1;
  arguments.erase("max_short_positions");
  arguments["position_size_pct"] = 100;
  arguments["portfolio_rank"] = "script";
  const auto found = arguments.find("validation");
  if (found == arguments.end() || !found->is_object()) return;
  JsonValue& validation = *found;
  // Built aside because the costs are still read from the old object, which is replaced only at
  // the end. A validation with "commission_bps" 5 and further members comes out with the two fixed
  // ones and that 5; the rest is dropped.
  JsonValue single = JsonValue::object();
  single["validation_mode"] = "single";
  single["cost_sensitivity"] = false;
  for (const char* key : {"commission_bps", "slippage_bps"}) {
    if (const JsonValue* v = given(validation, key)) single[key] = *v;
  }
  validation = std::move(single);
}

std::string inject_initial_equity(std::string script, double equity) {
  // Fixed notation of the largest double has 309 digits before the point; with sign, point and six
  // decimals that is 317 characters, within the buffer.
  char digits[400];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, equity, std::chars_format::fixed, 6);
  // An equity of 100000 gives "initialEquity = 100000.000000;" followed by the trailing comment.
  const std::string line = "initialEquity = " + (error == std::errc{} ? std::string(digits, end) : std::string("0")) +
                           "; // __INITIAL_EQUITY__";
  std::size_t at = 0;
  while ((at = script.find(kInitialEquityMarker, at)) != std::string::npos) {
    script.replace(at, kInitialEquityMarker.size(), line);
    // Continues behind the inserted line, so a marker text occurring inside it is not found again
    // and the loop comes to an end.
    at += line.size();
  }
  return script;
}

std::string prepare_buy_and_hold_initial_equity(std::string script, const JsonValue& settings) {
  const std::optional<double> equity = numeric_ds_field(settings, kBuyAndHoldEquityKeys);
  // With no equity in the settings the script is returned unchanged, markers included.
  if (!equity) return script;
  return inject_initial_equity(std::move(script), *equity);
}

}  // namespace quenlor::app
