/*
 * Reads loosely typed JSON members as numbers, texts and node pointers. The keyed readers find a
 * member and then convert it: a JSON number directly, a text through the strict decimal parsers,
 * which demand that the whole text be consumed. A key that is absent or unreadable costs nothing
 * but a step to the next key, and failure comes back as an empty optional or a null pointer. The
 * functions share no state; the pointers returned by the path lookups point into the caller's root
 * and last only as long as it does.
 */
#include "zir/bridge/payload_values.h"

#include <charconv>
#include <cmath>
#include <climits>

#include <nlohmann/json.hpp>

namespace zir {
namespace {

// A leading "+" allowed, then the body from_chars reads whole; a second sign
// ("+-5", "++5") is no number.
std::string_view unsigned_body(std::string_view text) noexcept {
  // One sign at most is removed, so "+5" becomes "5" but "++5" becomes "+5", which the callers
  // then refuse.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return text;
}

std::optional<double> decimal_number(std::string_view text) noexcept {
  text = unsigned_body(text);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // test is what refuses "1.5x" or "1.5 ".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_decimal_i64(std::string_view text) noexcept {
  // The plus has to be remembered before it is stripped: afterwards "+-5" looks just like a valid
  // "-5".
  const bool plus = !text.empty() && text.front() == '+';
  text = unsigned_body(text);
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value outside the range, such as "9223372036854775808", comes back as an error from
  // from_chars and so gives nothing rather than a wrapped number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) noexcept {
  text = unsigned_body(text);
  // Demanding a digit first refuses "-5", "+-5" and "++5" alike, before from_chars sees them.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> json_string(const quenlor::codec::JsonValue& value,
                                       std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    const auto found = value.find(key);
    if (found == value.end()) continue;
    // An empty string counts as found and ends the search. Booleans, nulls, arrays and objects
    // match neither test and pass on to the next key.
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number()) return found->dump();
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_i64(const quenlor::codec::JsonValue& value,
                                     std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    const auto found = value.find(key);
    if (found == value.end()) continue;
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values, and reading one above INT64_MAX as signed would turn it negative. Such a value
    // passes on to the next key.
    if (found->is_number_unsigned()) {
      const auto n = found->get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
      continue;
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_string()) {
      if (const auto parsed = parse_decimal_i64(found->get_ref<const std::string&>())) return parsed;
    }
  }
  return std::nullopt;
}

std::optional<double> json_f64(const quenlor::codec::JsonValue& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  if (found == value.end()) return std::nullopt;
  return json_number_value(*found);
}

// The result points into `root`. An empty pointer names the root itself, and key parts are
// compared literally, with no decoding of ~0 or ~1.
const quenlor::codec::JsonValue* json_at(const quenlor::codec::JsonValue& root, std::string_view pointer) noexcept {
  const quenlor::codec::JsonValue* node = &root;
  while (!pointer.empty()) {
    if (pointer.front() != '/' || !node->is_object()) return nullptr;
    pointer.remove_prefix(1);
    const std::size_t slash = pointer.find('/');
    const std::string_view key = pointer.substr(0, slash);
    const auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
    // The rest keeps its leading slash, which the next round checks for. "/s2c/accList" yields key
    // "s2c" with rest "/accList", then key "accList" with an empty rest, which ends the loop.
    pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
  }
  return node;
}

const quenlor::codec::JsonValue* json_first_at(const quenlor::codec::JsonValue& root,
                                               std::initializer_list<std::string_view> pointers) noexcept {
  for (const std::string_view pointer : pointers) {
    // A JSON null that is present counts as named and ends the search here, whereas
    // json_first_array goes on past it.
    if (const quenlor::codec::JsonValue* found = json_at(root, pointer)) return found;
  }
  return nullptr;
}

const quenlor::codec::JsonValue* json_first_array(const quenlor::codec::JsonValue& root,
                                                  std::initializer_list<std::string_view> pointers) noexcept {
  for (const std::string_view pointer : pointers) {
    const quenlor::codec::JsonValue* found = json_at(root, pointer);
    if (found != nullptr && found->is_array()) return found;
  }
  return nullptr;
}

std::optional<double> json_number_value(const quenlor::codec::JsonValue& value) {
  std::optional<double> number;
  if (value.is_number()) {
    // Integers beyond 2^53 may be rounded here, since a double cannot hold each of them exactly.
    number = value.get<double>();
  } else if (value.is_string()) {
    number = decimal_number(value.get_ref<const std::string&>());
  }
  // "inf", "nan" or an overflow is no number: a record made of it could be
  // written but never read back.
  if (number && !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<double> json_f64_keys(const quenlor::codec::JsonValue& value,
                                    std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    const auto found = value.find(key);
    if (found == value.end()) continue;
    if (const std::optional<double> number = json_number_value(*found)) return number;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64_value(const quenlor::codec::JsonValue& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A value built from a signed integer is stored as signed even when it is 0 or more, so this
  // case needs its own sign check. A fraction type such as 5.0 matches no branch and gives
  // nothing.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (value.is_string()) return parse_decimal_u64(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, compare below 0x20 and be escaped. With it, bytes from 0x80 up are copied
        // unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          constexpr char kHex[] = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          out += "\\u{";
          if (byte >= 16) out += kHex[byte >> 4];
          out += kHex[byte & 15];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string compact_json(const quenlor::codec::JsonValue& value) { return value.dump(); }

}  // namespace zir
