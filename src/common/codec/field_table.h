#pragma once
// The declarative part of the record codec: field tables of records, value
// tables of plain enumerations and the alternatives of unions. See
// common/codec/record.h for how to declare and use them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace quenlor::codec {

class Content;
struct ReadContext;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

enum class Presence : std::uint8_t {
  Required,   // absent on input fails with "missing field `<key>`"
  Optional,   // a std::optional member: absent or null on input is absent; left out when absent
  Defaulted,  // absent on input keeps the member's initial value; null is a type mismatch
};

inline constexpr std::size_t kMaxAliases = 3;

// One field of a record: the member, its program name (shown by the
// diagnostic text), its wire key, its presence and any further keys it is read
// under. The kind follows from the member's type.
template <class Record, class Member>
struct FieldEntry {
  using record_type = Record;
  using member_type = Member;

  // Reads the field in place of the reader of its kind (the whole member,
  // null included).
  using Reader = void (*)(Content&, Member&, const ReadContext&);
  // Tells whether the field is left out of a write.
  using SkipTest = bool (*)(const Member&);

  Member Record::*member;
  std::string_view name;
  std::string_view key;
  Presence presence;
  std::array<std::string_view, kMaxAliases> aliases{};
  std::size_t alias_count = 0;
  bool absent_as_null = false;
  bool omit_when_empty = false;
  // Written as the nested value's members at the holder's level, and read
  // from the members the holder does not know itself (QUENLOR_FLATTEN).
  bool flatten = false;
  Reader reader = nullptr;
  // Whether `reader` is set: a plain flag, because comparing a function
  // address with null is not a constant expression under the sanitizers.
  bool has_reader = false;
  // Read, but never written (the diagnostic text still shows it).
  bool written = true;
  // The positional form must hold the field's element although the object
  // form may leave the key out.
  bool sequence_required = false;
  SkipTest skip_test = nullptr;
  bool has_skip_test = false;

  // Absent on input takes the member's initial value (its default member
  // initializer), so the field is never absent in memory.
  constexpr FieldEntry with_default() const {
    if (presence == Presence::Optional) throw "an optional member cannot have a default";
    FieldEntry copy = *this;
    copy.presence = Presence::Defaulted;
    return copy;
  }

  // An optional field whose key is always written: an absent value as null.
  // Reading is unchanged (null or absent reads as absent).
  constexpr FieldEntry null_when_absent() const {
    if (presence != Presence::Optional) throw "only an optional member can be written as null";
    FieldEntry copy = *this;
    copy.absent_as_null = true;
    return copy;
  }

  // A list (or map) field left out when writing while it is empty, and read
  // as empty when its key is missing (so the field is also defaulted).
  constexpr FieldEntry omitted_when_empty() const {
    if (presence == Presence::Optional) throw "an optional member is left out when absent already";
    FieldEntry copy = *this;
    copy.presence = Presence::Defaulted;
    copy.omit_when_empty = true;
    return copy;
  }

  // Reads the field with `read` (a function, never null) instead of the reader
  // of its kind; writing and the diagnostic text keep the kind's own.
  constexpr FieldEntry read_with(Reader read) const {
    FieldEntry copy = *this;
    copy.reader = read;
    copy.has_reader = true;
    return copy;
  }

  // The member's own members stand in the holder's object: written in the
  // field's place among the holder's members, and read from every member
  // the holder does not know. Its key is unused. At most one per record.
  constexpr FieldEntry flattened() const {
    if (presence == Presence::Optional) throw "a flattened member cannot be optional";
    FieldEntry copy = *this;
    copy.flatten = true;
    return copy;
  }

  // Read under its key but never written, whatever it holds: a value the
  // other side gives that must not go back to it.
  constexpr FieldEntry never_written() const {
    if (flatten) throw "a flattened member is always written";
    FieldEntry copy = *this;
    copy.written = false;
    return copy;
  }

