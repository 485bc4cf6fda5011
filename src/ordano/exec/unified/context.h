#pragma once
// What a terminal-session call knows of its surroundings: the turn it runs
// in, the agent session it reports to (events on the conversation's queue,
// warnings kept for the model), and its tool call id.
//
// The sink's calls return once the event is handed on; they are made from
// the manager's executor and must not wait on it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordano/common/exec_output.h"
#include "ordano/config/shell_environment_policy.h"
#include "ordano/records/conversation_events.h"
#include "ordano/records/exec_events.h"
#include "ordano/records/policies.h"

namespace ordano {

struct UnifiedExecTurn {
  std::string sub_id;  // the turn's id in events
  std::filesystem::path cwd;
  SandboxPolicy sandbox_policy;
  ShellEnvironmentPolicy shell_environment_policy;
  // Absent: the platform's sandbox for the policy.
  std::optional<SandboxKind> sandbox_kind;
  // The Linux sandbox program (this program's own executable); absent, a
  // command that needs it cannot be confined and does not run.
  std::optional<std::filesystem::path> linux_sandbox_exe;
  // The agent's own folder (its configuration's), kept read-only to every
  // sandboxed command; absent: none to keep.
  std::optional<std::filesystem::path> agent_home;
  // Variables that hold the agent's own credentials, never passed on.
  std::vector<std::string> credential_variables;
};

using UnifiedExecEvent = std::variant<ExecCommandOutputDeltaEvent, ExecCommandEndEvent, BackgroundEventEvent>;

class UnifiedExecEventSink {
 public:
  virtual ~UnifiedExecEventSink() = default;
  virtual void send_event(const UnifiedExecTurn& turn, UnifiedExecEvent event) = 0;
  // Kept for the model as "Warning: " and the text.
  virtual void record_model_warning(const UnifiedExecTurn& turn, const std::string& text) = 0;
};

struct UnifiedExecContext {
  std::shared_ptr<UnifiedExecEventSink> session;
  std::shared_ptr<const UnifiedExecTurn> turn;
  std::string call_id;
};

}  // namespace ordano
