#pragma once

// ZirInterpreter: the evaluator that runs a parsed ZIR script statement by
// statement against the evaluation context it owns.
//
// Callers do not drive it by hand: run_script (run_script.h) parses, binds
// the calls (binder.h), loads the bars and runs, and returns the outcome;
// its JSON forms are in outcome_json.h. The entry points below are for
// run_script, the run modes built on it and the evaluator's own tests.
//
// Where things go: a new built-in into its family under src/zir/functions/
// (never into this library: handlers see CallContext, not the evaluator); a
// new run mode into src/zir/runs/ on top of run_script; a new tool into
// tools/zir/ (one <name>_command.cpp) or the tool server.
//
// Error mechanism of zir_interpreter: the entry points (execute_statement,
// evaluate_expression, run_statements) return their result or the located
// ZirError and do not throw (except std::bad_alloc where even the error
// cannot be built). Inside, evaluation throws ZirError; the InterpreterError
// that values, operators, the context, objects and built-ins throw is
// located at the node being evaluated. Effects made before an error stay.
//
// Bounds (EvaluationLimits of the context): nested user-function calls,
// nested statements, and the work of one top-level statement (statements
// run and loop rounds, plus the elements and text bytes of every value an
// expression produces), the length of text values, and the bytes of all the
// values the script holds (max_memory_bytes); the native stack is watched as
// well. Exceeding any of them ends the statement with a located Runtime
// error.
//
// Built-in handlers receive a CallContext over context(), never the
// evaluator. One evaluator is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/array/array.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/error/zir_error.h"
#include "zir/functions/call_protocol.h"
#include "zir/interpreter/interpreter_services.h"
#include "zir/interpreter/outcome.h"
#include "zir/parser/syntax_tree.h"
#include "zir/value/operators.h"
#include "zir/value/value.h"

namespace zir {

class FunctionRegistry;
class SharedStatementValues;
class StatementSharePlan;

// Transfer of control raised by break, continue or return and not yet
// consumed by the enclosing loop or function call.
enum class ControlSignal : std::uint8_t { Clear, BreakPending, ContinuePending, ReturnPending };

// Where the rounds of a loop are taken up: at the start of the next round,
// after the body (its control signal not yet consumed), after the update.
enum class LoopResume : std::uint8_t { RoundStart, AfterBody, AfterUpdate };

class LoopRunner;

class ZirInterpreter {
 public:
  explicit ZirInterpreter(ZirContext context, InterpreterServices services = {});
  // The same with a context made in place from `provider` and `device`
  // (ZirContext's constructor), for runs that make many interpreters: a
  // context is large, and moving one in costs a move and a destruction.
  ZirInterpreter(std::shared_ptr<DataProvider> provider, Device device, InterpreterServices services);
  // Cleans up the composite data of every run id it handed out.
  ~ZirInterpreter();

  ZirInterpreter(const ZirInterpreter&) = delete;
  ZirInterpreter& operator=(const ZirInterpreter&) = delete;

  ZirContext& context() noexcept { return context_; }
  const ZirContext& context() const noexcept { return context_; }
  const FunctionRegistry& functions() const;

  // --- Source and run identity ---------------------------------------------
  // The script text, less the byte-order marks at its start that the parser
  // skips as well.
  void set_source(std::string text);
  const std::optional<std::string>& source() const noexcept { return source_; }
  // Takes the next process-wide run id (the first of a process is 1), stores
  // it as the option "__run_id" and remembers it for the clean-up.
  std::uint64_t allocate_run_id();
  const std::vector<std::uint64_t>& run_ids() const noexcept { return run_ids_; }

  // --- Running ----------------------------------------------------------------
  // Top-level statements of `statements` that the values' plan shares take
  // their values from `values` for the ticker in position `ticker` of the
  // run, and leave them there (shared_statements.h); null stops it. The
  // values outlive the statements run meanwhile.
  void share_statements(SharedStatementValues* values, const StatementList& statements, std::size_t ticker);
  // One top-level statement. depth() and control() are back at 0 and Clear
  // afterwards.
  StatementResult execute_statement(const Statement& statement);
  ExpressionResult evaluate_expression(const Expression& expression);
  // Every statement in order, stopping at the first error (returned).
  std::optional<ZirError> run_statements(std::span<const Statement> statements);

  std::size_t depth() const noexcept { return depth_; }
  ControlSignal control() const noexcept { return control_; }
  // Work done by the current (or last) top-level statement.
  std::uint64_t work() const noexcept { return work_; }

