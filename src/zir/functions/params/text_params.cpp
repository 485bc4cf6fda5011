// PARAMSTR, PARAMDATE, PARAMTIME, PARAMLIST, PARAMTOGGLE and PARAMTRIGGER:
// parameters declared with texts. Their defaults are worked out (and
// refused when unusable) by the registry before it records anything.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/context/script_parameters.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/params/param_support.h"
#include "zir/functions/params/params_handlers.h"

namespace zir::builtins_params {
namespace text_params_detail {

// Handles the parameters declared with texts, all along one path: check the argument kinds, build
// a declaration, register it, then look up the stored value by name. A stored value counts only if
// it has a kind the built-in expects; otherwise the result comes from the default in the call.
// kinds_are must succeed before text_at or integer_at is used, since those dereference without
// checking. It compares the count first, so its loop can't run past the arguments.
bool kinds_are(Arguments arguments, std::initializer_list<ValueKind> kinds) {
  if (arguments.size() != kinds.size()) return false;
  std::size_t i = 0;
  for (const ValueKind kind : kinds)
    if (!arguments[i++].is(kind)) return false;
  return true;
}

// Returns a reference into the caller's arguments, not a copy, so it is valid only as long as they
// are.
const std::string& text_at(Arguments arguments, std::size_t index) { return *arguments[index].get_if<std::string>(); }
std::int64_t integer_at(Arguments arguments, std::size_t index) { return *arguments[index].get_if<std::int64_t>(); }

// Refuses a fraction standing in the last of three arguments, the whole
// number named `name`, before the kinds are checked.
void whole_third(Arguments arguments, std::string_view function, std::string_view name) {
  // Any other argument count is left to kinds_are, whose failure gives the general "Expected"
  // error.
  if (arguments.size() == 3) (void)whole_number_argument(arguments[2], function, name);
}

// The value of a date or time parameter after its registration: a number
// (an Integer, or a Date or Time stored as seconds or HHMMSS) as an Integer,
// a text as a String, else the default text.
Value calendar_result(const ParamValue* stored, const std::string& default_text) {
  if (stored != nullptr) {
    if (const auto* integer = std::get_if<ParamValue::Integer>(&stored->value)) return Value(integer->value);
    if (const auto* date = std::get_if<ParamValue::Date>(&stored->value)) return Value(date->value);
    if (const auto* time = std::get_if<ParamValue::Time>(&stored->value)) return Value(time->value);
    if (const auto* text = std::get_if<ParamValue::String>(&stored->value)) return Value(text->value);
  }
  // The result's kind can therefore change with the source: an untouched date parameter gives its
  // default as a String, while a stored Date gives an Integer.
  return Value(default_text);
}

// Cuts the text at every bar and keeps empty pieces: "a||b" gives "a", "" and "b", and an empty
// text gives one empty piece, so the result is never empty. The pieces are views into the input,
// which must outlive them.
std::vector<std::string_view> split_at_bars(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = text.find('|', start);
    // The last piece has no closing bar, so it runs to the end of the text.
    pieces.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    // After a trailing bar, start equals the text's length; find and substr both accept that, and
    // a final empty piece is added.
    start = bar + 1;
  }
  return pieces;
}

}  // namespace text_params_detail

