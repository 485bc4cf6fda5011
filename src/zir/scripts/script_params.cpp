// Scripts::get_script_params: reads the parameter declarations of a library
// script from its syntax tree, without running it, so the application can
// build an indicator's settings form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/codec/debug_writer.h"
#include "common/float_text.h"
#include "common/log/log.h"
#include "zir/parser/parser.h"
#include "zir/scripts/scripts.h"

namespace zir {
namespace {

// The value of one call argument after conversion; std::monostate is Null.
using ArgValue = std::variant<std::monostate, std::int64_t, double, std::string, bool>;

// Literals give their value and a plain identifier gives its name as a
// string; any other expression has no value and is dropped from the list.
std::optional<ArgValue> expr_to_value(const Expression& expr) {
  // Works on the syntax tree alone and evaluates nothing. An identifier such as colorRed becomes
  // the string "colorRed", which is how a named colour reaches the colour declaration as text.
  if (const auto* literal = expr.as<Expression::Literal>()) {
    switch (literal_kind(literal->value)) {
      case LiteralKind::Integer:
        return ArgValue(std::get<std::int64_t>(literal->value));
      case LiteralKind::Double:
        return ArgValue(std::get<double>(literal->value));
      case LiteralKind::String:
        return ArgValue(std::get<std::string>(literal->value));
      case LiteralKind::Bool:
        return ArgValue(std::get<bool>(literal->value));
      case LiteralKind::Null:
        return ArgValue(std::monostate{});
    }
  }
  if (const auto* identifier = expr.as<Expression::Identifier>()) return ArgValue(identifier->name);
  return std::nullopt;
}

// Text that is empty or all blanks gives an empty view. The result points into the argument, so
// callers copy it before that text goes away.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// "#" and the value in upper-case hexadecimal, at least six digits; a
// negative value shows its 64-bit two's complement.
std::string color_text(std::int64_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so the shift brings in zeros and the loop ends for negative values too: -1 gives
  // sixteen F digits.
  auto bits = static_cast<std::uint64_t>(value);
  std::string digits;
  // Runs at least once, so 0 yields the digit "0" and, after padding, "#000000". For 255 the
  // digits "FF" are padded to "#0000FF".
  do {
    digits.insert(digits.begin(), kDigits[bits & 0xF]);
    bits >>= 4;
  } while (bits != 0);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "#" + digits;
}

// The converted arguments in the debug form of values: [String("len"), Integer(3)].
std::string args_debug_text(const std::vector<ArgValue>& args) {
  // Used for the debug log line about a call that was not understood, where it shows the arguments
  // left after conversion.
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    const ArgValue& a = args[i];
    if (const auto* integer = std::get_if<std::int64_t>(&a)) {
      out += "Integer(" + std::to_string(*integer) + ")";
    } else if (const auto* number = std::get_if<double>(&a)) {
      out += "Double(";
      quenlor::append_float_text(out, *number);
      out += ")";
    } else if (const auto* text = std::get_if<std::string>(&a)) {
      out += "String(";
      quenlor::codec::append_debug_text(out, *text);
      out += ")";
    } else if (const auto* flag = std::get_if<bool>(&a)) {
      out += *flag ? "Boolean(true)" : "Boolean(false)";
    } else {
      out += "Null";
    }
  }
  out += "]";
  return out;
}

// What one call yields: the config joins the ordered parameter list, and the default is stored
// under the config's name.
struct Declaration {
  ParamConfig config;
  ParamValue default_value;
};

Declaration declare(const std::string& name, ParamType type, ParamValue default_value) {
  return Declaration{ParamConfig{name, std::move(type), std::nullopt, std::nullopt}, std::move(default_value)};
}

// Null both when the argument is missing and when it has another type, so callers test for both
// with one check. The pointer refers into the list and is valid as long as the list is unchanged.
template <class T>
const T* arg(const std::vector<ArgValue>& args, std::size_t index) {
  return index < args.size() ? std::get_if<T>(&args[index]) : nullptr;
}

// Covers the half-open range [from, to) and indexes without a bounds check, so the caller must
// make sure first that the list holds at least `to` arguments.
template <class T>
bool all_of_kind(const std::vector<ArgValue>& args, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (!std::holds_alternative<T>(args[i])) return false;
  }
  return true;
}