  // Whether a loop that keeps going is compiled and run from registers (see
  // loop_program.h); on by default. Off, every loop is walked node by node,
  // which the tests compare it against.
  void set_loop_compilation(bool on) noexcept { compile_loops_ = on; }
  // Loops run compiled so far.
  std::size_t compiled_loop_runs() const noexcept { return compiled_loop_runs_; }
  // Rounds of compiled loops taken up as straight code (loop_fast_rounds.h).
  std::uint64_t straight_rounds() const noexcept { return straight_rounds_; }

  // --- Located errors -----------------------------------------------------------
  // The source line of a location (line 0 counts as line 1; a line loses its
  // "\n" or "\r\n"); empty without source or such a line.
  std::string get_source_line(const Location& location) const;
  ZirError type_error(std::string message, std::optional<std::string> help, const Location& location) const;
  ZirError invalid_operation(std::string message, const Location& location) const;
  ZirError runtime(std::string message, std::optional<std::string> help, const Location& location) const;
  ZirError parser(std::string message, std::optional<std::string> help, BoxedError source,
                  const Location& location) const;
  ZirError convert_error(InterpreterError error, const Location& location) const;

  // How the user spelled a name that the parser stored case-normalised, read
  // from the source at the location; the name itself when it cannot be found.
  std::string source_spelling(std::string_view name, const Location& location) const;

 private:
  friend class LoopRunner;

  // Statements (throw ZirError).
  std::optional<Value> run_nested(const Statement& statement);
  std::optional<Value> execute_inner(const Statement& statement);
  std::optional<Value> execute_block(const Statement::Block& block);
  std::optional<Value> execute_if(const Statement::If& statement);
  std::optional<Value> execute_for(const Statement& statement);
  // The rounds of a for loop from `resume` on; `result` is the value of the
  // last body run. Where `may_compile`, a loop still going after a few
  // rounds is compiled and its remaining rounds run by the loop runner.
  std::optional<Value> run_for_rounds(const Statement& statement, LoopResume resume, std::optional<Value> result,
                                      bool may_compile);
  // The remaining rounds run by the loop runner; nothing (and no change)
  // where the loop does not compile or cannot run on what its variables hold.
  std::optional<std::optional<Value>> run_compiled_loop(const Statement& statement, std::optional<Value>& result);
  void define_function(const Statement::FunctionDefinition& definition);
  Value execute_return(const Statement::Return& statement);
  Value execute_multi_assignment(const Statement::MultiAssignment& statement);
  Value execute_assignment(const Statement::Assignment& assignment, const Location& location);
  // The value of an assignment's right-hand side (an expression statement
  // or a nested assignment); a type error when it gives none.
  Value assigned_value(const Statement::Assignment& assignment, const Location& location);
  Value assign_compound_variable(const std::string& name, Operator op, Value value, const Location& location);
  Value assign_reserved(ReservedVariable variable, Operator op, Value value, const Expression& target,
                        const Location& location);
  Value assign_property(const Expression::PropertyAccess& target, Operator op, Value value);
  void assign_element(const Expression::ArrayAccess& target, const Expression& target_expression, Operator op,
                      Value value);
  void assign_reserved_element(ReservedVariable variable, const Value& index, const Value& value,
                               const Location& location);
  std::pair<Value, Value> step_variable(const std::string& name, Operator op, const Location& location);

