#pragma once
// The approval and sandbox flags the policy and patch commands share, and
// one JSON string.
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"
#include "ordano/records/policies.h"

namespace ordano_tool {

inline std::string json_string(std::string_view text) {
  std::string out;
  quenlor::codec::append_json_string(out, text);
  return out;
}

inline std::optional<ordano::AskForApproval> approval_of(std::string_view text) {
  if (text == "untrusted") return ordano::AskForApproval::UnlessTrusted;
  if (text == "on-failure") return ordano::AskForApproval::OnFailure;
  if (text == "on-request") return ordano::AskForApproval::OnRequest;
  if (text == "never") return ordano::AskForApproval::Never;
  return std::nullopt;
}

inline std::optional<ordano::SandboxMode> sandbox_of(std::string_view text) {
  if (text == "read-only") return ordano::SandboxMode::ReadOnly;
  if (text == "workspace-write") return ordano::SandboxMode::WorkspaceWrite;
  if (text == "danger-full-access") return ordano::SandboxMode::DangerFullAccess;
  return std::nullopt;
}

}  // namespace ordano_tool
