/*
 * Turns optional backtest settings into script statements and appends them to the caller's script.
 * prepare_tool_script first has prepare_loaded_script validate the settings and write them between
 * two marker comments, then hands that text to apply_leverage_settings, which adds the financing
 * options after the block. Later text thus builds on earlier text, and a settings error is
 * reported before a financing one. Absent settings write nothing, except that giving a leverage
 * also brings in default maintenance margins.
 */
#include "zir/toolserver/tools/interim_script_settings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/float_text.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace interim_settings_detail {

// The name is quoted but the value is inserted bare, so callers pass script literals:
// "MaxOpenPositions" and "5" give SetOption("MaxOpenPositions", 5);
std::string set_option(std::string_view name, std::string_view value) {
  return "SetOption(\"" + std::string(name) + "\", " + std::string(value) + ");";
}

std::optional<int> scenario_number(std::string_view name) {
  if (name == "current_bar_close_stops_intraday") return 0;
  if (name == "current_bar_close_stops_close") return 1;
  if (name == "next_bar_open_stops_intraday") return 2;
  if (name == "next_bar_open_stops_next_open") return 3;
  return std::nullopt;
}

// An empty result has two meanings, and `known` separates them: "script" is valid and leaves the
// script's own ranking alone, while an unrecognised name sets `known` to false and is refused by
// the caller. The returned views point at string literals, so they stay valid after the call.
std::optional<std::string_view> rank_expression(std::string_view name, bool& known) {
  known = true;
  if (name == "roc_60") return "ROC(Close, 60)";
  // Max(Close, 0.01) keeps the divisor above zero when a close is zero.
  if (name == "ema_spread") return "100 * (EMA(Close, 10) - EMA(Close, 20)) / Max(Close, 0.01)";
  if (name == "rsi_14") return "RSI(14)";
  if (name == "script") return std::nullopt;
  known = false;
  return std::nullopt;
}

void require_count(const std::optional<std::uint64_t>& count, std::string_view key) {
  if (count && *count == 0) throw ToolError(std::string(key) + " must be at least 1");
}

}  // namespace interim_settings_detail

std::string script_number(double value) {
  // Values less than 2^-52 above or below their truncated part count as whole. Infinity and NaN
  // make the difference NaN, fail this test and go to the general branch.
  if (std::abs(value - std::trunc(value)) < 0x1p-52) {
    std::string text;
    quenlor::append_plain_float_text(text, std::round(value));
    // Rounding negative zero, or a tiny negative such as -1e-17, gives negative zero; its sign is
    // dropped so that the script reads a plain 0.
    return text == "-0" ? "0" : text;
  }
  std::string text;
  quenlor::append_plain_float_text(text, value);
  return text;
}