Value handle_param_str(CallContext& call, Arguments arguments) {
  using namespace text_params_detail;
  if (!kinds_are(arguments, {ValueKind::String, ValueKind::String})) {
    throw InterpreterError::invalid_args("ParamStr", "Expected (String, String)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = text_at(arguments, 0);
  // If the registry throws on the declaration, the lookup below is never reached and the call
  // fails as a whole.
  parameters.register_param(declaration(parameters, name, ParamType{ParamType::String{text_at(arguments, 1)}}));
  const ParamValue* stored = parameters.get_param_value(name);
  if (stored != nullptr) {
    // A stored value that isn't a String is ignored, and the declared default is returned instead.
    if (const auto* text = std::get_if<ParamValue::String>(&stored->value)) return Value(text->value);
  }
  return Value(text_at(arguments, 1));
}

Value handle_param_date(CallContext& call, Arguments arguments) {
  using namespace text_params_detail;
  whole_third(arguments, "ParamDate", "format");
  if (!kinds_are(arguments, {ValueKind::String, ValueKind::String, ValueKind::Integer})) {
    throw InterpreterError::invalid_args("ParamDate", "Expected (String, String, Integer)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = text_at(arguments, 0);
  const std::string& default_text = text_at(arguments, 1);
  // The registry takes the format as an unsigned number, so a negative Integer arrives as a very
  // large one.
  const auto format = static_cast<std::uint64_t>(integer_at(arguments, 2));
  parameters.register_param(declaration(parameters, name, ParamType{ParamType::Date{default_text, format}}));
  // Looked up after registration, so an unusable default text is refused even when a stored value
  // would have been returned.
  return calendar_result(parameters.get_param_value(name), default_text);
}

// Follows the same steps as handle_param_date but declares a Time, so the registry judges the
// default text as a time.
Value handle_param_time(CallContext& call, Arguments arguments) {
  using namespace text_params_detail;
  whole_third(arguments, "ParamTime", "format");
  if (!kinds_are(arguments, {ValueKind::String, ValueKind::String, ValueKind::Integer})) {
    throw InterpreterError::invalid_args("ParamTime", "Expected (String, String, Integer)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = text_at(arguments, 0);
  const std::string& default_text = text_at(arguments, 1);
  const auto format = static_cast<std::uint64_t>(integer_at(arguments, 2));
  parameters.register_param(declaration(parameters, name, ParamType{ParamType::Time{default_text, format}}));
  return calendar_result(parameters.get_param_value(name), default_text);
}

Value handle_param_list(CallContext& call, Arguments arguments) {
  using namespace text_params_detail;
  whole_third(arguments, "ParamList", "default");
  if (!kinds_are(arguments, {ValueKind::String, ValueKind::String, ValueKind::Integer})) {
    throw InterpreterError::invalid_args("ParamList", "Expected (String, String, Integer)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = text_at(arguments, 0);
  // The pieces point into the argument's own string, which stays alive for the whole call, so they
  // can still be read after registration.
  const std::vector<std::string_view> pieces = split_at_bars(text_at(arguments, 1));
  ParamType::List list;
  // The registry gets its own trimmed copies: "Fast | Slow" is declared as "Fast" and "Slow".
  for (const std::string_view piece : pieces) list.values.emplace_back(trim_blanks(piece));
  // A negative index lies outside the list like one past its end; the
  // registry refuses a default outside the list.
  list.default_value = static_cast<std::size_t>(integer_at(arguments, 2));
  // Copied out now because the list is moved into the declaration on the next line, while the
  // fallback result still needs the index.
  const std::size_t index = list.default_value;
  parameters.register_param(declaration(parameters, name, ParamType{std::move(list)}));
  const ParamValue* stored = parameters.get_param_value(name);
  if (stored != nullptr) {
    // The user's choice is stored as the item's text, not its position, so it is returned without
    // being looked up in the list.
    if (const auto* text = std::get_if<ParamValue::String>(&stored->value)) return Value(text->value);
  }
  return Value(index < pieces.size() ? std::string(pieces[index]) : std::string());
}

Value handle_param_toggle(CallContext& call, Arguments arguments) {
  using namespace text_params_detail;
  whole_third(arguments, "ParamToggle", "default");
  if (!kinds_are(arguments, {ValueKind::String, ValueKind::String, ValueKind::Integer})) {
    throw InterpreterError::invalid_args("ParamToggle", "Expected (String, String, String, Integer)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = text_at(arguments, 0);
  const std::string_view labels = text_at(arguments, 1);
  const std::int64_t default_value = integer_at(arguments, 2);
  ParamType::Toggle toggle;
  // Only the first bar separates the labels: "No|Yes|Maybe" gives "No" and "Yes|Maybe". Without a
  // bar no labels are set here, and the toggle goes to the registry as it was constructed.
  if (const std::size_t bar = labels.find('|'); bar != std::string_view::npos) {
    toggle.values = {std::string(trim_blanks(labels.substr(0, bar))), std::string(trim_blanks(labels.substr(bar + 1)))};
  }
  // A negative default turns into a huge unsigned number here, while default_value keeps the
  // signed original for the result.
  toggle.default_value = static_cast<std::size_t>(default_value);
  parameters.register_param(declaration(parameters, name, ParamType{std::move(toggle)}));
  const ParamValue* stored = parameters.get_param_value(name);
  if (stored != nullptr) {
    // Only a stored Boolean overrides the default, so a number or text under the same name is
    // ignored.
    if (const auto* flag = std::get_if<ParamValue::Boolean>(&stored->value)) return Value(flag->value);
  }
  // The result is a truth value, not the Integer passed in: 0 gives false and 1 gives true.
  return Value(default_value != 0);
}

Value handle_param_trigger(CallContext& call, Arguments arguments) {
  using namespace text_params_detail;
  if (!kinds_are(arguments, {ValueKind::String, ValueKind::String})) {
    throw InterpreterError::invalid_args("ParamTrigger", "Expected (String, String)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = text_at(arguments, 0);
  // The second text belongs to the declaration alone and never affects the returned value.
  parameters.register_param(declaration(parameters, name, ParamType{ParamType::Trigger{text_at(arguments, 1)}}));
  const ParamValue* stored = parameters.get_param_value(name);
  if (stored != nullptr) {
    if (const auto* pressed = std::get_if<ParamValue::Trigger>(&stored->value)) return Value(pressed->value);
  }
  // A trigger takes no default argument, so it reads as not pressed until a Trigger value is
  // stored under its name.
  return Value(false);
}

}  // namespace zir::builtins_params
