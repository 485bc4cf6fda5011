// send_agent_message: one user turn for a live conversation, the typed
// prompt first and unchanged, then its hidden context.
//
//   1. the signed-in context installs the request headers and refreshes
//      the conversations' credentials (signed out: the warning "Unable to
//      refresh Quenlor auth context: ..." and the turn still goes);
//   2. the conversation: the given id (trimmed) or the foreground one,
//      "No active conversation" when there is none;
//   3. an idle target is refused while 4 conversations are busy;
//   4. the prompt is remembered;
//   5-9. the metadata (the raw prompt length: the view's, else the prompt's
//      characters), the hidden sections and the application state (its
//      failure only warns "Failed to collect app state: ..."), the
//      annotations (the view's, or the request's, then the open document
//      and section; one per uri, the last kept);
//   10-11. one text input queued by submit_turn.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/account/auth_headers.h"
#include "app/account/auth_manager.h"
#include "app/agent/conversation.h"
#include "app/agent/hidden_context.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace {

using boost::asio::awaitable;

inline constexpr std::size_t kMaxRunningConversations = 4;

std::size_t busy_conversations() {
  auto& s = agent_sessions();
  std::lock_guard held(s.mutex);
  std::size_t busy = 0;
  for (const auto& entry : s.registry.sessions) busy += entry.second->is_busy() ? 1 : 0;
  return busy;
}

// Unicode scalar values, as the view counts the typed prompt (the text is
// valid UTF-8: every byte but a continuation byte starts one).
std::uint64_t character_count(std::string_view text) {
  std::uint64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// One annotation per uri, the last one given.
std::vector<ordano::UriAnnotation> last_per_uri(std::vector<ordano::UriAnnotation> all) {
  std::vector<ordano::UriAnnotation> out;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const bool seen = std::any_of(out.begin(), out.end(), [&](const auto& kept) { return kept.uri == it->uri; });
    if (!seen) out.push_back(std::move(*it));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The application-state section for `snapshot`, or "" when it does not
// differ from the conversation's stored one; a differing one is stored.
awaitable<std::string> changed_app_state(AgentConversationState& conversation,
                                         std::shared_ptr<const AppStateSnapshot> snapshot) {
  {
    auto stored = co_await conversation.last_app_state.lock();
    if (*stored && !has_meaningful_changes(*snapshot, **stored)) co_return std::string();
    *stored = snapshot;
  }
  co_return app_state_section(*snapshot);
}

awaitable<codec::JsonValue> send_agent_message(CommandContext call) {
  App& app = call.app();
  SendMessageRequest request = call.arg<SendMessageRequest>("request");
  auto state = call.state<AppState>("state");

  // 1
  std::optional<AuthContext> context;
  if (state->auth) {
    try {
      context = co_await state->auth->require_context();
    } catch (const std::exception& e) {
      log::warn(std::string("Unable to refresh Quenlor auth context: ") + e.what());
    }
  }
  if (context) {
    install_quenlor_auth_headers(*context);
    co_await refresh_agent_conversation_auth_if_needed(app, request.conversation_id, *state, *context);
  }

  // 2-4
  const auto given = request.conversation_id ? std::optional<std::string_view>(*request.conversation_id) : std::nullopt;
  SharedConversation conversation = agent_session(given);
  if (!conversation) throw AppError("No active conversation");
  // A busy target adds no running conversation: only an idle one is held back.
  if (!conversation->is_busy() && busy_conversations() >= kMaxRunningConversations) {
    throw AppError(std::to_string(kMaxRunningConversations) +
                   " agent conversations are already running. Wait for one to finish or stop it, then send again.");
  }
  conversation->remember_prompt(request.message);

  // 5
  const std::optional<MessageMetadataDto>& metadata = request.metadata;
  const std::uint64_t raw_prompt_length = metadata && metadata->raw_prompt_length
                                              ? *metadata->raw_prompt_length
                                              : character_count(request.message);
  std::optional<std::string> client_message_id = metadata ? metadata->client_message_id : std::nullopt;
  std::vector<UriAnnotationDto> attachments = metadata && metadata->uri_annotations
                                                  ? *metadata->uri_annotations
                                                  : std::move(request.uri_annotations);

  // 6-7
  HiddenSections hidden = hidden_sections(request.hidden_context_items);
  std::string app_state;
  std::vector<ordano::UriAnnotation> view_marks;
  try {
    AppStateSnapshot taken = co_await collect_app_state(app, *state);
    auto snapshot = std::make_shared<const AppStateSnapshot>(std::move(taken));
    view_marks = view_annotations(snapshot->frontend);
    app_state = co_await changed_app_state(*conversation, snapshot);
  } catch (const std::exception& e) {
    log::warn(std::string("Failed to collect app state: ") + e.what());
  }

  // 8
  std::string text = request.message;
  for (const std::string* part : {&hidden.tickers, &hidden.watchlists, &hidden.skill_configs, &app_state}) {
    if (part->empty()) continue;
    text += "\n\n";
    text += *part;
  }

  // 9-10
  std::vector<ordano::UriAnnotation> annotations;
  for (auto& attachment : attachments) annotations.push_back(to_uri_annotation(std::move(attachment)));
  for (auto& mark : view_marks) annotations.push_back(std::move(mark));
  annotations = last_per_uri(std::move(annotations));
  ordano::ContentMetadata content;
  if (!annotations.empty()) content.uri_annotations = std::move(annotations);
  content.raw_prompt_length = raw_prompt_length;
  content.client_message_id = std::move(client_message_id);

  // 11
  std::vector<ordano::UserInput> inputs;
  inputs.push_back(ordano::UserInput{ordano::UserInput::Text{std::move(text), std::move(content)}});
  co_await submit_turn(app, *conversation, std::move(inputs));
  co_return nullptr;
}

}  // namespace

void bind_message_commands(CommandRegistry& commands) {
  commands.bind("send_agent_message", AsyncBody(send_agent_message));
}

}  // namespace quenlor::app
