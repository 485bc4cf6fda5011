#include "zir/doctor/look_ahead.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "zir/doctor/classification.h"
#include "zir/doctor/syntax_helpers.h"
#include "zir/error/stack_guard.h"
#include "zir/parser/parser.h"
#include "zir/parser/tree_queries.h"

namespace zir::doctor {
namespace {

constexpr std::string_view kRulePositiveShift = "future.ref.positive_shift";
constexpr std::string_view kRuleDynamicShift = "future.ref.dynamic_shift";
constexpr std::string_view kRuleRepaint = "future.repaint";
constexpr std::string_view kRuleWholeSeries = "future.whole_series";
constexpr std::string_view kRuleRecursionDepth = "future.user_function.recursion_depth";
constexpr std::string_view kRuleTruncated = "future.analysis.truncated";

// The native stack a followed call must leave free: the room the parser
// keeps for walks of a body as deep as it allows. With less, the call is not
// followed, as past the depth limit, so a thread with a small stack still
// gets its report.
constexpr std::uintptr_t kFollowStackReserveBytes = kParserStackReserveBytes;
// The stack every step keeps free for what runs below it (a call's frame,
// a report). With less, the rest of that expression or statement is not
// analysed.
constexpr std::uintptr_t kStepStackReserveBytes = 64 * 1024;

bool stack_short(std::uintptr_t reserve_bytes) { return this_thread_stack_guard().exhausted(reserve_bytes); }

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
      UserFunctionDef function{&definition->parameters, definition->body.get(), ++definitions_seen_, {}, {}, {}};
      // The same global names a run gives the function.
      std::unordered_set<std::string> declared_global;
      std::unordered_set<std::string> declared_local;
      if (definition->body) collect_scope_declarations(*definition->body, declared_global, declared_local);
      for (const std::string& name : declared_global) function.declared_global.insert(ascii_upper(name));
      for (const std::string& name : declared_local) function.declared_local.insert(ascii_upper(name));
      for (const std::string& parameter : definition->parameters)
        function.parameter_names.insert(ascii_upper(parameter));
      // Both lists are sorted; only the names the previous one lacks are new.
      const std::vector<std::string>& outer = definition->outer_names;
      const std::vector<std::string> none;
      const std::vector<std::string>& previous = previous_outer_names_ ? *previous_outer_names_ : none;
      std::size_t p = 0;
      for (const std::string& name : outer) {
        while (p < previous.size() && previous[p] < name) ++p;
        if (p < previous.size() && previous[p] == name) continue;
        first_outer_use_.try_emplace(ascii_upper(name), function.index);
      }
      previous_outer_names_ = &outer;
      functions_[ascii_upper(definition->name)] = std::move(function);
    } else if (const auto* block = statement.as<Statement::Block>()) {
      collect_functions(block->statements);
    }
  }
}

TaintSource DoctorAnalyzer::source(const Expression& expr, LeakKind kind, std::int64_t shift,
                                   std::string_view rule) const {
  return TaintSource{kind, shift, {}, expr.location.line, expr.location.column, rule};
}

Taint DoctorAnalyzer::new_cause(const Expression& expr, LeakKind kind, std::int64_t shift,
                                std::string_view rule) const {
  return Taint::with_source(causes_.intern(source(expr, kind, shift, rule)), expr.location.line);
}

std::vector<DoctorTraceStep> DoctorAnalyzer::trace_steps(const std::vector<std::size_t>& lines,
                                                         std::size_t sink_line) const {
  std::vector<DoctorTraceStep> steps;
  steps.reserve(lines.size() + 1);
  std::size_t previous = 0;
  bool any = false;
  const auto append = [&](std::size_t line) {
    // Consecutive equal steps collapse to one.
    if (any && previous == line) return;
    steps.push_back(DoctorTraceStep{line, lines_.trimmed(line)});
    previous = line;
    any = true;
  };
  for (const std::size_t line : lines) append(line);
  append(sink_line);
  return steps;
}

std::string_view DoctorAnalyzer::spelled_name(const Expression& call_expr, const std::string& stored) const {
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
  return ascii_iequals(written, stored) ? written : std::string_view(stored);
}

// ---------------------------------------------------------------------------
// Variables and journals.

const Taint* DoctorAnalyzer::variable(const std::string& upper_name) const {
  const auto it = variables_.find(upper_name);
  return it == variables_.end() ? nullptr : &it->second;
}

bool DoctorAnalyzer::reads_script_variable(const std::string& upper_name, bool reserved) const {
  if (call_depth_ == 0 || script_variables_ == nullptr) return false;
  return reserved || is_global_name(upper_name) || !frame_locals_.contains(upper_name);
}

