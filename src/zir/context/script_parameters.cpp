// The parameters part of a run's context: declarations, their current
// values and the script sections.
#include <charconv>
#include <string>
#include <type_traits>
#include <utility>

#include "zir/context/param_defaults.h"
#include "zir/context/script_parameters.h"
#include "zir/error/interpreter_error.h"
#include "zir/records/calendar_text.h"

namespace zir {
namespace {

// Accepts only text that is an integer from start to end: "12a", an empty text and a number too
// large for 64 bits all give nothing.
std::optional<std::int64_t> read_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Writes the last two digits with a leading zero, so 7 becomes "07" and 123 becomes "23". The
// value must not be negative, or the characters would not be digits.
void append_two_digits(std::string& out, std::int64_t value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

ParamValue date_default(const ParamType::Date& type) {
  std::optional<CivilDate> date;
  // The patterns are tried in this order and the first that parses wins, so reordering them could
  // change how an ambiguous text is read.
  for (const std::string_view pattern : {"%Y-%m-%d", "%m/%d/%y", "%d-%m-%y"}) {
    date = parse_date(type.default_value, pattern);
    if (date) break;
  }
  if (!date) {
    throw InterpreterError::invalid_args("ParamDate",
                                         "Invalid date format. Expected YYYY-MM-DD, MM/DD/YY, or DD-MM-YY");
  }
  switch (type.format) {
    case 0: {
      std::string text;
      // The second remainder keeps the two-digit year non-negative: for year -1, -1 % 100 is -1,
      // and (-1 + 100) % 100 is 99.
      append_two_digits(text, ((date->year % 100) + 100) % 100);
      append_two_digits(text, date->month);
      append_two_digits(text, date->day);
      // The digits are read as a decimal number, so leading zeros vanish: 2024-03-05 gives 240305,
      // but 2005-03-04 gives "050304" and then 50304.
      const std::optional<std::int64_t> number = read_integer(text);
      if (!number) throw InterpreterError::invalid_args("ParamDate", "Failed to convert date to integer");
      return ParamValue{ParamValue::Integer{*number}};
    }
    // The script gets its own text back unchanged; the parsing above served only to reject an
    // invalid date.
    case 1: return ParamValue{ParamValue::String{type.default_value}};
    case 2: return ParamValue{ParamValue::Date{days_from_civil(*date) * 86400}};
    default: throw InterpreterError::invalid_args("ParamDate", "Invalid date return format");
  }
}

ParamValue time_default(const ParamType::Time& type) {
  std::optional<TimeOfDay> time = parse_time_of_day(type.default_value, "%H:%M:%S");
  // Adding seconds lets a short form through the same pattern: "09:30" is retried as "09:30:00".
  if (!time) time = parse_time_of_day(type.default_value + ":00", "%H:%M:%S");
  if (!time) throw InterpreterError::invalid_args("ParamTime", "Invalid time format, expected HH:MM:SS or HH:MM");
  switch (type.format) {
    // Packs the time as HHMMSS rather than as seconds: 09:30:00 becomes "093000" and then 93000.
    case 0: {
      std::string text;
      append_two_digits(text, time->hour);
      append_two_digits(text, time->minute);
      append_two_digits(text, time->second);
      const std::optional<std::int64_t> number = read_integer(text);
      if (!number) throw InterpreterError::invalid_args("ParamTime", "Failed to convert time to integer");
      return ParamValue{ParamValue::Time{*number}};
    }
    case 1: return ParamValue{ParamValue::String{type.default_value}};
    default: throw InterpreterError::invalid_args("ParamTime", "Invalid time return format");
  }
}

}  // namespace

// The value a List parameter starts from. The declaring built-in passes the
// script's index unchecked, so an index outside the list is refused here.
ParamValue list_default(const ParamType::List& list) {
  // An empty list is refused for every index, because even 0 is not below its size.
  if (list.default_value >= list.values.size()) {
    throw InterpreterError::invalid_args("ParamList", "Default index " + std::to_string(list.default_value) +
                                                          " is outside the list of " +
                                                          std::to_string(list.values.size()) + " values");
  }
  return ParamValue{ParamValue::String{list.values[list.default_value]}};
}

// Works out the starting value from the declared type, then files the declaration under the
// current section. The value comes first, so a default that is refused by throwing leaves both the
// section and the registry unchanged.
void ScriptParameters::register_param(ParamConfig config) {
  ParamValue initial = std::visit(
      [](const auto& type) -> ParamValue {
        using T = std::decay_t<decltype(type)>;
        if constexpr (std::is_same_v<T, ParamType::Number>) {
          return ParamValue{ParamValue::Number{type.default_value}};
        } else if constexpr (std::is_same_v<T, ParamType::Integer>) {
          return ParamValue{ParamValue::Integer{type.default_value}};
        } else if constexpr (std::is_same_v<T, ParamType::String>) {
          return ParamValue{ParamValue::String{type.default_value}};
        } else if constexpr (std::is_same_v<T, ParamType::Toggle>) {
          // Only 1 means on; any other number starts the toggle off.
          return ParamValue{ParamValue::Boolean{type.default_value == 1}};
        } else if constexpr (std::is_same_v<T, ParamType::List>) {
          return list_default(type);
        } else if constexpr (std::is_same_v<T, ParamType::Color>) {
          return ParamValue{ParamValue::Color{type.default_value}};
        } else if constexpr (std::is_same_v<T, ParamType::Date>) {
          return date_default(type);
        } else if constexpr (std::is_same_v<T, ParamType::Time>) {
          return time_default(type);
        } else if constexpr (std::is_same_v<T, ParamType::Trigger>) {
          return ParamValue{ParamValue::Trigger{false}};
        } else if constexpr (std::is_same_v<T, ParamType::Style>) {
          return ParamValue{ParamValue::Style{type.default_value}};
        } else {
          // Catches every type not named above, so a newly added parameter type would silently
          // become a Field if it has a suitable default_value.
          return ParamValue{ParamValue::Field{type.default_value}};
        }
      },
      config.param_type.value);

  if (section_context_) {
    // The key must be the one get_param_value builds inside this section.
    if (!config.section) config.section = section_context_->name;
    // The name is copied here because config is moved away just below. It is recorded even when
    // the declaration names a section of its own.
    section_context_->param_names.push_back(config.name);
  }
  params_.register_param(std::move(config), std::move(initial));
}

// Looks a name up as seen from the current section, so the same name can give another value once
// begin_section has run. The result is null when nothing is registered under that key; otherwise
// it points into the stored values and is not owned by the caller.
const ParamValue* ScriptParameters::get_param_value(std::string_view name) const {
  const std::string key =
      param_key(name, section_context_ ? std::optional<std::string>(section_context_->name) : std::nullopt);
  auto found = params_.values.find(key);
  return found == params_.values.end() ? nullptr : &found->second;
}

// Inside a section the mark uses the same key that get_param_value builds, so it refers to that
// section's parameter. Outside one, the bare name is the key. Whether such a parameter exists is
// not checked here.
void ScriptParameters::mark_param_for_optimization(std::string name) {
  if (section_context_) {
    params_.optimize_keys.insert(param_key(name, section_context_->name));
  } else {
    params_.optimize_keys.insert(std::move(name));
  }
}

void ScriptParameters::set_optimize_params(ParamValues values) { params_.set_optimize_params(std::move(values)); }

void ScriptParameters::update_param_values(std::vector<std::optional<std::string>> section_names,
                                     std::vector<IndicatorInstance> instances) {
  params_.set_param_values(std::move(section_names), std::move(instances));
}

// Replaces any section already open and starts with an empty list of names, so sections do not
// nest. Later registrations, lookups and marks use the new name.
void ScriptParameters::begin_section(std::string name) { section_context_ = SectionContext{std::move(name), {}}; }

}  // namespace zir