namespace interim {

void validate_leverage_args(std::optional<double> leverage, std::optional<double> margin_rate) {
  if (leverage && !(std::isfinite(*leverage) && *leverage > 0)) throw ToolError("leverage must be positive and finite");
  if (margin_rate && !(std::isfinite(*margin_rate) && *margin_rate >= 0)) {
    throw ToolError("margin_rate must be nonnegative and finite");
  }
}

// Values are taken as given and not rescaled: a short margin of 130 passes, while 1.3 is refused
// because it lies between zero and 100. Exactly 100 is accepted for long but not for short.
void validate_maintenance_args(std::optional<double> long_margin, std::optional<double> short_margin) {
  if (long_margin && !(std::isfinite(*long_margin) && *long_margin >= 0 && *long_margin <= 100)) {
    throw ToolError("long_maintenance_margin must be finite and between 0 and 100");
  }
  if (short_margin && !(std::isfinite(*short_margin) && (*short_margin == 0 || *short_margin > 100))) {
    throw ToolError("short_maintenance_margin must be finite and either zero or greater than 100");
  }
}

bool resolve_portfolio_semantics(const std::optional<std::string>& mode, bool index_or_watchlist,
                                 std::size_t symbol_count) {
  const std::string chosen = mode.value_or("auto");
  // An empty symbol list also counts as a portfolio here, because the test is for exactly one
  // symbol and not for more than one.
  if (chosen == "auto") return index_or_watchlist || symbol_count != 1;
  if (chosen == "portfolio") return true;
  if (chosen == "single") {
    if (index_or_watchlist || symbol_count != 1) {
      throw ToolError("portfolio_mode=single requires exactly one explicit ticker and no watchlist");
    }
    return false;
  }
  throw ToolError("Invalid portfolio_mode '" + chosen + "'");
}

// Statements come out in a fixed order whatever the caller filled in. `portfolio` must already be
// resolved, since settings.portfolio_mode is not read here; it affects the position limit and the
// ranking.
PreparedBacktestScript prepare_loaded_script(std::string_view script, const BacktestScriptSettings& settings,
                                             bool portfolio) {
  using namespace interim_settings_detail;
  require_count(settings.max_positions, "max_positions");
  require_count(settings.max_long_positions, "max_long_positions");
  require_count(settings.max_short_positions, "max_short_positions");
  if (settings.initial_capital && !(std::isfinite(*settings.initial_capital) && *settings.initial_capital > 0)) {
    throw ToolError("initial_capital must be positive and finite");
  }
  if (settings.position_size_pct &&
      !(std::isfinite(*settings.position_size_pct) && *settings.position_size_pct > 0 &&
        *settings.position_size_pct <= 100)) {
    throw ToolError("position_size_pct must be finite and in (0, 100]");
  }
  const auto finite_or_absent = [](const std::optional<double>& v) { return !v || std::isfinite(*v); };
  if (!finite_or_absent(settings.commission_bps) || !finite_or_absent(settings.slippage_bps)) {
    throw ToolError("commission_bps and slippage_bps must be finite");
  }

  std::vector<std::string> lines;
  PreparedBacktestScript prepared;
  prepared.portfolio = portfolio;
  // Keeps the generated line and the name reported for it in step. The commission pair bypasses it
  // for its first line, so two statements share one reported name.
  const auto add = [&](std::string line, std::string applied) {
    lines.push_back(std::move(line));
    prepared.applied_settings.push_back(std::move(applied));
  };
  if (settings.initial_capital) {
    add(set_option("InitialEquity", script_number(*settings.initial_capital)), "InitialEquity");
  }
  if (settings.commission_bps || settings.slippage_bps) {
    // Both costs are folded into one amount and turned from basis points into a fraction:
    // commission 5 and slippage 3 give 8 * 0.0001 = 0.0008. If just one is given, the other counts
    // as zero.
    const double amount = (settings.commission_bps.value_or(0) + settings.slippage_bps.value_or(0)) * 0.0001;
    lines.push_back(set_option("CommissionMode", "1"));
    add(set_option("CommissionAmount", script_number(amount)), "CommissionMode/CommissionAmount");
  }
  if (settings.trade_scenario) {
    const std::optional<int> number = scenario_number(*settings.trade_scenario);
    if (!number) throw ToolError("Invalid trade_scenario '" + *settings.trade_scenario + "'");
    add(set_option("TradeScenario", std::to_string(*number)), "TradeScenario");
  }
  if (settings.trade_delay_bars) {
    const std::string d = std::to_string(*settings.trade_delay_bars);
    // One delay fills all four arguments, so 1 gives SetTradeDelays(1, 1, 1, 1);
    add("SetTradeDelays(" + d + ", " + d + ", " + d + ", " + d + ");", "SetTradeDelays");
  }
  if (settings.max_positions) {
    // Outside a portfolio the limit is written as 1 whatever was asked, so a request for 10 still
    // yields 1.
    add(set_option("MaxOpenPositions", portfolio ? std::to_string(*settings.max_positions) : "1"), "MaxOpenPositions");
  }
  if (settings.max_long_positions) {
    add(set_option("MaxOpenLong", std::to_string(*settings.max_long_positions)), "MaxOpenLong");
  }
  if (settings.max_short_positions) {
    add(set_option("MaxOpenShort", std::to_string(*settings.max_short_positions)), "MaxOpenShort");
  }
  if (settings.position_size_pct) {
    add("SetPositionSize(" + script_number(*settings.position_size_pct) + ", spsPercentOfEquity);", "SetPositionSize");
  }
  // Presence and value are separate: an explicit false writes "False" and overrides an earlier
  // setting in the script, while an absent one writes nothing.
  if (settings.allow_same_bar_exit) {
    add(set_option("AllowSameBarExit", *settings.allow_same_bar_exit ? "True" : "False"), "AllowSameBarExit");
  }
  if (settings.use_prev_bar_equity_for_pos_sizing) {
    add(set_option("UsePrevBarEquityForPosSizing", *settings.use_prev_bar_equity_for_pos_sizing ? "True" : "False"),
        "UsePrevBarEquityForPosSizing");
  }
  if (settings.same_symbol_reentry_delay_bars) {
    add(set_option("SameSymbolReentryDelayBars", std::to_string(*settings.same_symbol_reentry_delay_bars)),
        "SameSymbolReentryDelayBars");
  }
  // For a single-symbol run the ranking is ignored entirely, so even an unknown name raises no
  // error.
  if (portfolio && settings.portfolio_rank) {
    bool known = false;
    const std::optional<std::string_view> expression = rank_expression(*settings.portfolio_rank, known);
    if (!known) throw ToolError("Invalid portfolio_rank '" + *settings.portfolio_rank + "'");
    if (expression) add("PositionScore = " + std::string(*expression) + ";", "PositionScore");
  }

  // Either marker alone is enough to count as an existing block. It matters only if there are
  // lines to write; otherwise the script passes on untouched, block included.
  if (script.find(kSettingsBlockStart) != std::string_view::npos ||
      script.find(kSettingsBlockEnd) != std::string_view::npos) {
    if (!lines.empty()) {
      throw ToolError(
          "This zirserve cannot yet merge settings into a script that already holds a generated backtest config "
          "block; remove the block or leave the form settings out");
    }
  }
  if (lines.empty()) {
    prepared.script = std::string(script);
    return prepared;
  }
  // Trailing whitespace is cut so that exactly one blank line separates the script from the block,
  // however the script ended.
  std::string_view body = script;
  while (!body.empty() && (body.back() == ' ' || body.back() == '\t' || body.back() == '\n' || body.back() == '\r' ||
                           body.back() == '\f' || body.back() == '\v')) {
    body.remove_suffix(1);
  }
  std::string out(body);
  out += "\n\n";
  out += kSettingsBlockStart;
  out += '\n';
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  // No newline follows the end marker, which is a script comment. Text appended later must start
  // with a newline or it would become part of that comment.
  out += kSettingsBlockEnd;
  prepared.script = std::move(out);
  return prepared;
}

std::string apply_leverage_settings(std::string_view script, const StockFinancing& financing) {
  validate_leverage_args(financing.leverage, financing.margin_rate);
  validate_maintenance_args(financing.long_maintenance_margin, financing.short_maintenance_margin);
  std::string out(script);
  if (financing.leverage) {
    const double leverage = *financing.leverage;
    // Leverage below 1 is held at 1 for the margin but not for the size multiplier. Leverage 4
    // gives AccountMargin 25, multiplier 4 and ShortMargin 125; leverage 0.5 gives 100, 0.5 and
    // 200.
    const double account = 100 / std::max(leverage, 1.0);
    out += "\n\n// Quenlor stock/ETF leverage (entry sizing; not daily rebalancing).\n";
    out += "SetOption(\"AccountMargin\", " + script_number(account) + ");\n";
    out += "SetOption(\"PositionSizeMultiplier\", " + script_number(leverage) + ");\n";
    out += "SetOption(\"ShortMargin\", " + script_number(account + 100) + ");\n";
    // The defaults of 25 and 130 belong to this branch; without a leverage, absent maintenance
    // margins are not written.
    out += "SetOption(\"LongMaintenanceMargin\", " + script_number(financing.long_maintenance_margin.value_or(25)) +
           ");\n";
    out += "SetOption(\"ShortMaintenanceMargin\", " +
           script_number(financing.short_maintenance_margin.value_or(130)) + ");\n";
    if (financing.margin_rate) out += "SetOption(\"MarginRate\", " + script_number(*financing.margin_rate) + ");\n";
    return out;
  }
  const auto append = [&](const char* name, const std::optional<double>& value) {
    if (value) out += "\nSetOption(\"" + std::string(name) + "\", " + script_number(*value) + ");\n";
  };
  append("MarginRate", financing.margin_rate);
  append("LongMaintenanceMargin", financing.long_maintenance_margin);
  append("ShortMaintenanceMargin", financing.short_maintenance_margin);
  return out;
}

}  // namespace interim

PreparedBacktestScript prepare_tool_script(std::string_view script, const BacktestScriptSettings& settings,
                                           bool portfolio, const StockFinancing& financing) {
  PreparedBacktestScript prepared = interim::prepare_loaded_script(script, settings, portfolio);
  // The new text is complete before it replaces the string it was read from, so passing
  // prepared.script as a view is sound. Financing options are not added to applied_settings.
  prepared.script = interim::apply_leverage_settings(prepared.script, financing);
  return prepared;
}

}  // namespace zir::toolserver
