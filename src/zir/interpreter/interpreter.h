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
// expression produces), and the length of text values; the native stack is
// watched as well. Exceeding any
// of them ends the statement with a located Runtime error.
//
// Built-in handlers receive a CallContext over context(), never the
// evaluator. One evaluator is used by one thread at a time.

#include <cstddef>
#include <cstdint>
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
#include "zir/interpreter/interpreter_services.h"
#include "zir/interpreter/outcome.h"
#include "zir/parser/syntax_tree.h"
#include "zir/value/value.h"

namespace zir {

class FunctionRegistry;

// Transfer of control raised by break, continue or return and not yet
// consumed by the enclosing loop or function call.
enum class ControlSignal : std::uint8_t { Clear, BreakPending, ContinuePending, ReturnPending };

class ZirInterpreter {
 public:
  explicit ZirInterpreter(ZirContext context, InterpreterServices services = {});
  // Cleans up the composite data of every run id it handed out.
  ~ZirInterpreter();

  ZirInterpreter(const ZirInterpreter&) = delete;
  ZirInterpreter& operator=(const ZirInterpreter&) = delete;

  ZirContext& context() noexcept { return context_; }
  const ZirContext& context() const noexcept { return context_; }
  const FunctionRegistry& functions() const;

  // --- Source and run identity ---------------------------------------------
  void set_source(std::string text);
  const std::optional<std::string>& source() const noexcept { return source_; }
  // Takes the next process-wide run id (the first of a process is 1), stores
  // it as the option "__run_id" and remembers it for the clean-up.
  std::uint64_t allocate_run_id();
  const std::vector<std::uint64_t>& run_ids() const noexcept { return run_ids_; }

  // --- Running ----------------------------------------------------------------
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
  // Statements (throw ZirError).
  std::optional<Value> run_nested(const Statement& statement);
  std::optional<Value> execute_inner(const Statement& statement);
  std::optional<Value> execute_block(const Statement::Block& block);
  std::optional<Value> execute_if(const Statement::If& statement);
  std::optional<Value> execute_for(const Statement::For& loop, const Location& location);
  void define_function(const Statement::FunctionDefinition& definition);
  Value execute_return(const Statement::Return& statement);
  Value execute_multi_assignment(const Statement::MultiAssignment& statement);
  Value execute_assignment(const Statement::Assignment& assignment, const Location& location);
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
  // Evaluates and charges the result to the work budget.
  Value eval(const Expression& expression);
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
  Value call_user_function(const UserFunction& function, const std::string& name, const ExpressionList& arguments,
                           const Location& location);
  std::optional<Value> typeof_special_form(const ExpressionList& arguments) const;
  Value call_builtin_function(const Expression::FunctionCall& call, const Location& location);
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
  void charge_work(std::uint64_t units, const Location& location);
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
};

}  // namespace zir
