#pragma once
// The codec of each kind of value. ValueCodec<T> has
//   template <class W> static void write(W&, const T&);  W: JsonTextWriter or EventSink
//   static void read(Content&, T&, const ReadContext&);  throws CodecError
//   static void debug(DebugWriter&, const T&);
// Kinds: text (std::string), boolean, signed 64-bit integer, integers of other
// widths (u64, u32, u8, i32, ...; range-checked on reading), double, float,
// JSON
// value (json_value_codec.h), list (std::vector), name map
// (std::unordered_map<std::string, T>), sorted name map (std::map<std::string,
// T>, written in ascending byte order of the names), set (std::set, written
// as an array in the set's order; repeated elements collapse on reading),
// records, plain enumerations and unions.

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/codec/content.h"
#include "common/codec/debug_writer.h"
#include "common/codec/event_sink.h"
#include "common/codec/field_table.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/read_rules.h"

namespace quenlor::codec {

template <class T>
struct ValueCodec {
  static_assert(sizeof(T) == 0,
                "no codec for this type: give it QUENLOR_RECORD, an enum_table, a union_table, or include "
                "common/codec/json_value_codec.h for JsonValue");
};

// A codec may offer `static bool could_read(const Content&) noexcept`: a
// cheap condition that holds whenever read() could succeed (it never turns
// a value away that would read). A union without a tag checks it before it
// tries an alternative, so that an alternative that plainly does not fit
// (an object without one of its required keys) is passed over without the
// cost of a failure.

template <>
struct ValueCodec<std::string> {
  static bool could_read(const Content& c) noexcept { return c.is_text_or_bytes(); }
  template <class W>
  static void write(W& w, const std::string& value) { w.string(value); }
  static void read(Content& c, std::string& out, const ReadContext& ctx) { read_text(c, out, ctx); }
  static void debug(DebugWriter& d, const std::string& value) { d.text(value); }
};

template <>
struct ValueCodec<bool> {
  template <class W>
  static void write(W& w, bool value) { w.boolean(value); }
  static void read(Content& c, bool& out, const ReadContext& ctx) { out = read_bool(c, ctx); }
  static void debug(DebugWriter& d, bool value) { d.boolean(value); }
};

template <>
struct ValueCodec<std::int64_t> {
  static bool could_read(const Content& c) noexcept {
    return c.kind() == Content::Kind::I64 || c.kind() == Content::Kind::I32 ||
           (c.kind() == Content::Kind::U64 &&
            c.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  }
  template <class W>
  static void write(W& w, std::int64_t value) { w.int64(value); }
  static void read(Content& c, std::int64_t& out, const ReadContext& ctx) { out = read_i64(c, ctx); }
  static void debug(DebugWriter& d, std::int64_t value) { d.int64(value); }
};

template <>
struct ValueCodec<double> {
  template <class W>
  static void write(W& w, double value) { w.float64(value); }
  static void read(Content& c, double& out, const ReadContext& ctx) { out = read_f64(c, ctx); }
  static void debug(DebugWriter& d, double value) { d.float64(value); }
};

// A 32-bit float: JSON text holds its own shortest digits (0.8), the JSON
// value and BSON the float widened to a double; reading takes any number
// ("invalid type: ..., expected f32" for anything else) and rounds it to the
// nearest float. A number beyond the float's range reads as the largest
// float of its sign rather than an infinity, which no JSON form could write
// back.
template <>
struct ValueCodec<float> {
  template <class W>
  static void write(W& w, float value) { w.float32(value); }
  static void read(Content& c, float& out, const ReadContext& ctx) { out = read_f32(c, ctx); }
  static void debug(DebugWriter& d, float value) { d.float32(value); }
};

// Integers of other widths than i64 (u64, u32, u8, i32, ...): read with a
// range check that names the type ("expected u8"), written as numbers.
template <class T>
concept OtherInteger = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t> &&
                       !std::is_same_v<T, char>;

template <OtherInteger T>
struct ValueCodec<T> {
  static constexpr std::string_view kName = [] {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : "i32";
    } else {
      return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
    }
  }();

