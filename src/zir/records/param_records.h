#pragma once
// Records of the user parameters a script declares (Param, ParamStr,
// ParamList, ..., Optimize): what was declared (ParamConfig with its
// ParamType), the value a parameter holds (ParamValue) and a set of values by
// parameter name (ParamMap). The registry of a run is param_registry.h; the
// JSON forms are records_json.h.
//
// Errors: nothing here fails except by running out of memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zir/records/plot_style.h"

namespace zir {

// The current value of a parameter. Equality compares variant and content.
// (The alternatives carry no default member initialisers: value-initialise
// them, ParamValue{} is Number 0.)
struct ParamValue {
  struct Number {
    double value;
    bool operator==(const Number&) const = default;
  };
  struct Integer {
    std::int64_t value;
    bool operator==(const Integer&) const = default;
  };
  struct String {
    std::string value;
    bool operator==(const String&) const = default;
  };
  struct Boolean {
    bool value;
    bool operator==(const Boolean&) const = default;
  };
  struct Trigger {
    bool value;  // whether the trigger button is pressed
    bool operator==(const Trigger&) const = default;
  };
  struct Color {
    std::string value;  // a text beginning with "#" is read as a colour
    bool operator==(const Color&) const = default;
  };
  struct Date {
    std::int64_t value;  // Unix seconds of midnight UTC
    bool operator==(const Date&) const = default;
  };
  struct Time {
    std::int64_t value;  // HHMMSS as a decimal number: 09:30:00 is 93000
    bool operator==(const Time&) const = default;
  };
  struct Field {
    // -1 previous value, 0 open, 1 high, 2 low, 3 close, 4 average,
    // 5 volume, 6 open interest.
    std::int64_t value;
    bool operator==(const Field&) const = default;
  };
  struct Style {
    PlotStyleSet value;
    bool operator==(const Style&) const = default;
  };

  std::variant<Number, Integer, String, Boolean, Trigger, Color, Date, Time, Field, Style> value;

  bool operator==(const ParamValue&) const = default;
};

// "Number", "Integer", ... "Style".
std::string_view param_value_variant_name(const ParamValue& value) noexcept;

// The text the chart built-ins print for a value: plain float text for
// Number, "true"/"false", a Date as its UTC date "%y%m%d" (240115; a date
// outside the representable range shows the epoch, 700101), a Time as
// "HH:MM:SS", a Field by its field name ("Close", "Previous", "Field9",
// "Unknown"), a Style as its names joined by ",".
std::string display_text(const ParamValue& value);

// What kind of parameter was declared, with its default and limits. Members
// follow the declared field order (which is also their JSON order).
struct ParamType {
  struct Number {
    double min;
    double max;
    double step;
    double default_value;
    bool operator==(const Number&) const = default;
  };
  struct Integer {
    std::int64_t min;
    std::int64_t max;
    std::int64_t step;
    std::int64_t default_value;
    bool operator==(const Integer&) const = default;
  };
  struct String {
    std::string default_value;
    bool operator==(const String&) const = default;
  };
  struct Toggle {
    std::pair<std::string, std::string> values;  // labels for off and on
    std::size_t default_value;               // 0 or 1
    bool operator==(const Toggle&) const = default;
  };
  struct List {
    std::vector<std::string> values;
    std::size_t default_value;  // index into values
    bool operator==(const List&) const = default;
  };
  struct Color {
    std::string default_value;
    bool operator==(const Color&) const = default;
  };
  struct Date {
    std::string default_value;
    std::uint64_t format;  // the return format the script asked for
    bool operator==(const Date&) const = default;
  };
  struct Time {
    std::string default_value;
    std::uint64_t format;
    bool operator==(const Time&) const = default;
  };
  struct Trigger {
    std::string button_text;
    bool operator==(const Trigger&) const = default;
  };
  struct Style {
    PlotStyleSet default_value;
    std::uint64_t mask;
    bool operator==(const Style&) const = default;
  };
  struct Field {
    std::int64_t default_value;  // a field index as in ParamValue::Field
    bool operator==(const Field&) const = default;
  };

  std::variant<Number, Integer, String, Toggle, List, Color, Date, Time, Trigger, Style, Field> value;

  bool operator==(const ParamType&) const = default;
};

// "Number", "Integer", ... "Field".
std::string_view param_type_variant_name(const ParamType& type) noexcept;

// The variant name with its data, for messages:
// Integer { min: 1, max: 200, step: 1, default: 14 }, String { default: "abc" }.
std::string debug_text(const ParamType& type);

// One declared parameter.
struct ParamConfig {
  std::string name;  // as the script wrote it
  ParamType param_type;
  std::optional<std::string> description;
  std::optional<std::string> section;  // script section it was declared in

  bool operator==(const ParamConfig&) const = default;
};

// The registry key of a parameter: "{section}.{name}" inside a section, else
// the bare name.
std::string param_key(std::string_view name, const std::optional<std::string>& section);
std::string param_key(const ParamConfig& config);

// Parameter values by parameter name (as written), as the user interface
// sends them for one chart indicator.
struct ParamMap {
  std::unordered_map<std::string, ParamValue> values;

  bool operator==(const ParamMap&) const = default;
};

}  // namespace zir
