#pragma once
// What changed between two values of a record of the live runs file, as a
// JSON value the runs file's journal keeps, and how it is applied again: a
// checkpoint of a long run changes a few intents, orders and fills of the
// thousands it holds, and its journal record carries those alone.
//
// A change is a JSON object of one of these forms, chosen by the value's type:
//   {"=": VALUE}                            the whole new value (any type)
//   {"~": {KEY: CHANGE, ...}}               a record: its changed fields by wire key
//   {"set": {KEY: VALUE, ...}, "del": [KEY, ...]}   a map keyed by text
//   {"add": [VALUE, ...], "del": [VALUE, ...]}      a set
//   {"drop": D, "at": N, "cut": C, "put": [VALUE, ...]}  a list: its first D
//                                                   elements dropped (when
//                                                   "drop" is there), then the
//                                                   C from N replaced by those
//                                                   given
// An optional value present before and after changes as its value does.
// Values are written and read by the record codec. A record whose codec is
// not its field table (a wire form, a tuple struct, a flattened or custom-read
// field) changes whole.
//
// Errors: writing fails with InterpreterError (Runtime) "serialize live run
// state failed: non-finite number at PATH" when a value it writes holds a
// number that is not finite where one is required (the JSON form would
// carry null and fail every read after); applying throws
// quenlor::codec::CodecError (a value that does not read) or
// std::invalid_argument (a change of the wrong form).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/finite_check.h"

namespace zir::live_state_detail {

using quenlor::codec::JsonValue;

// A record changed field by field: one written and read by its field table.
template <class T>
consteval bool changes_by_field() {
  if constexpr (!quenlor::codec::MemberRecord<T>) {
    return false;
  } else if constexpr (quenlor::codec::WireForm<T> || quenlor::codec::tuple_struct_of<T>()) {
    return false;
  } else {
    return std::apply([](const auto&... field) { return ((!field.flatten && !field.has_reader) && ...); },
                      quenlor::codec::record_fields_of<T>());
  }
}

// A value as the record codec writes it; an absent optional one as null.
template <class W, class T>
void write_value(W& w, const T& value) {
  if constexpr (quenlor::codec::is_optional_v<T>) {
    if (value) {
      write_value(w, *value);
    } else {
      w.null();
    }
  } else {
    quenlor::codec::ValueCodec<T>::write(w, value);
  }
}

// The path of a value inside the runs file, for the non-finite refusal.
inline std::string path_step(const std::string& path, std::string_view key) {
  std::string out = path;
  out += '.';
  out += key;
  return out;
}

// Whether two iterators stand on one element that two copy-on-write
// containers share (common/cow_containers.h): equal without a look.
template <class It>
bool share_element(const It& a, const It& b) {
  if constexpr (requires { a.shares_node_with(b); }) {
    return a.shares_node_with(b);
  } else {
    return false;
  }
}

// The compact writer of a change; the caller opens and closes nothing.
class DeltaWriter {
 public:
  explicit DeltaWriter(quenlor::codec::JsonTextWriter& w) : w_(w) {}

  // Writes the change from `old` to `now` (which differ) at `path`.
  template <class T>
  void change(const T& old, const T& now, const std::string& path) {
    if constexpr (quenlor::codec::is_optional_v<T>) {
      if (old && now) {
        change(*old, *now, path);
      } else {
        whole(now, path);
      }
    } else if constexpr (changes_by_field<T>()) {
      w_.begin_object();
      w_.key("~");
      w_.begin_object();
      std::apply([&](const auto&... field) { (record_field(field, old, now, path), ...); },
                 quenlor::codec::record_fields_of<T>());
      w_.end_object();
      w_.end_object();
    } else if constexpr (kIsTextMap<T>) {
      map_change(old, now, path);
    } else if constexpr (kIsSet<T>) {
      set_change(old, now, path);
    } else if constexpr (kIsVector<T>) {
      list_change(old, now, path);
    } else {
      whole(now, path);
    }
  }

  // {"=": VALUE}.
  template <class T>
  void whole(const T& value, const std::string& path) {
    w_.begin_object();
    w_.key("=");
    value_of(value, path);
    w_.end_object();
  }

