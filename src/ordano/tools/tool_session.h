#pragma once
// What tool handlers see of the agent session and of the turn they run in:
// a narrow interface, as the formula built-ins see a narrow call context.
// The session core implements ToolSession; StandaloneToolSession
// (standalone_session.h) is the harness for tests and `ordano tool call`.
//
//   ToolTurn      the turn's settings (a UnifiedExecTurn, so terminal
//                 sessions take it as it is): id, working directory,
//                 policies, truncation, tool settings, telemetry, tool gate
//   ToolSession   events (with their older forms), approval questions,
//                 features, the user's shell, the terminal sessions, the
//                 approval store, the execution policy, tool servers, input
//                 added to the running turn
//
// Sessions are shared by every call of their turns; implementations are
// safe to call from the calls' coroutines at once. The asynchronous calls
// complete on the caller's executor.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/codec/json_data.h"
#include "ordano/common/readiness.h"
#include "ordano/common/truncate_text.h"
#include "ordano/exec/unified/context.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/mcp_tools.h"
#include "ordano/records/patch_events.h"
#include "ordano/records/user_input.h"
#include "ordano/tools/tools_config.h"

namespace ordano {

struct EventMsg;
struct ReviewDecision;
struct ExecPolicyAmendment;
class Features;
struct Shell;
class OtelManager;
class UnifiedExecSessionManager;
struct SharedApprovalStore;
struct SharedPolicy;
struct SessionMcpConnections;
struct UserInput;

struct ToolTurn : UnifiedExecTurn {
  AskForApproval approval_policy = AskForApproval::OnRequest;
  TruncationPolicy truncation_policy = TruncationPolicy::bytes(10'000);
  ToolsConfig tools_config;
  std::shared_ptr<const OtelManager> otel;       // null: no telemetry
  // The program that writes patches ("--ordano-run-as-apply-patch");
  // absent: this program's own executable.
  std::optional<std::filesystem::path> ordano_exe;
  // Holds back mutating calls until the turn is ready for them (its ghost
  // snapshot taken); null: never holds anything back.
  std::shared_ptr<Readiness> tool_call_gate;
};

// A tool server's tool as the session lists it, under its qualified name.
struct McpToolInfo {
  std::string server_name;
  std::string tool_name;
  mcp::Tool tool;
};
using McpToolListing = std::map<std::string, McpToolInfo>;

class ToolSession {
 public:
  virtual ~ToolSession() = default;

  // Wraps the event with the turn's id and sends it, then each of its older
  // forms the same way.
  virtual void send_event(const ToolTurn& turn, EventMsg event) = 0;
  // Kept for the model as "Warning: " and the text.
  virtual void record_model_warning(const ToolTurn& turn, const std::string& text) = 0;

  // Sends the approval request event and waits for the user's answer;
  // an answer that never comes is Denied.
  virtual boost::asio::awaitable<ReviewDecision> request_command_approval(
      std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
      std::filesystem::path cwd, std::optional<std::string> reason,
      std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) = 0;
  virtual boost::asio::awaitable<ReviewDecision> request_patch_approval(std::shared_ptr<const ToolTurn> turn,
                                                                        std::string call_id, FileChanges changes,
                                                                        std::optional<std::string> reason,
                                                                        std::optional<std::filesystem::path> grant_root) = 0;

  virtual const Features& features() const = 0;
  virtual const Shell& user_shell() const = 0;
  // The agent home (rules files, configuration).
  virtual const std::filesystem::path& ordano_home() const = 0;
  virtual UnifiedExecSessionManager& terminals() = 0;
  virtual SharedApprovalStore& approval_store() = 0;
  virtual SharedPolicy& exec_policy() = 0;
  // The executor calls and their tasks run on.
  virtual boost::asio::any_io_executor executor() = 0;

  // The session's tool-server connections (ordano/mcp/connection_manager.h),
  // behind their lock; null: the session has none.
  virtual std::shared_ptr<SessionMcpConnections> mcp_connections();

  // Every tool of the tool servers, by qualified name. Default: none.
  virtual boost::asio::awaitable<McpToolListing> list_all_mcp_tools();
  // Adds `input`, as one user message for the model (local images loaded),
  // to the pending input of the turn that is running, which its next model
  // request carries. Without a running turn the input is handed back.
  // Default: no turn runs.
  virtual boost::asio::awaitable<std::optional<std::vector<UserInput>>> inject_input(std::vector<UserInput> input);
  // Default: the error text "unknown MCP server 'SERVER'".
  virtual boost::asio::awaitable<mcp::CallToolOutcome> call_mcp_tool(std::string server, std::string tool,
                                                                     std::optional<quenlor::codec::JsonData> arguments,
                                                                     std::optional<std::chrono::milliseconds> timeout);
};

}  // namespace ordano