// The declaration that a recognised call with these converted arguments
// makes, or nothing when the arguments fit none of its shapes.
std::optional<Declaration> extract_param(std::string_view function, const std::vector<ArgValue>& args) {
  // Each shape starts with the parameter's name, so a call whose first converted argument is not a
  // string is refused before its function is looked at.
  const std::string* name = arg<std::string>(args, 0);
  if (name == nullptr) return std::nullopt;

  if (function == "PARAM") {
    // Checked before the kinds are tested, since that test reads indices 1 to 4 directly. An
    // argument that had no value was dropped, so such a call falls short of five and is refused.
    if (args.size() != 5) return std::nullopt;
    // The four figures must share one type. PARAM("Len", 14, 2, 50, 1) takes the integer branch
    // below, while mixing 14 and 0.5 fits neither and is refused.
    if (all_of_kind<double>(args, 1, 5)) {
      const double value = *arg<double>(args, 1);
      // The default is the second argument of the call but the last member of the type, so the
      // order changes here: arguments 2, 3 and 4 come first, then argument 1.
      return declare(*name, ParamType{ParamType::Number{*arg<double>(args, 2), *arg<double>(args, 3), *arg<double>(args, 4), value}},
                     ParamValue{ParamValue::Number{value}});
    }
    if (all_of_kind<std::int64_t>(args, 1, 5)) {
      const std::int64_t value = *arg<std::int64_t>(args, 1);
      return declare(*name,
                     ParamType{ParamType::Integer{*arg<std::int64_t>(args, 2), *arg<std::int64_t>(args, 3),
                                                  *arg<std::int64_t>(args, 4), value}},
                     ParamValue{ParamValue::Integer{value}});
    }
    return std::nullopt;
  }
  if (function == "PARAMSTR") {
    // The pointer may be null here; the size and null tests on the next line come before it is
    // used.
    const std::string* value = arg<std::string>(args, 1);
    if (args.size() != 2 || value == nullptr) return std::nullopt;
    return declare(*name, ParamType{ParamType::String{*value}}, ParamValue{ParamValue::String{*value}});
  }
  if (function == "PARAMLIST") {
    const std::string* choices_text = arg<std::string>(args, 1);
    const std::int64_t* index = arg<std::int64_t>(args, 2);
    if (args.size() != 3 || choices_text == nullptr || index == nullptr) return std::nullopt;
    std::vector<std::string> choices;
    std::string_view rest = *choices_text;
    // Cuts at each bar and trims the pieces: "Simple | Exp" gives "Simple" and "Exp". The last
    // piece is added before the loop ends, so even an empty text yields one (empty) choice and the
    // list is never empty.
    while (true) {
      const auto bar = rest.find('|');
      choices.emplace_back(trim(rest.substr(0, bar)));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    // The sign is tested before the cast, because a negative index would become a huge unsigned
    // number.
    const bool in_range = *index >= 0 && static_cast<std::uint64_t>(*index) < choices.size();
    // Copied out before the list is moved into the type below. An index outside the list selects
    // the first choice, which exists because the list has at least one.
    std::string selected = in_range ? choices[static_cast<std::size_t>(*index)] : choices.front();
    return declare(*name, ParamType{ParamType::List{std::move(choices), static_cast<std::size_t>(*index)}},
                   ParamValue{ParamValue::String{std::move(selected)}});
  }
  if (function == "PARAMCOLOR") {
    if (args.size() != 2) return std::nullopt;
    std::string text;
    // A string, which may have come from an identifier, is taken as it stands; an integer is
    // written as hexadecimal text. Any other type is refused.
    if (const std::string* given = arg<std::string>(args, 1)) {
      text = *given;
    } else if (const std::int64_t* color = arg<std::int64_t>(args, 1)) {
      text = color_text(*color);
    } else {
      return std::nullopt;
    }
    return declare(*name, ParamType{ParamType::Color{text}}, ParamValue{ParamValue::Color{text}});
  }
  if (function == "PARAMFIELD") {
    constexpr std::int64_t kClose = 3;
    if (args.size() == 1) {
      // With the name alone, the field id is the constant above, and the default has the field
      // type, unlike the explicit form below.
      return declare(*name, ParamType{ParamType::Field{kClose}}, ParamValue{ParamValue::Field{kClose}});
    }
    const std::int64_t* field = arg<std::int64_t>(args, 1);
    if (args.size() != 2 || field == nullptr) return std::nullopt;
    // The default of an explicit field id is kept as a plain integer.
    return declare(*name, ParamType{ParamType::Field{*field}}, ParamValue{ParamValue::Integer{*field}});
  }
  if (function == "PARAMTOGGLE") {
    const std::string* labels = arg<std::string>(args, 1);
    const std::int64_t* value = arg<std::int64_t>(args, 2);
    if (args.size() != 3 || labels == nullptr || value == nullptr) return std::nullopt;
    std::pair<std::string, std::string> pair;
    const std::string_view text = *labels;
    // Splits at the first bar: "No|Yes" gives "No" and "Yes", and further bars stay in the second
    // label. Without a bar both labels stay empty, but the parameter is still declared.
    if (const auto bar = text.find('|'); bar != std::string_view::npos) {
      pair = {std::string(trim(text.substr(0, bar))), std::string(trim(text.substr(bar + 1)))};
    }
    // The type keeps the number given, while the default is reduced to a flag: 0 is false and
    // other values are true.
    return declare(*name, ParamType{ParamType::Toggle{std::move(pair), static_cast<std::size_t>(*value)}},
                   ParamValue{ParamValue::Boolean{*value != 0}});
  }
  // PARAMDATE, PARAMTIME, PARAMSTYLE and PARAMTRIGGER have no shape here.
  return std::nullopt;
}

// Names are compared exactly, in upper case. A name listed here without a shape in extract_param
// still gets through, so its call ends up in the debug log instead of being passed over silently.
bool is_param_function(std::string_view name) {
  constexpr std::string_view kNames[] = {"PARAM",     "PARAMSTR",   "PARAMDATE",  "PARAMTIME",   "PARAMLIST",
                                         "PARAMCOLOR", "PARAMSTYLE", "PARAMFIELD", "PARAMTOGGLE", "PARAMTRIGGER"};
  for (const std::string_view known : kNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

// An unknown key throws the not-found error from the lookup. The text it returns is a temporary
// that lives until parsing has finished.
ScriptParams Scripts::get_script_params(std::string_view key) const { return params_of_text(get(key)); }

ScriptParams Scripts::params_of_text(std::string_view text) {
  const ParseResult parsed = parse_statements(text);
  // A script that does not parse gives no parameters at all: the parser's message is thrown as a
  // read failure.
  if (!parsed.ok()) throw ScriptError::read_failed(parsed.failure->text());

  ScriptParams result;
  // Only top-level `name = Param...(...)` statements declare a parameter
  // here; calls nested in expressions, blocks or functions are not looked at.
  for (const Statement& statement : parsed.statements) {
    const auto* assignment = statement.as<Statement::Assignment>();
    // Each test narrows the statement one step further, from assignment to expression to call; a
    // statement that fails one is passed over without a log line.
    if (assignment == nullptr || assignment->value == nullptr) continue;
    const auto* value = assignment->value->as<Statement::ExpressionStatement>();
    if (value == nullptr) continue;
    const auto* call = value->expression.as<Expression::FunctionCall>();
    if (call == nullptr || !is_param_function(call->name)) continue;

    std::vector<ArgValue> args;
    for (const Expression& argument : call->arguments) {
      // Expressions without a value are left out, so positions in this list can differ from those
      // in the call.
      if (auto converted = expr_to_value(argument)) args.push_back(std::move(*converted));
    }
    std::optional<Declaration> declaration = extract_param(call->name, args);
    if (!declaration) {
      if (quenlor::log::enabled(quenlor::log::Level::debug)) {
        quenlor::log::debug("extract_param failed", {{"param_fn", call->name}, {"values", args_debug_text(args)}});
      }
      // One call that fits no shape does not spoil the rest; the later statements are still read.
      continue;
    }
    // The default is stored first, since the next line moves the config and its name away. When a
    // name is declared twice, the later default replaces the earlier one, but both configs stay in
    // the list.
    result.defaults.insert_or_assign(declaration->config.name, std::move(declaration->default_value));
    result.params.push_back(std::move(declaration->config));
  }
  return result;
}

}  // namespace zir
