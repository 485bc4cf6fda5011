// The chat view's conversation commands and the sign-out hook.
#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/account/auth_headers.h"
#include "app/agent/comm/llm_commands.h"
#include "app/agent/conversation.h"
#include "app/shell/app.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "vesko/memory/recall/recall_memory.h"

namespace quenlor::app {
namespace {

using boost::asio::awaitable;

std::shared_ptr<AppState> state_of(const CommandContext& call) {
  auto state = call.app().try_state<AppState>();
  if (!state || !state->auth) throw AppError("the application state is not set up");
  return state;
}

SharedConversation find_conversation(const std::optional<std::string>& id) {
  auto conversation = agent_session(id ? std::optional<std::string_view>(*id) : std::nullopt);
  if (!conversation) throw AppError("No active conversation");
  return conversation;
}

std::string trim_copy(std::string_view text) { return std::string(codec::trim_unicode_white_space(text)); }

awaitable<codec::JsonValue> start_agent_conversation(CommandContext call) {
  App& app = call.app();
  // Every argument decodes before any step runs.
  const auto workspace_text = call.arg<std::string>("workspaceId");
  const auto project_text = call.arg<std::string>("projectId");
  const auto resume_text = call.optional_arg<std::string>("resumeSessionId");
  const bool force_new = call.optional_arg<bool>("forceNew").value_or(false);
  const auto workspace = parse_conversation_id(workspace_text, "Invalid workspace ID: ");
  const auto project = parse_conversation_id(project_text, "Invalid project ID: ");
  auto state = state_of(call);
  AuthContext context;
  try {
    context = co_await state->auth->require_context();
  } catch (const std::exception& e) {
    throw AppError(std::string("Cannot start agent conversation without authenticated user: ") + e.what());
  }
  install_quenlor_auth_headers(context);
  std::shared_ptr<vesko::RecallMemory> recall = *co_await state->recall_memory.lock();
  if (!recall) throw AppError("Recall memory not initialized");
  std::optional<ordano::ConversationId> resume;
  if (resume_text && !resume_text->empty()) resume = parse_conversation_id(*resume_text, "Invalid session ID: ");

  std::optional<ordano::ConversationId> target;
  if (!force_new) {
    if (resume) {
      target = resume;
    } else {
      auto latest = co_await recall->latest_nonempty_session_id(workspace, project);
      if (!latest.ok()) throw AppError("Failed to read previous session: " + latest.error().display());
      target = latest.value();
    }
  }
  if (target) {
    const std::string id = target->to_string();
    SharedConversation live;
    {
      auto& s = agent_sessions();
      std::lock_guard held(s.mutex);
      const auto found = s.registry.sessions.find(id);
      if (found != s.registry.sessions.end() && found->second->workspace_id == workspace.to_string() &&
          found->second->project_id == project.to_string() && found->second->user_email &&
          *found->second->user_email == context.email) {
        s.registry.active = id;
        live = found->second;
      }
    }
    if (live) {
      log::info("Attaching to live agent conversation " + id);
      co_await push_zir_auth_update(*live, context);
      std::optional<std::string> keep = id;
      co_await reap_idle_sessions(app, std::move(keep));
      emit_sessions_changed(app);
      co_return codec::JsonValue(id);
    }
  }
  // The target was read once here; the build reads it again only without one.
  // Made apart: g++ 12 destroys a temporary argument of an awaited call twice.
  std::optional<AuthContext> auth = context;
  auto built =
      co_await create_agent_conversation(app, workspace, project, target, force_new || !target, std::move(auth), recall);
  auto conversation = built.conversation;
  co_await register_session(app, conversation, std::move(built.ends), true);
  co_await push_zir_auth_update(*conversation, context);
  std::optional<std::string> keep = conversation->conversation_id;
  co_await reap_idle_sessions(app, std::move(keep));
  emit_sessions_changed(app);
  co_return codec::JsonValue(conversation->conversation_id);
}

awaitable<codec::JsonValue> resume_agent_turn(CommandContext call) {
  App& app = call.app();
  const std::string requested = trim_copy(call.arg<std::string>("conversationId"));
  auto state = state_of(call);
  AuthContext context = co_await state->auth->require_context();
  install_quenlor_auth_headers(context);
  std::optional<std::string> focused = requested;
  co_await refresh_agent_conversation_auth_if_needed(app, std::move(focused), *state, context);
  SharedConversation live;
  {
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    if (const auto found = s.registry.sessions.find(requested); found != s.registry.sessions.end()) {
      live = found->second;
    }
  }
  auto inputs = resume_turn_inputs(requested, live ? std::optional<std::string_view>(live->conversation_id)
                                                   : std::nullopt);
  co_await submit_turn(app, *live, std::move(inputs));
  co_return nullptr;
}

awaitable<codec::JsonValue> submit_agent_approval(CommandContext call) {
  const auto approval_id = call.arg<std::string>("approvalId");
  const auto decision = call.arg<std::string>("decision");
  const bool is_exec = call.arg<bool>("isExec");
  const auto id = call.optional_arg<std::string>("conversationId");
  auto state = state_of(call);
  try {
    const AuthContext context = co_await state->auth->require_context();
    install_quenlor_auth_headers(context);
  } catch (const std::exception& e) {
    log::warn(std::string("Unable to refresh Quenlor auth context: ") + e.what());
  }
  auto conversation = find_conversation(id);
  co_await submit_approval(call.app(), *conversation, approval_id, decision, is_exec);
  co_return nullptr;
}

awaitable<codec::JsonValue> interrupt_agent(CommandContext call) {
  auto conversation = find_conversation(call.optional_arg<std::string>("conversationId"));
  co_await interrupt_vesko_agent(*conversation->agent);
  co_return nullptr;
}

awaitable<codec::JsonValue> steer_agent_message(CommandContext call) {
  const std::string id = trim_copy(call.arg<std::string>("clientMessageId"));
  const auto conversation_id = call.optional_arg<std::string>("conversationId");
  if (id.empty()) throw AppError("Queued message ID is required");
  auto conversation = find_conversation(conversation_id);
  co_await steer_queued_message(*conversation, id);
  co_return nullptr;
}

codec::JsonValue payload_list(const std::vector<LiveAgentSessionPayload>& list) {
  codec::JsonValue out = codec::JsonValue::array();
  for (const auto& entry : list) out.push_back(codec::to_json_value(entry));
  return out;
}

}  // namespace

void install_agent_conversations(AppServices& services, CommandRegistry& commands) {
  services.stop_all_agent_sessions = [](App& app) -> awaitable<void> { co_await stop_all_agent_sessions(app); };
  commands.bind("start_agent_conversation", AsyncBody(start_agent_conversation));
  commands.bind("stop_agent_conversation", [](CommandContext call) -> awaitable<codec::JsonValue> {
    std::optional<std::string> id = call.optional_arg<std::string>("conversationId");
    co_await stop_agent_conversation(call.app(), std::move(id));
    co_return nullptr;
  });
  commands.bind("list_live_agent_sessions", [](CommandContext&) -> codec::JsonValue {
    return payload_list(live_agent_sessions());
  });
  commands.bind("resolve_agent_ui_session", [](CommandContext& call) -> codec::JsonValue {
    auto found = resolve_agent_ui_session(call.arg<std::string>("threadId"));
    return found ? codec::to_json_value(*found) : codec::JsonValue(nullptr);
  });
  commands.bind("resume_agent_turn", AsyncBody(resume_agent_turn));
  commands.bind("submit_agent_approval", AsyncBody(submit_agent_approval));
  commands.bind("interrupt_agent", AsyncBody(interrupt_agent));
  commands.bind("steer_agent_message", AsyncBody(steer_agent_message));
  bind_message_commands(commands);
  bind_history_commands(commands);
  bind_llm_commands(commands);
}

}  // namespace quenlor::app