  // An optional or defaulted field whose element the positional form must
  // still hold: "may be left off" and "may be absent" are separate rules.
  constexpr FieldEntry required_in_sequence() const {
    if (presence == Presence::Required) throw "a required field is required in a sequence already";
    FieldEntry copy = *this;
    copy.sequence_required = true;
    return copy;
  }

  // Left out of a write whenever `skip(member)` holds (a function, never
  // null); otherwise written by the field's other rules.
  constexpr FieldEntry skipped_when(SkipTest skip) const {
    FieldEntry copy = *this;
    copy.skip_test = skip;
    copy.has_skip_test = true;
    return copy;
  }

  // A further key that reads into this field (writing always uses `key`).
  constexpr FieldEntry alias(std::string_view other_key) const {
    if (alias_count == kMaxAliases) throw "too many aliases";
    FieldEntry copy = *this;
    copy.aliases[copy.alias_count++] = other_key;
    return copy;
  }
};

template <class Record, class Member>
constexpr FieldEntry<Record, Member> field(Member Record::*member, std::string_view name, std::string_view key) {
  return FieldEntry<Record, Member>{member, name, key,
                                   is_optional_v<Member> ? Presence::Optional : Presence::Required};
}

template <class... Fields>
constexpr std::tuple<Fields...> field_list(Fields... fields) {
  return std::tuple<Fields...>(fields...);
}

// Declares a record inside its struct: its name for messages and diagnostic
// text, and its fields in declared order.
#define QUENLOR_RECORD(Type, ...)                          \
  static constexpr std::string_view record_name = #Type;  \
  static constexpr auto fields() {                         \
    using QuenlorRecordSelf [[maybe_unused]] = Type;                      \
    return ::quenlor::codec::field_list(__VA_ARGS__);      \
  }

// One field of QUENLOR_RECORD: the member and its wire key. Options follow as
// calls: QUENLOR_FIELD(kind, "type").with_default(), .alias("other").
#define QUENLOR_FIELD(member, key) ::quenlor::codec::field(&QuenlorRecordSelf::member, #member, key)

// A member of QUENLOR_RECORD whose own members (a record's, or an internally
// tagged union's tag and members) stand in the holder's object.
#define QUENLOR_FLATTEN(member) ::quenlor::codec::field(&QuenlorRecordSelf::member, #member, {}).flattened()