  template <class W>
  static void write(W& w, T value) {
    if constexpr (std::is_signed_v<T>) {
      w.int32(value);  // BSON keeps the width: element 0x10
    } else {
      w.uint64(value);
    }
  }
  static void read(Content& c, T& out, const ReadContext& ctx) {
    if constexpr (std::is_signed_v<T>) {
      out = static_cast<T>(read_signed(c, ctx, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), kName));
    } else {
      out = static_cast<T>(read_unsigned(c, ctx, std::numeric_limits<T>::max(), kName));
    }
  }
  static void debug(DebugWriter& d, T value) {
    if constexpr (std::is_signed_v<T>) {
      d.int64(value);
    } else {
      d.uint64(value);
    }
  }
};

// A list: std::vector, or a container with its reading members, clear,
// reserve and push_back.
template <class List>
struct ListCodec {
  using T = typename List::value_type;
  template <class W>
  static void write(W& w, const List& list) {
    w.begin_array();
    for (const T& element : list) ValueCodec<T>::write(w, element);
    w.end_array();
  }
  static void read(Content& c, List& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Array) throw_invalid_type(ctx, c, "a sequence");
    Content::Array& elements = c.as_array();
    out.clear();
    out.reserve(elements.size());
    for (Content& element : elements) {
      T value{};
      ValueCodec<T>::read(element, value, ctx);
      out.push_back(std::move(value));
    }
  }
  static void debug(DebugWriter& d, const List& list) {
    d.begin_list();
    for (const T& element : list) {
      d.item();
      ValueCodec<T>::debug(d, element);
    }
    d.end_list();
  }
};

template <class T>
struct ValueCodec<std::vector<T>> : ListCodec<std::vector<T>> {};

// A set: a JSON array of its elements in the set's own order (ascending for
// the default order), so that equal sets always give equal text. Reading
// takes the elements in any order; an element given twice is kept once.
template <class T, class Compare>
struct ValueCodec<std::set<T, Compare>> {
  template <class W>
  static void write(W& w, const std::set<T, Compare>& set) {
    w.begin_array();
    for (const T& element : set) ValueCodec<T>::write(w, element);
    w.end_array();
  }
  static void read(Content& c, std::set<T, Compare>& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Array) throw_invalid_type(ctx, c, "a sequence");
    out.clear();
    for (Content& element : c.as_array()) {
      T value{};
      ValueCodec<T>::read(element, value, ctx);
      out.insert(std::move(value));
    }
  }
  static void debug(DebugWriter& d, const std::set<T, Compare>& set) {
    d.begin_list();
    for (const T& element : set) {
      d.item();
      ValueCodec<T>::debug(d, element);
    }
    d.end_list();
  }
};

// A name map. std::unordered_map: entries in the map's own order, which
// carries no meaning; std::map: entries in ascending byte order of the names.
// A name that comes twice on input keeps the later value.
template <class Map>
struct NameMapCodec {
  using T = typename Map::mapped_type;
  template <class W>
  static void write(W& w, const Map& map) {
    w.begin_object();
    for (const auto& [name, value] : map) {
      w.key(name);
      ValueCodec<T>::write(w, value);
    }
    w.end_object();
  }
  static void read(Content& c, Map& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Object) throw_invalid_type(ctx, c, "a map");
    out.clear();
    for (ContentMember& member : c.as_object()) {
      T value{};
      ValueCodec<T>::read(member.value, value, ctx);
      if (ctx.may_move) {
        out.insert_or_assign(std::move(member.key), std::move(value));
      } else {
        out.insert_or_assign(member.key, std::move(value));
      }
    }
  }
  static void debug(DebugWriter& d, const Map& map) {
    d.begin_map();
    for (const auto& [name, value] : map) {
      d.entry(name);
      ValueCodec<T>::debug(d, value);
    }
    d.end_map();
  }
};

template <class T>
struct ValueCodec<std::unordered_map<std::string, T>> : NameMapCodec<std::unordered_map<std::string, T>> {};

template <class T>
struct ValueCodec<std::map<std::string, T>> : NameMapCodec<std::map<std::string, T>> {};

