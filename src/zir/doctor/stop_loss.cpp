/*
 * Follows hand-made stop levels through a script's assignments and reports those that reach an
 * exit variable. The walk visits statements in script order; each assignment classifies its value,
 * merges the levels carried by the identifiers it reads and stores the result under the target's
 * name. An exit assignment reports what it carries at that moment, so only earlier assignments, or
 * its own formula, count. Calls to ApplyStop are noted on the way, and finish uses that note to
 * decide whether a script with entries lacks a stop altogether.
 */
#include "zir/doctor/stop_loss.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "zir/doctor/source_lines.h"
#include "zir/doctor/syntax_helpers.h"

namespace zir::doctor::stop_loss {

bool is_identifier_named(const Expression& expr, std::string_view name) {
  const auto* identifier = expr.as<Expression::Identifier>();
  return identifier != nullptr && ascii_iequals(identifier->name, name);
}

// Looks at every depth for Ref(name, shift) where the first argument is the bare identifier and
// the shift a negative constant. Ref(stop, -1) matches for "stop", in any letter case; Ref(stop,
// 0) and Ref(stop + 1, -1) do not, nor does a shift that const_int cannot evaluate.
bool contains_self_ref(const Expression& expr, std::string_view name) {
  if (const auto* call = as_call_named(expr, "Ref"); call && call->arguments.size() >= 2) {
    const auto shift = const_int(call->arguments[1]);
    if (shift && *shift < 0 && is_identifier_named(call->arguments[0], name)) return true;
  }
  bool found = false;
  for_each_child(expr, [&](const Expression& child) {
    if (!found) found = contains_self_ref(child, name);
  });
  return found;
}

namespace {

bool is_price_var(const Expression& expr) {
  const auto* reserved = expr.as<Expression::Reserved>();
  if (reserved == nullptr) return false;
  switch (reserved->variable) {
    case ReservedVariable::Open:
    case ReservedVariable::High:
    case ReservedVariable::Low:
    case ReservedVariable::Close:
    case ReservedVariable::Average:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool contains_price_var(const Expression& expr) {
  if (is_price_var(expr)) return true;
  bool found = false;
  for_each_child(expr, [&](const Expression& child) {
    if (!found) found = contains_price_var(child);
  });
  return found;
}

// Names are stored in upper case, so "Stop" and "STOP" give one entry and match the keys of the
// analyzer's maps.
void collect_identifiers(const Expression& expr, std::set<std::string>& names) {
  if (const auto* identifier = expr.as<Expression::Identifier>()) {
    names.insert(ascii_upper(identifier->name));
  } else if (const auto* list = expr.as<Expression::NameList>()) {
    for (const std::string& name : list->names) names.insert(ascii_upper(name));
  }
  for_each_child(expr, [&](const Expression& child) { collect_identifiers(child, names); });
}

namespace {

// How a level was recognised; classify picks the kind and reason_text words it for the message.
enum class CandidateKind { RatchetUp, RatchetDown, Unratcheted, FixedOffset };

// A formula that makes its variable a stop level, with the place and text to quote as the cause.
// Once reported is set, further exits that use the level add no finding.
struct StopCandidate {
  CandidateKind kind;
  Location position;
  std::string source_text;
  bool reported = false;
};

std::string reason_text(CandidateKind kind, const std::string& name) {
  switch (kind) {
    case CandidateKind::RatchetUp:
      return "it references its own previous value via `Ref(" + name + ", -n)`, ratcheted upward through Max(...)";
    case CandidateKind::RatchetDown:
      return "it references its own previous value via `Ref(" + name +
             ", -n)`, ratcheted downward through Min(...)";
    case CandidateKind::Unratcheted:
      return "it references its own previous value via `Ref(" + name +
             ", -n)` with no Max()/Min() ratchet, so its direction is unconstrained";
    case CandidateKind::FixedOffset:
      return "it's a fixed percent/point offset applied directly to the current bar's price";
  }
  return {};
}

// Limits what is merged from other variables. The target's own name is added after the limit is
// applied, so a list can hold 65 entries.
constexpr std::size_t kMaxStopSources = 64;

// The stop levels a value carries: names kept once in the analyzer, sorted
// by their text. A variable assigned from one other variable shares that
// one's list instead of copying it.
using StopNames = std::vector<const std::string*>;
using SharedStopNames = std::shared_ptr<const StopNames>;

// State of one run over one script. The walk fills it in statement order, and finish closes the
// run.
class StopLossAnalyzer {
 public:
  explicit StopLossAnalyzer(std::string_view source) : lines_(source) {}

  void walk_statement(const Statement& statement);
  std::vector<DoctorFinding> finish(bool check_missing_stop_loss);

 private:
  void scan_apply_stop(const Expression& expr);
  void handle_assignment_expr(const Expression& target, const Expression& value);
  std::optional<CandidateKind> classify(const std::string& name, const Expression& value) const;
  void report_manual_level(const std::string& candidate_name, StopCandidate& candidate, const std::string& exit,
                           const Expression& target);

  SourceLines lines_;
  std::vector<DoctorFinding> findings_;
  std::optional<Location> first_entry_;
  // Elements of a std::set stay at their address as it grows, so the returned pointer remains
  // valid, and two equal names always give the same pointer. The pointer comparisons in
  // handle_assignment_expr depend on this.
  const std::string* intern(const std::string& name) { return &*names_.insert(name).first; }

  std::set<std::string> names_;  // every stop level's name, once
  // Upper-case variable name to the levels its latest value carries; a name without an entry
  // carries none.
  std::map<std::string, SharedStopNames> stop_sources_;
  std::map<std::string, StopCandidate> candidates_;
  // Levels that have reached an exit, including those whose finding was dropped at the limit;
  // finish needs to know only whether there are any.
  std::set<std::string> reaching_;
  bool apply_stop_seen_ = false;
  std::size_t manual_level_findings_ = 0;
  bool truncated_ = false;
};

// Conditions are not evaluated: both branches of an If are walked one after the other, and a
// loop's parts once each, all updating the same maps. A function body is walked where it is
// defined, with its variables sharing those maps too.
void StopLossAnalyzer::walk_statement(const Statement& statement) {
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    scan_apply_stop(expression->expression);
  } else if (const auto* assignment = statement.as<Statement::Assignment>()) {
    if (assignment->value) {
      // The value is walked before the target is handled, so an ApplyStop call inside it is noted,
      // and an assignment nested in it has already updated the maps.
      walk_statement(*assignment->value);
      if (const auto* plain = assignment->value->as<Statement::ExpressionStatement>()) {
        handle_assignment_expr(assignment->target, plain->expression);
      }
    }
  } else if (const auto* block = statement.as<Statement::Block>()) {
    for (const Statement& inner : block->statements) walk_statement(inner);
  } else if (const auto* branch = statement.as<Statement::If>()) {
    scan_apply_stop(branch->condition);
    if (branch->then_branch) walk_statement(*branch->then_branch);
    if (branch->else_branch) walk_statement(*branch->else_branch);
  } else if (const auto* loop = statement.as<Statement::For>()) {
    if (loop->init) walk_statement(*loop->init);
    scan_apply_stop(loop->condition);
    if (loop->body) walk_statement(*loop->body);
    if (loop->update) walk_statement(*loop->update);
  } else if (const auto* definition = statement.as<Statement::FunctionDefinition>()) {
    if (definition->body) walk_statement(*definition->body);
  } else if (const auto* ret = statement.as<Statement::Return>()) {
    for (const Expression& value : ret->values) scan_apply_stop(value);
  } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    if (multi->value) {
      scan_apply_stop(*multi->value);
      // Every target of a multiple assignment is treated as if it received the whole value, since
      // the parts cannot be told apart here.
      for (const Expression& target : multi->targets) handle_assignment_expr(target, *multi->value);
    }
  }
}

// ApplyStop(0, 1, 5) counts as protection, ApplyStop(1, 1, 5) does not because of its type, and
// ApplyStop(2, 0, 5) does not because it is switched off. Nested calls are searched as well, and
// calls with fewer than three arguments are ignored.
void StopLossAnalyzer::scan_apply_stop(const Expression& expr) {
  if (const auto* call = as_call_named(expr, "ApplyStop"); call && call->arguments.size() >= 3) {
    const auto type = const_int(call->arguments[0]);
    const auto mode = const_int(call->arguments[1]);
    // stopTypeLoss 0 and stopTypeTrailing 2 protect; stopModeDisable 0 turns
    // the stop off. A type or mode that is not a constant counts.
    const bool protective_type = !type || *type == 0 || *type == 2;
    const bool enabled = !mode || *mode != 0;
    if (protective_type && enabled) apply_stop_seen_ = true;
  }
  for_each_child(expr, [&](const Expression& child) { scan_apply_stop(child); });
}

// The order of the tests matters: a ratchet also contains a self-reference, so Max and Min must be
// tried before the unratcheted case. Max(Ref(stop, -1), Close - 2) assigned to stop is RatchetUp,
// while Ref(stop, -1) + 1 is Unratcheted. Only an outermost Max or Min counts as a ratchet, though
// the self-reference may lie deep inside its arguments.
std::optional<CandidateKind> StopLossAnalyzer::classify(const std::string& name, const Expression& value) const {
  if (const auto* call = value.as<Expression::FunctionCall>()) {
    const bool is_max = ascii_iequals(call->name, "Max");
    if ((is_max || ascii_iequals(call->name, "Min")) && !call->arguments.empty()) {
      for (const Expression& argument : call->arguments) {
        if (contains_self_ref(argument, name)) return is_max ? CandidateKind::RatchetUp : CandidateKind::RatchetDown;
      }
    }
  }
  if (contains_self_ref(value, name)) return CandidateKind::Unratcheted;
  if (const auto* binary = value.as<Expression::Binary>()) {
    const bool arithmetic = binary->op == Operator::Add || binary->op == Operator::Subtract ||
                            binary->op == Operator::Multiply || binary->op == Operator::Divide;
    // One operand must be a bare price and the other free of prices. Close * 0.95 is a fixed
    // offset; Close - Open is not, since both sides are prices.
    if (arithmetic && ((is_price_var(*binary->left) && !contains_price_var(*binary->right)) ||
                       (is_price_var(*binary->right) && !contains_price_var(*binary->left)))) {
      return CandidateKind::FixedOffset;
    }
  }
  return std::nullopt;
}

// Takes `stop = Close * 0.95` and then `Sell = Close < stop`: the first stores STOP as a level of
// its own, the second finds STOP among the identifiers it reads and reports it as reaching SELL.
// Targets other than a plain or reserved variable are ignored.
void StopLossAnalyzer::handle_assignment_expr(const Expression& target, const Expression& value) {
  std::string name;
  if (const auto* reserved = target.as<Expression::Reserved>()) {
    name = ascii_upper(to_string(reserved->variable));
  } else if (const auto* identifier = target.as<Expression::Identifier>()) {
    name = ascii_upper(identifier->name);
  } else {
    return;
  }
  if ((name == "BUY" || name == "SHORT") && !first_entry_) first_entry_ = target.location;

  std::set<std::string> identifiers;
  // The value's identifiers are looked up before the target's entry is replaced, so `stop = stop +
  // 1` keeps the levels that stop already carried.
  collect_identifiers(value, identifiers);
  StopNames derived;
  // Points at entries of stop_sources_; they are used only before that map is changed below.
  std::vector<const SharedStopNames*> contributors;
  for (const std::string& identifier : identifiers) {
    const auto it = stop_sources_.find(identifier);
    if (it == stop_sources_.end()) continue;
    contributors.push_back(&it->second);
    // A value keeps a bounded number of stop levels: folding thousands of
    // them into one variable would otherwise make every later assignment
    // copy them all.
    for (const std::string* source : *it->second) {
      if (derived.size() >= kMaxStopSources) break;
      if (std::find(derived.begin(), derived.end(), source) == derived.end()) derived.push_back(source);
    }
  }

  const auto kind = classify(name, value);
  if (kind) {
    // The first record made for a name stays.
    candidates_.try_emplace(name, StopCandidate{*kind, value.location, lines_.trimmed(value.location.line)});
    const std::string* own = intern(name);
    if (std::find(derived.begin(), derived.end(), own) == derived.end()) derived.push_back(own);
  }
  // A fixed order lets the whole list be compared with a contributor's by plain equality, and
  // makes the findings of one exit come out by level name.
  std::sort(derived.begin(), derived.end(), [](const std::string* a, const std::string* b) { return *a < *b; });

  if (derived.empty()) {
    stop_sources_.erase(name);  // a stop-free value clears the name
  } else {
    SharedStopNames shared;
    for (const SharedStopNames* contributor : contributors) {
      // Interned pointers make this a comparison of names. If `a` carries X and Y, `b = a + 1`
      // arrives at the same two and shares the list of `a`.
      if (**contributor == derived) {
        shared = *contributor;
        break;
      }
    }
    if (!shared) shared = std::make_shared<const StopNames>(derived);
    stop_sources_[name] = std::move(shared);
  }

  // An exit price can be its own level: `SellPrice = Close * 0.95` is classified above, put into
  // derived under SELLPRICE and reported here at once.
  if (name == "SELL" || name == "COVER" || name == "SELLPRICE" || name == "COVERPRICE") {
    for (const std::string* candidate : derived) {
      const std::string& candidate_name = *candidate;
      reaching_.insert(candidate_name);
      const auto it = candidates_.find(candidate_name);
      if (it != candidates_.end() && !it->second.reported) report_manual_level(candidate_name, it->second, name, target);
    }
  }
}

// The sink is the exit assignment and the source the formula that made the level, which may be
// many lines earlier. A level is marked before the limit is checked, so one that falls past the
// limit is not tried again at later exits.
void StopLossAnalyzer::report_manual_level(const std::string& candidate_name, StopCandidate& candidate,
                                           const std::string& exit, const Expression& target) {
  candidate.reported = true;
  if (manual_level_findings_ >= kMaxManualLevelFindings) {
    // Only the first level past the limit writes the truncation finding; later ones add nothing.
    if (truncated_) return;
    truncated_ = true;
    DoctorFinding finding;
    finding.rule = "stop.analysis.truncated";
    finding.severity = DoctorSeverity::Info;
    finding.class_name = "Truncated";
    finding.message = "Stop-loss analysis truncated: the report stops after " +
                      std::to_string(kMaxManualLevelFindings) + " hand-rolled stop-level findings.";
    finding.sink = DoctorSink{exit, target.location.line, target.location.column};
    finding.source = DoctorSource{lines_.trimmed(target.location.line), target.location.line, target.location.column};
    findings_.push_back(std::move(finding));
    return;
  }
  ++manual_level_findings_;
  DoctorFinding finding;
  finding.rule = "stop.trail.manual_price_level";
  finding.severity = DoctorSeverity::Error;
  finding.class_name = "StopLoss";
  finding.message = "Stop level `" + candidate_name + "` reaches `" + exit + "` via a hand-rolled formula (" +
                    reason_text(candidate.kind, candidate_name) +
                    "). In live trading the most recent bar's price is still forming and keeps changing until the "
                    "bar closes, so a level computed from it can lock in (or drift to) a trigger that never should "
                    "have held — the exit may misfire or never trigger as intended. Replace this with "
                    "`ApplyStop(stopType..., stopMode..., amount)` — loss, profit-target, and trailing stops are all "
                    "supported, including volatility-scaled amounts like `2 * ATR(10)` — which the engine evaluates "
                    "from settled entry/high-water-mark state instead of the script's own per-bar recompute.";
  finding.sink = DoctorSink{exit, target.location.line, target.location.column};
  finding.source = DoctorSource{candidate.source_text, candidate.position.line, candidate.position.column};
  findings_.push_back(std::move(finding));
}

std::vector<DoctorFinding> StopLossAnalyzer::finish(bool check_missing_stop_loss) {
  // All four conditions must hold. Manual-level findings are made only after reaching_ has been
  // filled, so this finding never appears beside them.
  if (check_missing_stop_loss && !apply_stop_seen_ && reaching_.empty() && first_entry_) {
    const Location& at = *first_entry_;
    DoctorFinding finding;
    finding.rule = "stop.loss.missing";
    finding.severity = DoctorSeverity::Info;
    finding.class_name = "StopLoss";
    finding.message =
        "No stop-loss protection detected: no active ApplyStop(stopTypeLoss/stopTypeTrailing, ...) call and no "
        "hand-rolled stop-level variable reaching Sell/Cover was found alongside this entry signal.";
    finding.sink = DoctorSink{"Buy/Short", at.line, at.column};
    finding.source = DoctorSource{lines_.trimmed(at.line), at.line, at.column};
    findings_.push_back(std::move(finding));
  }
  // Moves the findings out of the member, so finish is to be called once, after the whole walk.
  return std::move(findings_);
}

}  // namespace

// A new analyzer for each call keeps scripts apart. The source text needs to live only as long as
// the call, because the findings hold their own copies of the quoted lines.
std::vector<DoctorFinding> analyze(std::string_view source, const StatementList& statements,
                                   bool check_missing_stop_loss) {
  StopLossAnalyzer analyzer(source);
  for (const Statement& statement : statements) analyzer.walk_statement(statement);
  return analyzer.finish(check_missing_stop_loss);
}

}  // namespace zir::doctor::stop_loss
