#pragma once
// Whether a verified patch may be written without asking, must be shown to
// the user, or is refused, from the approval policy, the sandbox policy and
// whether every file it writes (move targets included) leads, links
// followed, into a writable root; and the decision carried out through an
// approver (the session, in the agent).
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "ordano/patch/patch_invocation.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/policies.h"
#include "ordano/records/submission.h"

namespace ordano {

// Each file's change as events and approval requests carry it.
FileChanges convert_apply_patch_to_protocol(const ApplyPatchAction& action);

struct PatchAutoApprove {};
struct PatchAskUser {};
struct PatchReject {
  std::string reason;
};
using PatchSafety = std::variant<PatchAutoApprove, PatchAskUser, PatchReject>;

// `agent_home`: the agent's own folder (its configuration's), nothing when
// there is none. A patch that writes there (links followed) is never
// written without asking: it asks the user, and under "never" it is
// refused ("writing to the agent's own folder HOME; rejected by user
// approval settings"), whatever the sandbox policy.
bool is_write_patch_constrained_to_writable_paths(const ApplyPatchAction& action, const SandboxPolicy& policy,
                                                  const std::filesystem::path& cwd,
                                                  const std::optional<std::filesystem::path>& agent_home);
bool patch_touches_agent_home(const ApplyPatchAction& action, const std::filesystem::path& cwd,
                              const std::optional<std::filesystem::path>& agent_home);
PatchSafety assess_patch_safety(const ApplyPatchAction& action, AskForApproval approval, const SandboxPolicy& policy,
                                const std::filesystem::path& cwd,
                                const std::optional<std::filesystem::path>& agent_home);

// Asks the user about one patch; Denied when no answer comes.
class PatchApprover {
 public:
  virtual ~PatchApprover() = default;
  virtual ReviewDecision request_patch_approval(const std::string& call_id, const FileChanges& changes) = 0;
};

struct PatchRunOrder {
  ApplyPatchAction action;
  bool approved_by_user = false;
};
struct PatchRefused {
  std::string message;  // the tool's answer to the model
};
using PatchApplyDecision = std::variant<PatchRunOrder, PatchRefused>;

PatchApplyDecision apply_patch(PatchApprover& approver, AskForApproval approval, const SandboxPolicy& policy,
                               const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& agent_home,
                               const std::string& call_id, ApplyPatchAction action);

}  // namespace ordano
