#include "zir/doctor/look_ahead.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "zir/doctor/classification.h"
#include "zir/doctor/syntax_helpers.h"

namespace zir::doctor {
namespace {

constexpr std::string_view kRulePositiveShift = "future.ref.positive_shift";
constexpr std::string_view kRuleDynamicShift = "future.ref.dynamic_shift";
constexpr std::string_view kRuleRepaint = "future.repaint";
constexpr std::string_view kRuleWholeSeries = "future.whole_series";
constexpr std::string_view kRuleRecursionDepth = "future.user_function.recursion_depth";
constexpr std::string_view kRuleTruncated = "future.analysis.truncated";

struct Sink {
  std::string_view name;  // upper case
  DoctorSeverity severity;
};

constexpr std::array<Sink, 12> kAssignmentSinks = {{
    {"BUY", DoctorSeverity::Error},
    {"SELL", DoctorSeverity::Error},
    {"SHORT", DoctorSeverity::Error},
    {"COVER", DoctorSeverity::Error},
    {"BUYPRICE", DoctorSeverity::Error},
    {"SELLPRICE", DoctorSeverity::Error},
    {"SHORTPRICE", DoctorSeverity::Error},
    {"COVERPRICE", DoctorSeverity::Error},
    {"POSITIONSIZE", DoctorSeverity::Error},
    {"FILTER", DoctorSeverity::Warn},
    {"EXCLUDE", DoctorSeverity::Warn},
    {"POSITIONSCORE", DoctorSeverity::Warn},
}};

std::optional<DoctorSeverity> sink_severity(std::string_view upper_name) {
  for (const Sink& sink : kAssignmentSinks) {
    if (sink.name == upper_name) return sink.severity;
  }
  return std::nullopt;
}

// Plot, PlotShapes, PlotOHLC, AddColumn, ...: output that shows the value.
bool is_output_call(std::string_view name) {
  const std::string upper = ascii_upper(name);
  return upper.starts_with("PLOT") || upper.starts_with("ADDCOLUMN");
}

std::string decimal(std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::string decimal(std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

std::string leak_message(const TaintSource& cause, std::string_view symbol) {
  const std::string sym(symbol);
  switch (cause.kind) {
    case LeakKind::Shift:
      return "Future reference reaches `" + sym + "`: net shift +" + decimal(cause.shift) + " bar(s).";
    case LeakKind::Repaint:
      return "Repainting function reaches `" + sym + "` and may leak future pivots.";
    case LeakKind::WholeSeries:
      return "Whole-series function reaches `" + sym + "` and may read future bars.";
    case LeakKind::Unknown:
      return "Possible future reference reaches `" + sym + "`: shift is not statically determinable.";
  }
  return {};
}

}  // namespace

std::optional<std::pair<const Expression*, std::int64_t>> fold_ref_chain(const Expression& expr) {
  const auto* call = as_call_named(expr, "ref");
  if (call == nullptr) return std::pair{&expr, std::int64_t{0}};
  if (call->arguments.size() < 2) return std::nullopt;
  const auto shift = const_int(call->arguments[1]);
  if (!shift) return std::nullopt;
  const auto inner = fold_ref_chain(call->arguments[0]);
  if (!inner) return std::nullopt;
  std::int64_t total = 0;
  // A sum that does not fit is no better known than a dynamic shift.
  if (__builtin_add_overflow(inner->second, *shift, &total)) return std::nullopt;
  return std::pair{inner->first, total};
}

DoctorAnalyzer::DoctorAnalyzer(std::string_view source, const DoctorOptions& options, std::uint64_t work_budget)
    : lines_(source), options_(options), work_budget_(work_budget) {}

std::vector<DoctorFinding> DoctorAnalyzer::analyze(const StatementList& statements) && {
  collect_functions(statements);
  for (const Statement& statement : statements) {
    if (statement.is<Statement::FunctionDefinition>()) continue;
    analyze_statement(statement);
  }
  return std::move(findings_);
}

void DoctorAnalyzer::collect_functions(const StatementList& statements) {
  for (const Statement& statement : statements) {
    if (const auto* definition = statement.as<Statement::FunctionDefinition>()) {
      functions_[ascii_upper(definition->name)] = UserFunctionDef{&definition->parameters, definition->body.get()};
    } else if (const auto* block = statement.as<Statement::Block>()) {
      collect_functions(block->statements);
    }
  }
}

DoctorTraceStep DoctorAnalyzer::trace_step(std::size_t line) const { return DoctorTraceStep{line, lines_.trimmed(line)}; }

TaintSource DoctorAnalyzer::source(const Expression& expr, LeakKind kind, std::int64_t shift,
                                   std::string_view rule) const {
  return TaintSource{kind, shift, lines_.trimmed(expr.location.line), expr.location.line, expr.location.column, rule};
}

Taint DoctorAnalyzer::new_cause(const Expression& expr, LeakKind kind, std::int64_t shift,
                                std::string_view rule) const {
  return Taint::with_source(source(expr, kind, shift, rule), trace_step(expr.location.line));
}

std::string DoctorAnalyzer::spelled_name(const Expression& call_expr, const std::string& stored) const {
  const std::string_view line = lines_.raw(call_expr.location.line);
  const std::size_t column = call_expr.location.column;
  if (column == 0 || column > line.size()) return stored;
  const std::string_view rest = line.substr(column - 1);
  std::size_t length = 0;
  while (length < rest.size()) {
    const auto c = static_cast<unsigned char>(rest[length]);
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c >= 0x80;
    if (!name_char) break;
    ++length;
  }
  const std::string_view written = rest.substr(0, length);
  return ascii_iequals(written, stored) ? std::string(written) : stored;
}

Taint DoctorAnalyzer::analyze_statement(const Statement& statement) {
  ++work_done_;
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    const Expression& expr = expression->expression;
    const auto* call = expr.as<Expression::FunctionCall>();
    if (call == nullptr || call->arguments.empty() || !is_output_call(call->name)) return analyze_expr(expr);
    std::optional<Taint> first_argument;
    Taint taint = analyze_call(expr, *call, &first_argument);
    if (!first_argument) first_argument = analyze_expr(call->arguments.front());
    report_sink(spelled_name(expr, call->name), expr.location.line, expr.location.column, DoctorSeverity::Warn,
                *first_argument);
    return taint;
  }
  if (const auto* assignment = statement.as<Statement::Assignment>()) {
    Taint value = assignment->value ? analyze_statement(*assignment->value) : Taint{};
    assign_target(assignment->target, value, statement.location.line);
    return value;
  }
  if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    Taint value = multi->value ? analyze_expr(*multi->value) : Taint{};
    for (const Expression& target : multi->targets) assign_target(target, value, statement.location.line);
    return value;
  }
  if (const auto* block = statement.as<Statement::Block>()) {
    Taint last;
    for (const Statement& inner : block->statements) last = analyze_statement(inner);
    return last;
  }
  if (const auto* branch = statement.as<Statement::If>()) {
    // A tainted condition taints nothing; each branch starts from the state
    // before the if, and the state after it joins both outcomes.
    analyze_expr(branch->condition);
    const auto before = variables_;
    if (branch->then_branch) analyze_statement(*branch->then_branch);
    auto joined = std::move(variables_);
    variables_ = before;
    if (branch->else_branch) analyze_statement(*branch->else_branch);
    for (auto& [name, taint] : variables_) {
      auto it = joined.find(name);
      if (it == joined.end()) {
        joined.emplace(name, std::move(taint));
      } else {
        it->second.merge(std::move(taint));
      }
    }
    variables_ = std::move(joined);
    return {};
  }
  if (const auto* loop = statement.as<Statement::For>()) {
    // One pass in source order; the loop is not iterated to a fixed point.
    if (loop->init) analyze_statement(*loop->init);
    analyze_expr(loop->condition);
    if (loop->body) analyze_statement(*loop->body);
    if (loop->update) analyze_statement(*loop->update);
    return {};
  }
  if (const auto* ret = statement.as<Statement::Return>()) return merge_args(ret->values);
  return {};  // FunctionDefinition, VariableDeclaration, Break, Continue
}

Taint DoctorAnalyzer::merge_args(const ExpressionList& arguments, std::optional<Taint>* first_argument) {
  Taint merged;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    Taint taint = analyze_expr(arguments[i]);
    if (i == 0 && first_argument != nullptr) *first_argument = taint;
    merged.merge(std::move(taint));
  }
  return merged;
}