bool DoctorAnalyzer::writes_script_variable(const std::string& upper_name, bool reserved) const {
  if (call_depth_ == 0 || script_variables_ == nullptr) return false;
  return reserved || is_global_name(upper_name);
}

bool DoctorAnalyzer::is_global_name(const std::string& upper_name) const {
  const UserFunctionDef& function = *frame_function_;
  if (function.parameter_names.contains(upper_name)) return false;
  if (function.declared_global.contains(upper_name)) return true;
  if (function.declared_local.contains(upper_name)) return false;
  const auto it = first_outer_use_.find(upper_name);
  return it != first_outer_use_.end() && it->second <= function.index;
}

const Taint* DoctorAnalyzer::visible_variable(const std::string& upper_name, bool reserved) const {
  if (!reads_script_variable(upper_name, reserved)) return variable(upper_name);
  const auto it = script_variables_->find(upper_name);
  return it == script_variables_->end() ? nullptr : &it->second;
}

void DoctorAnalyzer::put_variable(const std::string& upper_name, std::optional<Taint> value) {
  if (value && value->live()) {
    variables_.insert_or_assign(upper_name, std::move(*value));
  } else {
    variables_.erase(upper_name);
  }
}

void DoctorAnalyzer::write_variable(const std::string& upper_name, std::optional<Taint> value) {
  if (!journals_.empty()) {
    Journal& journal = journals_.back();
    if (!journal.contains(upper_name)) {
      const Taint* before = variable(upper_name);
      journal.emplace(upper_name, before ? std::optional<Taint>(*before) : std::nullopt);
    }
  }
  put_variable(upper_name, std::move(value));
}

std::optional<Taint> DoctorAnalyzer::take_variable(const std::string& upper_name) {
  const auto it = variables_.find(upper_name);
  if (it == variables_.end()) return std::nullopt;
  std::optional<Taint> value(std::move(it->second));
  variables_.erase(it);
  return value;
}

DoctorAnalyzer::Journal DoctorAnalyzer::end_journal() {
  Journal journal = std::move(journals_.back());
  journals_.pop_back();
  return journal;
}

DoctorAnalyzer::Journal* DoctorAnalyzer::script_journal() {
  if (!script_branch_journals_.empty()) return &script_branch_journals_.back();
  if (script_journals_ != nullptr && !script_journals_->empty()) return &script_journals_->back();
  return nullptr;
}

void DoctorAnalyzer::note_script_writes(Journal changes) {
  Journal* enclosing = script_journal();
  if (enclosing == nullptr) return;
  for (auto& [name, before] : changes) enclosing->try_emplace(name, std::move(before));
}

void DoctorAnalyzer::note_in_enclosing_journal(Journal changes) {
  if (journals_.empty()) return;
  Journal& enclosing = journals_.back();
  for (auto& [name, before] : changes) enclosing.try_emplace(name, std::move(before));
}

namespace {

// Joins two outcomes of a variable: the first's causes and steps, then the
// second's new ones.
std::optional<Taint> join_outcomes(std::optional<Taint> first, std::optional<Taint> second) {
  if (!first) return second;
  if (second) first->merge(std::move(*second));
  return first;
}

// The variables a loop's init or update statement sets or steps: i = 0,
// i++, i += 2, chained and multiple assignments, blocks of them.
void collect_set_variables(const Statement& statement, std::vector<std::string>& names) {
  if (const auto* assignment = statement.as<Statement::Assignment>()) {
    if (const auto* identifier = assignment->target.as<Expression::Identifier>()) {
      names.push_back(ascii_upper(identifier->name));
    }
    if (assignment->value) collect_set_variables(*assignment->value, names);
  } else if (const auto* multi = statement.as<Statement::MultiAssignment>()) {
    for (const Expression& target : multi->targets) {
      if (const auto* identifier = target.as<Expression::Identifier>()) names.push_back(ascii_upper(identifier->name));
    }
  } else if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    const auto* unary = expression->expression.as<Expression::Unary>();
    if (unary != nullptr && is_step_operator(unary->op)) {
      if (const auto* identifier = unary->operand->as<Expression::Identifier>()) {
        names.push_back(ascii_upper(identifier->name));
      }
    }
  } else if (const auto* block = statement.as<Statement::Block>()) {
    for (const Statement& inner : block->statements) collect_set_variables(inner, names);
  }
}

