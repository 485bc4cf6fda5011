/*
 * Converts script parameters between JSON and their tagged records, and prints them for
 * diagnostics. Templates hold the writing code once, and thin overloads instantiate them for both
 * output kinds. Reading chooses a variant from the kind of the incoming value, with strings
 * examined further; the map reader builds on that and then adjusts by member name. The written
 * form is a tagged object while the reader takes bare values, so written output cannot be fed back
 * in.
 */
#include "zir/records/records_json.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "common/ascii_case.h"
#include "zir/records/calendar_text.h"

namespace quenlor::codec {
namespace {

using zir::ParamType;
using zir::ParamValue;

// An empty set gives []. The order of the names is the iteration order of an unordered set, so
// consumers must not rely on it.
template <class W>
void write_styles(W& w, const zir::PlotStyleSet& styles) {
  w.begin_array();
  for (const zir::PlotStyle style : styles) w.string(zir::plot_style_name(style));
  w.end_array();
}

// The variant's name becomes the single key and its payload the value, so Integer 20 gives
// {"Integer":20}.
template <class W>
void write_param_value(W& w, const ParamValue& value) {
  w.begin_object();
  w.key(zir::param_value_variant_name(value));
  std::visit(
      [&w](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ParamValue::Number>) {
          w.float64(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::String> || std::is_same_v<V, ParamValue::Color>) {
          w.string(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::Boolean> || std::is_same_v<V, ParamValue::Trigger>) {
          w.boolean(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::Style>) {
          write_styles(w, v.value);
        } else {
          // Variants not named above land here, among them Integer, Date, Time and Field. A new
          // variant whose payload is not an integer needs its own branch.
          w.int64(v.value);
        }
      },
      value.value);
  w.end_object();
}

// Nests the fields in an object under the variant's name, for example
// {"Trigger":{"button_text":"Go"}}. The calls below fix the member order.
template <class W>
void write_param_type(W& w, const ParamType& type) {
  w.begin_object();
  w.key(zir::param_type_variant_name(type));
  w.begin_object();
  std::visit(
      [&w](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ParamType::Number>) {
          w.key("min");
          w.float64(t.min);
          w.key("max");
          w.float64(t.max);
          w.key("step");
          w.float64(t.step);
          w.key("default");
          w.float64(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::Integer>) {
          w.key("min");
          w.int64(t.min);
          w.key("max");
          w.int64(t.max);
          w.key("step");
          w.int64(t.step);
          w.key("default");
          w.int64(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::String> || std::is_same_v<T, ParamType::Color>) {
          w.key("default");
          w.string(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::Toggle>) {
          w.key("values");
          w.begin_array();
          w.string(t.values.first);
          w.string(t.values.second);
          w.end_array();
          w.key("default");
          w.uint64(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::List>) {
          w.key("values");
          w.begin_array();
          for (const std::string& v : t.values) w.string(v);
          w.end_array();
          w.key("default");
          w.uint64(t.default_value);
        } else if constexpr (std::is_same_v<T, ParamType::Date> || std::is_same_v<T, ParamType::Time>) {
          w.key("default");
          w.string(t.default_value);
          w.key("format");
          w.uint64(t.format);
        } else if constexpr (std::is_same_v<T, ParamType::Trigger>) {
          w.key("button_text");
          w.string(t.button_text);
        } else if constexpr (std::is_same_v<T, ParamType::Style>) {
          w.key("default");
          write_styles(w, t.default_value);
          w.key("mask");
          w.uint64(t.mask);
        } else {
          // The remaining types carry nothing but an integer default.
          w.key("default");
          w.int64(t.default_value);
        }
      },
      type.value);
  w.end_object();
  w.end_object();
}

// The key is written even when the text is absent, so the member is there with null instead of
// being left out.
template <class W>
void write_optional_text(W& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

template <class W>
void write_param_config(W& w, const zir::ParamConfig& config) {
  w.begin_object();
  w.key("name");
  w.string(config.name);
  w.key("param_type");
  write_param_type(w, config.param_type);
  write_optional_text(w, "description", config.description);
  write_optional_text(w, "section", config.section);
  w.end_object();
}

// A text the user typed: a colour, a date, a time of day or plain text.
void read_param_text(std::string& text, bool may_move, ParamValue& out) {
  // The text has to stay intact until its kind is settled, so it is moved or copied only inside
  // the branch that keeps it. When may_move is false the caller's string is unchanged.
  const auto take = [&text, may_move] { return may_move ? std::move(text) : text; };
  // The first character alone decides: whatever follows '#' is kept as it is and not checked as a
  // colour.
  if (text.starts_with('#')) {
    out.value.emplace<ParamValue::Color>(ParamValue::Color{take()});
    return;
  }
  // Dates are tried before times, so a text that fitted both kinds would become a Date.
  for (const std::string_view pattern : {"%Y%m%d", "%Y-%m-%d"}) {
    if (const auto date = zir::parse_date(text, pattern)) {
      // The day number is scaled to seconds at the start of that day: day 19737 becomes
      // 1705276800.
      out.value.emplace<ParamValue::Date>(ParamValue::Date{zir::days_from_civil(*date) * 86400});
      return;
    }
  }
  for (const std::string_view pattern : {"%H%M%S", "%H:%M:%S"}) {
    if (const auto time = zir::parse_time_of_day(text, pattern)) {
      // The time is packed as decimal HHMMSS: 14:05:09 gives 140000 + 500 + 9 = 140509, and
      // 09:30:00 gives 93000 without its leading zero.
      out.value.emplace<ParamValue::Time>(ParamValue::Time{time->hour * 10000 + time->minute * 100 + time->second});
      return;
    }
  }
  out.value.emplace<ParamValue::String>(ParamValue::String{take()});
}

// Gives "{Line, Thick}" for two styles and "{}" for none; the order is that of the unordered set.
std::string style_set_debug(const zir::PlotStyleSet& styles) {
  std::string text = "{";
  bool first = true;
  for (const zir::PlotStyle style : styles) {
    if (!first) text.append(", ");
    first = false;
    text.append(zir::plot_style_name(style));
  }
  text.push_back('}');
  return text;
}

// The whole name must match apart from ASCII case: "PRICE" does, "price1" does not.
bool is_price_name(std::string_view name) {
  return quenlor::ascii_iequals(name, "price");
}

}  // namespace

// Both overloads run the same template, so the two outputs cannot drift apart in structure.
void ValueCodec<ParamValue>::write(JsonTextWriter& w, const ParamValue& value) { write_param_value(w, value); }
void ValueCodec<ParamValue>::write(EventSink& w, const ParamValue& value) { write_param_value(w, value); }

void ValueCodec<ParamValue>::read(Content& c, ParamValue& out, const ReadContext& ctx) {
  switch (c.kind()) {
    // There is no return here: the case relies on throw_message throwing, or control would run on
    // into the Bool case.
    case Content::Kind::Null: throw_message(ctx, "null values not supported");
    case Content::Kind::Bool: out = ParamValue{ParamValue::Boolean{c.as_bool()}}; return;
    case Content::Kind::U64:
      // 9223372036854775807 still fits and stays an Integer; one more becomes a Number, where a
      // double can no longer hold each integer exactly.
      if (c.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        out = ParamValue{ParamValue::Integer{static_cast<std::int64_t>(c.as_u64())}};
      } else {
        out = ParamValue{ParamValue::Number{static_cast<double>(c.as_u64())}};
      }
      return;
    case Content::Kind::I64: out = ParamValue{ParamValue::Integer{c.as_i64()}}; return;
    case Content::Kind::I32: out = ParamValue{ParamValue::Integer{c.as_i32()}}; return;
    // A value that arrives as a float stays a Number even when it is whole, such as 20.0.
    case Content::Kind::F64: out = ParamValue{ParamValue::Number{c.as_f64()}}; return;
    case Content::Kind::String:
      read_param_text(c.as_string(), ctx.may_move, out);
      return;
    case Content::Kind::Bytes:
    case Content::Kind::Array:
    case Content::Kind::Object: break;
  }
  throw_message(ctx, "unsupported value type");
}

// The branches mirror those of write_param_value, so a new variant has to be handled in both
// places.
void ValueCodec<ParamValue>::debug(DebugWriter& d, const ParamValue& value) {
  d.begin_tuple(zir::param_value_variant_name(value));
  std::visit(
      [&d](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ParamValue::Number>) {
          d.float64(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::String> || std::is_same_v<V, ParamValue::Color>) {
          d.text(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::Boolean> || std::is_same_v<V, ParamValue::Trigger>) {
          d.boolean(v.value);
        } else if constexpr (std::is_same_v<V, ParamValue::Style>) {
          d.raw(style_set_debug(v.value));
        } else {
          d.int64(v.value);
        }
      },
      value.value);
  d.end_tuple();
}

// Members are collected in a local map and handed over at the end, so an error in one member
// leaves `out` as it was. The content may already have been partly moved from by then.
void ValueCodec<zir::ParamMap>::read(Content& c, zir::ParamMap& out, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::Object) throw_invalid_type(ctx, c, "a map of parameter key-value pairs");
  zir::ParamMap map;
  for (ContentMember& member : c.as_object()) {
    ParamValue value;
    ValueCodec<ParamValue>::read(member.value, value, ctx);
    // Only an Integer is converted: a "price" holding 1.5 stays a Number and one holding text
    // keeps its text kind. The name is tested here because the key may be moved from below.
    if (const auto* integer = std::get_if<ParamValue::Integer>(&value.value); integer && is_price_name(member.key)) {
      value = ParamValue{ParamValue::Field{integer->value}};
    }
    // For a repeated name the later value replaces the earlier one.
    map.values.insert_or_assign(ctx.may_move ? std::move(member.key) : member.key, std::move(value));
  }
  out = std::move(map);
}

void ValueCodec<zir::ParamMap>::debug(DebugWriter& d, const zir::ParamMap& map) {
  d.begin_map();
  for (const auto& [name, value] : map.values) {
    d.entry(name);
    ValueCodec<ParamValue>::debug(d, value);
  }
  d.end_map();
}

void ValueCodec<ParamType>::write(JsonTextWriter& w, const ParamType& type) { write_param_type(w, type); }
void ValueCodec<ParamType>::write(EventSink& w, const ParamType& type) { write_param_type(w, type); }

void ValueCodec<zir::ParamConfig>::write(JsonTextWriter& w, const zir::ParamConfig& config) {
  write_param_config(w, config);
}
void ValueCodec<zir::ParamConfig>::write(EventSink& w, const zir::ParamConfig& config) {
  write_param_config(w, config);
}

}  // namespace quenlor::codec