Taint DoctorAnalyzer::analyze_expr(const Expression& expr) {
  ++work_done_;
  switch (expr.type()) {
    case ExpressionType::Literal:
    case ExpressionType::NameList:
      return {};
    case ExpressionType::Identifier: {
      const auto it = variables_.find(ascii_upper(expr.as<Expression::Identifier>()->name));
      return it == variables_.end() ? Taint{} : it->second;
    }
    case ExpressionType::Reserved: {
      const auto it = variables_.find(ascii_upper(to_string(expr.as<Expression::Reserved>()->variable)));
      return it == variables_.end() ? Taint{} : it->second;
    }
    case ExpressionType::Binary: {
      const auto* binary = expr.as<Expression::Binary>();
      Taint taint = analyze_expr(*binary->left);
      taint.merge(analyze_expr(*binary->right));
      return taint;
    }
    case ExpressionType::ArrayAccess: {
      const auto* access = expr.as<Expression::ArrayAccess>();
      Taint taint = analyze_expr(*access->array);
      taint.merge(analyze_expr(*access->index));
      return taint;
    }
    case ExpressionType::Unary:
      return analyze_expr(*expr.as<Expression::Unary>()->operand);
    case ExpressionType::ObjectCreation:
      return merge_args(expr.as<Expression::ObjectCreation>()->arguments);
    case ExpressionType::MethodCall: {
      const auto* method = expr.as<Expression::MethodCall>();
      Taint taint = analyze_expr(*method->object);
      taint.merge(merge_args(method->arguments));
      return taint;
    }
    case ExpressionType::PropertyAccess:
      return analyze_expr(*expr.as<Expression::PropertyAccess>()->object);
    case ExpressionType::FunctionCall:
      return analyze_call(expr, *expr.as<Expression::FunctionCall>(), nullptr);
  }
  return {};
}