// A type read and written as another value, its wire form (see record.h):
// `using wire_type = W;`, `W to_wire() const;` and `static T from_wire(W&&);`
// (which may throw std::invalid_argument: its message fails the read).
template <class T>
concept WireForm = requires(const T& value, typename T::wire_type&& wire) {
  typename T::wire_type;
  { value.to_wire() } -> std::convertible_to<typename T::wire_type>;
  { T::from_wire(std::move(wire)) } -> std::same_as<T>;
};

template <class T>
void read_wire_form(Content& c, T& out, const ReadContext& ctx) {
  typename T::wire_type wire{};
  ValueCodec<typename T::wire_type>::read(c, wire, ctx);
  try {
    out = T::from_wire(std::move(wire));
  } catch (const std::invalid_argument& error) {
    throw_message(ctx, error.what());
  }
}

// A type of a wire form that declares no record of its own shows its wire
// value in the diagnostic text.
template <class T>
  requires(WireForm<T> && !Record<T>)
struct ValueCodec<T> {
  template <class W>
  static void write(W& w, const T& value) { ValueCodec<typename T::wire_type>::write(w, value.to_wire()); }
  static void read(Content& c, T& out, const ReadContext& ctx) { read_wire_form(c, out, ctx); }
  static void debug(DebugWriter& d, const T& value) { ValueCodec<typename T::wire_type>::debug(d, value.to_wire()); }
};

// A record. One that also has a wire form is read and written as that form;
// its fields give its diagnostic text.
template <Record R>
struct ValueCodec<R> {
  using Traits = RecordTraits<R>;
  static constexpr std::size_t kSize = Traits::size;
  static constexpr bool kFlattens = Traits::flattened != kSize;
  static constexpr bool kTuple = tuple_struct_of<R>();
  static constexpr bool kStream = stream_style_of<R>();
  static constexpr bool kDenyUnknown = deny_unknown_fields_of<R>();
  static constexpr bool kPositional = !kFlattens && !object_form_only_of<R>();
  using Indices = std::make_index_sequence<kSize>;
  static_assert(!(kTuple && kFlattens), "a tuple struct cannot flatten a member");

