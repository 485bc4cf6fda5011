/*
 * Decides which parts of a JSON document outlive their workspaces and edits the document in
 * memory; writing it back is left to the caller. Two tests carry the decisions, entry_is_live for
 * records and context_is_live for map keys, and the prune functions apply them by moving survivors
 * into a fresh container that replaces the old one. prune_dashboards has to run before
 * prune_dashboard_history, because the second keeps just the ids that the first put into `kept`.
 */
#include "app/workspace_cleanup/pruning.h"

#include <nlohmann/json.hpp>

namespace quenlor::app::workspace_cleanup {
namespace pruning_detail {

// The record's "id" when it is a non-empty string.
const std::string* identifier_of(const JsonValue& record) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find("id");
  if (found == record.end() || !found->is_string()) return nullptr;
  const std::string& id = found->get_ref<const std::string&>();
  // The pointer leads into the record itself, so it is good only until the record is moved or
  // changed.
  return id.empty() ? nullptr : &id;
}

// Keeps the members of `object` that `keep` accepts, in their order.
template <class Keep>
std::uint64_t keep_members(JsonValue& object, Keep keep) {
  if (!object.is_object()) return 0;
  JsonValue kept = JsonValue::object();
  std::uint64_t removed = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (keep(it.key(), it.value())) {
      kept[it.key()] = std::move(it.value());
    } else {
      ++removed;
    }
  }
  object = std::move(kept);
  return removed;
}

// The distinct ids of the arrays directly inside a dead collection.
std::uint64_t distinct_ids(const JsonValue& collection) {
  if (!collection.is_object()) return 0;
  // A set, so a dashboard listed in two arrays counts once: arrays with the ids a, b and b, c give
  // 3.
  IdSet ids;
  for (const JsonValue& member : collection) {
    if (!member.is_array()) continue;
    for (const JsonValue& record : member) {
      if (const std::string* id = identifier_of(record)) ids.insert(*id);
    }
  }
  return ids.size();
}

// A live collection: each array drops its dead entries.
std::uint64_t prune_live_collection(JsonValue& collection, const LiveSet& live, IdSet& kept) {
  std::uint64_t removed = 0;
  for (JsonValue& member : collection) {
    if (!member.is_array()) continue;
    JsonValue survivors = JsonValue::array();
    for (JsonValue& record : member) {
      const std::string* id = identifier_of(record);
      if (entry_is_live(record, live)) {
        // The id is copied into `kept` before the record moves, since `id` points into the record.
        if (id) kept.insert(*id);
        survivors.push_back(std::move(record));
      } else if (id) {
        ++removed;
      }
    }
    member = std::move(survivors);
  }
  return removed;
}

}  // namespace pruning_detail

bool entry_is_live(const JsonValue& record, const LiveSet& live) {
  if (!record.is_object()) return true;
  const auto found = record.find("workspace");
  if (found == record.end() || !found->is_string()) return true;
  const std::string& workspace = found->get_ref<const std::string&>();
  return workspace.empty() || live.contains(workspace);
}

bool context_is_live(std::string_view key, const LiveSet& live) {
  // Without "::" find gives npos and substr takes the whole key: "w1::main" and "w1" both yield
  // "w1", while "::main" yields an empty text and is kept.
  const std::string_view workspace = key.substr(0, key.find("::"));
  return workspace.empty() || workspace == "default" || live.contains(workspace);
}

std::uint64_t prune_watchlists(JsonValue& watchlists, const LiveSet& live) {
  if (!watchlists.is_array()) return 0;
  JsonValue survivors = JsonValue::array();
  std::uint64_t removed = 0;
  for (JsonValue& entry : watchlists) {
    if (entry_is_live(entry, live)) {
      survivors.push_back(std::move(entry));
    } else {
      ++removed;
    }
  }
  watchlists = std::move(survivors);
  return removed;
}

std::uint64_t prune_dashboards(JsonValue& collections, const LiveSet& live, IdSet& kept) {
  std::uint64_t removed = 0;
  // The count of keys that keep_members returns is ignored, because `removed` counts dashboards: a
  // dead key holding three distinct ids adds 3, not 1.
  pruning_detail::keep_members(collections, [&](const std::string& key, JsonValue& collection) {
    if (!context_is_live(key, live)) {
      removed += pruning_detail::distinct_ids(collection);
      return false;
    }
    if (collection.is_object()) removed += pruning_detail::prune_live_collection(collection, live, kept);
    return true;
  });
  return removed;
}

std::uint64_t prune_dashboard_history(JsonValue& dashboards, const IdSet& kept) {
  return pruning_detail::keep_members(dashboards,
                                      [&](const std::string& id, const JsonValue&) { return kept.contains(id); });
}

std::uint64_t prune_context_map(JsonValue& map, const LiveSet& live) {
  return pruning_detail::keep_members(map,
                                      [&](const std::string& key, const JsonValue&) { return context_is_live(key, live); });
}

}  // namespace quenlor::app::workspace_cleanup
