/*
 * Checks the sizing, ranking and entry declarations of a trading script against each other and
 * reports combinations that cannot work as written. `analyze` first walks the whole statement
 * list, gathering declarations, option values and variable definitions in one PortfolioAnalyzer,
 * and only then runs `checks`, so the verdict on a declaration can depend on lines below it. The
 * value helpers above the analyzer fold constants, follow variables to their definitions and
 * estimate ranges and signs. Those searches have depth or visit limits, and reaching one gives an
 * answer that reports nothing. The collected expression pointers refer into the caller's statement
 * tree, which must stay alive and unchanged until `checks` returns.
 */
#include "zir/doctor/portfolio.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>

#include "zir/parser/constant_number.h"
#include "zir/doctor/function_facts.h"
#include "zir/doctor/source_lines.h"
#include "zir/doctor/syntax_helpers.h"

namespace zir::doctor::portfolio {

// ---------------------------------------------------------------------------
// Value utilities.

std::optional<double> const_number(const Expression& expr) {
  // Boolean literals count as 1 and 0 here.
  return fold_constant_number(expr, [](const Expression& leaf) -> std::optional<double> {
    // Leaves that are not boolean literals give no value here, so an expression that depends on
    // one, such as a variable, stays non-constant.
    const auto* literal = leaf.as<Expression::Literal>();
    const auto* flag = literal != nullptr ? std::get_if<bool>(&literal->value) : nullptr;
    if (flag == nullptr) return std::nullopt;
    return *flag ? 1.0 : 0.0;
  });
}

// Follows a variable to the expression last assigned to it, and on through further variables: with
// a = b; b = 5; resolving a gives the literal 5. Only the outermost node is replaced, so a + 1
// comes back untouched and callers resolve again at each level they descend. The result refers
// either to expr itself or to a node held by assignments.
const Expression& resolve(const Expression& expr, const Assignments& assignments) {
  // The cap ends cycles of more than one variable, which the self-assignment test below does not
  // catch. With a = b; b = a; the loop switches between the two and leaves after 8 steps with an
  // identifier.
  constexpr int kMaxSteps = 8;
  const Expression* current = &expr;
  for (int step = 0; step < kMaxSteps && !assignments.empty(); ++step) {
    const auto* identifier = current->as<Expression::Identifier>();
    if (identifier == nullptr) break;
    // Definitions are stored under upper-case names, so the lookup has to use the same form or it
    // misses them.
    const auto it = assignments.find(ascii_upper(identifier->name));
    if (it == assignments.end()) break;
    // x = x; stops here instead of looping.
    if (it->second == current || *it->second == *current) break;
    current = it->second;
  }
  return *current;
}

// Gives the lowest and highest value an expression can take, or nothing where that is unknown; an
// empty result does not mean unbounded. It understands literals, sums, differences, negation and
// calls whose range is Percent. For such a call p, p - 50 gives 0 - 50 = -50 up to 100 - 50 = 50.
std::optional<std::pair<double, double>> bounds(const Expression& expr, const Assignments& assignments, int depth) {
  if (depth <= 0) return std::nullopt;
  const Expression& e = resolve(expr, assignments);
  if (const auto* literal = e.as<Expression::Literal>()) {
    const auto value = const_number(e);
    // A string has no range, whatever the folding made of it.
    if (!value || std::holds_alternative<std::string>(literal->value)) return std::nullopt;
    return std::pair{*value, *value};
  }
  if (const auto* binary = e.as<Expression::Binary>()) {
    if (binary->op != Operator::Add && binary->op != Operator::Subtract) return std::nullopt;
    const auto left = bounds(*binary->left, assignments, depth - 1);
    // One unknown operand makes the whole sum or difference unknown, so the right side is not
    // searched in that case.
    if (!left) return std::nullopt;
    const auto right = bounds(*binary->right, assignments, depth - 1);
    if (!right) return std::nullopt;
    if (binary->op == Operator::Add) return std::pair{left->first + right->first, left->second + right->second};
    // The lowest difference takes the low end of the left side and the high end of the right. Two
    // Percent calls give 0 - 100 = -100 up to 100 - 0 = 100. The operands are treated as
    // independent, so subtracting a variable from itself gets the same wide range.
    return std::pair{left->first - right->second, left->second - right->first};
  }
  if (const auto* unary = e.as<Expression::Unary>()) {
    if (unary->op != Operator::Negate) return std::nullopt;
    const auto inner = bounds(*unary->operand, assignments, depth - 1);
    if (!inner) return std::nullopt;
    // Negation swaps the ends as well as their signs: 10..30 becomes -30..-10.
    return std::pair{-inner->second, -inner->first};
  }
  if (const auto* call = e.as<Expression::FunctionCall>()) {
    if (call_facts(call->name).range == ResultRange::Percent) return std::pair{0.0, 100.0};
  }
  return std::nullopt;
}

namespace {

// One shared budget: every loop step and every recursive call spends one,
// and an exhausted budget answers "no".
bool may_be_negative_budgeted(const Expression& start, const Assignments& assignments, int& budget) {
  // Left operands and call arguments recurse, while a right operand or a unary operand becomes the
  // next `current` in this loop. Long chains on that side therefore do not deepen the stack, and
  // the budget, passed by reference, still counts each step.
  const Expression* current = &start;
  while (true) {
    if (budget <= 0) return false;
    --budget;
    // A known range settles the question before the rough rules below get a say. For a Percent
    // call p, 100 - p has the range 0..100 and answers no, although the subtraction rule alone
    // would answer yes.
    if (const auto range = bounds(*current, assignments, 8)) return range->first < 0;
    const Expression& e = resolve(*current, assignments);
    if (const auto* literal = e.as<Expression::Literal>()) {
      if (const auto* integer = std::get_if<std::int64_t>(&literal->value)) return *integer < 0;
      if (const auto* real = std::get_if<double>(&literal->value)) return *real < 0;
      // A string literal gets no range from `bounds` and ends here.
      return false;
    }
    if (const auto* binary = e.as<Expression::Binary>()) {
      // With no known range, a difference is assumed able to go below zero, without a look at its
      // operands.
      if (binary->op == Operator::Subtract) return true;
      // For the other operators one operand that may be negative is enough. This leans towards
      // yes: a product of two such operands counts too, although its sign could cancel out.
      if (may_be_negative_budgeted(*binary->left, assignments, budget)) return true;
      current = binary->right.get();
      continue;
    }
    if (const auto* unary = e.as<Expression::Unary>()) {
      // Negating something of unknown range counts as possibly negative. Other unary operators
      // pass the question on to their operand.
      if (unary->op == Operator::Negate) return true;
      current = unary->operand.get();
      continue;
    }
    if (const auto* call = e.as<Expression::FunctionCall>()) {
      const CallFacts facts = call_facts(call->name);
      // A function known not to go below zero ends the search before its arguments are read,
      // because a negative argument does not change that.
      if (facts.range == ResultRange::NonNegative) return false;
      // Max with a constant argument of at least 0 is never below it.
      if (ascii_iequals(call->name, "MAX")) {
        // In Max(a - b, 0) the second argument folds to 0, so the answer is no even though a - b
        // alone would give yes.
        for (const Expression& argument : call->arguments) {
          const auto value = const_number(argument);
          if (value && *value >= 0) return false;
        }
      }
      if (facts.range == ResultRange::Signed) return true;
      // A function with no recorded sign is judged by its arguments: one that may be negative
      // makes the result suspect.
      for (const Expression& argument : call->arguments) {
        if (may_be_negative_budgeted(argument, assignments, budget)) return true;
      }
      return false;
    }
    return false;  // identifiers left unresolved, prices, array access, objects
  }
}

}  // namespace

// `depth` is spent here as a total number of steps, not as a nesting level. A value of 24 allows
// 24 visits over the whole search, shared by its branches, and a larger expression can run out and
// answer no.
bool may_be_negative_inner(const Expression& expr, const Assignments& assignments, int depth) {
  int budget = depth;
  return may_be_negative_budgeted(expr, assignments, budget);
}

namespace {

// The search by depth alone is exponential where definitions share what
// they read (v1 reads v0 four times, v2 reads v1 four times, ...): every
// node visit also spends one of `visits`, and an exhausted budget answers
// no.
bool contains_array_source_budgeted(const Expression& expr, const Assignments& assignments, int depth,
                                    std::size_t& visits) {
  // The test for zero must come before the decrement, since `visits` is unsigned and would wrap to
  // a huge budget.
  if (depth <= 0 || visits == 0) return false;
  --visits;
  // Resolving at each level finds arrays behind variables: with v = Close; the expression v * 2
  // descends to v, which resolves to Close and answers yes.
  const Expression& e = resolve(expr, assignments);
  if (const auto* reserved = e.as<Expression::Reserved>()) {
    // Only the price and volume arrays listed here count as sources; the other reserved variables
    // answer no.
    switch (reserved->variable) {
      case ReservedVariable::Open:
      case ReservedVariable::High:
      case ReservedVariable::Low:
      case ReservedVariable::Close:
      case ReservedVariable::Volume:
      case ReservedVariable::OpenInt:
      case ReservedVariable::Average:
        return true;
      default:
        return false;
    }
  }
  if (const auto* call = e.as<Expression::FunctionCall>()) {
    const ResultShape shape = call_facts(call->name).shape;
    // A call that returns a single number hides arrays in its arguments, so they are not searched.
    // A PerBar call is an array whatever it is given, and for the remaining shapes the arguments
    // decide.
    if (shape == ResultShape::Single) return false;
    if (shape == ResultShape::PerBar) return true;
    for (const Expression& argument : call->arguments) {
      if (contains_array_source_budgeted(argument, assignments, depth - 1, visits)) return true;
    }
    return false;
  }
  bool found = false;
  // The child walk is not stopped after a hit. The `found` test turns the remaining calls into
  // no-ops, so they spend no visits.
  for_each_child(e, [&](const Expression& child) {
    if (!found) found = contains_array_source_budgeted(child, assignments, depth - 1, visits);
  });
  return found;
}

}  // namespace

// Starts each search with a full visit budget. The analyzer calls the budgeted form directly
// instead, because its declarations have to share one counter.
bool contains_array_source_inner(const Expression& expr, const Assignments& assignments, int depth) {
  std::size_t visits = kArraySearchVisits;
  return contains_array_source_budgeted(expr, assignments, depth, visits);
}

// Looks for a constant 2 or 4 anywhere in the tree, so in IIf(cond, 4, 0) the middle argument
// matches. Variables are not followed, and the role of the number is not examined: a 4 passed as a
// period matches as well. A yes therefore means that scaling is possible, not proven.
bool contains_scale_signal_value(const Expression& expr) {
  if (const auto value = const_number(expr)) {
    // sigScaleOut (2) or sigScaleIn (4).
    if (const auto whole = integral_value(*value); whole && (*whole == 2 || *whole == 4)) return true;
  }
  // A constant that is neither 2 nor 4 does not end the search, and its parts are still examined:
  // 2 + 3 folds to 5, but the child 2 matches.
  bool found = false;
  for_each_child(expr, [&](const Expression& child) {
    if (!found) found = contains_scale_signal_value(child);
  });
  return found;
}

// Prints at most four decimals without trailing zeros and without an exponent: 100.0 / 3 gives
// 33.3333, 12.5 is first written as 12.5000 and trimmed to 12.5, and 20 loses its decimal point
// too.
std::string fmt_num(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and sign,
  // point and four decimals still fit.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  std::string text = result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
  // Zeros are stripped only behind a decimal point, since stripping them from a whole number would
  // change its value.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text.empty() ? "0" : text;
}

// ---------------------------------------------------------------------------
// The analyzer.

namespace {

// These are the integers to which the second argument of SetPositionSize is compared after
// folding.
constexpr std::int64_t kSpsNoChange = 0;
constexpr std::int64_t kSpsPercentOfEquity = 2;
constexpr std::int64_t kSpsPercentOfPosition = 3;
// The two sentinels lie one apart and are small enough for a double to hold exactly, so `checks`
// can match them with a tolerance of 0.5.
constexpr double kScoreNoRotate = 1000000000000.0;
constexpr double kScoreExitAll = 1000000000001.0;
constexpr int kValueDepth = 8;
// This limits nesting in the array search but total steps in `may_be_negative_inner`, so changing
// it affects the two searches differently.
constexpr int kSearchDepth = 24;

// One sizing declaration in either of its two forms, kept in the order of the walk because the
// last write wins. `is_call` tells which group of fields has meaning; the other group stays empty.
// An empty optional in the active group means that the value is not a known constant, and checks
// that need it pass over the declaration.
struct SizeDecl {
  bool is_call = false;
  // Assignment form.
  std::optional<double> value;
  // Borrowed from the statement tree, and null where the right side is not a plain expression.
  const Expression* expr = nullptr;
  // Call form.
  std::optional<double> size;
  // Empty when the method does not fold to a whole number. That is not the same as spsNoChange,
  // which is a known 0.
  std::optional<std::int64_t> method;
  Location position;
};

// One assignment to PositionScore. A known `value` is judged as a constant; without one, the sign
// of `expr` is estimated, unless `expr` is null.
struct ScoreDecl {
  std::optional<double> value;
  const Expression* expr = nullptr;
  Location position;
};

// Rounds to a whole number for messages: 10.0 prints as 10 and 7.6 as 8.
std::string no_decimals(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0");
}

// The longest 64-bit unsigned value has 20 digits, so the buffer cannot run out and the error code
// needs no test.
std::string decimal(std::size_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// Works in two phases on a single script: `walk_statement` for the top-level statements in source
// order, then `checks` once. The walk only records facts and reports nothing; the flags and lists
// it fills are complete when the first check reads them.
class PortfolioAnalyzer {
 public:
  explicit PortfolioAnalyzer(std::string_view source) : lines_(source) {}

  void walk_statement(const Statement& statement);
  std::vector<DoctorFinding> checks();

 private:
  void handle_reserved_target(const Expression& target, const Expression* value);
  void scan_expr(const Expression& expr);
  // What one call declares: sizing, options, rotation, reads of other
  // symbols.
  [[gnu::noinline]] void note_call(const Expression& expr, const Expression::FunctionCall& call);
  // `always_on` and `never_fires` are not opposites. A signal with a non-constant assignment
  // answers no to both, so neither kind of finding rests on an unknown value.
  bool always_on(const std::string& name) const;
  bool never_fires(const std::string& name) const;
  void finding(const Location& at, std::string_view rule, DoctorSeverity severity, std::string_view symbol,
               std::string message);

  SourceLines lines_;
  // The three caps hold the value of the last matching SetOption. They are empty before the first
  // one, and become empty again if a later call passes a value that does not fold to a constant.
  std::optional<double> max_open_positions_;
  std::optional<double> max_open_long_;
  std::optional<double> max_open_short_;
  std::vector<SizeDecl> size_decls_;
  std::vector<ScoreDecl> score_decls_;
  // The first assignment to Buy or Short. Findings about the script as a whole are placed here,
  // and without it `checks` reports nothing.
  std::optional<Location> first_entry_;
  // One element for each assignment to the signal, empty where the value is not constant. The keys
  // are spelled "Buy", "Short", "Sell" and "Cover" exactly, and lookups are case-sensitive.
  std::map<std::string, std::vector<std::optional<double>>> signal_values_;
  // Holds the last plain assignment to each variable in the entire script. As it is read only
  // after the walk, a declaration sees that final definition, even one that stands below it.
  Assignments assignments_;
  bool reads_other_symbols_ = false;
  bool rotational_ = false;
  bool separate_long_short_rank_ = false;
  bool uses_scale_signals_ = false;
  bool has_long_entry_ = false;
  bool has_short_entry_ = false;
  std::vector<DoctorFinding> findings_;
  // Node visits left to the array searches of all sizing declarations
  // together, so that many declarations cannot multiply the work.
  std::size_t array_search_visits_ = kArraySearchVisits;
  // While the declarations are checked one by one: their findings count
  // against kMaxDeclarationFindings.
  bool per_declaration_ = false;
  // Not reset between the sizing loop and the score loop, so both draw on the same limit.
  std::size_t declaration_findings_ = 0;
  bool truncated_ = false;
};

// Records what an assignment declares and then descends into nested statements and expressions.
// Conditions around a nested assignment play no part: it is recorded just like one at the top
// level.
void PortfolioAnalyzer::walk_statement(const Statement& statement) {
  // Targets first, then what the statement reads.
  if (const auto* assignment = statement.as<Statement::Assignment>()) {
    // Stays null when the right side is some other kind of statement than a plain expression. The
    // target is still recorded below, with an unknown value.
    const Expression* value = nullptr;
    if (assignment->value) {
      if (const auto* plain = assignment->value->as<Statement::ExpressionStatement>()) value = &plain->expression;
    }
    // The test for a null `value` matters beyond this line, because `resolve` dereferences the
    // stored pointers without checking them.
    if (const auto* identifier = assignment->target.as<Expression::Identifier>(); identifier && value) {
      assignments_[ascii_upper(identifier->name)] = value;
    }
    handle_reserved_target(assignment->target, value);
  } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    // Each target is paired with the entire right side, which is not split up among them.
    for (const Expression& target : multi->targets) handle_reserved_target(target, multi->value.get());
  }
  for_each_child(
      statement, [this](const Statement& child) { walk_statement(child); },
      [this](const Expression& child) { scan_expr(child); });
}

// Turns an assignment to a signal, size or score into the record that `checks` reads. A null
// `value` is allowed and counts as not constant, so the assignment itself is still noticed, for
// instance as the first entry.
void PortfolioAnalyzer::handle_reserved_target(const Expression& target, const Expression* value) {
  const auto* reserved = target.as<Expression::Reserved>();
  if (reserved == nullptr) return;
  const std::optional<double> constant = value ? const_number(*value) : std::nullopt;
  switch (reserved->variable) {
    case ReservedVariable::Buy:
    case ReservedVariable::Short: {
      const bool is_buy = reserved->variable == ReservedVariable::Buy;
      if (!first_entry_) first_entry_ = target.location;
      (is_buy ? has_long_entry_ : has_short_entry_) = true;
      // Scale values matter only on the entry signals, and a single match in the script switches
      // off the percent-of-position finding for all sizing declarations.
      if (value != nullptr && contains_scale_signal_value(*value)) uses_scale_signals_ = true;
      signal_values_[is_buy ? "Buy" : "Short"].push_back(constant);
      break;
    }
    case ReservedVariable::Sell:
      signal_values_["Sell"].push_back(constant);
      break;
    case ReservedVariable::Cover:
      signal_values_["Cover"].push_back(constant);
      break;
    case ReservedVariable::PositionSize: {
      SizeDecl decl;
      decl.value = constant;
      decl.expr = value;
      decl.position = target.location;
      size_decls_.push_back(std::move(decl));
      break;
    }
    case ReservedVariable::PositionScore:
      score_decls_.push_back(ScoreDecl{constant, value, target.location});
      break;
    default:
      break;
  }
}

void PortfolioAnalyzer::scan_expr(const Expression& expr) {
  // The recursion keeps its frame small, so that it walks trees as deep as
  // the parser returns in the stack the parser leaves for such walks.
  if (const auto* call = expr.as<Expression::FunctionCall>()) note_call(expr, *call);
  for_each_child(expr, [&](const Expression& child) { scan_expr(child); });
}

void PortfolioAnalyzer::note_call(const Expression& expr, const Expression::FunctionCall& call) {
  const ExpressionList& args = call.arguments;
  // A call with a different number of arguments is not taken as a sizing declaration.
  if (ascii_iequals(call.name, "SetPositionSize") && args.size() == 2) {
    SizeDecl decl;
    decl.is_call = true;
    decl.size = const_number(args[0]);
    // A method that is not a whole constant, for example one chosen per bar by a condition, leaves
    // `method` empty instead of being rounded to a neighbouring method.
    if (const auto method = const_number(args[1])) decl.method = integral_value(*method);
    decl.position = expr.location;
    size_decls_.push_back(std::move(decl));
  } else if (ascii_iequals(call.name, "SetOption") && args.size() == 2) {
    const auto* literal = args[0].as<Expression::Literal>();
    // The option name has to be a string literal at the call; a name held in a variable is not
    // followed.
    const auto* option = literal ? std::get_if<std::string>(&literal->value) : nullptr;
    if (option != nullptr) {
      const std::optional<double> value = const_number(args[1]);
      if (ascii_iequals(*option, "MaxOpenPositions")) {
        max_open_positions_ = value;
      } else if (ascii_iequals(*option, "MaxOpenLong")) {
        max_open_long_ = value;
      } else if (ascii_iequals(*option, "MaxOpenShort")) {
        max_open_short_ = value;
      } else if (ascii_iequals(*option, "SeparateLongShortRank")) {
        // A value that cannot be folded counts as off. True folds to 1 and turns the flag on, and
        // a later call can turn it off again.
        separate_long_short_rank_ = value.has_value() && *value != 0.0;
      }
    }
  } else {
    const std::string name = ascii_upper(call.name);
    // Any StaticVar... name counts, the store's functions of other
    // dialects included.
    if ((call_facts(name).effects & kReadsOtherSymbols) != 0 || (name.size() >= 9 && name.starts_with("STATICVAR"))) {
      reads_other_symbols_ = true;
    } else if (name == "ENABLEROTATIONALTRADING") {
      rotational_ = true;
    } else if (name == "SETBACKTESTMODE" && !args.empty()) {
      const auto mode = const_number(args[0]);
      const auto whole = mode ? integral_value(*mode) : std::nullopt;
      if (whole && *whole == 5) rotational_ = true;  // backtestRotational
    }
  }
}

// True only if the signal is assigned at least once and each assignment is a non-zero constant.
// Buy = 1; followed by a Buy that depends on prices stores 1 and an empty value, which gives
// false.
bool PortfolioAnalyzer::always_on(const std::string& name) const {
  const auto it = signal_values_.find(name);
  if (it == signal_values_.end() || it->second.empty()) return false;
  for (const auto& value : it->second) {
    if (!value || *value == 0.0) return false;
  }
  return true;
}

// A signal that is never assigned counts as never firing, as does one assigned nothing but
// constant zeros. One unknown value is enough for false.
bool PortfolioAnalyzer::never_fires(const std::string& name) const {
  const auto it = signal_values_.find(name);
  if (it == signal_values_.end()) return true;
  for (const auto& value : it->second) {
    if (!value || *value != 0.0) return false;
  }
  return true;
}

// Adds one finding, and enforces the limit on those about single declarations. With a limit of N,
// the first N pass unchanged, the next one is turned into the truncation notice, and later ones
// are dropped. The notice keeps the position and symbol of the finding it replaces.
void PortfolioAnalyzer::finding(const Location& at, std::string_view rule, DoctorSeverity severity,
                                std::string_view symbol, std::string message) {
  std::string_view class_name = "Portfolio";
  // The counter moves only while `per_declaration_` is set, because the right side of && is not
  // evaluated otherwise. Findings about the whole script neither use up the limit nor fall under
  // it.
  if (per_declaration_ && declaration_findings_++ >= kMaxDeclarationFindings) {
    if (truncated_) return;
    truncated_ = true;
    class_name = "Truncated";
    rule = "portfolio.analysis.truncated";
    severity = DoctorSeverity::Info;
    message = "Portfolio analysis truncated: the report stops after " + decimal(kMaxDeclarationFindings) +
              " findings about single sizing and score declarations.";
  }
  DoctorFinding f;
  f.rule = std::string(rule);
  f.severity = severity;
  f.class_name = std::string(class_name);
  f.message = std::move(message);
  f.sink = DoctorSink{std::string(symbol), at.line, at.column};
  // The source part quotes the script's own line, while the sink part carries the snippet passed
  // in by the check, at the same line and column.
  f.source = DoctorSource{lines_.trimmed(at.line), at.line, at.column};
  findings_.push_back(std::move(f));
}

std::string size_snippet(const SizeDecl& decl) {
  return decl.is_call ? "SetPositionSize(...)" : "PositionSize = ...";
}

// Judges the collected facts, from single sizing declarations through the position cap and the
// scores to entries and rotation. The order of the blocks is the order of the findings in the
// result.
std::vector<DoctorFinding> PortfolioAnalyzer::checks() {
  // Sizes and scores are not judged in a script that assigns neither Buy nor Short.
  if (!first_entry_) return {};
  const Location& entry = *first_entry_;

  // The first effective declaration after each one (a constant assignment,
  // or a call with a method other than spsNoChange), found in one backward
  // pass.
  std::vector<const SizeDecl*> next_effective(size_decls_.size(), nullptr);
  // Runs from the last index down to 1 and fills the slot before it, so lists of zero or one
  // element skip the body and the last slot stays null. For a constant, an spsNoChange call and
  // another constant, slot 1 points to the third declaration, and slot 0 inherits that pointer
  // because the second one is not effective.
  for (std::size_t i = size_decls_.size(); i-- > 1;) {
    const SizeDecl& candidate = size_decls_[i];
    const bool effective =
        candidate.is_call ? (candidate.method && *candidate.method != kSpsNoChange) : candidate.value.has_value();
    next_effective[i - 1] = effective ? &candidate : next_effective[i];
  }

  // Sizing declarations, one finding at most each.
  per_declaration_ = true;
  for (std::size_t i = 0; i < size_decls_.size(); ++i) {
    const SizeDecl& decl = size_decls_[i];
    const SizeDecl* later = next_effective[i];
    // This test comes first because the value of an overwritten declaration no longer matters, and
    // judging it as well would report one line twice.
    if (later != nullptr) {
      const std::string current = size_snippet(decl);
      finding(decl.position, "portfolio.position_size.overridden", DoctorSeverity::Warn, current,
              "This `" + current + "` is ignored: `" + size_snippet(*later) + "` on line " +
                  decimal(later->position.line) +
                  " overwrites the same PositionSize array, and the last write wins. Keep one sizing declaration, "
                  "or make the later one `spsNoChange` where the earlier size should survive.");
      continue;
    }
    // A size that does not fold can still be a single number at run time, so it is reported only
    // if the search finds an array source. The visit counter is shared with the other
    // declarations, and once it is used up this check stays silent.
    if (!decl.is_call && !decl.value && decl.expr != nullptr &&
        contains_array_source_budgeted(*decl.expr, assignments_, kSearchDepth, array_search_visits_)) {
      finding(decl.position, "portfolio.position_size.array_assignment", DoctorSeverity::Error,
              "SetPositionSize(<array>, <method>);",
              "`PositionSize` accepts only a single number; an array right-hand side aborts the run with "
              "\"PositionSize must be a tuple of two arrays (size, method)\". Use "
              "`SetPositionSize(<array>, spsPercentOfEquity)` for per-bar sizing.");
      continue;
    }
    // Only the assignment form uses negative numbers for percentages. The limit itself is allowed:
    // -100 passes and -150 is reported.
    if (!decl.is_call && decl.value && *decl.value < -100.0) {
      finding(decl.position, "portfolio.position_size.percent_out_of_range", DoctorSeverity::Error,
              "PositionSize = <-100..0>;",
              "The negative `PositionSize` form is a percent of equity and must stay within -100..0; a larger "
              "magnitude aborts the run. Use `SetPositionSize(<pct>, spsPercentOfEquity)` for leverage above "
              "100%.");
      continue;
    }
    // Methods 1 to 4 are the only ones for which a zero size is reported. A zero passed along with
    // spsNoChange is passed over, because that method keeps the earlier size.
    const bool zero_assignment = !decl.is_call && decl.value && std::fabs(*decl.value) <= kEpsilon;
    const bool zero_call = decl.is_call && decl.size && std::fabs(*decl.size) <= kEpsilon && decl.method &&
                           *decl.method >= 1 && *decl.method <= 4;
    if (zero_assignment || zero_call) {
      finding(decl.position, "portfolio.position_size.zero", DoctorSeverity::Error,
              "SetPositionSize(<positive size>, <method>);",
              "A zero position size makes every entry round down to zero shares, so the backtest reports no "
              "trades at all. Set a positive size.");
      continue;
    }
    if (decl.is_call && decl.method && *decl.method == kSpsPercentOfPosition && !uses_scale_signals_) {
      finding(decl.position, "portfolio.position_size.percent_of_position_without_scaling", DoctorSeverity::Error,
              "SetPositionSize(<pct>, IIf(Buy == sigScaleIn, spsPercentOfPosition, spsPercentOfEquity));",
              "`spsPercentOfPosition` sizes relative to an already-open position, so the engine rejects it on a "
              "plain entry with \"spsPercentOfPosition can only be used with scale in/out signals\". Select it "
              "only on `sigScaleIn`/`sigScaleOut` bars.");
    }
  }

  // The findings up to the score loop concern the script's sizing as a whole, so they appear even
  // after the limit has been reached.
  per_declaration_ = false;

  // Only spsNoChange: nothing ever sets a size.
  if (!size_decls_.empty()) {
    // An assignment, an unknown method or any method other than 0 clears the flag, since each of
    // them might set a size.
    bool no_change_only = true;
    for (const SizeDecl& decl : size_decls_) {
      if (!decl.is_call || !decl.method || *decl.method != kSpsNoChange) no_change_only = false;
    }
    if (no_change_only) {
      finding(size_decls_.front().position, "portfolio.position_size.no_change_only", DoctorSeverity::Error,
              "SetPositionSize(<size>, spsPercentOfEquity);",
              "`spsNoChange` preserves an earlier size, and this script never sets one, so sizing stays at method "
              "0 and every entry is sized at zero shares. Declare a real size first.");
    }
  }

  // Allocation against the position cap.
  const bool capped = max_open_positions_ && *max_open_positions_ > 1.0;
  // The cap is above 1 in this block, so dividing by it cannot fail. A cap of 8 suggests 100 / 8 =
  // 12.5 percent for each position.
  if (capped) {
    const double m = *max_open_positions_;
    const std::string cap = no_decimals(m);
    const std::string suggested = fmt_num(100.0 / m);
    constexpr std::string_view kSymbol = "SetPositionSize(<100/MaxOpenPositions>, spsPercentOfEquity);";
    if (size_decls_.empty()) {
      finding(entry, "portfolio.position_size.equity_over_allocated", DoctorSeverity::Warn, kSymbol,
              "No position sizing is declared, so the engine sizes every entry at 100% of equity, and "
              "`MaxOpenPositions` of " +
                  cap + " can never be reached — only one position ever fills. Add `SetPositionSize(" + suggested +
                  ", spsPercentOfEquity);`.");
    } else {
      // Only the last declaration is compared with the cap, because it overwrites the earlier
      // ones. If its percentage is not known, `percent` stays empty and nothing is reported.
      const SizeDecl& last = size_decls_.back();
      std::optional<double> percent;
      if (last.is_call && last.size && last.method && *last.method == kSpsPercentOfEquity && *last.size > 0) {
        percent = *last.size;
      } else if (!last.is_call && last.value && *last.value < 0) {
        percent = -*last.value;  // a positive constant is a cash amount
      }
      if (percent) {
        // A size of 25 percent with a cap of 10 needs 250 percent and is reported as too much; 2
        // percent needs 20 and is reported as too little. Results from 50 to 100 inclusive pass.
        const double needed = *percent * m;
        const std::string p = fmt_num(*percent);
        const std::string n = fmt_num(needed);
        if (needed > 100.0) {
          finding(last.position, "portfolio.position_size.equity_over_allocated", DoctorSeverity::Warn, kSymbol,
                  "Sizing allocates " + p + "% of equity per entry, but `MaxOpenPositions` is " + cap +
                      ", which needs " + n +
                      "% of the account. The cap is unreachable: once capital runs out the remaining ranked "
                      "candidates are silently skipped. Size at " +
                      suggested + "% or lower, or lower the cap.");
        } else if (needed < 50.0) {
          finding(last.position, "portfolio.position_size.equity_under_allocated", DoctorSeverity::Warn, kSymbol,
                  "Sizing allocates " + p + "% of equity per entry across at most " + cap +
                      " positions, so only " + n +
                      "% of the account can ever be deployed and returns are diluted by idle cash. Confirm the cap "
                      "and the size are meant to disagree.");
        }
      }
    }
  }

  // Ranking scores.
  per_declaration_ = true;
  // Each score declaration is judged by itself, and one later in the script does not silence it,
  // unlike with sizes.
  for (const ScoreDecl& score : score_decls_) {
    if (score.value) {
      const double v = *score.value;
      // The sentinels are tested ahead of the constant rule below, which would otherwise report
      // them as ties. In rotational mode they pass without a finding.
      if (std::fabs(v - kScoreNoRotate) <= 0.5 || std::fabs(v - kScoreExitAll) <= 0.5) {
        if (!rotational_) {
          finding(score.position, "portfolio.position_score.rotational_flag_ignored", DoctorSeverity::Warn,
                  "EnableRotationalTrading(True);",
                  "`scoreNoRotate` / `scoreExitAll` are only honored in rotational mode; outside it the sentinel "
                  "is treated as an ordinary — and enormous — ranking score. Enable rotational trading or drop "
                  "the sentinel.");
        }
      } else if (std::fabs(v) <= kEpsilon) {
        finding(score.position, "portfolio.position_score.zero", DoctorSeverity::Error,
                "PositionScore = <ranking expression>;",
                "A score of exactly zero reads as \"unscored\": rotational mode skips the candidate entirely, and "
                "elsewhere it ranks last and can be overwritten by watchlist metadata. Score entries with a real "
                "expression.");
      } else {
        finding(score.position, "portfolio.position_score.constant", DoctorSeverity::Warn,
                "PositionScore = <ranking expression>;",
                "`PositionScore` is the constant " + fmt_num(v) +
                    ", so every candidate ties and ranking falls back to symbol order — the same as declaring no "
                    "score. Rank on something that differs between symbols.");
      }
      // Constants end here whether reported or not, so the sign estimate below deals only with
      // scores that vary.
      continue;
    }
    // Rotational mode reads the sign of a score as the side to trade, so a negative score is no
    // problem there.
    if (score.expr == nullptr || rotational_ || !may_be_negative_inner(*score.expr, assignments_, kSearchDepth)) {
      continue;
    }
    if (has_long_entry_ && has_short_entry_) {
      // Kept as a nested test so that a script trading both sides with separate ranking gets no
      // finding, rather than falling into the branch for one side.
      if (!separate_long_short_rank_) {
        finding(score.position, "portfolio.position_score.asymmetric_long_short_rank", DoctorSeverity::Warn,
                "SetOption(\"SeparateLongShortRank\", True);",
                "This script trades both directions with a score that can take either sign, and the default "
                "ranking is by `abs(PositionScore)` across one combined list. If the two sides' scores are not on "
                "the same scale, whichever side produces larger magnitudes monopolizes the ranking and the other "
                "barely trades. Enable `SeparateLongShortRank` to rank each side on its own list and interleave "
                "them.");
      }
    } else {
      // At least one of the two flags is set, because `checks` returned early if no entry was
      // found. Without long entries the script must therefore have short ones.
      const std::string side = has_long_entry_ ? "long" : "short";
      finding(score.position, "portfolio.position_score.magnitude_ranked", DoctorSeverity::Warn,
              "PositionScore = <expression that stays positive>;",
              "This score can go negative, and outside rotational mode candidates are ranked by "
              "`abs(PositionScore)` (the documented ranking rule). In a " +
                  side +
                  "-only strategy that means the most negative symbols outrank mildly positive ones, so the worst "
                  "candidates are entered first. Keep the score positive: clamp with `Max(<score>, 0)`, rank on a "
                  "ratio, or invert with a reciprocal rather than a minus sign.");
    }
  }

  per_declaration_ = false;

  // Without a cap above 1 this finding is not raised, as its advice is about choosing between
  // entries that compete for several places.
  if (score_decls_.empty() && capped) {
    finding(entry, "portfolio.position_score.missing", DoctorSeverity::Warn, "PositionScore = <ranking expression>;",
            "`MaxOpenPositions` is " + no_decimals(*max_open_positions_) +
                ", so on busy bars the engine must choose between competing entries — with no `PositionScore` it "
                "keeps them in symbol order, which makes results depend on the watchlist's ordering rather than "
                "the strategy. Rank entries explicitly.");
  }

  // Entries that are always on.
  if (!rotational_) {
    constexpr std::string_view kSymbol =
        "EnableRotationalTrading(); PositionScore = <signed score>; Buy = Sell = Short = Cover = 0;";
    if (always_on("Buy") && always_on("Short")) {
      finding(entry, "portfolio.entries.both_sides_always_on", DoctorSeverity::Error, kSymbol,
              "`Buy` and `Short` are both constantly true, so every symbol signals long and short on every bar. In "
              "regular mode the long entry wins on each symbol, the short side never trades, and nothing is ever "
              "re-ranked: the backtest opens the first-ranked long(s) and holds them. To hold the top-ranked "
              "symbols long and the bottom-ranked short and rotate as ranks change, use rotational mode: call "
              "`EnableRotationalTrading()`, set a signed `PositionScore` (positive ranks longs, negative ranks "
              "shorts), and leave Buy/Sell/Short/Cover at 0.");
    } else if (!score_decls_.empty()) {
      // Reached only if Buy and Short are not both always on, so at most one of the two pairs can
      // lead to a finding.
      const std::pair<std::string, std::string> pairs[] = {{"Buy", "Sell"}, {"Short", "Cover"}};
      for (const auto& [entry_name, exit_name] : pairs) {
        // An exit that the script never assigns counts as one that never fires, so leaving out
        // Sell is treated like Sell = 0.
        if (!always_on(entry_name) || !never_fires(exit_name)) continue;
        finding(entry, "portfolio.entries.always_on_without_exit", DoctorSeverity::Warn, kSymbol,
                "`" + entry_name + "` is constantly true and `" + exit_name +
                    "` never fires, so `PositionScore` only picks the first entries; held positions are never "
                    "re-ranked or replaced and the run is effectively buy-and-hold until a stop. If the intent is "
                    "to keep holding the current top-ranked symbols, use rotational mode "
                    "(`EnableRotationalTrading()` with `PositionScore`), or add a real `" +
                    exit_name + "` condition.");
      }
    }
  }

  // Rotations with separate long and short caps.
  if (rotational_ && max_open_long_ && *max_open_long_ > 0 && max_open_short_ && *max_open_short_ > 0) {
    // Finds the last score that is not constant. A constant assigned after it, such as a sentinel
    // or a zero, does not take its place.
    const ScoreDecl* last_dynamic = nullptr;
    for (const ScoreDecl& score : score_decls_) {
      if (!score.value) last_dynamic = &score;
    }
    if (last_dynamic != nullptr) {
      // The two tests in this block are independent, so one score can receive both findings at the
      // same position.
      if (!separate_long_short_rank_) {
        finding(last_dynamic->position, "portfolio.rotation.combined_long_short_rank", DoctorSeverity::Error,
                "SetOption(\"SeparateLongShortRank\", True);",
                "This rotation caps longs and shorts separately (`MaxOpenLong` / `MaxOpenShort`) but ranks both "
                "sides on one list by `abs(PositionScore)`. Whenever the top-ranked names share a sign, the side "
                "cap rejects all but the first of them and the other side is left empty, so the book is often a "
                "single long or a single short instead of a long-short pair. Add "
                "`SetOption(\"SeparateLongShortRank\", True);` so each side keeps its own ranking.");
      }
      // The flag covers the entire script: one read of another symbol anywhere silences this
      // finding, whether or not the score uses it.
      if (!reads_other_symbols_) {
        finding(last_dynamic->position, "portfolio.rotation.score_not_relative", DoctorSeverity::Warn,
                "PositionScore = <own value> - <basket average>;",
                "In rotational mode the sign of `PositionScore` picks the side: positive is a long candidate, "
                "negative a short candidate. This script never reads another symbol (no `Foreign`, `SetForeign` or "
                "static variable), so the score is built from the symbol's own bars only, so its sign is the "
                "symbol's own direction, not its rank in the basket. When the whole basket moves the same way "
                "every symbol lands on one side and the rotation holds only longs or only shorts. For a "
                "relative-strength long-short, subtract the basket average so the score is positive for the "
                "strongest and negative for the weakest, e.g. `basket = (ROC(Foreign(\"AAA\", \"C\"), 5) + "
                "ROC(Foreign(\"BBB\", \"C\"), 5)) / 2; PositionScore = ROC(Close, 5) - basket;`.");
      }
    }
  }
  // Moves the list out of the member, so the analyzer is used up after this call.
  return std::move(findings_);
}

}  // namespace

// All statements must be walked before `checks` runs, since options and definitions near the end
// of the script affect how earlier declarations are judged. A new analyzer for each call keeps the
// limits and flags of one script from reaching the next.
std::vector<DoctorFinding> analyze(std::string_view source, const StatementList& statements) {
  PortfolioAnalyzer analyzer(source);
  for (const Statement& statement : statements) analyzer.walk_statement(statement);
  return analyzer.checks();
}

}  // namespace zir::doctor::portfolio