  template <class W>
  static void write(W& w, const R& record) {
    if constexpr (WireForm<R>) {
      ValueCodec<typename R::wire_type>::write(w, record.to_wire());
    } else if constexpr (kTuple) {
      w.begin_array();
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (ValueCodec<std::remove_cvref_t<decltype(record.*(entry<I>().member))>>::write(w, record.*(entry<I>().member)),
         ...);
      }(Indices{});
      w.end_array();
    } else {
      w.begin_object();
      write_members(w, record);
      w.end_object();
    }
  }

  // The present fields as members of an object the caller has opened.
  template <class W>
  static void write_members(W& w, const R& record) {
    [&]<std::size_t... I>(std::index_sequence<I...>) { (write_field<I>(w, record), ...); }(Indices{});
  }

  static void read(Content& c, R& out, const ReadContext& ctx) {
    if constexpr (WireForm<R>) {
      read_wire_form(c, out, ctx);
    } else if constexpr (kTuple) {
      const StructName name{{}, Traits::name, true};
      if (c.kind() != Content::Kind::Array) throw_invalid_type(ctx, c, std::string("tuple struct ").append(Traits::name));
      Content::Array& elements = c.as_array();
      for (std::size_t i = 0; i < kSize; ++i) {
        if (i >= elements.size()) throw_positional_length(ctx, i, name, kSize);
        kReaders[i](elements[i], out, ctx);
      }
      if (elements.size() > kSize) throw_too_long(ctx, elements.size(), 0);
    } else if (c.kind() == Content::Kind::Object) {
      read_members(c.as_object(), nullptr, out, ctx);
    } else if (c.kind() == Content::Kind::Array && kPositional) {
      read_elements(c.as_array(), out, ctx, StructName{{}, Traits::name});
    } else {
      throw_invalid_type_struct(ctx, c, Traits::name);
    }
  }

  // Every required key present (object form), or an array of a length the
  // positional form takes.
  static bool could_read(const Content& c) noexcept {
    if constexpr (WireForm<R>) {
      if constexpr (requires { ValueCodec<typename R::wire_type>::could_read(c); }) {
        return ValueCodec<typename R::wire_type>::could_read(c);
      } else {
        return true;
      }
    } else if constexpr (kTuple) {
      return c.kind() == Content::Kind::Array && c.as_array().size() == kSize;
    }
    if (c.kind() == Content::Kind::Object) {
      if constexpr (kFlattens) return true;
      std::array<bool, kSize> seen{};
      for (const ContentMember& member : c.as_object()) {
        const std::size_t index = Traits::find(member.key);
        if (index < kSize) seen[index] = true;
      }
      for (std::size_t i = 0; i < kSize; ++i) {
        if (!seen[i] && Traits::presence[i] == Presence::Required) return false;
      }
      return true;
    }
    if (c.kind() == Content::Kind::Array && kPositional) {
      const std::size_t length = c.as_array().size();
      if (length > kSize) return false;
      for (std::size_t i = length; i < kSize; ++i) {
        if (!Traits::may_leave_off[i]) return false;
      }
      return true;
    }
    return false;
  }

  // The record as a struct variant of a tagged union: the object form as
  // usual; the positional form must hold exactly every field, optional ones
  // included, and fails by the count of elements it has.
  static void read_variant(Content& c, R& out, const ReadContext& ctx, StructName name) {
    if (c.kind() == Content::Kind::Object) {
      read_members(c.as_object(), nullptr, out, ctx);
    } else if (c.kind() == Content::Kind::Array && kPositional) {
      Content::Array& elements = c.as_array();
      for (std::size_t i = 0; i < kSize && i < elements.size(); ++i) kReaders[i](elements[i], out, ctx);
      if (elements.size() < kSize) throw_positional_length(ctx, elements.size(), name, kSize);
      if (elements.size() > kSize) throw_too_long(ctx, elements.size(), 0);
    } else {
      throw_invalid_type_struct(ctx, c, name);
    }
  }

  // Object form: members in input order, `skip` (a union's tag) left out.
  // With a flattened field, the members no field is read under are read,
  // in their order, as that field's object.
  static void read_members(Content::Object& members, const ContentMember* skip, R& out, const ReadContext& ctx) {
    std::array<bool, kSize> seen{};
    [[maybe_unused]] Content rest;
    if constexpr (kFlattens) rest.emplace_object();
    for (ContentMember& member : members) {
      if (&member == skip) continue;
      const std::size_t index = Traits::find(member.key);
      if (index == kSize) {
        if constexpr (kDenyUnknown) {
          throw_message(ctx, "unknown field `" + member.key + "`, expected " + expected_names(Traits::wire_keys));
        }
        // Unrecognised: skipped unread, or left for the flattened field.
        if constexpr (kFlattens) {
          if (ctx.may_move) {
            rest.as_object().push_back(std::move(member));
          } else {
            rest.as_object().push_back(member);
          }
        }
        continue;
      }
      if (seen[index]) throw_duplicate_field(ctx, Traits::wire_keys[index]);
      seen[index] = true;
      kReaders[index](member.value, out, ctx);
    }
    for (std::size_t i = 0; i < kSize; ++i) {
      if (!seen[i] && i != Traits::flattened && Traits::presence[i] == Presence::Required) {
        throw_missing_field(ctx, Traits::wire_keys[i]);
      }
    }
    if constexpr (kFlattens) {
      // The members gathered here are the reader's own, so they may move.
      const ReadContext own{ctx.source == ContentSource::JsonValue ? ContentSource::Json : ctx.source, true};
      kReaders[Traits::flattened](rest, out, own);
    }
  }

  // Positional form: element i is field i. A record that flattens a member
  // has none. A form that is too long fails with its length plus
  // `counted_before` (the elements a holder took first, such as a tag it
  // counts).
  static void read_elements(std::span<Content> elements, R& out, const ReadContext& ctx, StructName name,
                            std::size_t counted_before = 0) {
    if constexpr (kFlattens) {
      std::string message = "invalid type: sequence, expected struct ";
      if (!name.owner.empty()) message.append("variant ").append(name.owner).append("::");
      message.append(name.name);
      throw_message(ctx, std::move(message));
    }
    for (std::size_t i = 0; i < kSize; ++i) {
      if (i < elements.size()) {
        kReaders[i](elements[i], out, ctx);
      } else if (!Traits::may_leave_off[i]) {
        throw_positional_length(ctx, i, name, kSize);
      }
    }
    if (elements.size() > kSize) throw_too_long(ctx, elements.size(), counted_before);
  }

  static void debug(DebugWriter& d, const R& record) {
    if constexpr (kTuple) {
      // Name(a, b, c)
      d.begin_tuple(Traits::name);
      std::size_t n = 0;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
              if (n++ > 0) d.raw(", ");
              using M = std::remove_cvref_t<decltype(record.*(entry<I>().member))>;
              ValueCodec<M>::debug(d, record.*(entry<I>().member));
            }(),
            ...);
      }(Indices{});
      d.end_tuple();
    } else {
      d.begin_record(Traits::name);
      [&]<std::size_t... I>(std::index_sequence<I...>) { (debug_field<I>(d, record), ...); }(Indices{});
      d.end_record();
    }
  }

 private:
  static void throw_too_long(const ReadContext& ctx, std::size_t length, std::size_t counted_before) {
    if (kStream || ctx.stream) throw_trailing_characters(ctx);
    throw_surplus(ctx, length + counted_before, kSize);
  }

  template <std::size_t I>
  static constexpr const auto& entry() {
    return std::get<I>(Traits::fields);
  }

  template <std::size_t I, class W>
  static void write_field(W& w, const R& record) {
    constexpr const auto& f = entry<I>();
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    const M& value = record.*(f.member);
    if constexpr (!f.written) {
      return;
    } else if constexpr (f.has_skip_test) {
      if (f.skip_test(value)) return;
    }
    if constexpr (f.flatten) {
      ValueCodec<M>::write_members(w, value);
    } else if constexpr (is_optional_v<M>) {
      if (!value) {
        if constexpr (f.absent_as_null) {
          w.key(f.key);
          w.null();
        }
        return;
      }
      w.key(f.key);
      ValueCodec<typename M::value_type>::write(w, *value);
    } else {
      if constexpr (f.omit_when_empty) {
        if (value.empty()) return;
      }
      w.key(f.key);
      ValueCodec<M>::write(w, value);
    }
  }

  template <std::size_t I>
  static void read_field(Content& c, R& out, const ReadContext& ctx) {
    constexpr const auto& f = entry<I>();
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    M& value = out.*(f.member);
    if constexpr (f.has_reader) {
      f.reader(c, value, ctx);
    } else if constexpr (is_optional_v<M>) {
      if (c.is_null()) {
        value.reset();
        return;
      }
      ValueCodec<typename M::value_type>::read(c, value.emplace(), ctx);
    } else {
      ValueCodec<M>::read(c, value, ctx);
    }
  }

  template <std::size_t I>
  static void debug_field(DebugWriter& d, const R& record) {
    constexpr const auto& f = entry<I>();
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    const M& value = record.*(f.member);
    d.field(f.name);
    if constexpr (is_optional_v<M>) {
      if (!value) {
        d.raw("None");
        return;
      }
      d.begin_tuple("Some");
      ValueCodec<typename M::value_type>::debug(d, *value);
      d.end_tuple();
    } else {
      ValueCodec<M>::debug(d, value);
    }
  }

  using FieldReader = void (*)(Content&, R&, const ReadContext&);
  static constexpr auto kReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldReader, kSize>{&read_field<I>...};
  }(Indices{});
};

