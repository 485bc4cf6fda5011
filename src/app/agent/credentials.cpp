// Keeping each conversation's "zir" tool server signed in: "auth/set" with
// the user's e-mail and token when the view attaches, at each refresh (every
// 240 s), and when a message is sent; conversations of another user end.
#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/agent/conversation.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/common/ordano_err.h"

namespace quenlor::app {
namespace {

namespace asio = boost::asio;

std::atomic<std::int64_t> refresh_period_ms{240'000};

// The registry still holds this very object under its id.
bool still_registered(const SharedConversation& conversation) {
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  const auto found = s.registry.sessions.find(conversation->conversation_id);
  return found != s.registry.sessions.end() && found->second == conversation;
}

asio::awaitable<void> refresher(App& app, std::weak_ptr<AgentConversationState> weak) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(zir_refresh_period());
    co_await timer.async_wait(asio::use_awaitable);
    auto conversation = weak.lock();
    if (!conversation || !still_registered(conversation)) co_return;
    auto state = app.try_state<AppState>();
    if (!state || !state->auth) co_return;
    AuthContext context;
    try {
      context = co_await state->auth->require_context();
    } catch (const std::exception& e) {
      log::warn(std::string("Skipping ZIR credential refresh: ") + e.what());
      continue;
    }
    if (!conversation->user_email || *conversation->user_email != context.email) co_return;
    co_await push_zir_auth_update(*conversation, context);
  }
}

}  // namespace

std::chrono::milliseconds zir_refresh_period() { return std::chrono::milliseconds(refresh_period_ms.load()); }
void set_zir_refresh_period(std::chrono::milliseconds period) { refresh_period_ms.store(period.count()); }

asio::awaitable<void> push_zir_auth_update(const AgentConversationState& conversation, const AuthContext& context) {
  codec::JsonValue params = codec::JsonValue::object();
  params["email"] = context.email;
  params["access_token"] = context.access_token;
  try {
    if (!conversation.agent || !conversation.agent->conversation) {
      throw ordano::OrdanoErr::unsupported_operation(
          "direct MCP notifications are unavailable for this conversation");
    }
    // Made apart: g++ 12 destroys a temporary argument of an awaited call twice.
    std::string server = "zir";
    std::string method = "auth/set";
    std::optional<codec::JsonData> body = codec::JsonData(std::move(params));
    co_await conversation.agent->conversation->send_mcp_notification(std::move(server), std::move(method),
                                                                      std::move(body));
  } catch (const ordano::OrdanoErr& e) {
    log::warn(std::string("Failed to push auth update to zirserve: ") + e.display());
  }
}

void spawn_zir_credential_refresher(App& app, const SharedConversation& conversation) {
  app.runtime().spawn("zir credential refresher", refresher(app, conversation));
}

asio::awaitable<void> refresh_agent_conversation_auth_if_needed(App& app, std::optional<std::string> conversation_id,
                                                                AppState& state, AuthContext context) {
  std::optional<std::string> focused;
  std::vector<SharedConversation> all;
  {
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    const std::string_view given =
        conversation_id ? codec::trim_unicode_white_space(*conversation_id) : std::string_view{};
    focused = given.empty() ? s.registry.active : std::optional<std::string>(std::string(given));
    for (const auto& entry : s.registry.sessions) all.push_back(entry.second);
  }
  std::vector<SharedConversation> stale;
  for (auto& conversation : all) {
    if (conversation->user_email && *conversation->user_email == context.email) {
      co_await push_zir_auth_update(*conversation, context);
    } else {
      stale.push_back(conversation);
    }
  }
  if (stale.empty()) co_return;
  log::info("Auth context changed; ending " + std::to_string(stale.size()) +
            " agent conversation(s) of the previous user");
  std::optional<std::tuple<std::string, std::string, std::string>> restart;
  for (const auto& conversation : stale) {
    if (focused && conversation->conversation_id == *focused) {
      restart.emplace(conversation->conversation_id, conversation->workspace_id, conversation->project_id);
    }
  }
  {
    auto& s = agent_sessions();
    std::lock_guard held(s.mutex);
    for (const auto& conversation : stale) {
      const auto found = s.registry.sessions.find(conversation->conversation_id);
      if (found != s.registry.sessions.end() && found->second == conversation) s.registry.sessions.erase(found);
    }
  }
  co_await shutdown_sessions(std::move(stale));
  if (restart) {
    std::shared_ptr<vesko::RecallMemory> recall = *co_await state.recall_memory.lock();
    if (!recall) throw AppError("Recall memory not initialized");
    const auto id = parse_conversation_id(std::get<0>(*restart), "Invalid conversation id: ");
    const auto workspace = parse_conversation_id(std::get<1>(*restart), "Invalid workspace ID: ");
    const auto project = parse_conversation_id(std::get<2>(*restart), "Invalid project ID: ");
    std::optional<ordano::ConversationId> resume = id;
    std::optional<AuthContext> auth = context;
    auto built = co_await create_agent_conversation(app, workspace, project, std::move(resume), false, std::move(auth),
                                                    recall);
    auto conversation = built.conversation;
    co_await register_session(app, conversation, std::move(built.ends), false);
    co_await push_zir_auth_update(*conversation, context);
  }
  emit_sessions_changed(app);
}

}  // namespace quenlor::app
