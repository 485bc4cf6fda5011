#pragma once
// The environment context: where the model works and under which rules (the
// working directory, the approval policy, the sandbox mode, the network,
// the extra writable roots and the shell), rendered as a tagged text block
// and given to the model as a user message.
//
//   <environment_context>
//     <cwd>/w</cwd>
//     <approval_policy>on-request</approval_policy>
//     <sandbox_mode>workspace-write</sandbox_mode>
//     <network_access>restricted</network_access>
//     <writable_roots>
//       <root>/extra</root>
//     </writable_roots>
//     <shell>bash</shell>
//   </environment_context>
//
// Absent fields leave their lines out; the shell line is always there.
// Values are written verbatim (no entities); there is no trailing newline.
// The three sandbox fields always come together from one policy.

#include <optional>
#include <string>
#include <vector>

#include "ordano/common/absolute_path.h"
#include "ordano/exec/shell.h"
#include "ordano/records/policies.h"
#include "ordano/records/response_item.h"
#include "ordano/records/turn_context.h"

namespace ordano {

struct EnvironmentContext {
  std::optional<std::filesystem::path> cwd;
  std::optional<AskForApproval> approval_policy;
  std::optional<SandboxMode> sandbox_mode;
  std::optional<NetworkAccess> network_access;
  std::optional<std::vector<AbsolutePathBuf>> writable_roots;  // never an empty list
  Shell shell;

  // The full context of a turn.
  static EnvironmentContext from_turn_context(const TurnContextItem& turn, const Shell& shell);
  // Only what differs from `before` to `after`, with the values of `after`;
  // a changed sandbox policy gives all three sandbox fields.
  static EnvironmentContext diff(const TurnContextItem& before, const TurnContextItem& after, const Shell& shell);

  // Sets the three sandbox fields from `policy`.
  void set_sandbox(const SandboxPolicy& policy);

  std::string serialize_to_xml() const;
  // A user message with one input_text part holding serialize_to_xml().
  ResponseItem to_response_item() const;
};

// Equal as the environment update compares them: paths component by
// component, policies by variant and every field that is rendered or not.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool same_sandbox_policy(const SandboxPolicy& a, const SandboxPolicy& b);

// The item that tells the model the settings changed before a turn: none
// without a previous turn or when nothing rendered differs (the shell alone
// never counts).
std::optional<ResponseItem> build_environment_update_item(const std::optional<TurnContextItem>& previous,
                                                          const TurnContextItem& next, const Shell& shell);

}  // namespace ordano
