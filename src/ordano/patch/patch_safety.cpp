#include "ordano/patch/patch_safety.h"

#include "ordano/records/writable_roots.h"

namespace ordano {

FileChanges convert_apply_patch_to_protocol(const ApplyPatchAction& action) {
  FileChanges out;
  for (const auto& [path, change] : action.changes) {
    FileChange c;
    switch (change.kind) {
      case ApplyPatchFileChange::Kind::Add: c.value = FileChange::Add{change.content}; break;
      case ApplyPatchFileChange::Kind::Delete: c.value = FileChange::Delete{change.content}; break;
      case ApplyPatchFileChange::Kind::Update: c.value = FileChange::Update{change.unified_diff, change.move_path}; break;
    }
    out.emplace(path, std::move(c));
  }
  return out;
}

namespace {

// Every file the patch writes, move targets included. The writer carries
// out every hunk of the text, also those whose entry a later hunk for the
// same path replaced in `changes` (with a move target that would then go
// unchecked), so the hunks are listed too; a text that does not parse
// writes nothing.
std::vector<std::filesystem::path> written_paths(const ApplyPatchAction& action, const std::filesystem::path& cwd) {
  std::vector<std::filesystem::path> paths;
  const auto add = [&](const std::filesystem::path& path) { paths.push_back(path.is_absolute() ? path : cwd / path); };
  for (const auto& [path, change] : action.changes) {
    add(path);
    if (change.move_path) add(*change.move_path);
  }
  const auto parsed = parse_patch(action.patch_text);
  if (const auto* args = std::get_if<ApplyPatchArgs>(&parsed)) {
    for (const auto& hunk : args->hunks) {
      const std::string& path = std::visit([](const auto& h) -> const std::string& { return h.path; }, hunk);
      add(action.cwd / path);
      const auto* update = std::get_if<UpdateFileHunk>(&hunk);
      if (update && update->move_to) add(action.cwd / *update->move_to);
    }
  }
  return paths;
}

}  // namespace

bool is_write_patch_constrained_to_writable_paths(const ApplyPatchAction& action, const SandboxPolicy& policy,
                                                  const std::filesystem::path& cwd,
                                                  const std::optional<std::filesystem::path>& agent_home) {
  if (std::holds_alternative<SandboxPolicy::DangerFullAccess>(policy.value) ||
      std::holds_alternative<SandboxPolicy::ExternalSandbox>(policy.value)) {
    return true;
  }
  if (std::holds_alternative<SandboxPolicy::ReadOnly>(policy.value)) return false;
  const auto roots = get_writable_roots_with_cwd(policy, cwd, agent_home);
  // Where the path really leads (links and ".." as the file system takes
  // them), never its text: the roots' own test resolves it.
  for (const auto& path : written_paths(action, cwd)) {
    if (!is_path_writable_in_any(roots, path)) return false;
  }
  return true;
}

bool patch_touches_agent_home(const ApplyPatchAction& action, const std::filesystem::path& cwd,
                              const std::optional<std::filesystem::path>& agent_home) {
  if (!agent_home || agent_home->empty()) return false;
  for (const auto& path : written_paths(action, cwd)) {
    if (path_leads_into(path, *agent_home)) return true;
  }
  return false;
}

PatchSafety assess_patch_safety(const ApplyPatchAction& action, AskForApproval approval, const SandboxPolicy& policy,
                                const std::filesystem::path& cwd,
                                const std::optional<std::filesystem::path>& agent_home) {
  if (action.is_empty()) return PatchReject{"empty patch"};
  // The agent's own folder decides what later runs without asking and
  // outside the sandbox (its configuration, rules, credentials, skills):
  // whatever the policies, only the user may let a patch write there.
  if (patch_touches_agent_home(action, cwd, agent_home)) {
    if (approval == AskForApproval::Never) {
      return PatchReject{"writing to the agent's own folder " + agent_home->string() +
                         "; rejected by user approval settings"};
    }
    return PatchAskUser{};
  }
  if (approval == AskForApproval::UnlessTrusted) return PatchAskUser{};
  if (approval == AskForApproval::OnFailure ||
      is_write_patch_constrained_to_writable_paths(action, policy, cwd, agent_home)) {
    return PatchAutoApprove{};
  }
  if (approval == AskForApproval::Never) {
    return PatchReject{"writing outside of the project; rejected by user approval settings"};
  }
  return PatchAskUser{};
}

PatchApplyDecision apply_patch(PatchApprover& approver, AskForApproval approval, const SandboxPolicy& policy,
                               const std::filesystem::path& cwd, const std::optional<std::filesystem::path>& agent_home,
                               const std::string& call_id, ApplyPatchAction action) {
  const PatchSafety safety = assess_patch_safety(action, approval, policy, cwd, agent_home);
  if (const auto* reject = std::get_if<PatchReject>(&safety)) return PatchRefused{"patch rejected: " + reject->reason};
  if (std::holds_alternative<PatchAutoApprove>(safety)) return PatchRunOrder{std::move(action), false};
  if (is_approval(approver.request_patch_approval(call_id, convert_apply_patch_to_protocol(action)))) {
    return PatchRunOrder{std::move(action), true};
  }
  return PatchRefused{"patch rejected by user"};
}

}  // namespace ordano
