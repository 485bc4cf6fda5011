/*
 * Turns enumeration numbers inside JSON objects into names along two paths that must agree: one
 * rewrites the value in place, the other streams the same result to a writer and leaves its input
 * alone. Both scan an object's members once for the known keys, read a number out of each member
 * found and look it up in that key's table. A member that yields no number, or a number without a
 * name, passes through unchanged. No state is kept between calls.
 */
#include "futulink/enum_names.h"

#include <array>
#include <charconv>
#include <limits>
#include <string>

#include "common/codec/json_value_codec.h"

namespace futulink {

namespace {

using quenlor::codec::JsonValue;

// Serves the tables whose numbers run from 0 without gaps, the position being the number. With 3
// names, 2 gives the last one, while 3 and -1 give nothing.
template <std::size_t N>
std::optional<std::string_view> dense_name(const std::array<std::string_view, N>& names, std::int32_t value) {
  if (value < 0 || static_cast<std::size_t>(value) >= N) return std::nullopt;
  return names[static_cast<std::size_t>(value)];
}

// Compares with fixed characters, so the result does not depend on the locale as std::isspace
// does, and a negative char needs no cast.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An optional sign, then one or more digits, and nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign with nothing after it, such as "-", is not a number.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value never exceeds 21474836489 and text of any length cannot
    // overflow 64 bits. One more than the maximum is let through for the sake of "-2147483648".
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Refuses "2147483648" without a minus sign, which the loop let through.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> enum_number(const JsonValue& value) {
  if (value.is_string()) return parse_i32(value.get_ref<const std::string&>());
  // The unsigned form is compared as unsigned, so a number beyond the signed 64-bit range is
  // refused instead of being converted to some other value.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(u);
  }
  if (value.is_number_integer()) {
    const auto s = value.get<std::int64_t>();
    if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(s);
  }
  return std::nullopt;
}

}  // namespace

