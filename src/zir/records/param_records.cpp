/*
 * Produces the texts of parameter values and declarations, and the keys parameters are registered
 * under. Values and types are variants, so display_text and debug_text visit the alternative held
 * and choose a branch at compile time, with small helpers for dates, times, field indexes and
 * style sets. The variant names come from tables indexed by the alternative's position. Both
 * param_key forms share one rule for joining section and name.
 */
#include "zir/records/param_records.h"

#include <charconv>
#include <type_traits>

#include "common/codec/debug_writer.h"
#include "common/float_text.h"
#include "zir/records/calendar_text.h"

namespace zir {
namespace {

// Indexed by the variant's index, so the entries must stay in the order of the alternatives of
// ParamValue; the next table follows ParamType in the same way, and the two orders differ.
constexpr std::string_view kParamValueNames[] = {"Number", "Integer", "String", "Boolean", "Trigger",
                                                 "Color",  "Date",    "Time",   "Field",   "Style"};
constexpr std::string_view kParamTypeNames[] = {"Number", "Integer", "String",  "Toggle", "List", "Color",
                                                "Date",   "Time",    "Trigger", "Style",  "Field"};

// Dates whose year lies beyond this bound have no calendar text here and show
// the epoch instead.
constexpr std::int64_t kMaxDisplayYear = 262142;
constexpr std::int64_t kMinDisplayYear = -262143;

// Writes only the tens and units, so 2024 would give "24". The value must not be negative, or the
// characters would fall below '0'; callers wrap theirs first.
void append_two_digits(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The longest 64-bit integer text has 20 characters, sign included, so the buffer always suffices
// and the error code need not be looked at.
void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string date_text(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86400;
  // Rounds down for times before 1970: second -1 divides to day 0 with a negative remainder,
  // becomes day -1 and shows as 691231.
  if (unix_seconds % 86400 < 0) --days;
  CivilDate date = civil_from_days(days);
  // A default CivilDate is 1970-01-01.
  if (date.year < kMinDisplayYear || date.year > kMaxDisplayYear) date = CivilDate{};
  std::string text;
  std::int64_t year_of_century = date.year % 100;
  // The remainder of a negative year is negative; year -1 gives -1 and is shown as 99.
  if (year_of_century < 0) year_of_century += 100;
  append_two_digits(text, year_of_century);
  append_two_digits(text, date.month);
  append_two_digits(text, date.day);
  return text;
}

std::string time_text(std::int64_t hhmmss) {
  // Brings each part into 0..99, also for negative input, as append_two_digits needs. Nothing is
  // limited to real clock values: 93000 gives 09:30:00, but 256199 gives 25:61:99.
  const auto wrap = [](std::int64_t v) { return ((v % 100) + 100) % 100; };
  std::string text;
  append_two_digits(text, wrap(hhmmss / 10000));
  text.push_back(':');
  append_two_digits(text, wrap(hhmmss / 100));
  text.push_back(':');
  append_two_digits(text, wrap(hhmmss));
  return text;
}

std::string field_text(std::int64_t index) {
  static constexpr std::string_view kNames[] = {"Previous", "Open",   "High",        "Low",
                                                "Close",    "Average", "Volume", "OpenInterest"};
  // The names start at index -1, so the position is one higher: 3 picks entry 4, "Close". Larger
  // indexes show their number, as in "Field9"; those below -1 are "Unknown".
  if (index >= -1 && index <= 6) return std::string(kNames[index + 1]);
  if (index > 6) {
    std::string text = "Field";
    append_int(text, index);
    return text;
  }
  return "Unknown";
}

// An empty set gives "{}". Names are separated by a comma and a space, unlike the joined names
// display_text returns.
std::string style_set_debug(const PlotStyleSet& styles) {
  std::string text = "{";
  bool first = true;
  for (const PlotStyle style : styles) {
    if (!first) text.append(", ");
    first = false;
    text.append(plot_style_name(style));
  }
  text.push_back('}');
  return text;
}

}  // namespace

std::string_view param_value_variant_name(const ParamValue& value) noexcept {
  return kParamValueNames[value.value.index()];
}

std::string_view param_type_variant_name(const ParamType& type) noexcept {
  return kParamTypeNames[type.value.index()];
}

// The final branch takes whatever the earlier ones did not, which is Style alone. A new
// alternative needs its own branch before it, or it would be handled as a style set.
std::string display_text(const ParamValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ParamValue::Number>) {
          // Plain float text: 2.0 shows as "2", never in exponent form.
          std::string text;
          quenlor::append_plain_float_text(text, v.value);
          return text;
        } else if constexpr (std::is_same_v<V, ParamValue::Integer>) {
          std::string text;
          append_int(text, v.value);
          return text;
        } else if constexpr (std::is_same_v<V, ParamValue::String> || std::is_same_v<V, ParamValue::Color>) {
          return v.value;
        } else if constexpr (std::is_same_v<V, ParamValue::Boolean> || std::is_same_v<V, ParamValue::Trigger>) {
          return v.value ? "true" : "false";
        } else if constexpr (std::is_same_v<V, ParamValue::Date>) {
          return date_text(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::Time>) {
          return time_text(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::Field>) {
          return field_text(v.value);
        } else {
          return join_plot_style_names(v.value);
        }
      },
      value.value);
}

// Each value must directly follow the field call that names it, and the record is closed only
// after the visit. The order of the calls is the order in the text, so it follows the members of
// each struct.
std::string debug_text(const ParamType& type) {
  std::string out;
  quenlor::codec::DebugWriter d(out, quenlor::codec::DebugStyle::Compact);
  d.begin_record(param_type_variant_name(type));
  std::visit(
      [&d](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ParamType::Number> || std::is_same_v<T, ParamType::Integer>) {
          // Lets Number and Integer share one branch: the argument's type decides at compile time
          // whether the writer gets a double or an integer.
          const auto number = [&d](auto value) {
            if constexpr (std::is_same_v<decltype(value), double>) {
              d.float64(value);
            } else {
              d.int64(value);
            }
          };
          d.field("min");
          number(t.min);
          d.field("max");
          number(t.max);
          d.field("step");
          number(t.step);
          d.field("default");
          number(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::String> || std::is_same_v<T, ParamType::Color>) {
          d.field("default");
          d.text(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::Toggle>) {
          d.field("values");
          // The two labels are shown in parentheses, not as a list, so the text is built by hand
          // and passed on raw; each label still goes through append_debug_text.
          std::string pair = "(";
          quenlor::codec::append_debug_text(pair, t.values.first);
          pair.append(", ");
          quenlor::codec::append_debug_text(pair, t.values.second);
          pair.push_back(')');
          d.raw(pair);
          d.field("default");
          d.uint64(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::List>) {
          d.field("values");
          d.begin_list();
          for (const std::string& v : t.values) {
            d.item();
            d.text(v);
          }
          d.end_list();
          d.field("default");
          d.uint64(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::Date> || std::is_same_v<T, ParamType::Time>) {
          d.field("default");
          d.text(t.default_value);
          d.field("format");
          d.uint64(t.format);
        } else if constexpr (std::is_same_v<T, ParamType::Trigger>) {
          d.field("button_text");
          d.text(t.button_text);
        } else if constexpr (std::is_same_v<T, ParamType::Style>) {
          d.field("default");
          // Already finished text with its own braces, so it is written raw; the text call used
          // for strings would treat it as string content.
          d.raw(style_set_debug(t.default_value));
          d.field("mask");
          d.uint64(t.mask);
        } else {
          // Only Field is left here; its default is printed as the index, not as the name
          // field_text would give.
          d.field("default");
          d.int64(t.default_value);
        }
      },
      type.value);
  d.end_record();
  return out;
}

// A section that is present but empty still adds the dot, giving ".Length". Dots inside the parts
// are not escaped, so section "A" with name "B.C" and section "A.B" with name "C" share the key
// "A.B.C".
std::string param_key(std::string_view name, const std::optional<std::string>& section) {
  if (!section) return std::string(name);
  std::string key;
  key.reserve(section->size() + 1 + name.size());
  key.append(*section);
  key.push_back('.');
  key.append(name);
  return key;
}

std::string param_key(const ParamConfig& config) { return param_key(config.name, config.section); }

}  // namespace zir
