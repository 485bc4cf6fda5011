// The evaluator's shortcuts for per-bar loops: variables found through the
// place kept per bound name instead of by hashing the name, and numeric
// expressions, element reads and element writes done on plain numbers
// instead of a Value per node. Each shortcut either gives exactly what the
// general path gives (values, element types, work charged, in the same
// order) or declines before changing anything, and the general path runs.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "zir/interpreter/binder.h"
#include "zir/interpreter/interpreter.h"
#include "zir/interpreter/scalar_access.h"

namespace zir {
namespace {

// Asked of the value about to be overwritten, not of the new one.
bool holds_object(const Value& value) noexcept { return value.is(ValueKind::ObjectRef); }

}  // namespace

// Looks the name up afresh and files the result under the slot the binder gave it. The pointer
// returned leads into places_, so a later call that clears or grows the table may invalidate it.
// Null means the name is unbound or has no value to read.
VariablePlace* ZirInterpreter::find_place(const Expression::Identifier& identifier) {
  const NameBinding binding = identifier.binding;
  if (binding.pass == 0) return nullptr;
  // Slot numbers mean something only within one binding pass, so places kept for another pass
  // would belong to other names.
  if (binding.pass != place_pass_) {
    places_.clear();
    place_pass_ = binding.pass;
  }
  // Grown on demand: slot 4 in a table of 2 entries makes it 5 long.
  if (binding.slot >= places_.size()) places_.resize(static_cast<std::size_t>(binding.slot) + 1);
  PlaceEntry& entry = places_[binding.slot];
  ScriptVariables& variables = context_.variables();
  const std::uint64_t scope = variables.scope_version();
  const std::uint64_t globals = variables.globals_version();
  const std::uint64_t ticker = context_.data().ticker_version();
  const std::optional<PrehashedName> ticker_key = context_.data().current_ticker_key();
  entry.place = variables.place(PrehashedName(identifier.name), ticker_key ? &*ticker_key : nullptr);
  // The three versions record the state of scopes, globals and ticker in which the place was
  // found, as its pointers hold only for that state.
  entry.scope = scope;
  entry.globals = globals;
  entry.ticker = ticker;
  return entry.place.read != nullptr ? &entry.place : nullptr;
}

// Empties the place kept for this name. The pass is compared first, since the same slot under
// another pass stands for a different name.
void ZirInterpreter::forget_place(const Expression::Identifier& identifier) {
  const NameBinding binding = identifier.binding;
  if (binding.pass == place_pass_ && binding.slot < places_.size()) places_[binding.slot].place = VariablePlace{};
}

const Value* ZirInterpreter::lookup(const Expression::Identifier& identifier) {
  // Pass 0 marks an identifier with no slot, which has to be found by name.
  if (identifier.binding.pass == 0) return context_.get_variable(identifier.name);
  const VariablePlace* place = variable_place(identifier);
  return place != nullptr ? place->read : nullptr;
}

Value ZirInterpreter::read_identifier(const Expression::Identifier& identifier, const Location& location) {
  const Value* stored = lookup(identifier);
  // A missing name and a series in its hot form both need read_variable; any other value is
  // returned as a copy.
  if (stored == nullptr || stored->is(ValueKind::HotArray)) return read_variable(identifier.name, location);
  return *stored;
}

// Assigns to an existing variable in place. False means nothing was written and the caller must
// use the general path.
bool ZirInterpreter::write_variable_fast(const Expression::Identifier& identifier, const Value& value) {
  VariablePlace* place = variable_place(identifier);
  // A new variable, a local about to hide a global, or an object to release:
  // set_variable's own work.
  if (place == nullptr || place->write == nullptr || holds_object(*place->write)) return false;
  // With a current ticker, a global is held twice: in the variable itself and in that ticker's
  // record. The record is tested before either is assigned, so a refusal cannot leave the two
  // different.
  if (place->global && context_.data().current_ticker_text()) {
    if (place->record == nullptr || holds_object(*place->record)) return false;
    *place->record = value;
  }
  *place->write = value;
  return true;
}

// Adds or subtracts one as the operator says: from integer 5, adding gives before = 5 and after =
// 6; from 2.5 it gives 3.5. Only integers and doubles qualify. Both results count only when it
// returns true, as before is filled in ahead of later checks that can still decline.
bool ZirInterpreter::step_variable_fast(const Expression::Identifier& identifier, Operator op, Scalar& before,
                                        Scalar& after) {
  VariablePlace* place = variable_place(identifier);
  if (place == nullptr) return false;
  const Value& current = *place->read;
  if (current.is(ValueKind::Integer)) {
    before = Scalar::of(*current.get_if<std::int64_t>());
  } else if (current.is(ValueKind::Double)) {
    before = Scalar::of(*current.get_if<double>());
  } else {
    return false;
  }
  if (!scalar_binary_op(before, op, Scalar::of(std::int64_t{1}), after)) return false;
  return write_variable_fast(identifier, after.to_value());
}

// Writes one number into a hot series of doubles without rebuilding it. Every check comes before
// the first write, so false leaves the series and its record as they were.
bool ZirInterpreter::assign_element_fast(const Expression::Identifier& identifier, const Value& index,
                                         const Value& value) {
  double number = 0.0;
  if (const auto* integer = value.get_if<std::int64_t>()) {
    // The series holds doubles, so an integer 3 is stored as 3.0.
    number = static_cast<double>(*integer);
  } else if (const auto* real = value.get_if<double>()) {
    number = *real;
  } else {
    return false;
  }
  Scalar at;
  if (!scalar_from(index, at)) return false;
  VariablePlace* place = variable_place(identifier);
  if (place == nullptr || place->write == nullptr) return false;
  HotArray* hot = place->write->get_if<HotArray>();
  if (hot == nullptr || hot->dtype != DType::F64) return false;
  std::size_t position = 0;
  // Negative indexes count from the end: -1 in a series of 5 gives position 4, while 5 or -6
  // declines.
  if (!position_of(at, hot->values_f.size(), position)) return false;
  HotArray* recorded = nullptr;
  if (place->global && context_.data().current_ticker_text()) {
    // The per-ticker record of the global is edited in step with it.
    recorded = place->record != nullptr ? place->record->get_if<HotArray>() : nullptr;
    // The position came from the live series' length, so it is checked again against the record's
    // own before that is indexed.
    if (recorded == nullptr || recorded->dtype != DType::F64 || position >= recorded->values_f.size()) return false;
  }
  hot->values_f[position] = number;
  if (recorded != nullptr) recorded->values_f[position] = number;
  return true;
}

// Evaluates an expression tree to one plain number by recursion, declining as soon as any node is
// of a kind it does not handle. For x[i + 1] it charges four steps: i, 1, their sum and the
// access; the name x is looked up directly and adds none. The result counts only when it returns
// true.
bool ZirInterpreter::try_scalar(const Expression& expression, Scalar& out) {
  switch (expression.type()) {
    case ExpressionType::Literal: {
      const Literal& literal = expression.as<Expression::Literal>()->value;
      if (const auto* integer = std::get_if<std::int64_t>(&literal)) {
        out.kind = Scalar::Kind::Integer;
        out.integer = *integer;
      } else if (const auto* number = std::get_if<double>(&literal)) {
        out.kind = Scalar::Kind::Double;
        out.number = *number;
      } else if (const auto* flag = std::get_if<bool>(&literal)) {
        out.kind = Scalar::Kind::Boolean;
        out.flag = *flag;
      } else {
        return false;
      }
      break;
    }
    case ExpressionType::Identifier: {
      const Value* stored = lookup(*expression.as<Expression::Identifier>());
      // Series, text and null are no scalars, so a name holding one declines here.
      if (stored == nullptr || !scalar_from(*stored, out)) return false;
      break;
    }
    case ExpressionType::Reserved: {
      const ReservedVariable variable = expression.as<Expression::Reserved>()->variable;
      // The others are arrays or text, some built on every read: not worth
      // building twice.
      if (variable != ReservedVariable::BarCount) return false;
      // As get_reserved_variable gives it, unless the script shadows it.
      for (const auto& shadow : context_.data().price_shadows())
        if (shadow.first == variable) return false;
      // Without bars the count is left to the general path instead of being taken as 0.
      const BarColumns* bars = context_.data().current_data().get();
      if (bars == nullptr) return false;
      out.kind = Scalar::Kind::Integer;
      out.integer = static_cast<std::int64_t>(bars->bar_count());
      break;
    }
    case ExpressionType::Binary: {
      const auto& binary = *expression.as<Expression::Binary>();
      Scalar left;
      Scalar right;
      // The left operand goes first and the short-circuit skips the right one if it declines,
      // which keeps the order of evaluation.
      if (!try_scalar(*binary.left, left) || !try_scalar(*binary.right, right)) return false;
      if (!scalar_binary_op(left, binary.op, right, out)) return false;
      break;
    }
    case ExpressionType::ArrayAccess: {
      const auto& access = *expression.as<Expression::ArrayAccess>();
      // The general path reads the index first only where it has no effects.
      const bool pure = access.index_effects == IndexEffects::Unknown ? !may_change_variables(*access.index)
                                                                      : access.index_effects == IndexEffects::None;
      // An index that may change variables could alter the very series being read, so the order of
      // the two reads would matter.
      if (!pure) return false;
      if (const auto* variable = access.array->as<Expression::Identifier>()) {
        Scalar index;
        if (!try_scalar(*access.index, index)) return false;
        const Value* stored = lookup(*variable);
        if (stored == nullptr) return false;
        if (const HotArray* hot = stored->get_if<HotArray>()) {
          std::size_t position = 0;
          // The element type decides which vector holds the numbers, and the index is bounded by
          // the length of that same vector.
          if (hot->dtype == DType::F64) {
            if (!position_of(index, hot->values_f.size(), position)) return false;
            out.kind = Scalar::Kind::Double;
            out.number = hot->values_f[position];
          } else if (hot->dtype == DType::I64) {
            if (!position_of(index, hot->values_i.size(), position)) return false;
            out.kind = Scalar::Kind::Integer;
            out.integer = hot->values_i[position];
          } else {
            return false;
          }
        } else if (const Array* array = stored->get_if<Array>()) {
          // Takes single series only: a 2 x 5 batch has 10 elements against a last dimension of 5
          // and declines.
          if (!series_element(*array, index, out)) return false;
        } else {
          return false;
        }
      } else if (const auto* reserved = access.array->as<Expression::Reserved>()) {
        const Array* column = context_.script_reserved_array(reserved->variable);
        // Tested before the index is evaluated, so a reserved name with no such array declines at
        // once.
        if (column == nullptr) return false;
        Scalar index;
        if (!try_scalar(*access.index, index)) return false;
        // The index cannot have changed the column: it has no effects.
        if (!series_element(*column, index, out)) return false;
      } else {
        return false;
      }
      break;
    }
    default:
      return false;
  }
  // Each node as eval charges it: after its operands, one step per scalar.
  charge_work(kStepWork, expression.location);
  return true;
}

// Finds the script function a call names, by slot where the call is bound and by name otherwise.
// The returned shared pointer keeps the function alive for the caller even if the kept entry is
// replaced during the call.
std::shared_ptr<const UserFunction> ZirInterpreter::user_function(const Expression::FunctionCall& call) {
  const ScriptVariables& variables = context_.variables();
  const NameBinding binding = call.user;
  if (binding.pass == 0) return variables.get_function(call.name);
  // As with the places, slots of another pass belong to other calls, so the table starts empty.
  if (binding.pass != function_pass_) {
    functions_.clear();
    function_pass_ = binding.pass;
  }
  if (binding.slot >= functions_.size()) functions_.resize(static_cast<std::size_t>(binding.slot) + 1);
  FunctionEntry& entry = functions_[binding.slot];
  const std::uint64_t version = variables.functions_version();
  // The name is looked up again only when the version of the function table has moved since this
  // entry was filled.
  if (entry.version != version) {
    entry.function = variables.get_function(call.name);
    entry.version = version;
  }
  return entry.function;
}

}  // namespace zir
