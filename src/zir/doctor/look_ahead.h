#pragma once
// The look-ahead analysis: finds values computed from future bars (positive
// Ref shifts, shifts that are not constants, repainting pivots, whole-series
// reads) that reach a trading signal, a sizing or ranking variable, or
// plotted and explored output. Every expression gets a taint; assignments
// carry taints into variables and calls carry them through user functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zir/doctor/report.h"
#include "zir/doctor/source_lines.h"
#include "zir/doctor/taint.h"
#include "zir/parser/syntax_tree.h"

namespace zir::doctor {

// A Ref chain folded to its base and its net shift: Ref(Ref(Close, 1), 2)
// folds to (Close, 3). Nothing when a shift in the chain is not a constant
// (or the sum does not fit).
std::optional<std::pair<const Expression*, std::int64_t>> fold_ref_chain(const Expression& expr);

// A user-defined function as the analysis follows it; both refer into the
// parsed statements, which outlive the analyzer.
struct UserFunctionDef {
  const std::vector<std::string>* parameters = nullptr;
  const Statement* body = nullptr;
  // The body reads and writes in the script's variables, even once it has
  // set them, the names the script used before the definition (those first
  // used before definition number `index`) and those it declares global,
  // less those it declares local and its parameters; all upper-cased.
  std::size_t index = 0;
  std::unordered_set<std::string> declared_global;
  std::unordered_set<std::string> declared_local;
  std::unordered_set<std::string> parameter_names;
};

class DoctorAnalyzer {
 public:
  // How many expression and statement visits the analysis may spend before
  // it stops following user-function calls and iterating loops. Following
  // calls multiplies the work by the fan-out of each call level, up to the
  // depth limit; loops nested in loops multiply their passes.
  static constexpr std::uint64_t kDefaultWorkBudget = 10'000'000;
  // The report keeps at most this many look-ahead findings.
  static constexpr std::size_t kMaxFindings = 1000;
  // A loop body is analysed again while values it writes still gain causes
  // from the previous pass (a leak carried to the next iteration), up to
  // this many passes.
  static constexpr std::size_t kMaxLoopPasses = 8;

  DoctorAnalyzer(std::string_view source, const DoctorOptions& options,
                 std::uint64_t work_budget = kDefaultWorkBudget);

  // The findings in discovery order. When the work budget runs out, later
  // user-function calls are not followed (their arguments' taints pass
  // through) and loops get no further passes; when a value carries more
  // causes than a taint keeps, the findings reach kMaxFindings, or a loop
  // still changes after kMaxLoopPasses, the excess is dropped. Each of these
  // adds one info finding "future.analysis.truncated" that says so. So does
  // a script that nests deeper than the thread's stack allows: calls stop
  // being followed (an unknown cause, as past the depth limit) and, deeper
  // still, the rest of an expression or statement is skipped.
  std::vector<DoctorFinding> analyze(const StatementList& statements) &&;

 private:
  // The values a variable had before a branch or loop pass first wrote it
  // (nothing: it was clean), by upper-cased name. Branches and loops undo
  // and join only what they wrote, so their cost does not grow with the
  // number of variables the script holds.
  using Journal = std::unordered_map<std::string, std::optional<Taint>>;

  void collect_functions(const StatementList& statements);
  Taint analyze_statement(const Statement& statement);
  void analyze_if(const Statement::If& branch);
  void analyze_loop(const Statement& statement, const Statement::For& loop);
  Taint analyze_expr(const Expression& expr);
  // The taint of a call; `first_argument`, when given, receives the taint
  // of the first argument whenever the call computes it.
  Taint analyze_call(const Expression& expr, const Expression::FunctionCall& call,
                     std::optional<Taint>* first_argument);
  Taint follow_user_function(const Expression& expr, const Expression::FunctionCall& call,
                             const UserFunctionDef& function, std::optional<Taint>* first_argument);
  Taint analyze_ref_chain(const Expression& call_expr, const ExpressionList& arguments);
  Taint merge_args(const ExpressionList& arguments, std::optional<Taint>* first_argument = nullptr);
  void assign_target(const Expression& target, Taint taint, std::size_t line);
  // A subscript that is the variable of an enclosing loop plus or minus
  // constants: the variable (upper-cased) and how far past it the subscript
  // reads (i + 2 gives 2).
  struct LoopIndex {
    std::string variable;
    std::int64_t offset = 0;
    std::string_view spelled;  // the variable as written, a view of the syntax tree
  };
  // A branch's or loop's conditions as they decide an assignment: when it
  // writes an element indexed by a loop's variable, a condition read
  // through the same variable in that iteration looks ahead only past the
  // element written.
  Taint conditions_for(const Taint& conditions, const Expression& target) const;
  std::optional<LoopIndex> loop_index(const Expression& index) const;
  bool is_loop_variable(std::string_view upper_name) const;