  // Expressions (throw ZirError).
  // Evaluates and charges the result to the work budget. Operators and
  // subscripts are first tried on scalars without building a Value per node
  // (try_scalar), operator trees over arrays then block by block
  // (try_chunked); what those cannot do is evaluated in full by eval_plain.
  Value eval(const Expression& expression);
  Value eval_plain(const Expression& expression);
  // The scalar of a side-effect-free expression over numbers: literals,
  // variables and reserved variables holding numbers, arithmetic,
  // comparison and logic on them, and subscripts of array variables and
  // price columns. Charges each node as eval would, in the same order. False
  // where it cannot (another kind of value, an error to report): nothing has
  // changed then but the work charged, which the caller takes back.
  bool try_scalar(const Expression& expression, Scalar& out);
  // The array of an operator tree over arrays of one shape (and numbers),
  // computed block by block through the whole tree: arithmetic, comparison,
  // And, Or, Not and negation on variables, price columns and number
  // literals, with the element types, values and work charged of the
  // general path. False, with nothing changed, where it cannot.
  bool try_chunked(const Expression& expression, Value& out);
  // Runs the leading statements of the list that assign such trees to
  // variables (name = tree;) as one block-by-block pass, a later statement
  // reading what an earlier one assigns from where it was just written; the
  // variables are then assigned in order, and work() is the last
  // statement's. Only at the top level; the number of statements run, 0
  // where fewer than two qualify (nothing has changed then).
  std::size_t run_chunked_statements(std::span<const Statement> statements);
  // Where the variable a bound identifier names lies now (see VariablePlace);
  // null for an unbound identifier or a name with no variable.
  VariablePlace* variable_place(const Expression::Identifier& identifier) {
    const NameBinding binding = identifier.binding;
    if (binding.pass == place_pass_ && binding.slot < places_.size()) [[likely]] {
      PlaceEntry& entry = places_[binding.slot];
      if (entry.place.read != nullptr && entry.scope == context_.variables().scope_version() &&
          entry.globals == context_.variables().globals_version() && entry.ticker == context_.data().ticker_version())
        return &entry.place;
    }
    return find_place(identifier);
  }
  VariablePlace* find_place(const Expression::Identifier& identifier);
  void forget_place(const Expression::Identifier& identifier);
  // The value get_variable gives for the identifier's name.
  const Value* lookup(const Expression::Identifier& identifier);
  // set_variable of an existing variable that holds no object, through its
  // kept place; false (nothing written) where set_variable must do it.
  bool write_variable_fast(const Expression::Identifier& identifier, const Value& value);
  // step_variable for a variable holding a number, through its kept place;
  // false (nothing changed) where step_variable must do it.
  bool step_variable_fast(const Expression::Identifier& identifier, Operator op, Scalar& before, Scalar& after);
  // x[i] = number into an array variable in editable float form, through its
  // kept place; false (nothing written) where assign_element must go on.
  bool assign_element_fast(const Expression::Identifier& identifier, const Value& index, const Value& value);
  Value read_identifier(const Expression::Identifier& identifier, const Location& location);
  Value eval_uncharged(const Expression& expression);
  Value read_variable(const std::string& name, const Location& location);
  Value eval_binary(const Expression::Binary& binary, const Location& location);
  Value eval_unary(const Expression::Unary& unary, const Location& location);
  Value eval_array_access(const Expression::ArrayAccess& access, const Location& location);
  Value eval_name_list(const Expression::NameList& list);
  // Charges the result to the work budget.
  Value combine(Value left, Operator op, Value right, const Location& location);
  // combine on operands the caller no longer needs (they may be consumed),
  // without moving them first.
  Value combine_in_place(Value& left, Operator op, Value& right, const Location& location) const;
  std::vector<Value> eval_arguments(const ExpressionList& arguments);
  // The element at `index` of the editable array held by the variable that
  // `container` names, read in place; nothing when `container` is not such a
  // variable.
  std::optional<Value> read_editable_element(const Expression& container, const Value& index,
                                             const Location& location);
  // The element of an editable array at `index`; nothing for an element type
  // it does not read in place.
  std::optional<Value> editable_element(const HotArray& hot, const Value& index, const Location& location) const;

  // Elements of arrays.
  std::size_t subscript_position(const Value& index, std::size_t length, const Location& location) const;
  Value array_element(const Array& array, const Value& index, const Location& location) const;
  std::vector<double> series_values(const Array& array, const Location& location) const;
  Array bars_filled_with(double value) const;

  // Calls and objects.
  Value eval_function_call(const Expression::FunctionCall& call, const Location& location);
  // The user function a call's name names now, kept per bound name.
  std::shared_ptr<const UserFunction> user_function(const Expression::FunctionCall& call);
  Value call_user_function(const std::shared_ptr<const UserFunction>& function, const std::string& name,
                           const ExpressionList& arguments,
                           const Location& location);
  std::optional<Value> typeof_special_form(const ExpressionList& arguments) const;
  Value call_builtin_function(const Expression::FunctionCall& call, const Location& location);
  // A call of a pair (StatementSharePlan::swapped_pair_of) worked out
  // both ways at once, or the later call's value taken from the earlier;
  // nothing when the call is to be made as usual.
  std::optional<Value> swapped_pair_value(const Expression::FunctionCall& call, std::span<const Value> values);
  // The handler called on the evaluated arguments, its failures located.
  Value run_builtin(BuiltinHandler handler, std::vector<Value> values, const Location& location);
  // The handler of the element-wise built-in (BuiltinSpec::element_wise) a
  // bound call names now; null for anything else (a user function of the
  // name, another built-in, an unbound call).
  BuiltinHandler element_wise_builtin(const Expression::FunctionCall& call);
  // What a built-in's coercion reads for the bar count: the Close column.
  CloseReader close_reader();
  Value eval_object_creation(const std::string& class_name, const ExpressionList& arguments,
                             const Location& location);
  Value eval_property_access(const Expression& object, const std::string& property);
  Value read_property(const Value& object, const std::string& property, const Location& location);
  Value eval_method_call(const Expression& object, const std::string& method, const ExpressionList& arguments);
  Value adopt_object_result(Value result);

