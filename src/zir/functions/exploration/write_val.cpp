// WRITEVAL, the text of a number for exploration cells and labels, and
// WRITEIF, a choice between two texts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/functions/exploration/exploration_handlers.h"

namespace zir::builtins_exploration {
namespace write_val_detail {

// Writes one number as text and chooses between two texts by a condition. The number's path is
// fixed: the format gives a decimal count, the value is reduced to one double, printed with that
// many decimals, stripped of trailing zeros unless padding is asked for, and then split into
// groups of thousands. A format that states no readable decimal count falls back to this default,
// whether it came as text or as a double. The choice reduces an array condition to its last valid
// value, so it yields one text and not one per bar.
constexpr std::uint64_t kDefaultDecimals = 3;

// The decimal count of a format text: the part after its first "." up to
// the next "." or the end, as an unsigned decimal number ("+" allowed);
// anything else gives the default. A count above the bound is refused.
std::uint64_t decimals_of_text(std::string_view format) {
  // "1.2" gives 2 and "1.2.9" also gives 2, while "5", "1." and "1.x" give the default of 3.
  const std::size_t point = format.find('.');
  if (point == std::string_view::npos) return kDefaultDecimals;
  std::string_view part = format.substr(point + 1);
  part = part.substr(0, part.find('.'));
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty()) return kDefaultDecimals;
  std::uint64_t value = 0;
  // Once the bound is passed the digits are no longer added up, which rules out overflow, but the
  // scan goes on: "1.99999x" is not a number and gives the default, whereas "1.99999" is refused.
  bool too_large = false;
  for (const char c : part) {
    if (c < '0' || c > '9') return kDefaultDecimals;
    if (!too_large) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      too_large = value > kMaxTextWidth;
    }
  }
  if (too_large) throw InterpreterError::invalid_args("WRITEVAL", "Decimal places must be at most 65535");
  return value;
}

// Works on a pointer so that a missing format and a null one are treated alike. Kinds other than
// Integer, Double and String, such as Boolean, are refused.
std::uint64_t decimals_of(const Value* format) {
  if (format == nullptr || format->is_null()) return kDefaultDecimals;
  if (format->is(ValueKind::Integer)) return 0;  // an Integer format means no decimals, whatever its value
  if (const auto* number = format->get_if<double>()) {
    // Ten decimals without trailing zeros: 1.3 gives "1.3", 1.0 gives "1".
    char buffer[400];
    // Ten decimals round away the binary error of a number like 1.3. The buffer holds the largest
    // double, which needs 309 digits before the point.
    const int length = std::snprintf(buffer, sizeof buffer, "%.10f", *number);
    std::string text(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
    while (!text.empty() && text.back() == '0') text.pop_back();
    while (!text.empty() && text.back() == '.') text.pop_back();
    // The digits after the point are read as a count, so the double 1.10 means 1 decimal and the
    // text "1.10" means 10. A double of 1.0 has lost its point by now and gives the default.
    return decimals_of_text(text);
  }
  if (const auto* text = format->get_if<std::string>()) return decimals_of_text(*text);
  throw InterpreterError::invalid_args("FORMAT", "Expected numeric or string format like 1.3");
}

// Two fallbacks are kept apart: absent answers for an argument that was not passed, other for one
// of a kind that cannot be read as a flag, such as text or null.
bool flag_of(const Value* value, bool absent, bool other) {
  if (value == nullptr) return absent;
  if (const auto* flag = value->get_if<bool>()) return *flag;
  if (const auto* number = value->get_if<double>()) return *number != 0.0;  // NaN counts as true
  if (const auto* integer = value->get_if<std::int64_t>()) return *integer != 0;
  return other;
}

std::string fixed_text(double x, std::uint64_t decimals) {
  // NaN and the infinities are written here to fix their spelling, since printf would give "nan"
  // in lower case.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // The first call only measures. The text can run to tens of thousands of characters, so the
  // buffer is sized from the result, plus one for the closing zero byte.
  const int length = std::snprintf(nullptr, 0, "%.*f", static_cast<int>(decimals), x);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  std::snprintf(buffer.data(), buffer.size(), "%.*f", static_cast<int>(decimals), x);
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// "," after every group of three digits of the whole part, from the right.
std::string grouped(const std::string& text) {
  std::string_view rest(text);
  std::string sign;
  if (!rest.empty() && rest[0] == '-') {
    sign = "-";
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  std::string out = sign;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: "-1234567.5" becomes
    // "-1,234,567.5". "NaN" and "inf" have three letters and pass through unchanged.
    if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(whole[i]);
  }
  if (point != std::string_view::npos) out.append(rest.substr(point));
  return out;
}

const std::string& text_argument(const Value& value) {
  const auto* text = value.get_if<std::string>();
  if (text == nullptr) throw InterpreterError::runtime("Cannot convert to string");
  return *text;
}

}  // namespace write_val_detail

Value write_val_impl(const Value& value, const Value* format, const Value* separator, const Value* round_and_pad) {
  using namespace write_val_detail;
  const std::uint64_t decimals = decimals_of(format);
  const bool separate = flag_of(separator, true, true);
  const bool pad = flag_of(round_and_pad, false, false);
  const double x = get_selected_scalar_number(value);
  std::string text = fixed_text(x, decimals);
  // The test for a point protects whole numbers: without it, "100" would lose its zeros and become
  // "1". It also gives the loop a character to stop at.
  if (!pad && text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  // Grouping comes last. 1234.5 with three decimals is "1234.500", then "1234.5", then "1,234.5";
  // with padding it ends as "1,234.500".
  if (separate) text = grouped(text);
  return Value(std::move(text));
}

Value handle_write_val(CallContext&, Arguments arguments) {
  if (arguments.empty()) {
    throw InterpreterError::invalid_args("WRITEVAL",
                                         "Expected (Number|Array, format=1.3, separator=True, roundAndPad=False)");
  }
  // Gives null for an argument that was not passed, which is how the callee tells it from a null
  // value.
  const auto at = [&arguments](std::size_t i) { return i < arguments.size() ? &arguments[i] : nullptr; };
  return write_val_impl(arguments[0], at(1), at(2), at(3));
}

Value handle_write_if(CallContext&, Arguments arguments) {
  if (arguments.size() != 3) {
    throw InterpreterError::invalid_args("WRITEIF", "Expected (Expression, \"TRUE TEXT\", \"FALSE TEXT\")");
  }
  const Value& condition = arguments[0];
  bool truth = false;
  if (const auto* text = condition.get_if<std::string>()) {
    // Any text with characters in it is true, "0" included, because text is not read as a number
    // here.
    truth = !text->empty();
  } else if (const auto* flag = condition.get_if<bool>()) {
    truth = *flag;
  } else if (condition.is_null()) {
    truth = false;
  } else {
    truth = get_selected_scalar_number(condition) != 0.0;  // NaN counts as true
  }
  // Both texts are checked before one is chosen, so a wrong kind is reported even when the
  // condition picks the other.
  const std::string& if_true = write_val_detail::text_argument(arguments[1]);
  const std::string& if_false = write_val_detail::text_argument(arguments[2]);
  return Value(truth ? if_true : if_false);
}

}  // namespace zir::builtins_exploration