  // A value as the record codec writes it, refused when it holds a required
  // number that is not finite; an optional one is written as null, which
  // reads back as absent (lossy() then holds).
  template <class T>
  void value_of(const T& value, const std::string& path) {
    if (NonFiniteFinder(FiniteScope::All, {}, false).find(value)) {
      if (const auto place = first_non_finite(value, path, FiniteScope::Required)) {
        throw InterpreterError::runtime("serialize live run state failed: non-finite number at " + *place);
      }
      lossy_ = true;
    }
    write_value(w_, value);
  }

  // Whether a value written reads back otherwise than it stands in memory.
  bool lossy() const noexcept { return lossy_; }

 private:
  template <class Field, class R>
  void record_field(const Field& field, const R& old, const R& now, const std::string& path) {
    if (!field.written) return;
    const auto& before = old.*(field.member);
    const auto& after = now.*(field.member);
    if (before == after) return;
    w_.key(field.key);
    change(before, after, path_step(path, field.key));
  }

  template <class Map>
  void map_change(const Map& old, const Map& now, const std::string& path) {
    std::vector<const std::string*> gone;
    w_.begin_object();
    bool set_open = false;
    auto a = old.begin();
    auto b = now.begin();
    const auto put = [&](const auto& entry) {
      if (!set_open) {
        w_.key("set");
        w_.begin_object();
        set_open = true;
      }
      w_.key(entry.first);
      value_of(entry.second, path_step(path, entry.first));
    };
    while (a != old.end() || b != now.end()) {
      if (a != old.end() && b != now.end() && share_element(a, b)) {
        ++a;
        ++b;
      } else if (b == now.end() || (a != old.end() && a->first < b->first)) {
        gone.push_back(&a->first);
        ++a;
      } else if (a == old.end() || b->first < a->first) {
        put(*b++);
      } else {
        if (!(a->second == b->second)) put(*b);
        ++a;
        ++b;
      }
    }
    if (set_open) w_.end_object();
    if (!gone.empty()) {
      w_.key("del");
      w_.begin_array();
      for (const std::string* key : gone) w_.string(*key);
      w_.end_array();
    }
    w_.end_object();
  }

  template <class Set>
  void set_change(const Set& old, const Set& now, const std::string& path) {
    std::vector<const typename Set::value_type*> added, gone;
    auto a = old.begin();
    auto b = now.begin();
    const auto less = old.key_comp();
    while (a != old.end() || b != now.end()) {
      if (b == now.end() || (a != old.end() && less(*a, *b))) {
        gone.push_back(&*a++);
      } else if (a == old.end() || less(*b, *a)) {
        added.push_back(&*b++);
      } else {
        ++a;
        ++b;
      }
    }
    w_.begin_object();
    const auto list = [&](const char* key, const auto& values) {
      if (values.empty()) return;
      w_.key(key);
      w_.begin_array();
      for (const auto* value : values) value_of(*value, path);
      w_.end_array();
    };
    list("add", added);
    list("del", gone);
    w_.end_object();
  }

  // The elements between the longest common head and tail.
  template <class List>
  void list_change(const List& old, const List& now, const std::string& path) {
    const auto same = [&](std::size_t i, std::size_t j) {
      using Offset = typename List::difference_type;
      return share_element(old.begin() + static_cast<Offset>(i), now.begin() + static_cast<Offset>(j)) ||
             old[i] == now[j];
    };
    std::size_t head = 0;
    while (head < old.size() && head < now.size() && same(head, head)) ++head;
    std::size_t tail = 0;
    while (tail < old.size() - head && tail < now.size() - head && same(old.size() - 1 - tail, now.size() - 1 - tail)) {
      ++tail;
    }
    w_.begin_object();
    w_.key("at");
    w_.uint64(head);
    w_.key("cut");
    w_.uint64(old.size() - head - tail);
    w_.key("put");
    w_.begin_array();
    for (std::size_t i = head; i < now.size() - tail; ++i) value_of(now[i], path + "[" + std::to_string(i) + "]");
    w_.end_array();
    w_.end_object();
  }