Taint DoctorAnalyzer::analyze_call(const Expression& expr, const Expression::FunctionCall& call,
                                   std::optional<Taint>* first_argument) {
  // User functions come first, so a user function named Ref or Zig hides
  // the built-in's class.
  const auto user = functions_.find(ascii_upper(call.name));
  if (user != functions_.end()) return follow_user_function(expr, call, user->second, first_argument);

  switch (classify_function(call.name)) {
    case FunctionClass::RefShift:
      return analyze_ref_chain(expr, call.arguments);
    case FunctionClass::Repaint: {
      Taint taint = merge_args(call.arguments, first_argument);
      taint.merge(new_cause(expr, LeakKind::Repaint, 0, kRuleRepaint));
      return taint;
    }
    case FunctionClass::WholeSeries: {
      Taint taint = merge_args(call.arguments, first_argument);
      taint.merge(new_cause(expr, LeakKind::WholeSeries, 0, kRuleWholeSeries));
      return taint;
    }
    case FunctionClass::PassThrough:
      break;
  }
  return merge_args(call.arguments, first_argument);
}

Taint DoctorAnalyzer::follow_user_function(const Expression& expr, const Expression::FunctionCall& call,
                                           const UserFunctionDef& function, std::optional<Taint>* first_argument) {
  if (call_depth_ >= options_.max_call_depth) {
    // Too deep to follow (recursion, usually): an unknown cause at the first
    // argument, which is reported only if it reaches a sink.
    const Expression* first = call.arguments.empty() ? nullptr : &call.arguments.front();
    TaintSource cause{LeakKind::Unknown, 0, spelled_name(expr, call.name), first ? first->location.line : 0,
                      first ? first->location.column : 0, kRuleRecursionDepth};
    return Taint::with_source(std::move(cause), trace_step(first ? first->location.line : 1));
  }
  if (work_done_ >= work_budget_) {
    report_truncation(Truncation::WorkBudget, spelled_name(expr, call.name), expr.location.line,
                      expr.location.column);
    return merge_args(call.arguments, first_argument);
  }

  std::vector<Taint> arguments;
  arguments.reserve(call.arguments.size());
  for (const Expression& argument : call.arguments) arguments.push_back(analyze_expr(argument));
  if (first_argument != nullptr && !arguments.empty()) *first_argument = arguments.front();

  auto saved = std::move(variables_);
  variables_.clear();
  const std::vector<std::string>& parameters = *function.parameters;
  for (std::size_t i = 0; i < parameters.size() && i < arguments.size(); ++i) {
    if (arguments[i].live()) variables_[ascii_upper(parameters[i])] = std::move(arguments[i]);
  }
  ++call_depth_;
  Taint result = function.body ? analyze_statement(*function.body) : Taint{};
  --call_depth_;
  variables_ = std::move(saved);
  return result;
}