// A plain enumeration by its table; a type that reads further forms of an
// enumeration builds its codec on this one.
template <PlainEnum E>
struct PlainEnumCodec {
  static constexpr auto kTable = enum_table(E{});
  static constexpr std::size_t kSize = kTable.entries.size();
  static constexpr auto kWireTexts = [] {
    std::array<std::string_view, kSize> out{};
    for (std::size_t i = 0; i < kSize; ++i) out[i] = kTable.entries[i].wire;
    return out;
  }();

  template <class W>
  static void write(W& w, E value) { w.string(kTable.entries[index_of(value)].wire); }
  static void read(Content& c, E& out, const ReadContext& ctx) {
    out = kTable.entries[read_enum_index(c, ctx, kWireTexts, kTable.empty_map_as_unit,
                                         kTable.stream_style || ctx.stream, kTable.catch_all)]
              .value;
  }
  static void debug(DebugWriter& d, E value) { d.raw(kTable.entries[index_of(value)].name); }

 private:
  static std::size_t index_of(E value) {
    for (std::size_t i = 0; i < kSize; ++i) {
      if (kTable.entries[i].value == value) return i;
    }
    throw std::invalid_argument("enumeration value missing from its enum_table");
  }
};

template <PlainEnum E>
struct ValueCodec<E> : PlainEnumCodec<E> {};

