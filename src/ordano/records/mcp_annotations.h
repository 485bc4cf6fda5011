#pragma once
// Hints a tool server attaches to what it hands out (content blocks,
// resources, resource templates): for whom an item is meant, when it last
// changed and how important it is.

#include <optional>
#include <string>
#include <vector>

#include "ordano/records/record_rules.h"

namespace ordano::mcp {

enum class Role { Assistant, User };

// "assistant" and "user"; also {"user": null}, and {"user": {}} where the
// reader holds its input (a resource read from buffered content), never
// inside a content block, whose alternatives only borrow it.
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>("Role", {{Role::Assistant, "Assistant", "assistant"},
                                                    {Role::User, "User", "user"}})
      .with_empty_map_as_unit();
}

struct Annotations {
  // In the server's order; repeats are kept. An empty list is present.
  std::optional<std::vector<Role>> audience;
  // Free text, never parsed as a date.
  std::optional<std::string> last_modified;
  // Any double (no range test); NaN and infinities are written as null in
  // JSON and as doubles in BSON.
  std::optional<double> priority;

  QUENLOR_RECORD(Annotations,
                 QUENLOR_FIELD(audience, "audience"),
                 QUENLOR_FIELD(last_modified, "lastModified"),
                 QUENLOR_FIELD(priority, "priority"))
  bool operator==(const Annotations&) const = default;
};

}  // namespace ordano::mcp