  quenlor::codec::JsonTextWriter& w_;
  bool lossy_ = false;
};

// A JSON value read as a value of the record codec; null as an absent
// optional one.
template <class T>
T read_value(const JsonValue& value) {
  if constexpr (quenlor::codec::is_optional_v<T>) {
    if (value.is_null()) return std::nullopt;
    return read_value<typename T::value_type>(value);
  } else {
    return quenlor::codec::read_json_value<T>(JsonValue(value));
  }
}

inline const JsonValue& member_of(const JsonValue& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::invalid_argument(std::string("change without `") + key + "`");
  return *found;
}

// A count of a list change: a whole number of 0 or more.
inline std::size_t count_of(const JsonValue& value) {
  if (value.is_number_unsigned()) return value.get<std::size_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::size_t>(value.get<std::int64_t>());
  }
  throw std::invalid_argument("a list change's count is not a whole number of 0 or more");
}

// Applies a change DeltaWriter wrote to `value`.
template <class T>
void apply_change(const JsonValue& change, T& value) {
  if (!change.is_object()) throw std::invalid_argument("a change is not an object");
  if (const auto whole = change.find("="); whole != change.end()) {
    value = read_value<T>(*whole);
    return;
  }
  if constexpr (quenlor::codec::is_optional_v<T>) {
    if (!value) throw std::invalid_argument("a change of an absent value");
    apply_change(change, *value);
  } else if constexpr (changes_by_field<T>()) {
    const JsonValue& fields = member_of(change, "~");
    if (!fields.is_object()) throw std::invalid_argument("record change is not an object");
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                if (const auto found = fields.find(std::string(field.key)); found != fields.end()) {
                  apply_change(*found, value.*(field.member));
                }
              }(),
              ...);
        },
        quenlor::codec::record_fields_of<T>());
  } else if constexpr (kIsTextMap<T>) {
    if (const auto set = change.find("set"); set != change.end()) {
      if (!set->is_object()) throw std::invalid_argument("a map change's entries are not an object");
      for (const auto& [key, entry] : set->items()) {
        value.insert_or_assign(key, read_value<typename T::mapped_type>(entry));
      }
    }
    if (const auto gone = change.find("del"); gone != change.end()) {
      if (!gone->is_array()) throw std::invalid_argument("a map change's removals are not a list");
      for (const JsonValue& key : *gone) {
        if (!key.is_string()) throw std::invalid_argument("a map change's key is not a text");
        value.erase(key.get<std::string>());
      }
    }
  } else if constexpr (kIsSet<T>) {
    const auto elements = [&](const char* key) -> const JsonValue* {
      const auto found = change.find(key);
      if (found == change.end()) return nullptr;
      if (!found->is_array()) throw std::invalid_argument("a set change's elements are not a list");
      return &*found;
    };
    if (const JsonValue* added = elements("add")) {
      for (const JsonValue& element : *added) value.insert(read_value<typename T::value_type>(element));
    }
    if (const JsonValue* gone = elements("del")) {
      for (const JsonValue& element : *gone) value.erase(read_value<typename T::value_type>(element));
    }
  } else if constexpr (kIsVector<T>) {
    if (const auto drop = change.find("drop"); drop != change.end()) {
      const std::size_t front = count_of(*drop);
      if (front > value.size()) throw std::invalid_argument("list change drops more than the list holds");
      value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(front));
    }
    const std::size_t at = count_of(member_of(change, "at"));
    const std::size_t cut = count_of(member_of(change, "cut"));
    if (at > value.size() || cut > value.size() - at) throw std::invalid_argument("list change out of range");
    T put;
    const JsonValue& given = member_of(change, "put");
    if (!given.is_array()) throw std::invalid_argument("a list change's elements are not a list");
    for (const JsonValue& element : given) {
      put.push_back(read_value<typename T::value_type>(element));
    }
    value.erase(value.begin() + static_cast<std::ptrdiff_t>(at), value.begin() + static_cast<std::ptrdiff_t>(at + cut));
    value.insert(value.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(put.begin()),
                 std::make_move_iterator(put.end()));
  } else {
    throw std::invalid_argument("a change of a whole value without `=`");
  }
}

}  // namespace zir::live_state_detail
