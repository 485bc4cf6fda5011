#pragma once
// A ToolSession without a conversation around it, for tests and
// `ordano tool call`: events go to a callback (and are kept), approval
// questions are answered by a callback after their request event was sent
// (Denied when there is none), tool-server tools come from a fixed listing
// and are answered by a callback, and input added to the turn (while
// `active_turn` says one runs) is kept as the user messages it becomes.
//
// Terminal sessions: the session owns its UnifiedExecSessionManager (on
// the session's executor, which must be a strand or a one-thread
// io_context); their events reach the same callback through
// terminal_event_sink(). Destroy the session before its io_context.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ordano/config/features.h"
#include "ordano/exec/shell.h"
#include "ordano/exec/unified/manager.h"
#include "ordano/execpolicy/shared_policy.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/image_loader.h"
#include "ordano/records/response_input.h"
#include "ordano/tools/approval_store.h"
#include "ordano/tools/tool_session.h"

namespace ordano {

struct StandaloneToolSessionOptions {
  boost::asio::any_io_executor executor;
  Features features = Features::with_defaults();
  Shell user_shell;
  std::filesystem::path ordano_home;
  Policy exec_policy;
  bool show_raw_agent_reasoning = false;
  // Every event, its older forms after it; null: only kept.
  std::function<void(const Event&)> on_event;
  // Answers an approval request (the request event already sent); null:
  // Denied.
  std::function<ReviewDecision(const EventMsg& request)> decide;
  // Opens terminal sessions; null: the sandbox transform, asking nobody.
  std::shared_ptr<UnifiedExecSessionOpener> terminal_opener;
  McpToolListing mcp_tools;
  // Answers tool-server calls; null: "unknown MCP server 'S'".
  std::function<mcp::CallToolOutcome(const std::string& server, const std::string& tool,
                                     const std::optional<quenlor::codec::JsonData>& arguments)>
      call_mcp;
  // Whether a turn runs, to take added input.
  bool active_turn = true;
  // Loads local images of added input; null: PlainImageLoader.
  std::shared_ptr<const ImageLoader> image_loader;
  // The tool servers the resource and tool-server handlers reach; null: none.
  std::shared_ptr<SessionMcpConnections> mcp_connections;
};

class StandaloneToolSession final : public ToolSession, public std::enable_shared_from_this<StandaloneToolSession> {
 public:
  explicit StandaloneToolSession(StandaloneToolSessionOptions options);
  ~StandaloneToolSession() override;

  void send_event(const ToolTurn& turn, EventMsg event) override;
  void record_model_warning(const ToolTurn& turn, const std::string& text) override;
  boost::asio::awaitable<ReviewDecision> request_command_approval(
      std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
      std::filesystem::path cwd, std::optional<std::string> reason,
      std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) override;
  boost::asio::awaitable<ReviewDecision> request_patch_approval(std::shared_ptr<const ToolTurn> turn,
                                                                std::string call_id, FileChanges changes,
                                                                std::optional<std::string> reason,
                                                                std::optional<std::filesystem::path> grant_root) override;
  const Features& features() const override { return options_.features; }
  const Shell& user_shell() const override { return options_.user_shell; }
  const std::filesystem::path& ordano_home() const override { return options_.ordano_home; }
  UnifiedExecSessionManager& terminals() override { return *terminals_; }
  SharedApprovalStore& approval_store() override { return approvals_; }
  SharedPolicy& exec_policy() override { return policy_; }
  boost::asio::any_io_executor executor() override { return options_.executor; }
  std::shared_ptr<SessionMcpConnections> mcp_connections() override { return options_.mcp_connections; }
  boost::asio::awaitable<McpToolListing> list_all_mcp_tools() override;
  boost::asio::awaitable<mcp::CallToolOutcome> call_mcp_tool(std::string server, std::string tool,
                                                             std::optional<quenlor::codec::JsonData> arguments,
                                                             std::optional<std::chrono::milliseconds> timeout) override;
  boost::asio::awaitable<std::optional<std::vector<UserInput>>> inject_input(std::vector<UserInput> input) override;

  // Terminal-session events and warnings into this session.
  std::shared_ptr<UnifiedExecEventSink> terminal_event_sink();

  std::vector<Event> events() const;
  std::vector<std::string> model_warnings() const;
  // The input added to the turn, one user message per call, in order.
  std::vector<ResponseInputItem> pending_input() const;

 private:
  void deliver(Event event);

  StandaloneToolSessionOptions options_;
  SharedApprovalStore approvals_;
  SharedPolicy policy_;
  std::unique_ptr<UnifiedExecSessionManager> terminals_;
  mutable std::mutex mutex_;
  std::vector<Event> events_;            // under mutex_
  std::vector<std::string> warnings_;    // under mutex_
  std::vector<ResponseInputItem> pending_input_;  // under mutex_
};

}  // namespace ordano
