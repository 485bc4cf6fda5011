#pragma once
// Groq's request message: a role and plain text. Groq replies in ZazeRO's
// reply form (zazero/records.h), which its client reads.
//
//   Message  {"role": "system" | "user" | "assistant", "content": text or null}
//
// Written only, never read.

#include <optional>
#include <string>

#include "common/codec/record.h"

namespace llm::groq {

enum class Role { System, User, Assistant };
constexpr auto enum_table(Role) {
  return quenlor::codec::enumeration<Role>(
      "Role", {{Role::System, "System", "system"}, {Role::User, "User", "user"}, {Role::Assistant, "Assistant", "assistant"}});
}

struct Message {
  Role role = Role::User;
  std::optional<std::string> content;  // null when the message has no text
  QUENLOR_RECORD(Message, QUENLOR_FIELD(role, "role"), QUENLOR_FIELD(content, "content").null_when_absent())
  bool operator==(const Message&) const = default;
};

}  // namespace llm::groq
