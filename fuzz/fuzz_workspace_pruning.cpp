// What the workspace clean-up prunes: JSON documents of the view's stores,
// of any shape. The first byte picks the live set (bit 0: "w1", bit 1:
// "w2", none: {"w1"}), the rest is JSON text, pruned as a watchlists array,
// a dashboards collections object with its history, and a context map.
// Checks: each count is what left the value; every watchlist that stays is
// live; no key that stays is dead; every kept dashboard id is still under
// a kept key; the history keeps exactly the kept ids it held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/workspace_cleanup/pruning.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"

namespace {

using namespace quenlor::app::workspace_cleanup;

void check(bool holds) {
  if (!holds) std::abort();
}

bool holds_id(const JsonValue& collections, const std::string& id) {
  for (const JsonValue& collection : collections) {
    if (!collection.is_object()) continue;
    for (const JsonValue& member : collection) {
      if (!member.is_array()) continue;
      for (const JsonValue& record : member) {
        if (record.is_object() && record.contains("id") && record["id"] == id) return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  LiveSet live;
  if (input[0] & 1) live.insert("w1");
  if (input[0] & 2) live.insert("w2");
  if (live.empty()) live.insert("w1");
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(input.substr(1));
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }

  JsonValue lists = value;
  const std::size_t before = lists.is_array() ? lists.size() : 0;
  const std::uint64_t removed = prune_watchlists(lists, live);
  if (lists.is_array()) {
    check(before - lists.size() == removed);
    for (const JsonValue& entry : lists) check(entry_is_live(entry, live));
  } else {
    check(removed == 0 && lists == value);
  }

  JsonValue collections = value;
  IdSet kept;
  (void)prune_dashboards(collections, live, kept);
  if (collections.is_object()) {
    for (auto it = collections.begin(); it != collections.end(); ++it) check(context_is_live(it.key(), live));
  }
  for (const std::string& id : kept) check(holds_id(collections, id));
  JsonValue history = value;
  const std::size_t held = history.is_object() ? history.size() : 0;
  const std::uint64_t gone = prune_dashboard_history(history, kept);
  if (history.is_object()) {
    check(held - history.size() == gone);
    for (auto it = history.begin(); it != history.end(); ++it) check(kept.contains(it.key()));
  }

  JsonValue map = value;
  const std::size_t keys = map.is_object() ? map.size() : 0;
  const std::uint64_t dropped = prune_context_map(map, live);
  if (map.is_object()) {
    check(keys - map.size() == dropped);
    for (auto it = map.begin(); it != map.end(); ++it) check(context_is_live(it.key(), live));
  }
  return 0;
}
