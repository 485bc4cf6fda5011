/*
 * Walks a script's syntax tree, notes which backtest settings it makes, and then warns about those
 * that are absent, half given or not positive. The walk only collects facts in the analyzer's
 * fields, and the checks run after the last statement, because a setting may stand below the first
 * entry signal. Conditions are not evaluated, so a setting found inside a branch counts as made. A
 * script that never assigns Buy or Short gets no findings; otherwise each finding points at the
 * first such assignment.
 */
#include "zir/doctor/configuration.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "zir/doctor/source_lines.h"
#include "zir/doctor/syntax_helpers.h"

namespace zir::doctor::configuration {

// True when the expression is Sell or Cover or holds one of them at some depth. After a hit the
// remaining children are passed over without descending into them.
bool contains_exit_signal(const Expression& expr) {
  if (is_reserved(expr, ReservedVariable::Sell) || is_reserved(expr, ReservedVariable::Cover)) return true;
  bool found = false;
  for_each_child(expr, [&](const Expression& child) {
    if (!found) found = contains_exit_signal(child);
  });
  return found;
}

// Looks for BarsSince with an exit signal inside its first argument. In `Buy = Cross(C, M) AND
// BarsSince(Sell) > 5` the recursion reaches the call below the comparison and finds Sell, so the
// result is true; `BarsSince(Buy) > 5` does not count. The number compared against is not
// examined.
bool contains_reentry_gate(const Expression& expr) {
  if (const auto* call = as_call_named(expr, "BarsSince")) {
    if (!call->arguments.empty() && contains_exit_signal(call->arguments.front())) return true;
  }
  bool found = false;
  for_each_child(expr, [&](const Expression& child) {
    if (!found) found = contains_reentry_gate(child);
  });
  return found;
}

namespace {

// Holds the facts of one script. Call walk_statement for every top-level statement first and
// checks once at the end, since checks moves the findings out.
class ConfigurationAnalyzer {
 public:
  explicit ConfigurationAnalyzer(std::string_view source) : lines_(source) {}

  void walk_statement(const Statement& statement);
  std::vector<DoctorFinding> checks();

 private:
  void handle_assignment_target(const Expression& target);
  void note_entry_value(const Expression& target, const Expression& value);
  void scan_expr(const Expression& expr);
  bool is_set(const std::string& upper_name) const { return set_options_.count(upper_name) != 0; }
  void missing_finding(std::string_view rule, std::string_view fix, std::string_view explanation);
  void require_positive_option(const std::string& upper_name, std::string_view rule, std::string_view fix,
                               std::string_view explanation);