  const Taint* variable(const std::string& upper_name) const;
  // Inside a followed body, whether a name is read from or written to the
  // script's variables instead of the body's own: reserved variables always;
  // a global name always; any other name is read from the script's
  // variables until the body sets it.
  bool reads_script_variable(const std::string& upper_name, bool reserved) const;
  bool writes_script_variable(const std::string& upper_name, bool reserved) const;
  // The taint a read of the name sees, wherever the variable lives.
  const Taint* visible_variable(const std::string& upper_name, bool reserved) const;
  // Sets (a live taint) or clears (nothing) a variable, noting its earlier
  // value in the innermost journal.
  void write_variable(const std::string& upper_name, std::optional<Taint> value);
  // Sets or clears a variable without noting anything.
  void put_variable(const std::string& upper_name, std::optional<Taint> value);
  std::optional<Taint> take_variable(const std::string& upper_name);
  Journal end_journal();
  // Joins the outcomes of an if's two branches in one store of variables:
  // `then_touched` and `else_touched` hold the earlier values of what each
  // branch wrote, and `then_values` what the then-branch left, while the
  // store holds what the else-branch left. `then_touched` ends up holding
  // the earlier values of everything either branch wrote.
  static void join_branches(std::unordered_map<std::string, Taint>& store, Journal& then_touched,
                            std::vector<std::pair<std::string, std::optional<Taint>>> then_values,
                            Journal else_touched);
  // What a branch left of the variables it wrote, setting them back to their
  // earlier values.
  static std::vector<std::pair<std::string, std::optional<Taint>>> take_outcomes(
      std::unordered_map<std::string, Taint>& store, const Journal& touched);
  // Hands the earlier values of what a closed journal saw to the enclosing
  // journal, which keeps the ones it already has.
  void note_in_enclosing_journal(Journal changes);
  // The journal that notes a followed body's writes to the script's
  // variables: that of the innermost branch around them, in the body or
  // around the outermost call; nothing outside any branch.
  Journal* script_journal();
  void note_script_writes(Journal changes);

  void report_sink(std::string_view symbol, std::size_t line, std::size_t column, DoctorSeverity severity,
                   const Taint& taint);
  enum class Truncation : std::uint8_t { WorkBudget, TaintSize, FindingCount, LoopPasses, Stack };
  void report_truncation(Truncation why, std::string symbol, std::size_t line, std::size_t column);
  TaintSource source(const Expression& expr, LeakKind kind, std::int64_t shift, std::string_view rule) const;
  Taint new_cause(const Expression& expr, LeakKind kind, std::int64_t shift, std::string_view rule) const;
  std::vector<DoctorTraceStep> trace_steps(const std::vector<std::size_t>& lines, std::size_t sink_line) const;
  // A called function's name as the script spells it (the tree keeps it
  // upper-cased), read from the source at the call's position.
  std::string_view spelled_name(const Expression& call_expr, const std::string& stored) const;

  SourceLines lines_;
  // Every cause the analysis met, once; taints hold their numbers.
  mutable SourceTable causes_;
  std::vector<DoctorFinding> findings_;
  std::unordered_map<std::string, Taint> variables_;
  std::vector<Journal> journals_;
  // While a user function's body is followed: the script's variables and
  // their journals (those of the top level, saved by the outermost call),
  // the function's global names and the names the body has set itself.
  std::unordered_map<std::string, Taint>* script_variables_ = nullptr;
  std::vector<Journal>* script_journals_ = nullptr;
  const UserFunctionDef* frame_function_ = nullptr;
  // For each name the script uses outside function bodies, the number of
  // the first definition it is an outer name of. The outer names of later
  // definitions include those of earlier ones, so this one map answers for
  // all of them without a set per function.
  std::unordered_map<std::string, std::size_t> first_outer_use_;
  const std::vector<std::string>* previous_outer_names_ = nullptr;
  std::size_t definitions_seen_ = 0;
  bool is_global_name(const std::string& upper_name) const;
  std::unordered_set<std::string> frame_locals_;
  // The names of frame_locals_ in the order the body first set them, so a
  // branch can tell which names it made the body's own.
  std::vector<std::string> new_locals_;
  // While a followed body's branches are analysed: for each branch, the
  // earlier values of the script's variables it wrote (its global names).
  std::vector<Journal> script_branch_journals_;
  // The merged values of the returns met so far in the body being followed.
  Taint returns_;
  // The merged conditions of the branches around the statement being
  // analysed: every assignment there depends on them.
  Taint control_;
  // The merged conditions of the loops around the statement being analysed
  // and of the breaks and continues met earlier in their iteration: every
  // assignment there depends on them, except those that step a loop
  // variable, which counts iterations whichever way they go.
  Taint loop_control_;
  // The conditions under which a break or continue of the innermost loop
  // (of the current function body) was met so far in the current pass.
  Taint loop_exits_;
  std::size_t loops_in_body_ = 0;
  // The conditions of the returns met so far in the body being followed:
  // what comes after runs only when they were not taken. A return in a loop
  // of the body decides the rest of its iteration at once and the rest of
  // the body after the loop.
  Taint return_control_;
  Taint pending_return_control_;
  std::unordered_map<std::string, UserFunctionDef> functions_;
  DoctorOptions options_;
  std::size_t call_depth_ = 0;
  std::uint64_t work_budget_;
  std::uint64_t work_done_ = 0;
  std::size_t leak_findings_ = 0;
  bool truncated_[5] = {false, false, false, false, false};  // by Truncation
  // Upper-cased variables of the loops around the statement being analysed
  // (in the current function body).
  std::vector<std::string> loop_variables_;
  // While the value of an element assignment x[i + k] = ... is analysed,
  // the element it writes: a read of the same loop variable looks ahead
  // only as far as it passes that element.
  std::optional<LoopIndex> written_element_;
  // Loop passes: while a loop is analysed every finding's identity is kept,
  // and a later pass over a body adds only findings the earlier ones lacked.
  std::size_t loop_depth_ = 0;
  std::size_t repeat_pass_depth_ = 0;
  std::unordered_set<std::string> loop_findings_;
};

}  // namespace zir::doctor
