// PARAMCOLOR, PARAMSTYLE and PARAMFIELD: parameters whose values are a
// colour, a set of plot styles and a price field.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "zir/context/script_parameters.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/chart/chart_handlers.h"
#include "zir/functions/conventions.h"
#include "zir/functions/params/param_support.h"
#include "zir/functions/params/params_handlers.h"
#include "zir/parser/syntax_tree.h"

namespace zir::builtins_params {
namespace colour_style_field_detail {

// Declares colour, style and price-field parameters and turns the stored or default setting into
// the value a script uses. Colours travel as "#" texts in the registry and as Integers in scripts,
// so default_colour_text and colour_of_text convert in opposite directions. The colour and field
// handlers work out their result before registering, because reading a colour or fetching prices
// can throw. The style handler registers first and then looks up the stored value.
constexpr const char* kBadHex = "Invalid hex color format";

// A signed hexadecimal number: an optional "+" or "-", then one or more
// hexadecimal digits, within the 64-bit range.
std::optional<std::int64_t> read_signed_hex(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // An empty text or a lone sign has no digits and is refused.
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    // The shift below drops the top four bits, so they must still be zero. Sixteen significant
    // digits fit and a seventeenth is refused, while leading zeros cost nothing.
    if (magnitude > (UINT64_MAX >> 4)) return std::nullopt;
    magnitude = magnitude << 4 | static_cast<std::uint64_t>(digit);
  }
  // 2^63 is the magnitude of the smallest 64-bit integer. It is allowed with a minus sign but is
  // one too large without it, hence the different comparisons below.
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kMinMagnitude) return std::nullopt;
    // Negating in unsigned arithmetic avoids the signed overflow that the magnitude 2^63 would
    // cause. For "-1", ~1 + 1 gives all bits set, which converts to -1.
    return static_cast<std::int64_t>(~magnitude + 1);
  }
  if (magnitude >= kMinMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The colour of a colour text: "#" and a signed hexadecimal number.
std::int64_t colour_of_text(std::string_view text) {
  if (text.empty() || text[0] != '#') throw InterpreterError::invalid_args("ParamColor", kBadHex);
  const std::optional<std::int64_t> colour = read_signed_hex(text.substr(1));
  if (!colour) throw InterpreterError::invalid_args("ParamColor", kBadHex);
  return *colour;
}

// The default colour text: a text as given (checked), an Integer in
// upper-case hexadecimal of at least six digits.
std::string default_colour_text(const Value& value) {
  if (const auto* text = value.get_if<std::string>()) {
    if (text->size() != 7 || (*text)[0] != '#') {
      throw InterpreterError::invalid_args("ParamColor", "Color string must be in #RRGGBB format");
    }
    // The parse serves only as a check; the text itself is returned with its letter case
    // unchanged.
    if (!read_signed_hex(std::string_view(*text).substr(1)))
      throw InterpreterError::invalid_args("ParamColor", kBadHex);
    return *text;
  }
  // The longest result is "#", sixteen digits and the terminating zero, 18 characters in all.
  char buffer[24];
  // Six is a minimum width, not a limit: 255 gives "#0000FF", while -1, taken as unsigned, gives
  // "#" and sixteen F digits.
  const int length =
      std::snprintf(buffer, sizeof buffer, "#%06llX",
                    static_cast<unsigned long long>(static_cast<std::uint64_t>(*value.get_if<std::int64_t>())));
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Maps a field number to the bars' prices. Field 4 is the average of high, low and close, computed
// bar by bar: 12, 9 and 9 give 10. The default branch accepts any other number, so the caller must
// refuse numbers below -1 first.
Array price_field(CallContext& call, std::int64_t id) {
  const auto price = [&call](ReservedVariable variable) { return call.reserved(variable); };
  switch (id) {
    case 0: return price(ReservedVariable::Open).to_array();
    case 1: return price(ReservedVariable::High).to_array();
    case 2: return price(ReservedVariable::Low).to_array();
    case 4: {
      const Value high = price(ReservedVariable::High);
      const Value low = price(ReservedVariable::Low);
      const Value close = price(ReservedVariable::Close);
      // The sum below dereferences all three as arrays, so any other kind has to be refused here.
      if (!high.is(ValueKind::Array) || !low.is(ValueKind::Array) || !close.is(ValueKind::Array)) {
        throw InterpreterError::invalid_args("ParamField", "Invalid array types");
      }
      return divide(add(add(*high.get_if<Array>(), *low.get_if<Array>()), *close.get_if<Array>()), 3.0);
    }
    case 5: return price(ReservedVariable::Volume).to_array();
    case 6: return price(ReservedVariable::OpenInt).to_array();
    default: return price(ReservedVariable::Close).to_array();  // -1, 3, and 7 on
  }
}

}  // namespace colour_style_field_detail

Value handle_param_color(CallContext& call, Arguments arguments) {
  using namespace colour_style_field_detail;
  // Called for its error alone: a fractional default is reported under its own name before the
  // general kind check can reject it.
  if (arguments.size() == 2) (void)whole_number_argument(arguments[1], "ParamColor", "default");
  if (arguments.size() != 2 || !arguments[0].is(ValueKind::String) ||
      !(arguments[1].is(ValueKind::String) || arguments[1].is(ValueKind::Integer))) {
    throw InterpreterError::invalid_args("ParamColor", "Expected (String, String|Integer)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = *arguments[0].get_if<std::string>();
  // An Integer default takes the same path as a text: 255 becomes "#0000FF" here and is read back
  // as 255 below.
  std::string default_text = default_colour_text(arguments[1]);
  // The value to return is read before anything is registered: a colour
  // that cannot be read (an unusable stored value, or a default such as -1
  // whose 16 digits overflow) is refused with nothing left behind.
  const ParamValue* stored = parameters.get_param_value(name);
  std::int64_t colour = 0;
  if (stored == nullptr) {
    colour = colour_of_text(default_text);
  } else if (const auto* text = std::get_if<ParamValue::Color>(&stored->value)) {
    colour = colour_of_text(text->value);
  } else {
    // A stored value of another kind is refused here, whereas the style and field handlers ignore
    // one and use their default.
    throw InterpreterError::invalid_args("ParamColor", kBadHex);
  }
  // The registry receives the default text, not the stored colour. Moving it is possible because
  // the colour has already been read.
  parameters.register_param(declaration(parameters, name, ParamType{ParamType::Color{std::move(default_text)}}));
  return Value(colour);
}

Value handle_param_style(CallContext& call, Arguments arguments) {
  using namespace colour_style_field_detail;
  if (arguments.size() == 3) {
    (void)whole_number_argument(arguments[1], "ParamStyle", "default");
    (void)whole_number_argument(arguments[2], "ParamStyle", "mask");
  }
  if (arguments.size() != 3 || !arguments[0].is(ValueKind::String) || !arguments[1].is(ValueKind::Integer) ||
      !arguments[2].is(ValueKind::Integer)) {
    throw InterpreterError::invalid_args("ParamStyle", "Expected (String, Integer, Integer)");
  }
  ScriptParameters& parameters = call.parameters();
  const std::string& name = *arguments[0].get_if<std::string>();
  const std::int64_t style = *arguments[1].get_if<std::int64_t>();
  // The mask is kept as a bit pattern, so -1 becomes a mask with all 64 bits set.
  const auto mask = static_cast<std::uint64_t>(*arguments[2].get_if<std::int64_t>());
  parameters.register_param(
      declaration(parameters, name, ParamType{ParamType::Style{builtins_chart::decompose_style(style), mask}}));
  const ParamValue* stored = parameters.get_param_value(name);
  if (stored != nullptr) {
    if (const auto* styles = std::get_if<ParamValue::Style>(&stored->value)) {
      std::int64_t bits = 0;
      // A stored style is a set of members; joining their bits with | rebuilds the single Integer
      // that scripts work with.
      for (const PlotStyle member : styles->value) bits |= static_cast<std::int64_t>(member);
      return Value(bits);
    }
  }
  // The default goes back exactly as passed, not rebuilt from the members that decompose_style
  // produced.
  return Value(style);
}

Value handle_param_field(CallContext& call, Arguments arguments) {
  using namespace colour_style_field_detail;
  if (arguments.size() == 2) (void)whole_number_argument(arguments[1], "ParamField", "field");
  const bool one = arguments.size() == 1 && arguments[0].is(ValueKind::String);
  const bool two = arguments.size() == 2 && arguments[0].is(ValueKind::String) && arguments[1].is(ValueKind::Integer);
  if (!one && !two) throw InterpreterError::invalid_args("ParamField", "Expected (String) or (String, Integer)");
  ScriptParameters& parameters = call.parameters();
  const std::string& name = *arguments[0].get_if<std::string>();
  // With the name alone the field is 3, which price_field resolves to the close.
  const std::int64_t default_id = two ? *arguments[1].get_if<std::int64_t>() : 3;
  // The field and its prices are found before anything is registered, so a
  // refused field or missing bars leave nothing behind.
  std::int64_t id = default_id;
  if (const ParamValue* stored = parameters.get_param_value(name)) {
    // A stored value of another kind is passed over and the default field stays in force.
    if (const auto* field = std::get_if<ParamValue::Field>(&stored->value)) id = field->value;
  }
  // Checks whichever number won, stored or default; -1 is the lowest that price_field is meant to
  // see.
  if (id < -1) throw InterpreterError::invalid_args("ParamField", "Invalid field ID");
  Array prices = price_field(call, id);
  // Registers the declared default even when a stored field supplied the prices, so the
  // declaration doesn't change with the user's choice.
  parameters.register_param(declaration(parameters, name, ParamType{ParamType::Field{default_id}}));
  return Value(std::move(prices));
}

}  // namespace zir::builtins_params