// Declares the record form of a type from outside it, at namespace scope in
// the type's own namespace (found by argument-dependent lookup), for a type
// whose header should not depend on the codec:
//   QUENLOR_RECORD_OF(Bar, QUENLOR_FIELD(o, "o"), QUENLOR_FIELD(t, "t"))
#define QUENLOR_RECORD_OF(Type, ...)                                               \
  constexpr std::string_view quenlor_record_name(const Type*) { return #Type; } \
  constexpr auto quenlor_record_fields(const Type*) {                            \
    using QuenlorRecordSelf [[maybe_unused]] = Type;                                            \
    return ::quenlor::codec::field_list(__VA_ARGS__);                            \
  }

// Caps the diagnostic text of every type of the namespace it stands in (and
// of lists and maps of them, found by argument-dependent lookup) at `bytes`,
// after which the text ends with "…": records that hold outside content keep
// it whole, but no log line carries all of it.
#define QUENLOR_DEBUG_TEXT_LIMIT(bytes)                                     \
  template <class QuenlorLimited>                                           \
  constexpr std::size_t quenlor_debug_text_limit(const QuenlorLimited*) {   \
    return bytes;                                                           \
  }

template <class T>
concept MemberRecord = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <class T>
concept OutsideRecord = requires(const T* p) {
  { quenlor_record_name(p) } -> std::convertible_to<std::string_view>;
  quenlor_record_fields(p);
};

template <class T>
concept Record = MemberRecord<T> || OutsideRecord<T>;

template <Record R>
constexpr std::string_view record_name_of() {
  if constexpr (MemberRecord<R>) {
    return R::record_name;
  } else {
    return quenlor_record_name(static_cast<const R*>(nullptr));
  }
}

template <Record R>
constexpr auto record_fields_of() {
  if constexpr (MemberRecord<R>) {
    return R::fields();
  } else {
    return quenlor_record_fields(static_cast<const R*>(nullptr));
  }
}

// How many leading elements the positional form of a record must hold even
// where the fields are optional or defaulted: a record declared with
// QUENLOR_RECORD may set `static constexpr std::size_t positional_minimum`;
// otherwise 0, and only required fields must be present.
template <Record R>
constexpr std::size_t positional_minimum_of() {
  if constexpr (requires { R::positional_minimum; }) {
    return R::positional_minimum;
  } else {
    return 0;
  }
}

// A record declared a tuple struct (`static constexpr bool tuple_struct =
// true;` beside QUENLOR_RECORD) is written and read as an array of its
// fields alone, all of them: "expected tuple struct <Name>" for anything
// else, "invalid length <n>, expected tuple struct <Name> with <k>
// elements" for a short one.
template <Record R>
constexpr bool tuple_struct_of() {
  if constexpr (requires { R::tuple_struct; }) {
    return R::tuple_struct;
  } else {
    return false;
  }
}

// A record in stream style (`static constexpr bool stream_style = true;`)
// words its failures as a reader going through JSON text in one pass does:
// a positional form with more elements than fields fails with "trailing
// characters".
template <Record R>
constexpr bool stream_style_of() {
  if constexpr (requires { R::stream_style; }) {
    return R::stream_style;
  } else {
    return false;
  }
}

// A record that refuses keys it does not name (`static constexpr bool
// deny_unknown_fields = true;`): the object form fails at the first such
// key with "unknown field `<key>`, expected <its keys>".
template <Record R>
constexpr bool deny_unknown_fields_of() {
  if constexpr (requires { R::deny_unknown_fields; }) {
    return R::deny_unknown_fields;
  } else {
    return false;
  }
}

// A record read only from its object form (`static constexpr bool
// object_form_only = true;`): an array where it is expected fails as any
// other wrong kind ("invalid type: sequence, expected struct <Name>"), for
// files whose writer never produces the positional form and whose reader
// must not accept a second spelling of them.
template <Record R>
constexpr bool object_form_only_of() {
  if constexpr (requires { R::object_form_only; }) {
    return R::object_form_only;
  } else {
    return false;
  }
}

// Facts about a record's field table, computed at compile time.
template <Record R>
struct RecordTraits {
  static constexpr std::string_view name = record_name_of<R>();
  static constexpr auto fields = record_fields_of<R>();
  static constexpr std::size_t size = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  static constexpr std::size_t positional_minimum = positional_minimum_of<R>();
  static_assert(positional_minimum <= size, "positional_minimum exceeds the record's field count");

  static constexpr auto wire_keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, fields);
  static constexpr auto presence =
      std::apply([](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; }, fields);
  // Whether the positional form may end before field i: a field with a
  // default or an optional one, unless it is required in sequences or among
  // the record's positional minimum.
  static constexpr auto may_leave_off = [] {
    std::array<bool, size> out{};
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                out[index] = f.presence != Presence::Required && !f.sequence_required &&
                             index >= positional_minimum;
                ++index;
              }(),
              ...);
        },
        fields);
    return out;
  }();

  struct KeyEntry {
    std::string_view key;
    std::size_t field;
  };
  // The flattened field, or `size` when the record has none.
  static constexpr std::size_t flattened = [] {
    std::size_t found = size;
    std::size_t count = 0;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (f.flatten) {
                  found = index;
                  ++count;
                }
                ++index;
              }(),
              ...);
        },
        fields);
    if (count > 1) throw "a record may flatten one member only";
    return found;
  }();
  static constexpr std::size_t key_count = std::apply(
      [](const auto&... f) { return (std::size_t{0} + ... + (f.flatten ? 0 : 1 + f.alias_count)); }, fields);
  // Every key a field is read under: wire keys first, then aliases. A
  // flattened field has none.
  static constexpr auto keys = [] {
    std::array<KeyEntry, key_count> out{};
    std::size_t n = 0;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!f.flatten) out[n++] = KeyEntry{f.key, index};
                ++index;
              }(),
              ...);
        },
        fields);
    index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!f.flatten) {
                  for (std::size_t a = 0; a < f.alias_count; ++a) out[n++] = KeyEntry{f.aliases[a], index};
                }
                ++index;
              }(),
              ...);
        },
        fields);
    return out;
  }();
  static_assert(
      [] {
        for (std::size_t i = 0; i < key_count; ++i) {
          for (std::size_t j = i + 1; j < key_count; ++j) {
            if (keys[i].key == keys[j].key) return false;
          }
        }
        return true;
      }(),
      "two fields of a record are read under the same key");

  // Index of the field read under `key`, or `size` when no field is.
  static std::size_t find(std::string_view key) noexcept {
    for (const KeyEntry& entry : keys) {
      if (entry.key == key) return entry.field;
    }
    return size;
  }
};