// The codec of a std::variant under the union_table of `Holder`. A union
// struct uses it through its `value`; a type that keeps its variant private
// can forward to it from its own ValueCodec.
template <class Variant, class Holder>
struct UnionCodec {
  static constexpr auto kTable = Holder::union_table;
  static constexpr std::size_t kSize = std::variant_size_v<Variant>;
  static_assert(kTable.alternatives.size() == kSize, "union_table must name every alternative of the variant");
  using Indices = std::make_index_sequence<kSize>;
  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, Variant>;

  template <class W>
  static void write(W& w, const Variant& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((v.index() == I ? (write_alternative<I>(w, std::get<I>(v)), true) : false) || ...);
    }(Indices{});
  }

  static void read(Content& c, Variant& out, const ReadContext& ctx) {
    if constexpr (kTable.tagging == UnionTagging::Untagged) {
      // Every attempt borrows the one capture; failures of attempts are dropped.
      ReadContext attempt{ctx.source == ContentSource::JsonValue ? ContentSource::Json : ctx.source, false};
      const bool matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (try_alternative<I>(c, out, attempt) || ...);
      }(Indices{});
      if (!matched) throw_untagged(ctx, kTable.name);
    } else if constexpr (kTable.tagging == UnionTagging::External) {
      const ExternalCase found = read_external_case(
          c, ctx,
          ExternalRules{kTable.alternatives, kTable.unit_variants, kTable.catch_all,
                        kTable.struct_variant_wording ? std::span<const bool>(kTable.struct_variants)
                                                      : std::span<const bool>()});
      kExternalReaders[found.index](found.payload, out, ctx);
    } else if constexpr (kTable.tagging == UnionTagging::Adjacent) {
      ReadContext inner{ctx.source == ContentSource::JsonValue ? ContentSource::Json : ctx.source, ctx.may_move};
      const AdjacentRules rules{kTable.name, kTable.tag_key, kTable.content_key, kTable.alternatives};
      const AdjacentCase found = read_adjacent_case(c, inner, rules);
      kAdjacentReaders[found.index](*found.payload, out, inner);
      check_adjacent_rest(c, found, inner, rules);
    } else {
      // The tagged content is always buffered content.
      ReadContext inner{ctx.source == ContentSource::JsonValue ? ContentSource::Json : ctx.source, ctx.may_move};
      const InternalTag tag = read_internal_tag(
          c, inner,
          InternalTagRules{kTable.name, kTable.tag_key, kTable.alternatives, kTable.index_tags, kTable.catch_all,
                           std::span<const std::string_view>(kTable.alias_tags.data(), kTable.alias_count),
                           std::span<const std::size_t>(kTable.alias_targets.data(), kTable.alias_count)});
      kInternalReaders[tag.index](c, tag.tag_member, out, inner);
    }
  }

  // Internally tagged: the tag and the alternative's members, into an object
  // the caller has opened (a holder that flattens the union).
  template <class W>
  static void write_members(W& w, const Variant& v) {
    static_assert(kTable.tagging == UnionTagging::Internal || kTable.tagging == UnionTagging::Adjacent,
                  "only an internally or adjacently tagged union writes bare members");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((v.index() == I ? (write_internal_members<I>(w, std::get<I>(v)), true) : false) || ...);
    }(Indices{});
  }

  static void debug(DebugWriter& d, const Variant& v) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (void)((v.index() == I ? (debug_alternative<I>(d, std::get<I>(v)), true) : false) || ...);
    }(Indices{});
  }

 private:
  template <std::size_t I, class W>
  static void write_alternative(W& w, const Alt<I>& value) {
    if constexpr (kTable.tagging == UnionTagging::Untagged) {
      ValueCodec<Alt<I>>::write(w, value);
    } else if constexpr (kTable.tagging == UnionTagging::External) {
      if constexpr (kTable.unit_variants[I]) {
        (void)value;
        w.string(kTable.alternatives[I]);
      } else {
        w.begin_object();
        w.key(kTable.alternatives[I]);
        ValueCodec<Alt<I>>::write(w, value);
        w.end_object();
      }
    } else {
      w.begin_object();
      write_internal_members<I>(w, value);
      w.end_object();
    }
  }

  template <std::size_t I, class W>
  static void write_internal_members(W& w, const Alt<I>& value) {
    w.key(kTable.tag_key);
    w.string(kTable.alternatives[I]);
    if constexpr (kTable.tagging == UnionTagging::Adjacent) {
      w.key(kTable.content_key);
      ValueCodec<Alt<I>>::write(w, value);
    } else {
      static_assert(Record<Alt<I>>, "the alternatives of an internally tagged union are records");
      ValueCodec<Alt<I>>::write_members(w, value);
    }
  }

  template <std::size_t I>
  static void read_adjacent(Content& payload, Variant& out, const ReadContext& ctx) {
    Alt<I> value{};
    ValueCodec<Alt<I>>::read(payload, value, ctx);
    out.template emplace<I>(std::move(value));
  }

  template <std::size_t I>
  static bool try_alternative(Content& c, Variant& out, const ReadContext& attempt) {
    if constexpr (requires { ValueCodec<Alt<I>>::could_read(c); }) {
      if (!ValueCodec<Alt<I>>::could_read(c)) return false;
    }
    Alt<I> value{};
    try {
      ValueCodec<Alt<I>>::read(c, value, attempt);
    } catch (const CodecError&) {
      return false;
    }
    out.template emplace<I>(std::move(value));
    return true;
  }

  template <std::size_t I>
  static void read_external(Content* payload, Variant& out, const ReadContext& ctx) {
    Alt<I> value{};
    if constexpr (kTable.unit_variants[I]) {
      // The carried value has been checked already.
      static_assert(std::is_default_constructible_v<Alt<I>>, "a unit variant holds nothing");
      (void)payload;
    } else if constexpr (kTable.struct_variants[I]) {
      static_assert(Record<Alt<I>>, "a struct variant is a record");
      constexpr std::string_view kVariant =
          kTable.variants_named_by_records ? RecordTraits<Alt<I>>::name : kTable.alternatives[I];
      ValueCodec<Alt<I>>::read_variant(*payload, value, ctx, StructName{kTable.name, kVariant});
    } else {
      ValueCodec<Alt<I>>::read(*payload, value, ctx);
    }
    out.template emplace<I>(std::move(value));
  }

  template <std::size_t I>
  static void read_internal(Content& c, const ContentMember* tag_member, Variant& out, const ReadContext& ctx) {
    using Codec = ValueCodec<Alt<I>>;
    Alt<I> value{};
    if constexpr (kTable.unit_structs[I]) {
      // A record without fields that takes nothing beside its tag.
      static_assert(RecordTraits<Alt<I>>::size == 0, "a unit struct holds nothing");
      const bool extra = tag_member != nullptr ? c.as_object().size() > 1 : c.as_array().size() > 1;
      if (extra) {
        throw_message(ctx, std::string("invalid type: ") + (tag_member != nullptr ? "map" : "sequence") +
                               ", expected unit struct " + std::string(RecordTraits<Alt<I>>::name));
      }
    } else if constexpr (I == kTable.catch_all || kTable.unit_variants[I]) {
      // Whatever else the object or array holds is skipped unread (but a
      // catch-all may take no elements after its tag).
      static_assert(RecordTraits<Alt<I>>::size == 0, "a catch-all or unit alternative holds nothing");
      if constexpr (I == kTable.catch_all && kTable.catch_all_without_elements) {
        if (tag_member == nullptr && c.as_array().size() > 1) throw_surplus(ctx, c.as_array().size() - 1, 0);
      }
      (void)c;
      (void)tag_member;
      (void)ctx;
    } else if (tag_member != nullptr) {
      Codec::read_members(c.as_object(), tag_member, value, ctx);
    } else {
      // A newtype variant's record fails in its own name, a struct variant in
      // the union's.
      const StructName name = kTable.newtype_names[I].empty()
                                  ? StructName{kTable.name, RecordTraits<Alt<I>>::name}
                                  : StructName{{}, RecordTraits<Alt<I>>::name};
      Codec::read_elements(std::span<Content>(c.as_array()).subspan(1), value, ctx, name,
                           kTable.lengths_with_tag ? 1 : 0);
    }
    out.template emplace<I>(std::move(value));
  }

  template <std::size_t I>
  static void debug_alternative(DebugWriter& d, const Alt<I>& value) {
    if constexpr (kTable.tagging == UnionTagging::Internal) {
      if constexpr (kTable.struct_variants[I]) {
        ValueCodec<Alt<I>>::debug(d, value);
        return;
      } else if constexpr (kTable.unit_variants[I] && !kTable.newtype_names[I].empty()) {
        // A named alternative without data shows its name alone.
        (void)value;
        d.raw(kTable.newtype_names[I]);
        return;
      } else if constexpr (!kTable.newtype_names[I].empty()) {
        d.begin_tuple(kTable.newtype_names[I]);
      } else {
        d.begin_tuple(RecordTraits<Alt<I>>::name);
      }
    } else if constexpr (kTable.unit_variants[I]) {
      (void)value;
      d.raw(kTable.alternatives[I]);
      return;
    } else {
      d.begin_tuple(kTable.alternatives[I]);
    }
    ValueCodec<Alt<I>>::debug(d, value);
    d.end_tuple();
  }

  using ExternalReader = void (*)(Content*, Variant&, const ReadContext&);
  static constexpr auto kExternalReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    if constexpr (kTable.tagging == UnionTagging::External) {
      return std::array<ExternalReader, kSize>{&read_external<I>...};
    } else {
      return std::array<ExternalReader, 0>{};
    }
  }(Indices{});

  using AdjacentReader = void (*)(Content&, Variant&, const ReadContext&);
  static constexpr auto kAdjacentReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    if constexpr (kTable.tagging == UnionTagging::Adjacent) {
      return std::array<AdjacentReader, kSize>{&read_adjacent<I>...};
    } else {
      return std::array<AdjacentReader, 0>{};
    }
  }(Indices{});

  using InternalReader = void (*)(Content&, const ContentMember*, Variant&, const ReadContext&);
  static constexpr auto kInternalReaders = []<std::size_t... I>(std::index_sequence<I...>) {
    if constexpr (kTable.tagging == UnionTagging::Internal) {
      return std::array<InternalReader, kSize>{&read_internal<I>...};
    } else {
      return std::array<InternalReader, 0>{};
    }
  }(Indices{});
};

template <Union U>
struct ValueCodec<U> {
  using Codec = UnionCodec<decltype(U::value), U>;

  template <class W>
  static void write(W& w, const U& u) { Codec::write(w, u.value); }
  template <class W>
  static void write_members(W& w, const U& u) { Codec::write_members(w, u.value); }
  static void read(Content& c, U& out, const ReadContext& ctx) { Codec::read(c, out.value, ctx); }
  static void debug(DebugWriter& d, const U& u) { Codec::debug(d, u.value); }
};

}  // namespace quenlor::codec
