/*
 * Each question suspends a coroutine on a one-shot slot, and a copy of that slot in a
 * mutex-guarded table lets another caller fill it. A waiter files its slot, sends the event and
 * only then waits; resolve() takes the entry out under the lock and sets the slot after releasing
 * it. Manager, senders and waiters share the table by shared_ptr, so a sender still works after
 * the manager is gone.
 */
#include "ordano/mcp/elicitation.h"

#include "common/async/shared_one_shot.h"
#include "common/codec/enum_text.h"
#include "common/codec/json_value_codec.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {

namespace {

using Answer = std::optional<ElicitationResponse>;  // nothing: replaced by a later question

const char* action_text(ElicitationAction action) {
  switch (action) {
    case ElicitationAction::Accept: return "accept";
    case ElicitationAction::Decline: return "decline";
    case ElicitationAction::Cancel: return "cancel";
  }
  return "cancel";
}

}  // namespace

struct ElicitationRequestManager::Table {
  struct Entry {
    // Tells apart entries that used the same key one after another; numbering starts at 1.
    std::uint64_t serial = 0;
    quenlor::async::SharedOneShot<Answer> slot;
  };
  mutable std::mutex mutex;
  std::unordered_map<ElicitationKey, Entry, ElicitationKeyHash> entries;
  std::uint64_t next_serial = 0;
};

quenlor::codec::JsonData ElicitationResponse::to_json() const {
  quenlor::codec::JsonValue value = quenlor::codec::JsonValue::object();
  value["action"] = action_text(action);
  if (content) value["content"] = content->value();
  return quenlor::codec::JsonData(std::move(value));
}

std::size_t ElicitationKeyHash::operator()(const ElicitationKey& key) const noexcept {
  return std::hash<std::string>{}(key.server_name) * 31 + mcp::RequestIdHash{}(key.id);
}

ElicitationRequestManager::ElicitationRequestManager() : table_(std::make_shared<Table>()) {}

namespace {

// Takes the waiter's entry out when the waiter goes, however it goes.
struct EntryRelease {
  std::shared_ptr<ElicitationRequestManager::Table> table;
  ElicitationKey key;
  std::uint64_t serial;
  ~EntryRelease() {
    std::lock_guard lock(table->mutex);
    const auto it = table->entries.find(key);
    // The entry may already be gone through resolve(), or belong to a later question: if waiter 1
    // was replaced by waiter 2 under one key, waiter 1 finds serial 2 here and leaves it alone.
    if (it != table->entries.end() && it->second.serial == serial) table->entries.erase(it);
  }
};

boost::asio::awaitable<ElicitationResponse> wait_for_answer(std::shared_ptr<ElicitationRequestManager::Table> table,
                                                            std::string server_name, McpEventSink events,
                                                            mcp::RequestId id, std::string message) {
  quenlor::async::SharedOneShot<Answer> slot;
  std::optional<quenlor::async::SharedOneShot<Answer>> replaced;
  std::uint64_t serial = 0;
  ElicitationKey key{server_name, id};
  {
    std::lock_guard lock(table->mutex);
    serial = ++table->next_serial;
    auto [it, inserted] = table->entries.try_emplace(key);
    // try_emplace keeps an existing entry, so the earlier waiter's slot is copied out before the
    // new one overwrites it.
    if (!inserted) replaced = it->second.slot;
    it->second.serial = serial;
    it->second.slot = slot;
  }
  if (replaced) replaced->set(std::nullopt);
  EntryRelease release{table, key, serial};
  // The entry is filed and the lock released before the event goes out, so an answer given
  // straight from the sink finds it. Should the sink throw, `release` still removes the entry.
  if (events) {
    events(Event{"mcp_elicitation_request",
                 EventMsg{ElicitationRequestEvent{std::move(server_name), std::move(id), std::move(message)}}});
  }
  auto waiting = slot.get();
  Answer answer = co_await std::move(waiting);
  if (!answer) throw McpError("elicitation request channel closed unexpectedly");
  co_return std::move(*answer);
}

}  // namespace

ElicitationRequestSender ElicitationRequestManager::make_sender(std::string server_name, McpEventSink events) const {
  return [table = table_, server_name = std::move(server_name), events = std::move(events)](
             mcp::RequestId id, std::string message) -> boost::asio::awaitable<ElicitationResponse> {
    // Captures are passed as copies because the sender can be called again; the coroutine owns its
    // parameters and does not refer back to this closure.
    return wait_for_answer(table, server_name, events, std::move(id), std::move(message));
  };
}

ToolProgressSender ElicitationRequestManager::make_progress_sender(McpEventSink events) {
  return [events = std::move(events)](const McpProgressUpdate& update) {
    if (!events) return;
    events(Event{"mcp_tool_call_progress",
                 EventMsg{McpToolCallProgressEvent{update.progress_token, update.message.value_or(""),
                                                   update.progress, update.total}}});
  };
}

void ElicitationRequestManager::resolve(const std::string& server_name, const mcp::RequestId& id,
                                        ElicitationResponse response) const {
  std::optional<quenlor::async::SharedOneShot<Answer>> slot;
  {
    std::lock_guard lock(table_->mutex);
    const auto it = table_->entries.find(ElicitationKey{server_name, id});
    if (it == table_->entries.end()) throw McpError("elicitation request not found");
    // Copy and erase happen under one lock, so of two answers to the same question the second
    // finds no entry and throws.
    slot = it->second.slot;
    table_->entries.erase(it);
  }
  // Rendered first, since the failure text needs it after the response was moved away.
  const std::string shown = response.to_json().text();
  if (!slot->set(std::move(response))) throw McpError("failed to send elicitation response: " + shown);
}

std::size_t ElicitationRequestManager::pending_count() const {
  std::lock_guard lock(table_->mutex);
  return table_->entries.size();
}

}  // namespace ordano