Taint DoctorAnalyzer::analyze_ref_chain(const Expression& call_expr, const ExpressionList& arguments) {
  if (const auto folded = fold_ref_chain(call_expr)) {
    Taint taint = analyze_expr(*folded->first);
    if (folded->second > 0) {
      taint.merge(new_cause(call_expr, LeakKind::Shift, folded->second, kRulePositiveShift));
    }
    return taint;
  }
  Taint taint = arguments.empty() ? Taint{} : analyze_expr(arguments.front());
  taint.merge(new_cause(call_expr, LeakKind::Unknown, 0, kRuleDynamicShift));
  return taint;
}

void DoctorAnalyzer::assign_target(const Expression& target, Taint taint, std::size_t line) {
  if (taint.live()) taint.add_step(trace_step(line));
  std::string name;
  if (const auto* identifier = target.as<Expression::Identifier>()) {
    name = identifier->name;
  } else if (const auto* reserved = target.as<Expression::Reserved>()) {
    name = std::string(to_string(reserved->variable));
  } else {
    return;  // an array element or a property: no sink, no variable
  }
  std::string upper = ascii_upper(name);
  if (const auto severity = sink_severity(upper)) {
    report_sink(name, target.location.line, target.location.column, *severity, taint);
  }
  if (taint.live()) {
    variables_[std::move(upper)] = std::move(taint);
  } else {
    variables_.erase(upper);
  }
}

void DoctorAnalyzer::report_sink(std::string_view symbol, std::size_t line, std::size_t column,
                                 DoctorSeverity severity, const Taint& taint) {
  if (taint.capped) report_truncation(Truncation::TaintSize, std::string(symbol), line, column);
  for (const TaintSource& cause : taint.sources) {
    if (leak_findings_ >= kMaxFindings) {
      report_truncation(Truncation::FindingCount, std::string(symbol), line, column);
      return;
    }
    ++leak_findings_;
    DoctorFinding finding;
    finding.rule = std::string(cause.rule);
    finding.class_name = std::string(to_string(cause.kind));
    finding.severity = severity;
    if (cause.kind == LeakKind::Unknown) {
      finding.severity = options_.unknown_as_error ? DoctorSeverity::Error : DoctorSeverity::Warn;
    }
    finding.message = leak_message(cause, symbol);
    finding.sink = DoctorSink{std::string(symbol), line, column};
    finding.source = DoctorSource{cause.snippet, cause.line, cause.column};
    finding.trace = taint.trace;
    finding.trace.push_back(trace_step(line));
    finding.trace.erase(std::unique(finding.trace.begin(), finding.trace.end()), finding.trace.end());
    findings_.push_back(std::move(finding));
  }
}

void DoctorAnalyzer::report_truncation(Truncation why, std::string symbol, std::size_t line, std::size_t column) {
  bool& reported = truncated_[static_cast<std::size_t>(why)];
  if (reported) return;
  reported = true;
  DoctorFinding finding;
  finding.rule = std::string(kRuleTruncated);
  finding.severity = DoctorSeverity::Info;
  finding.class_name = "Truncated";
  switch (why) {
    case Truncation::WorkBudget:
      finding.message = "Look-ahead analysis truncated: following user-function calls used up the work budget of " +
                        decimal(work_budget_) +
                        " steps, so from here on calls are not followed into their bodies and leaks inside them may "
                        "go unreported.";
      break;
    case Truncation::TaintSize:
      finding.message = "Look-ahead analysis truncated: a value reaching `" + symbol + "` combines more than " +
                        decimal(std::uint64_t{Taint::kMaxSources}) +
                        " look-ahead causes or trace lines; only the first ones are reported.";
      break;
    case Truncation::FindingCount:
      finding.message = "Look-ahead analysis truncated: the report stops after " +
                        decimal(std::uint64_t{kMaxFindings}) + " look-ahead findings.";
      break;
  }
  finding.sink = DoctorSink{std::move(symbol), line, column};
  finding.source = DoctorSource{lines_.trimmed(line), line, column};
  findings_.push_back(std::move(finding));
}

}  // namespace zir::doctor
