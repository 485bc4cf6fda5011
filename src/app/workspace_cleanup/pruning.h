#pragma once
// The rules by which the workspace clean-up keeps or drops what a JSON
// store holds per workspace. Pure: no store, no lock, no failure; shapes
// they do not expect lead to keeping (or to not counting), never to an
// error.
//
// Live set: the workspace ids the view still has, compared as exact text.
//
//   entry_is_live(record)   a record that names its workspace in the member
//                           "workspace": kept when that member is missing,
//                           not a string, empty, or in the live set
//   context_is_live(key)    a map key "W" or "W::rest": kept when W (the
//                           text before the first "::") is empty, is
//                           "default", or is in the live set
//
//   prune_watchlists(array)          the watchlists array: dead entries go
//   prune_dashboards(collections)    {context key: {any: [dashboard, ...]}}:
//                                    a dead key goes whole and counts the
//                                    distinct non-empty string ids of the
//                                    arrays directly under it; under a live
//                                    key whose value is an object, each array
//                                    drops its dead entries (counted when
//                                    they have an id) and the ids of the kept
//                                    ones join `kept`; other values stay
//   prune_dashboard_history(object)  {dashboard id: history}: only the ids
//                                    in `kept` stay (an empty `kept` keeps
//                                    nothing)
//   prune_context_map(object)        {context key: value}: dead keys go
//
// Each returns how many it removed; what stays keeps its order. A value of
// another shape than the one named (not an array, not an object) is left
// alone and counts 0.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"

namespace quenlor::app::workspace_cleanup {

using codec::JsonValue;
using LiveSet = std::set<std::string, std::less<>>;
using IdSet = std::set<std::string, std::less<>>;

bool entry_is_live(const JsonValue& record, const LiveSet& live);
bool context_is_live(std::string_view key, const LiveSet& live);

std::uint64_t prune_watchlists(JsonValue& watchlists, const LiveSet& live);
std::uint64_t prune_dashboards(JsonValue& collections, const LiveSet& live, IdSet& kept);
std::uint64_t prune_dashboard_history(JsonValue& dashboards, const IdSet& kept);
std::uint64_t prune_context_map(JsonValue& map, const LiveSet& live);

}  // namespace quenlor::app::workspace_cleanup
