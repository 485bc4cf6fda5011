#pragma once
// The settings one model request of a turn ran under: where, under which
// approval and sandbox policies, with which model, reasoning effort and
// summary setting. Written with every key but an absent effort (never
// null); the positional form holds all six (the effort may be null). A
// working directory that is not UTF-8 cannot be written.

#include <filesystem>
#include <optional>
#include <string>

#include "common/codec/path_codec.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/policies.h"
#include "ordano/records/reasoning_effort.h"
#include "ordano/records/record_rules.h"

namespace ordano {

struct TurnContextItem {
  std::filesystem::path cwd;
  AskForApproval approval_policy = AskForApproval::OnRequest;
  SandboxPolicy sandbox_policy;
  std::string model;
  std::optional<ReasoningEffort> effort;  // absent: the model's default
  ReasoningSummary summary = ReasoningSummary::Auto;

  static constexpr std::size_t positional_minimum = 6;
  QUENLOR_RECORD(TurnContextItem,
                 QUENLOR_FIELD(cwd, "cwd"),
                 QUENLOR_FIELD(approval_policy, "approval_policy"),
                 QUENLOR_FIELD(sandbox_policy, "sandbox_policy"),
                 QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(effort, "effort"),
                 QUENLOR_FIELD(summary, "summary"))
  bool operator==(const TurnContextItem&) const = default;
};

}  // namespace ordano
