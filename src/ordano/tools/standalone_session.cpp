#include "ordano/tools/standalone_session.h"

#include "ordano/shell/command_summary.h"

namespace ordano {

namespace {

class TerminalSink final : public UnifiedExecEventSink {
 public:
  explicit TerminalSink(std::weak_ptr<StandaloneToolSession> session) : session_(std::move(session)) {}
  void send_event(const UnifiedExecTurn& turn, UnifiedExecEvent event) override {
    auto session = session_.lock();
    if (!session) return;
    ToolTurn as_turn;
    static_cast<UnifiedExecTurn&>(as_turn) = turn;
    EventMsg msg = std::visit([](auto&& e) { return EventMsg{std::move(e)}; }, std::move(event));
    session->send_event(as_turn, std::move(msg));
  }
  void record_model_warning(const UnifiedExecTurn& turn, const std::string& text) override {
    auto session = session_.lock();
    if (!session) return;
    ToolTurn as_turn;
    static_cast<UnifiedExecTurn&>(as_turn) = turn;
    session->record_model_warning(as_turn, text);
  }

 private:
  std::weak_ptr<StandaloneToolSession> session_;
};

}  // namespace

StandaloneToolSession::StandaloneToolSession(StandaloneToolSessionOptions options) : options_(std::move(options)) {
  policy_.policy = std::move(options_.exec_policy);
  terminals_ = std::make_unique<UnifiedExecSessionManager>(options_.executor, options_.terminal_opener);
}

StandaloneToolSession::~StandaloneToolSession() = default;

void StandaloneToolSession::deliver(Event event) {
  if (options_.on_event) options_.on_event(event);
  std::lock_guard held(mutex_);
  events_.push_back(std::move(event));
}

void StandaloneToolSession::send_event(const ToolTurn& turn, EventMsg event) {
  auto legacy = as_legacy_events(event, options_.show_raw_agent_reasoning);
  deliver(Event{turn.sub_id, std::move(event)});
  for (auto& older : legacy) deliver(Event{turn.sub_id, std::move(older)});
}

void StandaloneToolSession::record_model_warning(const ToolTurn&, const std::string& text) {
  std::lock_guard held(mutex_);
  warnings_.push_back("Warning: " + text);
}

boost::asio::awaitable<ReviewDecision> StandaloneToolSession::request_command_approval(
    std::shared_ptr<const ToolTurn> turn, std::string call_id, std::vector<std::string> command,
    std::filesystem::path cwd, std::optional<std::string> reason,
    std::optional<ExecPolicyAmendment> proposed_execpolicy_amendment) {
  ExecApprovalRequestEvent request;
  request.call_id = std::move(call_id);
  request.turn_id = turn->sub_id;
  request.parsed_cmd = parse_command(command);
  request.command = std::move(command);
  request.cwd = std::move(cwd);
  request.reason = std::move(reason);
  request.proposed_execpolicy_amendment = std::move(proposed_execpolicy_amendment);
  EventMsg msg{std::move(request)};
  send_event(*turn, msg);
  if (!options_.decide) co_return ReviewDecision{ReviewDecision::Denied{}};
  co_return options_.decide(msg);
}

boost::asio::awaitable<ReviewDecision> StandaloneToolSession::request_patch_approval(
    std::shared_ptr<const ToolTurn> turn, std::string call_id, FileChanges changes, std::optional<std::string> reason,
    std::optional<std::filesystem::path> grant_root) {
  ApplyPatchApprovalRequestEvent request;
  request.call_id = std::move(call_id);
  request.turn_id = turn->sub_id;
  request.changes = std::move(changes);
  request.reason = std::move(reason);
  request.grant_root = std::move(grant_root);
  EventMsg msg{std::move(request)};
  send_event(*turn, msg);
  if (!options_.decide) co_return ReviewDecision{ReviewDecision::Denied{}};
  co_return options_.decide(msg);
}

boost::asio::awaitable<McpToolListing> StandaloneToolSession::list_all_mcp_tools() { co_return options_.mcp_tools; }

boost::asio::awaitable<mcp::CallToolOutcome> StandaloneToolSession::call_mcp_tool(
    std::string server, std::string tool, std::optional<quenlor::codec::JsonData> arguments,
    std::optional<std::chrono::milliseconds>) {
  if (!options_.call_mcp) co_return mcp::CallToolOutcome{"unknown MCP server '" + server + "'"};
  co_return options_.call_mcp(server, tool, arguments);
}

std::shared_ptr<UnifiedExecEventSink> StandaloneToolSession::terminal_event_sink() {
  return std::make_shared<TerminalSink>(weak_from_this());
}

std::vector<Event> StandaloneToolSession::events() const {
  std::lock_guard held(mutex_);
  return events_;
}

std::vector<std::string> StandaloneToolSession::model_warnings() const {
  std::lock_guard held(mutex_);
  return warnings_;
}

boost::asio::awaitable<std::optional<std::vector<UserInput>>> StandaloneToolSession::inject_input(
    std::vector<UserInput> input) {
  if (!options_.active_turn) co_return std::move(input);
  static const PlainImageLoader plain;
  const ImageLoader& loader = options_.image_loader ? *options_.image_loader : plain;
  ResponseInputItem message = user_message_from(std::move(input), loader);
  std::lock_guard held(mutex_);
  pending_input_.push_back(std::move(message));
  co_return std::nullopt;
}

std::vector<ResponseInputItem> StandaloneToolSession::pending_input() const {
  std::lock_guard held(mutex_);
  return pending_input_;
}

}  // namespace ordano