// A plain enumeration: each value with its diagnostic name and its wire text.
template <class E>
struct EnumEntry {
  E value;
  std::string_view name;
  std::string_view wire;
};

template <class E, std::size_t N>
struct EnumTable {
  std::string_view type_name;
  std::array<EnumEntry<E>, N> entries;
  // A one-member object {"<wire>": {}} also names the value, where the
  // reader holds its content (buffered content read on its own, not while a
  // union without a tag tries its alternatives, and not straight from a
  // JSON value, which take null alone).
  bool empty_map_as_unit = false;
  // Failures worded as a reader going through JSON text in one pass does:
  // a value that is neither a string nor an object, and an object of more
  // or fewer than one member, fail with "expected value".
  bool stream_style = false;
  // The value every other name reads as (a string, or the key of a
  // one-member object); it is written as its own text.
  std::size_t catch_all = static_cast<std::size_t>(-1);

  constexpr EnumTable with_catch_all(E value) const {
    EnumTable copy = *this;
    for (std::size_t i = 0; i < N; ++i) {
      if (entries[i].value == value) copy.catch_all = i;
    }
    if (copy.catch_all == static_cast<std::size_t>(-1)) throw "the catch-all is not in the table";
    return copy;
  }

  constexpr EnumTable with_empty_map_as_unit() const {
    EnumTable copy = *this;
    copy.empty_map_as_unit = true;
    return copy;
  }