// A switch, since the numbers have gaps. 1 and 2 share a name, so the name alone does not lead
// back to the number; the "_id" member keeps the difference.
std::optional<std::string_view> qot_market_code(std::int32_t value) {
  switch (value) {
    case 0: return "UNKNOWN";
    case 1:
    case 2: return "HK";
    case 11: return "US";
    case 21: return "CNSH";
    case 22: return "CNSZ";
    case 31: return "SG";
    case 41: return "JP";
    case 51: return "AU";
    case 61: return "MY";
    case 71: return "CA";
    case 81: return "FX";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> security_type_name(std::int32_t value) {
  // The position is the number, so an entry inserted in the middle would rename all that follow.
  // Too few entries for the declared size would leave empty names at the end, which still count as
  // names.
  static constexpr std::array<std::string_view, 11> kNames = {
      "Unknown", "Bond", "Bwrt", "Eqty", "Trust", "Warrant", "Index", "Plate", "Drvt", "PlateSet", "Future"};
  return dense_name(kNames, value);
}

std::optional<std::string_view> exch_type_name(std::int32_t value) {
  static constexpr std::array<std::string_view, 19> kNames = {
      "Unknown",   "HK_MainBoard", "HK_GEMBoard", "HK_HKEX", "US_NYSE", "US_Nasdaq", "US_Pink",
      "US_AMEX",   "US_Option",    "US_NYMEX",    "US_COMEX", "US_CBOT", "US_CME",    "US_CBOE",
      "CN_SH",     "CN_SZ",        "CN_STIB",     "SG_SGX",   "JP_OSE"};
  return dense_name(kNames, value);
}

std::optional<std::string_view> option_type_name(std::int32_t value) {
  static constexpr std::array<std::string_view, 3> kNames = {"unknown", "call", "put"};
  return dense_name(kNames, value);
}

namespace {

// Rewrites the member at `at` of `object` (key `key`) when its value names
// an entry of `table`; `has_id` tells whether key + "_id" is already there.
void rewrite_member(JsonValue& object, std::size_t at, std::string_view key, bool has_id, EnumNameTable table) {
  using Members = JsonValue::object_t::Container;
  // Seen as its underlying container, the object gives its members by position; its own operator[]
  // takes a key.
  auto& members = static_cast<Members&>(object.get_ref<JsonValue::object_t&>());
  const auto number = enum_number(members[at].second);
  if (!number) return;
  const auto name = table(*number);
  if (!name) return;
  members[at].second = std::string(*name);
  if (!has_id) {
    std::string id_key(key);
    id_key += "_id";
    // Comes last because adding a member may move the others in memory. It lands at the end, so
    // positions found earlier stay right. {"sec_type": 3} becomes {"sec_type": "Eqty",
    // "sec_type_id": 3}.
    object[id_key] = *number;
  }
}

// The "_id" key is spelled out so that scanning an object builds no strings.
struct EnumKey {
  std::string_view key;
  std::string_view id_key;
  EnumNameTable table;
};

// "market" must stay first: EnumMembers::applies singles it out by index 0. The order here is also
// the order in which the "_id" members are added.
constexpr std::array<EnumKey, 4> kEnumKeys = {{{"market", "market_id", qot_market_code},
                                              {"sec_type", "sec_type_id", security_type_name},
                                              {"exch_type", "exch_type_id", exch_type_name},
                                              {"option_type", "option_type_id", option_type_name}}};

}  // namespace

// Touches only the object's own members, without descending, and ignores a value that is no
// object. Unlike the full walk, it asks for no "code" beside "market".
void rewrite_enum_field_in_place(JsonValue& object, std::string_view key, EnumNameTable table) {
  if (!object.is_object()) return;
  std::optional<std::size_t> at;
  bool has_id = false;
  std::size_t i = 0;
  for (const auto& [name, member] : object.get_ref<const JsonValue::object_t&>()) {
    if (name == key) at = i;
    // Length, start and end together mean exactly key + "_id", without building that string.
    if (name.size() == key.size() + 3 && name.starts_with(key) && name.ends_with("_id")) has_id = true;
    ++i;
  }
  if (at) rewrite_member(object, *at, key, has_id, table);
}

namespace {

// Where the members of one object that the naming rewrites are, and whether
// each "_id" key is there already: one look over the members finds them.
struct EnumMembers {
  std::array<std::optional<std::size_t>, kEnumKeys.size()> at{};
  std::array<bool, kEnumKeys.size()> has_id{};
  bool string_code = false;

  explicit EnumMembers(const JsonValue::object_t& members) {
    std::size_t i = 0;
    for (const auto& [name, member] : members) {
      if (name == "code") string_code = member.is_string();
      for (std::size_t k = 0; k < kEnumKeys.size(); ++k) {
        if (name == kEnumKeys[k].key) at[k] = i;
        if (name == kEnumKeys[k].id_key) has_id[k] = true;
      }
      ++i;
    }
  }
  // Whether key k is looked at in this object (market only beside a string code).
  bool applies(std::size_t k) const { return at[k] && (k != 0 || string_code); }
};

// The name is a view of a literal in one of the tables, so it stays valid while the object is
// being written.
struct Rewrite {
  std::string_view name;
  std::int32_t number;
};

// Makes the same two tests as rewrite_member. A change to one belongs in the other too, or the
// written text departs from the in-place result.
std::optional<Rewrite> rewrite_of(const JsonValue& member, EnumNameTable table) {
  const auto number = enum_number(member);
  if (!number) return std::nullopt;
  const auto name = table(*number);
  if (!name) return std::nullopt;
  return Rewrite{*name, *number};
}

}  // namespace

void normalize_futu_enums_in_json(JsonValue& value) {
  if (value.is_array()) {
    for (auto& element : value) normalize_futu_enums_in_json(element);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.get_ref<JsonValue::object_t&>();
  for (auto& member : members) normalize_futu_enums_in_json(member.second);
  // One scan serves all four keys: a rewrite changes a value where it stands or appends at the
  // end, so the recorded positions still hold.
  const EnumMembers found(members);
  for (std::size_t k = 0; k < kEnumKeys.size(); ++k) {
    if (!found.applies(k)) continue;
    rewrite_member(value, *found.at[k], kEnumKeys[k].key, found.has_id[k], kEnumKeys[k].table);
  }
}

void write_futu_json_named(quenlor::codec::JsonTextWriter& writer, const JsonValue& value) {
  if (value.is_array()) {
    writer.begin_array();
    for (const JsonValue& element : value.get_ref<const JsonValue::array_t&>()) write_futu_json_named(writer, element);
    writer.end_array();
    return;
  }
  if (!value.is_object()) {
    writer.json_value(value);
    return;
  }
  using Members = JsonValue::object_t::Container;
  const auto& members = value.get_ref<const JsonValue::object_t&>();
  const EnumMembers found(members);
  // Decided before anything is written, because the numbers are needed again after the last
  // member.
  std::array<std::optional<Rewrite>, kEnumKeys.size()> rewrites{};
  for (std::size_t k = 0; k < kEnumKeys.size(); ++k) {
    if (found.applies(k)) {
      rewrites[k] = rewrite_of(static_cast<const Members&>(members)[*found.at[k]].second, kEnumKeys[k].table);
    }
  }
  writer.begin_object();
  std::size_t i = 0;
  for (const auto& [name, member] : members) {
    writer.key(name);
    const std::optional<Rewrite>* named = nullptr;
    for (std::size_t k = 0; k < kEnumKeys.size(); ++k) {
      // A rewrite exists only for a key that was found, so its position can be read without a
      // further test.
      if (rewrites[k] && *found.at[k] == i) named = &rewrites[k];
    }
    if (named != nullptr) {
      writer.string((*named)->name);
    } else {
      write_futu_json_named(writer, member);
    }
    ++i;
  }
  // The numbers follow all members, where the in-place path appends them: {"sec_type": 3,
  // "exch_type": 4} is written as {"sec_type": "Eqty", "exch_type": "US_NYSE", "sec_type_id": 3,
  // "exch_type_id": 4}.
  for (std::size_t k = 0; k < kEnumKeys.size(); ++k) {
    if (!rewrites[k] || found.has_id[k]) continue;
    writer.key(kEnumKeys[k].id_key);
    writer.int32(rewrites[k]->number);
  }
  writer.end_object();
}

}  // namespace futulink
