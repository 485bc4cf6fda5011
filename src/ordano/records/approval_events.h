#pragma once
// Decisions asked of the user before the agent goes on: a command to run
// ("exec_approval_request"), a patch to apply
// ("apply_patch_approval_request") and a tool server's question
// ("elicitation_request"), with the execution-policy rule a command request
// may propose (ExecPolicyAmendment) and the user's answer to a tool server
// (ElicitationAction).
//
// "reason", "proposed_execpolicy_amendment" and "grant_root" are left out
// when absent (never null) and read null as absent; a missing "turn_id" is
// "". In the positional forms "reason" and "grant_root" must still be
// there (null for none) while "turn_id" and the amendment may be where the
// array ends: a complete command request has 7 elements, a patch request 5,
// a question 3. The amendment is the bare list of its words, never an
// object. A question's "id" is the tool server's request id, text or i64.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/exec_events.h"
#include "ordano/records/mcp_init.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/record_rules.h"

namespace ordano {

// A command prefix the execution policy would allow from then on.
struct ExecPolicyAmendment {
  std::vector<std::string> command;

  using wire_type = std::vector<std::string>;
  wire_type to_wire() const { return command; }
  static ExecPolicyAmendment from_wire(wire_type&& words) { return ExecPolicyAmendment{std::move(words)}; }

  QUENLOR_RECORD(ExecPolicyAmendment, QUENLOR_FIELD(command, "command"))
  bool operator==(const ExecPolicyAmendment&) const = default;
};

struct ExecApprovalRequestEvent {
  static constexpr std::string_view event_tag = "exec_approval_request";

  std::string call_id;
  std::string turn_id;  // the pending answer is kept under it
  std::vector<std::string> command;
  std::filesystem::path cwd;
  std::optional<std::string> reason;
  std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment;
  std::vector<ParsedCommand> parsed_cmd;
  QUENLOR_RECORD(ExecApprovalRequestEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(turn_id, "turn_id").with_default(),
                 QUENLOR_FIELD(command, "command"),
                 QUENLOR_FIELD(cwd, "cwd"),
                 QUENLOR_FIELD(reason, "reason").required_in_sequence(),
                 QUENLOR_FIELD(proposed_execpolicy_amendment, "proposed_execpolicy_amendment"),
                 QUENLOR_FIELD(parsed_cmd, "parsed_cmd"))
  bool operator==(const ExecApprovalRequestEvent&) const = default;
};

struct ApplyPatchApprovalRequestEvent {
  static constexpr std::string_view event_tag = "apply_patch_approval_request";

  std::string call_id;
  std::string turn_id;
  FileChanges changes;
  std::optional<std::string> reason;
  std::optional<std::filesystem::path> grant_root;  // this system's patch tool never sets it
  QUENLOR_RECORD(ApplyPatchApprovalRequestEvent,
                 QUENLOR_FIELD(call_id, "call_id"),
                 QUENLOR_FIELD(turn_id, "turn_id").with_default(),
                 QUENLOR_FIELD(changes, "changes"),
                 QUENLOR_FIELD(reason, "reason").required_in_sequence(),
                 QUENLOR_FIELD(grant_root, "grant_root").required_in_sequence())
  bool operator==(const ApplyPatchApprovalRequestEvent&) const = default;
};

struct ElicitationRequestEvent {
  static constexpr std::string_view event_tag = "elicitation_request";

  std::string server_name;
  mcp::RequestId id;  // exactly as the server sent it
  std::string message;
  QUENLOR_RECORD(ElicitationRequestEvent,
                 QUENLOR_FIELD(server_name, "server_name"),
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(message, "message"))
  bool operator==(const ElicitationRequestEvent&) const = default;
};

// No event carries it; the driver's resolve_elicitation operation writes it
// as the tool-server protocol's action texts.
enum class ElicitationAction { Accept, Decline, Cancel };

constexpr auto enum_table(ElicitationAction) {
  return quenlor::codec::enumeration<ElicitationAction>("ElicitationAction",
                                                       {{ElicitationAction::Accept, "Accept", "accept"},
                                                        {ElicitationAction::Decline, "Decline", "decline"},
                                                        {ElicitationAction::Cancel, "Cancel", "cancel"}});
}

}  // namespace ordano
