// The chat view's history: the stored conversations of a workspace and
// project, page by page, and the messages of one of them.
//
//   list_agent_conversations {"workspaceId","projectId","limit"? (20),"cursor"?}
//     -> {"items":[{"id","last_message","updated_at","status"?}],"next_cursor"}
//     A stored conversation live in that workspace and project (ids
//     compared as given) carries its status; a first page (no cursor, or
//     an empty one) starts with the busy live ones not stored yet, oldest
//     activity first. The next cursor is the recall memory's.
//   get_last_n_messages {"workspaceId","projectId","n","cursor"?,"sessionId"?}
//     -> {"conversation_id","messages":[...],"action"}
//     The last n messages of the session (or of the project's latest one),
//     those before the cursor message when given ("prepend", else
//     "replace"). The store alone: a live conversation's items reach it
//     through the recorder.
//
// Errors (AppError), in the order checked: "Invalid workspace ID: ",
// "Invalid project ID: ", "Invalid cursor ID: " (an empty cursor included),
// "Recall memory not initialized", "Invalid session ID: " (an empty one is
// none), "Failed to list conversations: ", "Failed to fetch messages: "
// (each followed by the reason).
#include <nlohmann/json.hpp>

#include "app/agent/conversation.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/state/app_state.h"
#include "vesko/memory/recall/recall_memory.h"
#include "vesko/memory/recall/view.h"

namespace quenlor::app {
namespace {

using boost::asio::awaitable;
using codec::JsonValue;

inline constexpr std::uint64_t kDefaultPageSize = 20;

awaitable<std::shared_ptr<vesko::RecallMemory>> recall_of(CommandContext& call) {
  auto state = call.app().try_state<AppState>();
  std::shared_ptr<vesko::RecallMemory> recall;
  if (state) recall = *co_await state->recall_memory.lock();
  if (!recall) throw AppError("Recall memory not initialized");
  co_return recall;
}

awaitable<JsonValue> list_agent_conversations(CommandContext call) {
  const auto workspace_text = call.arg<std::string>("workspaceId");
  const auto project_text = call.arg<std::string>("projectId");
  const auto limit = call.optional_arg<std::uint64_t>("limit").value_or(kDefaultPageSize);
  auto cursor = call.optional_arg<std::string>("cursor");
  const auto workspace = parse_conversation_id(workspace_text, "Invalid workspace ID: ");
  const auto project = parse_conversation_id(project_text, "Invalid project ID: ");
  auto recall = co_await recall_of(call);
  const bool first_page = !cursor || cursor->empty();
  auto page = co_await recall->list_conversations(workspace, project, static_cast<std::size_t>(limit), std::move(cursor));
  if (!page.ok()) throw AppError("Failed to list conversations: " + page.error().display());

  std::vector<LiveAgentSessionPayload> live;
  for (auto& entry : live_agent_sessions()) {
    if (entry.workspace_id == workspace_text && entry.project_id == project_text) live.push_back(std::move(entry));
  }
  const auto live_status = [&live](const std::string& id) -> std::optional<std::string> {
    for (const auto& entry : live) {
      if (entry.conversation_id == id) return entry.status;
    }
    return std::nullopt;
  };
  JsonValue items = JsonValue::array();
  for (const auto& summary : page.value().items) {
    items.push_back(vesko::conversation_summary_payload(summary, live_status(summary.session_id)));
  }
  if (first_page) {
    for (const auto& entry : live) {
      if (!entry.busy) continue;
      const bool listed = std::any_of(items.begin(), items.end(),
                                      [&](const JsonValue& item) { return item["id"] == entry.conversation_id; });
      if (listed) continue;
      ConversationSummaryPayload running{entry.conversation_id, entry.last_prompt, entry.updated_at, entry.status};
      items.insert(items.begin(), codec::to_json_value(running));
    }
  }
  JsonValue out = JsonValue::object();
  out["items"] = std::move(items);
  out["next_cursor"] = page.value().next_cursor ? JsonValue(*page.value().next_cursor) : JsonValue(nullptr);
  co_return out;
}

awaitable<JsonValue> get_last_n_messages(CommandContext call) {
  const auto workspace_text = call.arg<std::string>("workspaceId");
  const auto project_text = call.arg<std::string>("projectId");
  const auto n = call.arg<std::uint64_t>("n");
  const auto cursor_text = call.optional_arg<std::string>("cursor");
  const auto session_text = call.optional_arg<std::string>("sessionId");
  const auto workspace = parse_conversation_id(workspace_text, "Invalid workspace ID: ");
  const auto project = parse_conversation_id(project_text, "Invalid project ID: ");
  std::optional<vesko::MessageId> cursor;
  if (cursor_text) cursor = parse_conversation_id(*cursor_text, "Invalid cursor ID: ").bytes();
  auto recall = co_await recall_of(call);
  std::optional<vesko::RecallId> session;
  if (session_text && !session_text->empty()) session = parse_conversation_id(*session_text, "Invalid session ID: ");
  auto recalled = co_await recall->get_last_n_messages(workspace, project, session, static_cast<std::size_t>(n), cursor);
  if (!recalled.ok()) throw AppError("Failed to fetch messages: " + recalled.error().display());
  co_return vesko::messages_payload(recalled.value(), cursor.has_value());
}

}  // namespace

void bind_history_commands(CommandRegistry& commands) {
  commands.bind("list_agent_conversations", AsyncBody(list_agent_conversations));
  commands.bind("get_last_n_messages", AsyncBody(get_last_n_messages));
}

}  // namespace quenlor::app
