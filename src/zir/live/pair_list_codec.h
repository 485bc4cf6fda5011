#pragma once
// JSON forms of ordered maps and sets whose keys are records rather than
// texts: a map is an array of [key, value] pairs in key order, a set an
// array of its members in order. Reading a map refuses a key that comes
// twice ("duplicate map key"), so a written map reads back as itself.

#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "common/codec/record.h"

namespace quenlor::codec {

template <class K, class V, class Compare>
  requires(!std::is_same_v<K, std::string>)
struct ValueCodec<std::map<K, V, Compare>> {
  using Map = std::map<K, V, Compare>;
  template <class W>
  static void write(W& w, const Map& map) {
    w.begin_array();
    for (const auto& [key, value] : map) {
      w.begin_array();
      ValueCodec<K>::write(w, key);
      ValueCodec<V>::write(w, value);
      w.end_array();
    }
    w.end_array();
  }
  static void read(Content& c, Map& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Array) throw_invalid_type(ctx, c, "an array of [key, value] pairs");
    out.clear();
    for (Content& entry : c.as_array()) {
      if (entry.kind() != Content::Kind::Array || entry.as_array().size() != 2) {
        throw_invalid_type(ctx, entry, "a [key, value] pair");
      }
      K key{};
      V value{};
      ValueCodec<K>::read(entry.as_array()[0], key, ctx);
      ValueCodec<V>::read(entry.as_array()[1], value, ctx);
      if (!out.emplace(std::move(key), std::move(value)).second) throw_message(ctx, "duplicate map key");
    }
  }
  static void debug(DebugWriter& d, const Map& map) {
    d.begin_list();
    for (const auto& [key, value] : map) {
      d.item();
      d.begin_list();
      d.item();
      ValueCodec<K>::debug(d, key);
      d.item();
      ValueCodec<V>::debug(d, value);
      d.end_list();
    }
    d.end_list();
  }
};

template <class K, class Compare>
struct ValueCodec<std::set<K, Compare>> {
  using Set = std::set<K, Compare>;
  template <class W>
  static void write(W& w, const Set& set) {
    w.begin_array();
    for (const K& key : set) ValueCodec<K>::write(w, key);
    w.end_array();
  }
  static void read(Content& c, Set& out, const ReadContext& ctx) {
    if (c.kind() != Content::Kind::Array) throw_invalid_type(ctx, c, "a sequence");
    out.clear();
    for (Content& entry : c.as_array()) {
      K key{};
      ValueCodec<K>::read(entry, key, ctx);
      out.insert(std::move(key));
    }
  }
  static void debug(DebugWriter& d, const Set& set) {
    d.begin_list();
    for (const K& key : set) {
      d.item();
      ValueCodec<K>::debug(d, key);
    }
    d.end_list();
  }
};

}  // namespace quenlor::codec