  SourceLines lines_;
  // Empty until Buy or Short is assigned. It decides whether checks reports anything and gives
  // every finding its location.
  std::optional<Location> first_entry_;
  // Upper-cased names of the options set, whatever their value. Names looked up here must be
  // written in upper case.
  std::set<std::string> set_options_;
  // Only options given a numeric literal, with the last one walked winning.
  // `SetOption("MaxOpenPositions", n)` appears in set_options_ but not here, so it raises neither
  // the missing nor the unbounded finding.
  std::unordered_map<std::string, double> option_values_;
  bool sizing_declared_ = false;
  bool score_assigned_ = false;
  bool rotational_ = false;
  bool trade_delays_set_ = false;
  // Set by either of two routes: a positive SameSymbolReentryDelayBars literal, or a BarsSince
  // gate in the value of an entry signal.
  bool reentry_guarded_ = false;
  bool has_long_entry_ = false;
  bool has_short_entry_ = false;
  std::vector<DoctorFinding> findings_;
};

bool is_entry_target(const Expression& target) {
  return is_reserved(target, ReservedVariable::Buy) || is_reserved(target, ReservedVariable::Short);
}

void ConfigurationAnalyzer::walk_statement(const Statement& statement) {
  // Targets first, then what the statement reads.
  if (const auto* assignment = statement.as<Statement::Assignment>()) {
    handle_assignment_target(assignment->target);
    if (assignment->value) {
      // The assigned value is itself a statement; only a plain expression is searched for a
      // re-entry gate on this target.
      if (const auto* plain = assignment->value->as<Statement::ExpressionStatement>()) {
        note_entry_value(assignment->target, plain->expression);
      }
    }
  } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    for (const Expression& target : multi->targets) {
      handle_assignment_target(target);
      // Every target is paired with the whole right-hand side, so a gate anywhere in it counts for
      // an entry signal among the targets.
      if (multi->value) note_entry_value(target, *multi->value);
    }
  }
  // Recursing into both statements and expressions is what finds settings inside nested blocks and
  // calls inside other expressions.
  for_each_child(
      statement, [this](const Statement& child) { walk_statement(child); },
      [this](const Expression& child) { scan_expr(child); });
}

// A gate counts only in the value of Buy or Short; the same BarsSince call assigned to another
// variable does not delay an entry.
void ConfigurationAnalyzer::note_entry_value(const Expression& target, const Expression& value) {
  if (is_entry_target(target) && contains_reentry_gate(value)) reentry_guarded_ = true;
}

// Notes what an assignment declares merely by its target. The location is kept for the first Buy
// or Short only, while the direction flags record both.
void ConfigurationAnalyzer::handle_assignment_target(const Expression& target) {
  const auto* reserved = target.as<Expression::Reserved>();
  if (reserved == nullptr) return;
  switch (reserved->variable) {
    case ReservedVariable::Buy:
      if (!first_entry_) first_entry_ = target.location;
      has_long_entry_ = true;
      break;
    case ReservedVariable::Short:
      if (!first_entry_) first_entry_ = target.location;
      has_short_entry_ = true;
      break;
    case ReservedVariable::PositionSize:
      sizing_declared_ = true;
      break;
    case ReservedVariable::PositionScore:
      score_assigned_ = true;
      break;
    default:
      break;
  }
}

// Reads a bare integer or real literal. A variable or a call gives nothing, because no expression
// is evaluated here.
std::optional<double> numeric_literal(const Expression& expr) {
  const auto* literal = expr.as<Expression::Literal>();
  if (literal == nullptr) return std::nullopt;
  if (const auto* integer = std::get_if<std::int64_t>(&literal->value)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(&literal->value)) return *real;
  return std::nullopt;
}

void ConfigurationAnalyzer::scan_expr(const Expression& expr) {
  if (const auto* call = expr.as<Expression::FunctionCall>()) {
    const ExpressionList& args = call->arguments;
    // The argument count must match exactly; a SetOption call with one or three arguments is not
    // taken as setting anything.
    if (ascii_iequals(call->name, "SetOption") && args.size() == 2) {
      const auto* literal = args[0].as<Expression::Literal>();
      const auto* option = literal ? std::get_if<std::string>(&literal->value) : nullptr;
      if (option != nullptr) {
        std::string name = ascii_upper(*option);
        // Recorded before the value is examined, so an option set from a variable still counts as
        // set.
        set_options_.insert(name);
        if (const auto value = numeric_literal(args[1])) {
          if (name == "SAMESYMBOLREENTRYDELAYBARS" && *value > 0) reentry_guarded_ = true;
          // The name is moved only here, after the comparison above has read it.
          option_values_[std::move(name)] = *value;
        }
      }
    } else if (ascii_iequals(call->name, "SetTradeDelays") && args.size() == 4) {
      trade_delays_set_ = true;
    } else if (ascii_iequals(call->name, "SetPositionSize") && args.size() == 2) {
      sizing_declared_ = true;
    } else if (ascii_iequals(call->name, "SetBacktestMode") && !args.empty()) {
      // backtestRotational is 5.
      if (const auto* literal = args[0].as<Expression::Literal>()) {
        if (const auto* integer = std::get_if<std::int64_t>(&literal->value); integer && *integer == 5) {
          rotational_ = true;
        }
        if (const auto* real = std::get_if<double>(&literal->value)) {
          // A real literal also selects rotational mode when it is whole, so 5.0 counts like 5 and
          // 5.5 does not.
          if (const auto whole = integral_value(*real); whole && *whole == 5) rotational_ = true;
        }
      }
    } else if (ascii_iequals(call->name, "EnableRotationalTrading")) {
      rotational_ = true;
    }
  }
  // Arguments are scanned as well, so a setting call nested in another call is noticed.
  for_each_child(expr, [&](const Expression& child) { scan_expr(child); });
}

// Appends one warning. The explanation must be a complete sentence, since the fix is added after
// it, as in "... trading. Add `SetTradeDelays(1, 1, 1, 1);`."
void ConfigurationAnalyzer::missing_finding(std::string_view rule, std::string_view fix,
                                            std::string_view explanation) {
  // Dereferenced without a test: checks returns early when no entry was seen, and new callers must
  // keep to that.
  const Location& at = *first_entry_;
  DoctorFinding finding;
  finding.rule = std::string(rule);
  finding.severity = DoctorSeverity::Warn;
  finding.class_name = "Configuration";
  finding.message = std::string(explanation) + " Add `" + std::string(fix) + "`.";
  // An absent setting has no place of its own in the script, so sink and source both take the
  // position of the first entry signal.
  finding.sink = DoctorSink{std::string(fix), at.line, at.column};
  finding.source = DoctorSource{lines_.trimmed(at.line), at.line, at.column};
  findings_.push_back(std::move(finding));
}

// Reports an option whose known literal value is zero or less. An option that was never set, or
// was set from something other than a literal, passes silently; the first case is left to the
// separate missing check, so one option does not draw both warnings.
void ConfigurationAnalyzer::require_positive_option(const std::string& upper_name, std::string_view rule,
                                                    std::string_view fix, std::string_view explanation) {
  const auto it = option_values_.find(upper_name);
  // With MaxOpenPositions the literal 0 is reported and 10 is not. The negated comparison also
  // catches a NaN.
  if (it != option_values_.end() && !(it->second > 0)) missing_finding(rule, fix, explanation);
}

std::vector<DoctorFinding> ConfigurationAnalyzer::checks() {
  if (!first_entry_) return {};
  if (!is_set("INITIALEQUITY")) {
    missing_finding("config.initial_equity.missing", "SetOption(\"InitialEquity\", 100000);",
                    "Set the starting capital explicitly so results do not depend on the backtester's default "
                    "initial equity.");
  }
  // The two commission options are judged as a pair, giving at most one finding: the absent half
  // when one is set, a joint one when neither is.
  const bool amount = is_set("COMMISSIONAMOUNT");
  const bool mode = is_set("COMMISSIONMODE");
  if (amount && !mode) {
    missing_finding("config.commission.incomplete", "SetOption(\"CommissionMode\", ...);",
                    "CommissionAmount is set, but CommissionMode is missing; add the mode that defines how the "
                    "amount is interpreted.");
  } else if (mode && !amount) {
    missing_finding("config.commission.incomplete", "SetOption(\"CommissionAmount\", ...);",
                    "CommissionMode is set, but CommissionAmount is missing; add the amount used by the selected "
                    "mode.");
  } else if (!mode && !amount) {
    missing_finding("config.commission.missing",
                    "SetOption(\"CommissionMode\", ...); SetOption(\"CommissionAmount\", ...);",
                    "Set both CommissionMode and CommissionAmount explicitly so trading costs are reproducible.");
  }
  if (!is_set("TRADESCENARIO")) {
    missing_finding("config.trade_scenario.missing",
                    "SetOption(\"TradeScenario\", tradeNextBarOpenAndStopsIntraday);",
                    "Set TradeScenario explicitly so entry/exit pricing and stop timing do not depend on defaults.");
  }
  if (!trade_delays_set_) {
    missing_finding("config.trade_delays.missing", "SetTradeDelays(1, 1, 1, 1);",
                    "Set all four trade delays explicitly, including zero-delay choices, so signal-to-fill timing "
                    "is unambiguous for daily and intraday trading.");
  }
  if (!sizing_declared_) {
    missing_finding("config.position_sizing.missing", "SetPositionSize(..., spsPercentOfEquity);",
                    "Set position sizing explicitly with SetPositionSize(...) or PositionSize so capital "
                    "allocation is reproducible.");
  }
  if (!is_set("MAXOPENPOSITIONS")) {
    missing_finding("config.max_open_positions.missing", "SetOption(\"MaxOpenPositions\", ...);",
                    "Cap the total number of concurrent holdings explicitly so portfolio capacity is intentional.");
  }
  require_positive_option("MAXOPENPOSITIONS", "config.max_open_positions.unbounded",
                          "SetOption(\"MaxOpenPositions\", <positive count>);",
                          "MaxOpenPositions is zero, which means unlimited concurrent holdings; use a positive "
                          "portfolio cap.");
  if (!is_set("ALLOWSAMEBAREXIT")) {
    missing_finding("config.same_bar_exit.missing", "SetOption(\"AllowSameBarExit\", False);",
                    "Choose same-bar entry/exit behavior explicitly to avoid accidental churn from conflicting "
                    "signals.");
  }
  if (!is_set("USEPREVBAREQUITYFORPOSSIZING")) {
    missing_finding("config.position_sizing_equity.missing", "SetOption(\"UsePrevBarEquityForPosSizing\", True);",
                    "Choose whether position sizing uses previous-bar or current intraday equity; previous-bar "
                    "equity is the conservative reproducible default.");
  }
  if (!reentry_guarded_) {
    missing_finding("config.reentry_cooldown.missing", "SetOption(\"SameSymbolReentryDelayBars\", <positive bars>);",
                    "Configure a positive engine-level same-symbol re-entry cooldown to reduce immediate repeat "
                    "trades after any exit. The delay is measured in bars (daily bars correspond to trading days); "
                    "a BarsSince(Sell/Cover) signal gate is also recognized when strategy logic deliberately owns "
                    "the rule.");
  }
  // Directional caps are asked for only when both Buy and Short are assigned; with a single
  // direction the total position limit already bounds it.
  if (has_long_entry_ && has_short_entry_) {
    if (!is_set("MAXOPENLONG")) {
      missing_finding("config.max_open_long.missing", "SetOption(\"MaxOpenLong\", ...);",
                      "This script trades both directions; cap long exposure explicitly instead of sharing only the "
                      "total position limit.");
    }
    require_positive_option("MAXOPENLONG", "config.max_open_long.unbounded",
                            "SetOption(\"MaxOpenLong\", <positive count>);",
                            "MaxOpenLong is zero, which leaves long exposure uncapped; use a positive directional "
                            "limit.");
    if (!is_set("MAXOPENSHORT")) {
      missing_finding("config.max_open_short.missing", "SetOption(\"MaxOpenShort\", ...);",
                      "This script trades both directions; cap short exposure explicitly instead of sharing only "
                      "the total position limit.");
    }
    require_positive_option("MAXOPENSHORT", "config.max_open_short.unbounded",
                            "SetOption(\"MaxOpenShort\", <positive count>);",
                            "MaxOpenShort is zero, which leaves short exposure uncapped; use a positive directional "
                            "limit.");
  }
  // The two rotational checks apply only once a call has switched that mode on; other scripts need
  // neither a score nor a held rank.
  if (rotational_ && !score_assigned_) {
    missing_finding("config.position_score.missing", "PositionScore = ...;",
                    "Rotational trading needs an explicit PositionScore so holdings are selected intentionally.");
  }
  if (rotational_ && !is_set("WORSTRANKHELD")) {
    missing_finding("config.worst_rank_held.missing", "SetOption(\"WorstRankHeld\", ...);",
                    "Set the worst acceptable held rank explicitly so rotational exits do not depend on the "
                    "default.");
  }
  // findings_ is a member, so without std::move the return would copy it. The analyzer is spent
  // afterwards.
  return std::move(findings_);
}

}  // namespace

// The statements must have been parsed from this same source, because findings quote its lines by
// the statements' line numbers. The result follows the order of the checks, not positions in the
// script.
std::vector<DoctorFinding> analyze(std::string_view source, const StatementList& statements) {
  ConfigurationAnalyzer analyzer(source);
  for (const Statement& statement : statements) analyzer.walk_statement(statement);
  return analyzer.checks();
}

}  // namespace zir::doctor::configuration