  constexpr EnumTable with_stream_style() const {
    EnumTable copy = *this;
    copy.stream_style = true;
    return copy;
  }
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enumeration(std::string_view type_name, const EnumEntry<E> (&entries)[N]) {
  EnumTable<E, N> table{type_name, {}, false, false, static_cast<std::size_t>(-1)};
  for (std::size_t i = 0; i < N; ++i) table.entries[i] = entries[i];
  return table;
}

// Found by argument-dependent lookup: `constexpr auto enum_table(Role)` declared
// beside the enumeration.
template <class E>
concept PlainEnum = std::is_enum_v<E> && requires(E e) { enum_table(e); };

enum class UnionTagging : std::uint8_t {
  Untagged,  // the held alternative's value alone; read by trying alternatives in order
  External,  // a one-member object {"<tag>": payload}
  Internal,  // a record whose member "<tag key>" names the alternative, anywhere in the object
  Adjacent,  // {"<tag key>": tag, "<content key>": payload}, the two members in either order
};

inline constexpr std::size_t kNoAlternative = static_cast<std::size_t>(-1);
inline constexpr std::size_t kMaxTagAliases = 2;

template <std::size_t N>
struct UnionTable {
  UnionTagging tagging;
  std::string_view name;
  std::string_view tag_key;                     // Internal and Adjacent
  std::string_view content_key;                 // Adjacent only
  std::array<std::string_view, N> alternatives; // tags (External, Internal) or diagnostic names (Untagged)
  // A record alternative whose fields belong to the alternative itself.
  // External: read with "struct variant <Name>::<tag>" wording and,
  // positionally, as an array of exactly all its fields. Internal: the
  // diagnostic text is the record's own (its name is the variant's), not a
  // tuple around it.
  std::array<bool, N> struct_variants{};
  // Internal only: the alternative wraps a record of its own under this
  // variant name: the diagnostic text is "<name>(<record>)" and failures of
  // its positional form name the record alone ("struct <Record> with <n>
  // elements").
  std::array<std::string_view, N> newtype_names{};
  // Internal only: a non-negative JSON integer in place of the tag names the
  // alternative by position; a BSON integer is still no tag.
  bool index_tags = false;
  // The alternative an unknown tag (internal: also, with index tags, a
  // position past the last) reads as; internal: its other members are
  // skipped unread; external: it is a unit variant.
  std::size_t catch_all = kNoAlternative;
  // Internal only: the catch-all's positional form holds its tag alone;
  // further elements fail with "invalid length <n>, expected 0 elements in
  // sequence" instead of being skipped.
  bool catch_all_without_elements = false;
  // Alternatives without data. Internal: whatever the object or the
  // positional form holds beside the tag is passed over, as for a catch-all.
  // External: written as the bare tag, read from it or from {"<tag>": null}
  // ({"<tag>": {}} too where the reader holds its content).
  std::array<bool, N> unit_variants{};
  // Internal only: further tags read as an alternative and never written.
  std::array<std::string_view, kMaxTagAliases> alias_tags{};
  std::array<std::size_t, kMaxTagAliases> alias_targets{};
  std::size_t alias_count = 0;
  // Internal only: a positional form longer than its alternative's fields
  // fails with the count of all its elements, the tag included.
  bool lengths_with_tag = false;
  // Internal only: record alternatives without fields that refuse whatever
  // the object or the positional form holds beside the tag ("invalid type:
  // map, expected unit struct <Record>").
  std::array<bool, N> unit_structs{};
  // External only: a bare tag of a struct variant fails with "expected
  // struct variant" rather than "expected newtype variant".
  bool struct_variant_wording = false;
  // External only: failures of a struct variant name it after its record
  // ("struct variant <Union>::HttpConnectionFailed") rather than its tag.
  bool variants_named_by_records = false;

