#pragma once
// CallContext: the narrow view of a run's context that a built-in handler
// gets, all it may touch of the run it is called in: the run's options and
// status, the reserved variables as the script sees them, and the parts of
// the context (chart output, parameters, bar data, signals and trace, script
// variables: statics and objects). It never reaches the evaluator: a handler
// cannot run statements, call user functions or see the call's syntax.
//
// This header is light on purpose: a family file includes it and the header
// of each part it uses (zir/context/chart_output.h, data_side.h, ...), never
// zir/context/zir_context.h and never the interpreter.
//
// A CallContext is made by the evaluator for one call and lives as long as
// the call; the references it gives stay valid for the call.
//
// Errors: the operations throw what the context's own operations throw
// (InterpreterError, texts in zir/context/zir_context.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/value/value.h"

namespace zir {

class ZirContext;
class ChartOutput;
class ScriptParameters;
class DataSide;
class SignalsAndTrace;
class ScriptVariables;
struct EvaluationLimits;
enum class ReservedVariable : std::uint8_t;
enum class ExecutionMode : std::uint8_t;

class CallContext {
 public:
  explicit CallContext(ZirContext& context) noexcept : context_(&context) {}

  // --- Options and status -----------------------------------------------------
  const Value* option(std::string_view name) const;
  // ZirContext::set_option: segment and session options reshape the layout.
  void set_option(std::string name, Value value);
  // ZirContext::option_to_extend: an option a built-in lengthens in place.
  Value* option_to_extend(std::string_view name);
  // A status value of the run, or the built-in "isLive", "isPaper", "mode".
  std::optional<Value> status(std::string_view name) const;
  ExecutionMode execution_mode() const noexcept;
  const EvaluationLimits& limits() const noexcept;

  // --- Reserved variables -------------------------------------------------------
  // What the script sees: its own price assignment, else the bars' value.
  Value reserved(ReservedVariable variable) const;
  // The bars' own value, whatever the script assigned to the name: what
  // indicators and other built-ins that need the bars themselves read.
  // Throws Runtime "No current ticker selected" without bars.
  Value bars_reserved(ReservedVariable variable) const;
  void set_reserved(ReservedVariable variable, Value value);

  // --- The parts of the run -----------------------------------------------------
  ChartOutput& chart() noexcept;
  ScriptParameters& parameters() noexcept;
  DataSide& data() noexcept;
  SignalsAndTrace& signals() noexcept;
  // Static variables and script objects.
  ScriptVariables& variables() noexcept;

  // --- Script variables by name (VarGet, VarSet) ------------------------------
  // What a plain read of the name in the script gives (an array being edited
  // element by element reads as an Array); nothing when there is no such
  // variable. Throws what ZirContext::dehot_array throws.
  std::optional<Value> variable(std::string_view name) const;
  // What an assignment statement to the name does (ZirContext::set_variable).
  void set_variable(std::string_view name, Value value);

 private:
  ZirContext* context_;
};

}  // namespace zir