// i = i + 1, i = 1 + i, i = i - 1: a plain assignment that steps the
// variable by a constant.
bool steps_itself(std::string_view name, const Statement::Assignment& assignment) {
  if (assignment.op != Operator::Assign || !assignment.value) return false;
  const auto* value = assignment.value->as<Statement::ExpressionStatement>();
  const auto* binary = value ? value->expression.as<Expression::Binary>() : nullptr;
  if (binary == nullptr || (binary->op != Operator::Add && binary->op != Operator::Subtract)) return false;
  const auto named = [&](const Expression& side) {
    const auto* identifier = side.as<Expression::Identifier>();
    return identifier != nullptr && ascii_iequals(identifier->name, name);
  };
  if (named(*binary->left) && const_int(*binary->right)) return true;
  return binary->op == Operator::Add && named(*binary->right) && const_int(*binary->left);
}

// The variables a loop body steps at its own level (i++; i += 1;), the loop
// variables of a while or do-while loop.
void collect_stepped_variables(const Statement& body, std::vector<std::string>& names) {
  const auto stepped = [&](const Statement& statement) {
    if (const auto* assignment = statement.as<Statement::Assignment>()) {
      const auto* identifier = assignment->target.as<Expression::Identifier>();
      if (identifier == nullptr) return;
      if (assignment->op == Operator::AddAssign || assignment->op == Operator::SubtractAssign ||
          steps_itself(identifier->name, *assignment)) {
        names.push_back(ascii_upper(identifier->name));
      }
    } else if (statement.is<Statement::ExpressionStatement>()) {
      collect_set_variables(statement, names);
    }
  };
  if (const auto* block = body.as<Statement::Block>()) {
    for (const Statement& inner : block->statements) stepped(inner);
  } else {
    stepped(body);
  }
}

// A finding's identity across loop passes: the same cause reaching the same
// sink is one leak, whatever path a later pass found for it.
std::string finding_identity(std::string_view symbol, std::size_t line, std::size_t column, const TaintSource& cause) {
  std::string key(cause.rule);
  key += '\0';
  key += symbol;
  key += '\0';
  key += decimal(std::uint64_t{line}) + ':' + decimal(std::uint64_t{column}) + ':';
  key += decimal(std::uint64_t{cause.line}) + ':' + decimal(std::uint64_t{cause.column}) + ':';
  key += decimal(cause.shift);
  key += '\0';
  key += cause.name;
  return key;
}

}  // namespace

bool DoctorAnalyzer::is_loop_variable(std::string_view upper_name) const {
  return std::find(loop_variables_.begin(), loop_variables_.end(), upper_name) != loop_variables_.end();
}

std::optional<DoctorAnalyzer::LoopIndex> DoctorAnalyzer::loop_index(const Expression& index) const {
  if (const auto* identifier = index.as<Expression::Identifier>()) {
    std::string upper = ascii_upper(identifier->name);
    if (is_loop_variable(upper)) return LoopIndex{std::move(upper), 0, identifier->name};
    return std::nullopt;
  }
  const auto* binary = index.as<Expression::Binary>();
  if (binary == nullptr || (binary->op != Operator::Add && binary->op != Operator::Subtract)) return std::nullopt;
  if (auto left = loop_index(*binary->left)) {
    const auto constant = const_int(*binary->right);
    if (!constant) return std::nullopt;
    const bool overflow = binary->op == Operator::Add ? __builtin_add_overflow(left->offset, *constant, &left->offset)
                                                      : __builtin_sub_overflow(left->offset, *constant, &left->offset);
    if (overflow) return std::nullopt;
    return left;
  }
  if (binary->op != Operator::Add) return std::nullopt;
  const auto constant = const_int(*binary->left);
  auto right = constant ? loop_index(*binary->right) : std::nullopt;
  if (!right || __builtin_add_overflow(*constant, right->offset, &right->offset)) return std::nullopt;
  return right;
}

// ---------------------------------------------------------------------------
// Statements.