  // Traced signal assignments.
  Value eval_traced_signal(const char* label, ReservedVariable variable, const Expression& expression);
  Value eval_traced_chain(const Expression& expression, Operator op,
                          std::vector<std::pair<const Expression*, Value>>& operands);

  // Bounds.
  // What a statement, a loop round or a scalar operation costs: about what
  // interpreting it takes next to touching one array element.
  static constexpr std::uint64_t kStepWork = 8;
  void count_step(const Location& location) { charge_work(kStepWork, location); }
  void charge_work(std::uint64_t units, const Location& location) {
    const std::uint64_t limit = context_.limits().max_work;
    if (work_ > limit || units > limit - work_) [[unlikely]]
      work_exceeded(location);
    work_ += units;
    if (work_ >= memory_check_at_) [[unlikely]]
      check_live_memory(location);
  }
  [[noreturn]] void work_exceeded(const Location& location);
  // Live values against max_memory_bytes: values can only grow with work, so
  // they are measured each time a 64th of the limit in units of work (at
  // most kMemoryCheckWork) has been done since the last measurement, across
  // statements. Throws the located memory-limit error.
  static constexpr std::uint64_t kMemoryCheckWork = std::uint64_t{1} << 24;
  void check_live_memory(const Location& location);
  // Where the next measurement falls after one made when the work stood at
  // `work`.
  std::uint64_t next_memory_check(std::uint64_t work) const;
  // The same, as a value, when a measurement is due.
  std::optional<ZirError> memory_error_if_due(const Location& location);
  // A new top-level statement or expression: its work starts from 0, and
  // the work done so far counts toward the next measurement.
  void start_top_level_work() noexcept {
    memory_check_at_ = memory_check_at_ > work_ ? memory_check_at_ - work_ : 0;
    work_ = 0;
  }
  // Charges a value by its size (elements of arrays, bytes of text) and
  // refuses text above the length limit.
  void charge_value(const Value& value, const Location& location);
  void check_stack(const Location& location) const;

  ZirContext context_;
  InterpreterServices services_;
  std::vector<std::uint64_t> run_ids_;
  std::optional<std::string> source_;
  std::size_t depth_ = 0;
  ControlSignal control_ = ControlSignal::Clear;
  std::size_t call_depth_ = 0;
  std::uint64_t work_ = 0;
  // The value of work_ at which live values are measured next (the first
  // charge measures, and sets the pace from the limit).
  std::uint64_t memory_check_at_ = 0;
  bool compile_loops_ = true;
  std::size_t compiled_loop_runs_ = 0;
  std::uint64_t straight_rounds_ = 0;

  // Kept per bound name (NameBinding) of the pass last seen: where each
  // variable lay, good while the versions match; and each user function.
  struct PlaceEntry {
    std::uint64_t scope = 0;
    std::uint64_t globals = 0;
    std::uint64_t ticker = 0;
    VariablePlace place;
  };
  struct FunctionEntry {
    std::uint64_t version = 0;
    std::shared_ptr<const UserFunction> function;
  };
  // Statement values shared with other evaluations (share_statements).
  SharedStatementValues* shared_values_ = nullptr;
  const StatementSharePlan* shared_plan_ = nullptr;
  std::size_t shared_ticker_ = 0;
  // The value the earlier call of a pair worked out for its partner, with
  // the arguments it was given (held, so that no other array can take their
  // place before the partner compares its own with them).
  struct SwappedValue {
    const Expression::FunctionCall* partner = nullptr;
    Value first, second;
    Value value;
  };
  SwappedValue swapped_;

  std::uint32_t place_pass_ = 0;
  std::vector<PlaceEntry> places_;
  std::uint32_t function_pass_ = 0;
  std::vector<FunctionEntry> functions_;
};

}  // namespace zir