  constexpr std::size_t index_of(std::string_view tag) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (alternatives[i] == tag) return i;
    }
    throw "no alternative has this tag";
  }

  constexpr UnionTable struct_variant(std::string_view tag) const {
    if (tagging == UnionTagging::Untagged) throw "struct variants belong to tagged unions";
    UnionTable copy = *this;
    copy.struct_variants[index_of(tag)] = true;
    return copy;
  }

  // Internal only: every alternative is a struct variant.
  constexpr UnionTable with_struct_variants() const {
    if (tagging != UnionTagging::Internal) throw "mark the struct variants of other unions one by one";
    UnionTable copy = *this;
    copy.struct_variants.fill(true);
    return copy;
  }

  constexpr UnionTable newtype_variant(std::string_view tag, std::string_view variant_name) const {
    if (tagging != UnionTagging::Internal) throw "named newtype variants belong to internally tagged unions";
    UnionTable copy = *this;
    copy.newtype_names[index_of(tag)] = variant_name;
    return copy;
  }

  constexpr UnionTable with_index_tags() const {
    if (tagging != UnionTagging::Internal) throw "index tags belong to internally tagged unions";
    UnionTable copy = *this;
    copy.index_tags = true;
    return copy;
  }

  constexpr UnionTable with_catch_all(std::string_view tag) const {
    if (tagging == UnionTagging::Untagged) throw "a catch-all alternative belongs to a tagged union";
    UnionTable copy = *this;
    copy.catch_all = index_of(tag);
    if (tagging == UnionTagging::External) copy.unit_variants[copy.catch_all] = true;
    return copy;
  }

  constexpr UnionTable catch_all_holds_no_elements() const {
    if (tagging != UnionTagging::Internal || catch_all == kNoAlternative) {
      throw "declare the catch-all of an internally tagged union first";
    }
    UnionTable copy = *this;
    copy.catch_all_without_elements = true;
    return copy;
  }

  constexpr UnionTable unit_variant(std::string_view tag) const {
    if (tagging == UnionTagging::Untagged) throw "unit variants belong to tagged unions";
    UnionTable copy = *this;
    copy.unit_variants[index_of(tag)] = true;
    return copy;
  }

  // `alias` reads as the alternative tagged `tag`; writing uses `tag`.
  constexpr UnionTable tag_alias(std::string_view alias, std::string_view tag) const {
    if (tagging != UnionTagging::Internal) throw "tag aliases belong to internally tagged unions";
    if (alias_count == kMaxTagAliases) throw "too many tag aliases";
    for (std::size_t i = 0; i < N; ++i) {
      if (alternatives[i] == alias) throw "a tag alias is another alternative's tag";
    }
    UnionTable copy = *this;
    copy.alias_tags[copy.alias_count] = alias;
    copy.alias_targets[copy.alias_count] = index_of(tag);
    ++copy.alias_count;
    return copy;
  }

  constexpr UnionTable unit_struct_variant(std::string_view tag) const {
    if (tagging != UnionTagging::Internal) throw "unit structs belong to internally tagged unions";
    UnionTable copy = *this;
    copy.unit_structs[index_of(tag)] = true;
    return copy;
  }

  constexpr UnionTable with_struct_variant_wording() const {
    if (tagging != UnionTagging::External) throw "the bare-tag wording belongs to unions tagged from outside";
    UnionTable copy = *this;
    copy.struct_variant_wording = true;
    return copy;
  }

  constexpr UnionTable with_variants_named_by_records() const {
    if (tagging != UnionTagging::External) throw "variant names of records belong to unions tagged from outside";
    UnionTable copy = *this;
    copy.variants_named_by_records = true;
    return copy;
  }

  constexpr UnionTable with_lengths_counting_the_tag() const {
    if (tagging != UnionTagging::Internal) throw "positional lengths belong to internally tagged unions";
    UnionTable copy = *this;
    copy.lengths_with_tag = true;
    return copy;
  }
};

template <std::size_t N>
constexpr UnionTable<N> make_union_table(UnionTagging tagging, std::string_view name, std::string_view tag_key,
                                       const std::string_view (&alternatives)[N]) {
  UnionTable<N> table{tagging, name, tag_key, {}, {}, {}, {}, false, kNoAlternative};
  for (std::size_t i = 0; i < N; ++i) table.alternatives[i] = alternatives[i];
  return table;
}

// Alternatives named for the diagnostic text, in the order they are tried.
template <std::size_t N>
constexpr UnionTable<N> untagged(std::string_view name, const std::string_view (&alternatives)[N]) {
  return make_union_table(UnionTagging::Untagged, name, {}, alternatives);
}

// {"Ok": ...} / {"Err": ...}: the tags are also the diagnostic names. A record
// alternative is by default a record of its own inside the tag; mark it with
// .struct_variant("<tag>") when its fields are the alternative's own.
template <std::size_t N>
constexpr UnionTable<N> externally_tagged(std::string_view name, const std::string_view (&tags)[N]) {
  return make_union_table(UnionTagging::External, name, {}, tags);
}

// Every alternative is a record; `tag_key` holds its tag.
template <std::size_t N>
constexpr UnionTable<N> internally_tagged(std::string_view name, std::string_view tag_key,
                                         const std::string_view (&tags)[N]) {
  return make_union_table(UnionTagging::Internal, name, tag_key, tags);
}

// {"<tag_key>": tag, "<content_key>": payload}: every alternative carries a
// payload; the members may come in either order, others are skipped.
template <std::size_t N>
constexpr UnionTable<N> adjacently_tagged(std::string_view name, std::string_view tag_key,
                                          std::string_view content_key, const std::string_view (&tags)[N]) {
  UnionTable<N> table = make_union_table(UnionTagging::Adjacent, name, tag_key, tags);
  table.content_key = content_key;
  return table;
}

template <class U>
concept Union = requires(U u) {
  U::union_table.tagging;
  u.value.index();
};

}  // namespace quenlor::codec
