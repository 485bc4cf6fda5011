#pragma once
// JSON form of ordered maps whose keys are records rather than texts: an
// array of [key, value] pairs in key order. Reading refuses a key that comes
// twice ("duplicate map key"), so a written map reads back as itself. (Sets
// are the record codec's own: an array of their members in order.)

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

}  // namespace quenlor::codec