Taint DoctorAnalyzer::analyze_statement(const Statement& statement) {
  ++work_done_;
  if (stack_short(kStepStackReserveBytes)) {
    report_truncation(Truncation::Stack, "statement", statement.location.line, statement.location.column);
    return {};
  }
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    const Expression& expr = expression->expression;
    const auto* call = expr.as<Expression::FunctionCall>();
    if (call == nullptr || call->arguments.empty() || !is_output_call(call->name)) {
      Taint taint = analyze_expr(expr);
      // n++ under a branch or in a loop sets n depending on the conditions
      // around it, as n = n + 1 does.
      const auto* step = expr.as<Expression::Unary>();
      if (step != nullptr && is_step_operator(step->op) && (control_.live() || loop_control_.live())) {
        assign_target(*step->operand, analyze_expr(*step->operand), statement.location.line);
      }
      return taint;
    }
    std::optional<Taint> first_argument;
    Taint taint = analyze_call(expr, *call, &first_argument);
    if (!first_argument) first_argument = analyze_expr(call->arguments.front());
    report_sink(spelled_name(expr, call->name), expr.location.line, expr.location.column, DoctorSeverity::Warn,
                *first_argument);
    return taint;
  }
  if (const auto* assignment = statement.as<Statement::Assignment>()) {
    // x[i + 1] = C[i + 1] > C[i] computes the element for bar i + 1 from
    // bars i + 1 and i: its reads look ahead only past the element written.
    std::optional<LoopIndex> written;
    if (const auto* access = assignment->target.as<Expression::ArrayAccess>()) written = loop_index(*access->index);
    std::swap(written, written_element_);
    Taint value = assignment->value ? analyze_statement(*assignment->value) : Taint{};
    std::swap(written, written_element_);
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
    analyze_if(*branch);
    return {};
  }
  if (const auto* loop = statement.as<Statement::For>()) {
    analyze_loop(statement, *loop);
    return {};
  }
  if (const auto* ret = statement.as<Statement::Return>()) {
    Taint value = merge_args(ret->values);
    // A body's value is that of whichever return runs, in a branch or a loop
    // as much as at its end.
    if (call_depth_ > 0) {
      // A return under a branch hands back the branch's condition too.
      if (control_.live()) value.merge(control_);
      if (loop_control_.live()) value.merge(loop_control_);
      if (return_control_.live()) value.merge(return_control_);
      returns_.merge(value);
      if (control_.live()) {
        if (loops_in_body_ > 0) {
          loop_exits_.merge(control_);
          pending_return_control_.merge(control_);
        } else {
          return_control_.merge(control_);
        }
      }
    }
    return value;
  }
  if (statement.is<Statement::Break>() || statement.is<Statement::Continue>()) {
    // What follows in the iteration runs only when this exit was not taken.
    if (loops_in_body_ > 0 && control_.live()) loop_exits_.merge(control_);
    return {};
  }
  return {};  // FunctionDefinition, VariableDeclaration
}

namespace {

std::optional<Taint> take_from(std::unordered_map<std::string, Taint>& store, const std::string& name) {
  const auto it = store.find(name);
  if (it == store.end()) return std::nullopt;
  std::optional<Taint> value(std::move(it->second));
  store.erase(it);
  return value;
}

void put_into(std::unordered_map<std::string, Taint>& store, const std::string& name, std::optional<Taint> value) {
  if (value && value->live()) {
    store.insert_or_assign(name, std::move(*value));
  } else {
    store.erase(name);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::optional<Taint>>> DoctorAnalyzer::take_outcomes(
    std::unordered_map<std::string, Taint>& store, const Journal& touched) {
  std::vector<std::pair<std::string, std::optional<Taint>>> values;
  values.reserve(touched.size());
  for (const auto& [name, before] : touched) {
    values.emplace_back(name, take_from(store, name));
    put_into(store, name, before);
  }
  return values;
}

void DoctorAnalyzer::join_branches(std::unordered_map<std::string, Taint>& store, Journal& then_touched,
                                   std::vector<std::pair<std::string, std::optional<Taint>>> then_values,
                                   Journal else_touched) {
  // A variable neither branch wrote keeps its value (joined with itself).
  std::vector<std::pair<std::string, std::optional<Taint>>> joined;
  joined.reserve(then_values.size() + else_touched.size());
  for (auto& [name, value] : then_values) {
    std::optional<Taint> outcome = join_outcomes(std::move(value), take_from(store, name));
    joined.emplace_back(std::move(name), std::move(outcome));
  }
  for (auto& [name, before] : else_touched) {
    if (then_touched.contains(name)) continue;
    joined.emplace_back(name, join_outcomes(before, take_from(store, name)));
    then_touched.emplace(name, std::move(before));
  }
  for (auto& [name, value] : joined) put_into(store, name, std::move(value));
}

void DoctorAnalyzer::analyze_if(const Statement::If& branch) {
  // Each branch starts from the state before the if, and the state after it
  // joins both outcomes. Whatever either branch assigns depends on the
  // condition: if (C[i + 1] > C[i]) Buy[i] = 1; trades on the next bar.
  Taint condition = analyze_expr(branch.condition);
  std::optional<Taint> outer_control;
  if (condition.live()) {
    outer_control = control_;
    control_.merge(std::move(condition));
  }
  // In a followed body, the branches also write the script's variables (the
  // body's global names), and a name one branch makes the body's own is
  // still read from the script's variables on the other path.
  const bool in_body = call_depth_ > 0 && script_variables_ != nullptr;
  const std::size_t locals_before = new_locals_.size();
  const auto new_locals_since_mark = [&] {
    std::vector<std::string> names(std::make_move_iterator(new_locals_.begin() + locals_before),
                                   std::make_move_iterator(new_locals_.end()));
    new_locals_.resize(locals_before);
    for (const std::string& name : names) frame_locals_.erase(name);
    return names;
  };

  // One branch analysed in journals of its own: what it wrote, and in a
  // body what it wrote of the script's variables.
  const auto analyze_branch = [&](const StatementPtr& statement) {
    journals_.emplace_back();
    if (in_body) script_branch_journals_.emplace_back();
    if (statement) analyze_statement(*statement);
    std::pair<Journal, Journal> written{end_journal(), Journal{}};
    if (in_body) {
      written.second = std::move(script_branch_journals_.back());
      script_branch_journals_.pop_back();
    }
    return written;
  };

  auto [touched, script_touched] = analyze_branch(branch.then_branch);
  const std::vector<std::string> then_locals = new_locals_since_mark();

  // The then-branch's outcome of what it wrote; back to the state before.
  auto then_values = take_outcomes(variables_, touched);
  auto script_then_values = in_body ? take_outcomes(*script_variables_, script_touched)
                                    : std::vector<std::pair<std::string, std::optional<Taint>>>{};

  auto [else_touched, script_else_touched] = analyze_branch(branch.else_branch);
  const std::vector<std::string> else_locals = new_locals_since_mark();

  join_branches(variables_, touched, std::move(then_values), std::move(else_touched));
  if (in_body) {
    join_branches(*script_variables_, script_touched, std::move(script_then_values), std::move(script_else_touched));
    // A name only one branch made the body's own holds, after the if, that
    // branch's value or the script's.
    const std::unordered_set<std::string> in_then(then_locals.begin(), then_locals.end());
    const std::unordered_set<std::string> in_else(else_locals.begin(), else_locals.end());
    for (const auto* names : {&then_locals, &else_locals}) {
      for (const std::string& name : *names) {
        if (!frame_locals_.insert(name).second) continue;
        new_locals_.push_back(name);
        if (in_then.contains(name) && in_else.contains(name)) continue;
        const auto script = script_variables_->find(name);
        if (script == script_variables_->end()) continue;
        std::optional<Taint> value = take_variable(name);
        value = join_outcomes(std::move(value), script->second);
        put_variable(name, std::move(value));
      }
    }
    note_script_writes(std::move(script_touched));
  }
  note_in_enclosing_journal(std::move(touched));
  if (outer_control) control_ = std::move(*outer_control);
  if (loop_exits_.live()) loop_control_.merge(loop_exits_);
}

void DoctorAnalyzer::analyze_loop(const Statement& statement, const Statement::For& loop) {
  if (loop.init) analyze_statement(*loop.init);

  // A switch is rewritten into a loop that ends after its first pass.
  const bool iterates = !(loop.update && loop.update->is<Statement::Break>());
  const std::size_t outer_variables = loop_variables_.size();
  if (iterates) {
    if (loop.init) collect_set_variables(*loop.init, loop_variables_);
    if (loop.update) collect_set_variables(*loop.update, loop_variables_);
    if (loop_variables_.size() == outer_variables && loop.body) collect_stepped_variables(*loop.body, loop_variables_);
  }
  ++loop_depth_;
  ++loops_in_body_;
  const Taint outer_loop_control = loop_control_;
  Taint outer_exits = std::move(loop_exits_);
  // An exit met in the update (a do-while's test) decides whether the next
  // iteration runs, like a while loop's condition.
  Taint update_exits;
  // Everything that decides where the loop stops: what its variables hold
  // after it.
  Taint stops;

  // Each pass starts from the previous pass's start joined with its end, so
  // a value one iteration computes reaches what the next one reads; the
  // passes stop when no start grows. The state after the loop is the last
  // pass's end.
  Journal touched;
  for (std::size_t pass = 1;; ++pass) {
    if (pass > 1) ++repeat_pass_depth_;
    journals_.emplace_back();
    // The body and the update run only while the condition holds; an exit
    // in the body decides only the rest of its iteration.
    loop_control_ = outer_loop_control;
    Taint condition = analyze_expr(loop.condition);
    stops.merge(condition);
    loop_control_.merge(std::move(condition));
    loop_control_.merge(update_exits);
    loop_exits_ = Taint{};
    if (loop.body) analyze_statement(*loop.body);
    stops.merge(loop_exits_);
    loop_exits_ = Taint{};
    if (loop.update) analyze_statement(*loop.update);
    stops.merge(loop_exits_);
    Journal written = end_journal();
    if (pass > 1) --repeat_pass_depth_;

    std::vector<std::pair<const std::string*, std::optional<Taint>>> next_start;
    bool grows = false;
    if (iterates) {
      Taint exits = update_exits;
      exits.merge(std::move(loop_exits_));
      if (exits != update_exits) {
        grows = true;
        update_exits = std::move(exits);
      }
      next_start.reserve(written.size());
      for (const auto& [name, start] : written) {
        const Taint* end = variable(name);
        std::optional<Taint> next = start;
        if (end != nullptr) next = join_outcomes(std::move(next), *end);
        if (next != start) grows = true;
        next_start.emplace_back(&name, std::move(next));
      }
    }
    const bool budget_left = work_done_ < work_budget_;
    if (grows && pass < kMaxLoopPasses && budget_left) {
      for (auto& [name, value] : next_start) put_variable(*name, std::move(value));
    } else if (grows) {
      report_truncation(budget_left ? Truncation::LoopPasses : Truncation::WorkBudget, "loop",
                        statement.location.line, statement.location.column);
    }
    for (auto& [name, before] : written) touched.try_emplace(name, std::move(before));
    if (!grows || pass >= kMaxLoopPasses || !budget_left) break;
  }

  loop_control_ = outer_loop_control;
  loop_exits_ = std::move(outer_exits);
  if (stops.live()) {
    stops.add_step(statement.location.line);
    for (std::size_t i = outer_variables; i < loop_variables_.size(); ++i) {
      const std::string& name = loop_variables_[i];
      if (writes_script_variable(name, false)) continue;
      Taint after = stops;
      if (const Taint* before = visible_variable(name, false)) {
        after = *before;
        after.merge(stops);
      }
      // The loop stepped it, so from here on a body reads its own.
      if (call_depth_ > 0 && frame_locals_.insert(name).second) new_locals_.push_back(name);
      write_variable(name, std::move(after));
    }
  }
  --loops_in_body_;
  if (loops_in_body_ == 0 && pending_return_control_.live()) {
    return_control_.merge(std::move(pending_return_control_));
    pending_return_control_ = Taint{};
  }
  --loop_depth_;
  if (loop_depth_ == 0) loop_findings_.clear();
  loop_variables_.resize(outer_variables);
  note_in_enclosing_journal(std::move(touched));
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
  if (stack_short(kStepStackReserveBytes)) {
    report_truncation(Truncation::Stack, "expression", expr.location.line, expr.location.column);
    return {};
  }
  switch (expr.type()) {
    case ExpressionType::Literal:
    case ExpressionType::NameList:
      return {};
    case ExpressionType::Identifier: {
      const Taint* taint = visible_variable(ascii_upper(expr.as<Expression::Identifier>()->name), false);
      return taint == nullptr ? Taint{} : *taint;
    }
    case ExpressionType::Reserved: {
      const Taint* taint = visible_variable(ascii_upper(to_string(expr.as<Expression::Reserved>()->variable)), true);
      return taint == nullptr ? Taint{} : *taint;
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
      // x[i + 1] inside a loop over i reads the element after the current
      // one: in a per-bar loop, the next bar. Assigned to y[i - 1], even x[i]
      // puts a later bar's value on an earlier one.
      if (const auto read = loop_index(*access->index)) {
        std::int64_t ahead = read->offset;
        if (written_element_ && written_element_->variable == read->variable) {
          std::int64_t relative = 0;
          if (!__builtin_sub_overflow(read->offset, written_element_->offset, &relative)) ahead = relative;
        }
        if (ahead > 0) {
          TaintSource cause = source(expr, LeakKind::Shift, ahead, kRulePositiveShift);
          cause.loop_variable = read->spelled;
          taint.merge(Taint::with_source(causes_.intern(cause), expr.location.line));
        }
      }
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
  if (call_depth_ >= options_.max_call_depth || stack_short(kFollowStackReserveBytes)) {
    // Too deep to follow (recursion, usually, or a thread's stack running
    // short): an unknown cause at the first argument, which is reported only
    // if it reaches a sink.
    const Expression* first = call.arguments.empty() ? nullptr : &call.arguments.front();
    TaintSource cause{LeakKind::Unknown, 0, spelled_name(expr, call.name), first ? first->location.line : 0,
                      first ? first->location.column : 0, kRuleRecursionDepth};
    return Taint::with_source(causes_.intern(cause), first ? first->location.line : 1);
  }
  if (work_done_ >= work_budget_) {
    report_truncation(Truncation::WorkBudget, std::string(spelled_name(expr, call.name)), expr.location.line,
                      expr.location.column);
    return merge_args(call.arguments, first_argument);
  }

  std::vector<Taint> arguments;
  arguments.reserve(call.arguments.size());
  for (const Expression& argument : call.arguments) arguments.push_back(analyze_expr(argument));
  if (first_argument != nullptr && !arguments.empty()) *first_argument = arguments.front();

  // The body sees only its parameters; what it assigns is discarded, and
  // the caller's branches and loops know nothing of it.
  auto saved = std::move(variables_);
  auto saved_journals = std::move(journals_);
  auto saved_loop_variables = std::move(loop_variables_);
  auto saved_written_element = std::move(written_element_);
  written_element_.reset();
  // A break in the body does not leave the caller's loop.
  Taint saved_exits = std::move(loop_exits_);
  loop_exits_ = Taint{};
  const std::size_t saved_loops_in_body = loops_in_body_;
  loops_in_body_ = 0;
  Taint saved_return_control = std::move(return_control_);
  Taint saved_pending_return_control = std::move(pending_return_control_);
  return_control_ = Taint{};
  pending_return_control_ = Taint{};
  auto saved_locals = std::move(frame_locals_);
  auto saved_new_locals = std::move(new_locals_);
  new_locals_.clear();
  const auto* saved_frame_function = frame_function_;
  auto* const saved_script_variables = script_variables_;
  auto* const saved_script_journals = script_journals_;
  if (call_depth_ == 0) {
    // The body reads names it has not set, and writes its global names, in
    // the script's variables, so a run's helper that reads a future value
    // defined at the top level leaks it like the top level would.
    script_variables_ = &saved;
    script_journals_ = &saved_journals;
  }
  variables_.clear();
  journals_.clear();
  loop_variables_.clear();
  frame_locals_.clear();
  frame_function_ = &function;
  const std::vector<std::string>& parameters = *function.parameters;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    std::string upper = ascii_upper(parameters[i]);
    if (i < arguments.size() && arguments[i].live()) variables_[upper] = std::move(arguments[i]);
    frame_locals_.insert(std::move(upper));
  }
  Taint saved_returns = std::move(returns_);
  returns_ = Taint{};
  ++call_depth_;
  Taint result = function.body ? analyze_statement(*function.body) : Taint{};
  --call_depth_;
  result.merge(std::move(returns_));
  returns_ = std::move(saved_returns);
  variables_ = std::move(saved);
  journals_ = std::move(saved_journals);
  loop_variables_ = std::move(saved_loop_variables);
  written_element_ = std::move(saved_written_element);
  loop_exits_ = std::move(saved_exits);
  loops_in_body_ = saved_loops_in_body;
  return_control_ = std::move(saved_return_control);
  pending_return_control_ = std::move(saved_pending_return_control);
  frame_locals_ = std::move(saved_locals);
  new_locals_ = std::move(saved_new_locals);
  frame_function_ = saved_frame_function;
  script_variables_ = saved_script_variables;
  script_journals_ = saved_script_journals;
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

Taint DoctorAnalyzer::conditions_for(const Taint& conditions, const Expression& target) const {
  const auto* access = target.as<Expression::ArrayAccess>();
  const auto element = access != nullptr ? loop_index(*access->index) : std::nullopt;
  if (!element) return conditions;
  // if (C[i + 1] > C[i]) Buy[i + 1] = 1; decides bar i + 1 from bars i + 1
  // and i.
  std::vector<SourceId> relative;
  bool changed = false;
  for (const SourceId id : conditions.sources()) {
    TaintSource cause = causes_[id];
    if (!cause.loop_variable.empty() && ascii_iequals(cause.loop_variable, element->variable)) {
      std::int64_t ahead = 0;
      if (!__builtin_sub_overflow(cause.shift, element->offset, &ahead)) {
        changed = true;
        if (ahead <= 0) continue;
        cause.shift = ahead;
      }
    }
    relative.push_back(causes_.intern(cause));
  }
  if (relative.empty()) return {};
  // Conditions that read nothing through the element's variable keep their
  // causes, and share them.
  if (!changed) return conditions;
  return conditions.with_sources(std::move(relative));
}

void DoctorAnalyzer::assign_target(const Expression& target, Taint taint, std::size_t line) {
  if (control_.live()) taint.merge(conditions_for(control_, target));
  if (return_control_.live()) taint.merge(return_control_);
  if (loop_control_.live()) {
    const auto* identifier = target.as<Expression::Identifier>();
    if (identifier == nullptr || !is_loop_variable(ascii_upper(identifier->name))) {
      taint.merge(conditions_for(loop_control_, target));
    }
  }
  if (taint.live()) taint.add_step(line);
  // x[i] = value writes one element of x: a tainted value taints the whole
  // variable (joined with what it carried), a clean one leaves it as it was.
  const Expression* variable_expr = &target;
  bool element = false;
  while (const auto* access = variable_expr->as<Expression::ArrayAccess>()) {
    variable_expr = access->array.get();
    element = true;
  }
  std::string_view name;
  bool reserved_target = false;
  if (const auto* identifier = variable_expr->as<Expression::Identifier>()) {
    name = identifier->name;
  } else if (const auto* reserved = variable_expr->as<Expression::Reserved>()) {
    name = to_string(reserved->variable);
    reserved_target = true;
  } else {
    return;  // a property: no sink, no variable
  }
  if (element && !taint.live()) return;
  std::string upper = ascii_upper(name);
  if (const auto severity = sink_severity(upper)) {
    report_sink(name, target.location.line, target.location.column, *severity, taint);
  }
  if (element) {
    if (const Taint* before = visible_variable(upper, reserved_target)) {
      Taint joined = *before;
      joined.merge(std::move(taint));
      taint = std::move(joined);
    }
  }
  std::optional<Taint> value = taint.live() ? std::optional<Taint>(std::move(taint)) : std::nullopt;
  if (!writes_script_variable(upper, reserved_target)) {
    if (call_depth_ > 0 && frame_locals_.insert(upper).second) new_locals_.push_back(upper);
    write_variable(upper, std::move(value));
    return;
  }
  // A global of a followed body: the script's variable, noted in the journal
  // of the innermost branch around the write, in a body or around the
  // outermost call.
  if (Journal* journal = script_journal(); journal != nullptr && !journal->contains(upper)) {
    const auto it = script_variables_->find(upper);
    journal->emplace(upper, it == script_variables_->end() ? std::nullopt : std::optional<Taint>(it->second));
  }
  if (value && value->live()) {
    script_variables_->insert_or_assign(upper, std::move(*value));
  } else {
    script_variables_->erase(upper);
  }
}

void DoctorAnalyzer::report_sink(std::string_view symbol, std::size_t line, std::size_t column,
                                 DoctorSeverity severity, const Taint& taint) {
  if (taint.capped()) report_truncation(Truncation::TaintSize, std::string(symbol), line, column);
  for (const SourceId id : taint.sources()) {
    const TaintSource cause = causes_[id];
    if (loop_depth_ > 0) {
      // A later pass over a loop body reports only leaks the earlier ones
      // did not.
      const bool known = !loop_findings_.insert(finding_identity(symbol, line, column, cause)).second;
      if (known && repeat_pass_depth_ > 0) continue;
    }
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
    finding.source = DoctorSource{cause.name.empty() ? lines_.trimmed(cause.line) : std::string(cause.name),
                                  cause.line, cause.column};
    finding.trace = trace_steps(taint.trace(), line);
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
      finding.message = "Look-ahead analysis truncated: following user-function calls and loops used up the work "
                        "budget of " +
                        decimal(work_budget_) +
                        " steps, so from here on calls are not followed into their bodies, loops get one pass, and "
                        "leaks there may go unreported.";
      break;
    case Truncation::LoopPasses:
      finding.message = "Look-ahead analysis truncated: values of a loop still changed after " +
                        decimal(std::uint64_t{kMaxLoopPasses}) +
                        " passes over its body; leaks carried further from one iteration to the next may go "
                        "unreported.";
      break;
    case Truncation::TaintSize:
      finding.message = "Look-ahead analysis truncated: a value reaching `" + symbol + "` combines more than " +
                        decimal(std::uint64_t{Taint::kMaxSources}) +
                        " look-ahead causes or trace lines; only the first ones are reported.";
      break;
    case Truncation::Stack:
      finding.message =
          "Look-ahead analysis truncated: the script nests deeper than the stack of this thread "
          "allows, so the deepest parts were not analysed and leaks there may go unreported.";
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
