/*
 * Implements the server object shared by the transports and the plugin's commands: registries of
 * UI actions, resources and prompts, the agent state, and two broadcast channels. Copies made for
 * connections point at one Shared block and differ in their token slot, through which a connection
 * finds its book scope. A triggered action is stored as a waiter, announced on both channels, and
 * then answered by deliver_tool_result under its execution id, or ended by time-out or
 * cancellation. The registries are guarded by the read-write lock; where the book lock is needed
 * as well, it is taken first.
 */
#include "uimcp/server/ag_ui_mcp_server.h"

#include <cstdlib>
#include <set>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log/log.h"
#include "common/utc_text.h"
#include "common/uuid.h"

namespace quenlor::uimcp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

JsonValue McpError::to_json() const {
  JsonValue out = JsonValue::object();
  out["code"] = code_;
  out["message"] = message_;
  // The "data" key is left out when there is no data, instead of being written as null.
  if (data_) out["data"] = *data_;
  return out;
}

// The variable can shorten the wait but not lengthen it: a value counts only as a whole number
// from 1 up to the default. "250" gives 250 ms, while "250ms", "0" and "-5" give the default. A
// number too big for long long is clamped by strtoll to its maximum, which is above the limit and
// so gives the default too.
std::chrono::milliseconds ui_action_timeout() {
  const char* text = std::getenv("QUENLOR_UI_ACTION_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return kDefaultUiActionTimeout;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 1 || value > kDefaultUiActionTimeout.count()) return kDefaultUiActionTimeout;
  return std::chrono::milliseconds(value);
}

bool is_vesko_book_uri(std::string_view uri) {
  return uri.starts_with("doc://") || uri.starts_with("docs://") || uri.starts_with("excalidraw://") ||
         uri.starts_with("excalidraws://");
}

// "isError" is false for every result made here. A triggered action that timed out is told apart
// by the "status" inside its text, while refusals are thrown as McpError.
JsonValue text_tool_result(std::string text) {
  JsonValue item = JsonValue::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  JsonValue out = JsonValue::object();
  out["content"] = JsonValue::array({std::move(item)});
  out["isError"] = false;
  return out;
}

// Fills the placeholders one argument at a time, over the whole text. Strings go in as they are
// and other values as JSON text; a placeholder without an argument stays. A value that contains
// the placeholder of an argument handled later has that part filled as well.
std::string fill_prompt_template(std::string text, const std::optional<JsonValue>& arguments) {
  if (!arguments || !arguments->is_object()) return text;
  for (const auto& [name, value] : arguments->items()) {
    const std::string placeholder = "{{" + name + "}}";
    const std::string replacement = value.is_string() ? value.get<std::string>() : codec::to_json_text(value);
    std::string out;
    std::size_t from = 0;
    for (;;) {
      const auto at = text.find(placeholder, from);
      if (at == std::string::npos) break;
      out.append(text, from, at - from);
      out.append(replacement);
      // The search goes on after the placeholder in the old text, so a value that contains its own
      // placeholder cannot loop for ever. With "Hi {{who}}!" the match is at 3, from becomes 3 + 7
      // = 10, and the remaining "!" is appended after the loop.
      from = at + placeholder.size();
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
  }
  return text;
}

// ---- the shared part

template <class T>
struct ChannelSlot {
  // Sending, subscribing and closing all take this mutex, so none of them sees the sender while
  // another is changing it.
  async::AsyncMutex mutex;
  // std::in_place builds the channel together with the slot, so an item sent before the first
  // subscription already finds a sender.
  std::optional<async::Broadcast<T>> sender{std::in_place, kChannelCapacity};
};

// One block for the server and its per-connection copies. Its parts are locked separately: the
// read-write lock guards the registries, the waiters and the agent state, each channel has its own
// mutex, and scopes_mutex guards the scope table and its counter.
struct AgUiMcpServer::Shared {
  mutable async::RwLock lock;
  AgUiMcpServerState state;
  ChannelSlot<AgUiEvent> events;
  ChannelSlot<ToolCall> tool_calls;
  // The session-scope table: token -> (scope, the binding that put it there).
  std::mutex scopes_mutex;
  std::map<std::string, std::pair<BookScope, std::uint64_t>, std::less<>> scopes;
  // Raised before use under scopes_mutex, so the first binding is number 1 and no two bindings
  // share a number.
  std::uint64_t last_binding = 0;
};

namespace server_detail {

// The fourteen tools in the order the server registers them.
ToolRouter build_router();

template <class T>
asio::awaitable<void> broadcast(ChannelSlot<T>& slot, T item) {
  auto held = co_await slot.mutex.lock();
  if (slot.sender) slot.sender->send(std::move(item));
}

template <class T>
asio::awaitable<typename async::Broadcast<T>::Subscriber> subscribe(ChannelSlot<T>& slot) {
  auto held = co_await slot.mutex.lock();
  if (!slot.sender) slot.sender.emplace(kChannelCapacity);
  co_return slot.sender->subscribe();
}

std::string now_text() { return rfc3339_now_with_offset(); }

JsonValue contents_of(std::vector<JsonValue> blocks) {
  JsonValue out = JsonValue::object();
  out["contents"] = std::move(blocks);
  return out;
}

JsonValue text_block(const std::string& uri, std::string text) {
  JsonValue block = JsonValue::object();
  block["uri"] = uri;
  block["mimeType"] = "text";
  block["text"] = std::move(text);
  return block;
}

// Protocol listings carry the URI and the name alone; the description and MIME type of an entry
// are not passed on.
JsonValue listed_resource(const std::string& uri, const std::string& name) {
  JsonValue out = JsonValue::object();
  out["uri"] = uri;
  out["name"] = name;
  return out;
}

// Never returns, which lets read_protocol_resource use its iterator or pointer straight after the
// check.
[[noreturn]] void not_found(const std::string& uri) {
  JsonValue data = JsonValue::object();
  data["uri"] = uri;
  throw McpError(kResourceNotFound, "resource_not_found", std::move(data));
}

// What ended a triggered action's wait.
struct TimedOut {};
using Waited = std::variant<std::variant<JsonValue, async::OneShotDropped>, TimedOut>;

// Both arguments are references, so the caller's receiver and timer must live until this wait has
// ended.
asio::awaitable<Waited> wait_for_answer(async::OneShot<JsonValue>::Receiver& receiver, asio::steady_timer& timer) {
  // `||` flattens the receiver's variant: the answer, the sender's end, the timer.
  auto first = co_await (receiver.recv() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  switch (first.index()) {
    case 0:
      co_return Waited(std::variant<JsonValue, async::OneShotDropped>(std::get<0>(std::move(first))));
    case 1:
      co_return Waited(std::variant<JsonValue, async::OneShotDropped>(async::OneShotDropped{}));
    default:
      co_return Waited(TimedOut{});
  }
}

}  // namespace server_detail

using namespace server_detail;

AgUiMcpServer::AgUiMcpServer(SharedBookStore store)
    : shared_(std::make_shared<Shared>()), token_(std::make_shared<TokenSlot>()), router_(build_router()) {
  // A null store is replaced by an empty one, because the resource methods call store()->lock()
  // without a check.
  shared_->state.store = store ? std::move(store) : std::make_shared<BookStore>();
}

// The copy shares the registries, channels and tools but gets an empty token slot, so a token
// stored for one connection does not change the scope of another.
AgUiMcpServer AgUiMcpServer::for_connection() const {
  return AgUiMcpServer(shared_, std::make_shared<TokenSlot>(), router_);
}

std::optional<std::string> AgUiMcpServer::connection_token() const {
  std::shared_lock held(token_->mutex);
  return token_->token;
}

void AgUiMcpServer::store_connection_token(std::string token) const {
  std::unique_lock held(token_->mutex);
  token_->token = std::move(token);
}

// Gives no scope while the connection has no token, or when its token is not in the table. The
// table is looked up on each call, so a binding that was replaced or released takes effect at
// once. scopes_mutex is a plain std::mutex: put no co_await below the point where it is taken.
asio::awaitable<std::optional<BookScope>> AgUiMcpServer::connection_scope() const {
  const std::optional<std::string> token = connection_token();
  if (!token) co_return std::nullopt;
  std::lock_guard held(shared_->scopes_mutex);
  const auto found = shared_->scopes.find(*token);
  if (found == shared_->scopes.end()) co_return std::nullopt;
  co_return found->second.first;
}

ScopeBinding AgUiMcpServer::bind_session_scope(std::string token, std::string workspace, std::string project) const {
  std::uint64_t binding = 0;
  {
    std::lock_guard held(shared_->scopes_mutex);
    // The number tells this binding from a later one for the same token. If a token is bound as 1
    // and again as 2, the release of 1 finds 2 in the table and leaves it there.
    binding = ++shared_->last_binding;
    shared_->scopes.insert_or_assign(token, std::make_pair(BookScope{std::move(workspace), std::move(project)}, binding));
  }
  // The release holds a weak pointer, so a binding that outlives the server neither keeps the
  // shared block alive nor touches it once it is gone.
  std::weak_ptr<Shared> weak = shared_;
  return ScopeBinding([weak, token = std::move(token), binding] {
    auto shared = weak.lock();
    if (!shared) return;
    std::lock_guard held(shared->scopes_mutex);
    const auto found = shared->scopes.find(token);
    if (found != shared->scopes.end() && found->second.second == binding) shared->scopes.erase(found);
  });
}

asio::awaitable<async::RwLock::Guard> AgUiMcpServer::read_state() const { return shared_->lock.read(); }
asio::awaitable<async::RwLock::Guard> AgUiMcpServer::write_state() const { return shared_->lock.write(); }
// Does no locking: the caller must hold a guard from read_state, or from write_state to change
// anything, for as long as it uses the reference.
AgUiMcpServerState& AgUiMcpServer::state() const { return shared_->state; }
// Callers read this pointer before they hold the state lock, so the store must not be swapped
// after construction.
const SharedBookStore& AgUiMcpServer::store() const { return shared_->state.store; }

asio::awaitable<void> AgUiMcpServer::emit_event(AgUiEvent event) const {
  co_await broadcast(shared_->events, std::move(event));
}

asio::awaitable<void> AgUiMcpServer::publish_tool_call(ToolCall call) const {
  co_await broadcast(shared_->tool_calls, std::move(call));
}

namespace {

template <class T>
void close_channel(ChannelSlot<T>& slot) {
  // This is no coroutine and cannot wait for the mutex, so it takes it only if it is free at this
  // moment.
  auto held = slot.mutex.try_lock();
  if (held && slot.sender) slot.sender->close();
}

}  // namespace

void AgUiMcpServer::close_channels() const {
  close_channel(shared_->events);
  close_channel(shared_->tool_calls);
}

asio::awaitable<async::Broadcast<AgUiEvent>::Subscriber> AgUiMcpServer::subscribe_events() const {
  co_return co_await subscribe(shared_->events);
}

asio::awaitable<async::Broadcast<ToolCall>::Subscriber> AgUiMcpServer::subscribe_tool_executions() const {
  co_return co_await subscribe(shared_->tool_calls);
}

asio::awaitable<JsonValue> AgUiMcpServer::call_tool(std::string_view name, JsonValue arguments,
                                                    const jsonrpc::McpRequestContext& context) const {
  // The handler receives this server by reference, so the server object must also stay alive until
  // the call has ended.
  const std::shared_ptr<const Route> route = router_.find(name);  // held while the call runs
  if (!route) throw McpError(jsonrpc::kInvalidParams, "tool not found");
  co_return co_await route->handler(*this, std::move(arguments), context);
}

// ---- the UI action and agent-state tools

asio::awaitable<JsonValue> AgUiMcpServer::register_ui_action(RegisterUiActionParams params) const {
  // The schema is built before the write lock is taken, so other calls are not held up by it.
  JsonValue schema = action_parameter_schema(params.parameters);
  auto held = co_await write_state();
  auto& actions = shared_->state.actions;
  // The limit applies to new names alone. With the registry full, registering a known name again
  // still replaces its entry, so a component that registers its action anew is not refused.
  if (actions.size() >= kMaxUiActions && !actions.contains(params.name)) {
    throw McpError(jsonrpc::kInvalidParams,
                   "UI action registry is full (" + std::to_string(kMaxUiActions) + " actions)");
  }
  actions.insert_or_assign(params.name, AgUiTool{params.name, std::move(params.description), std::move(schema)});
  log::info("Registered UI action: " + params.name);
  JsonValue answer = JsonValue::object();
  answer["success"] = true;
  answer["action_name"] = params.name;
  answer["message"] = "UI action registered successfully";
  co_return text_tool_result(codec::to_json_text(answer));
}

asio::awaitable<JsonValue> AgUiMcpServer::list_ui_actions(ListUiActionsParams params) const {
  auto held = co_await read_state();
  // These pointers lead into the action map, so the read guard has to be held until the list has
  // been turned into text.
  std::vector<const AgUiTool*> actions;
  actions.reserve(shared_->state.actions.size());
  for (const auto& [name, tool] : shared_->state.actions) actions.push_back(&tool);
  std::string text = ui_action_list_json(order_ui_actions(std::move(actions), params.group));
  co_return text_tool_result(std::move(text));
}

// Runs one action from check to answer: it refuses unknown names, stores a waiter, announces the
// call, then waits. The waiter is stored before anything is sent, because an interface that
// answers at once must already find it in deliver_tool_result. A time-out or a lost sender is
// returned as a result with a status; a cancelled call throws.
asio::awaitable<JsonValue> AgUiMcpServer::trigger_ui_action(TriggerUiActionParams params,
                                                            async::CancellationToken cancelled) const {
  {
    auto held = co_await read_state();
    if (!shared_->state.actions.contains(params.name)) {
      JsonValue data = JsonValue::object();
      data["action_name"] = params.name;
      throw McpError(jsonrpc::kInvalidParams, "UI action not found", std::move(data));
    }
  }
  // The execution id is always new and is the key that links the pending call, the waiter and the
  // answer. Thread and run ids are taken from the caller if given.
  const std::string execution_id = new_uuid_v4();
  const std::string thread_id = params.thread_id ? *params.thread_id : new_uuid_v4();
  const std::string run_id = params.run_id ? *params.run_id : new_uuid_v4();
  ToolCall call{execution_id, params.name, std::move(params.parameters), thread_id, run_id};
  auto [sender, receiver] = async::make_one_shot<JsonValue>();
  {
    auto held = co_await write_state();
    // The cap keeps unanswered calls from piling up without limit. It is tested under the same
    // write lock as the insert, so calls arriving together cannot pass it.
    if (shared_->state.waiters.size() >= kMaxWaitingActions) {
      throw McpError(jsonrpc::kInternalError, "Too many UI actions are waiting for the interface (" +
                                                  std::to_string(kMaxWaitingActions) + ")");
    }
    shared_->state.pending_calls.insert_or_assign(execution_id, call);
    shared_->state.waiters.insert_or_assign(execution_id, std::move(sender));
  }
  // Parameters that cannot be written as JSON text give empty args. An exception here would leave
  // behind the two entries just stored, with no call waiting for them.
  std::string args;
  try {
    args = codec::to_json_text(call.parameters);
  } catch (...) {
    args.clear();
  }
  // Named first: g++ 12 mishandles temporaries inside co_await.
  AgUiEvent start{ToolCallStart{execution_id, call.name, now_text()}};
  co_await emit_event(std::move(start));
  AgUiEvent arguments{ToolCallArgs{execution_id, std::move(args), now_text()}};
  co_await emit_event(std::move(arguments));
  // The call is moved away here, so this has to come after the last use of its name and
  // parameters.
  co_await publish_tool_call(std::move(call));

  // The wait ends with the answer, the sender's end, the time-out, or the
  // caller's going (cancelled: the client went or cancelled the call).
  const auto timeout = ui_action_timeout();
  // The timer is set after the announcements, so the time spent sending them does not count
  // against the interface.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  Waited outcome;
  // The cleanup needs co_await, which C++ does not allow inside a catch handler, so the handler
  // just sets this flag.
  bool abandoned = false;
  try {
    auto waiting = wait_for_answer(receiver, timer);
    outcome = co_await async::or_cancel(std::move(waiting), cancelled);
  } catch (const async::CancelErr&) {
    abandoned = true;
  }
  // The abandoned test is needed because a cancelled wait leaves outcome as it was constructed,
  // holding a JsonValue that would pass for an answer. After a real answer there is nothing to
  // remove, since deliver_tool_result has already erased both entries.
  if (!std::holds_alternative<std::variant<JsonValue, async::OneShotDropped>>(outcome) ||
      !std::holds_alternative<JsonValue>(std::get<0>(outcome)) || abandoned) {
    // Nobody will answer this execution any more: its entries go now.
    auto held = co_await write_state();
    shared_->state.pending_calls.erase(execution_id);
    shared_->state.waiters.erase(execution_id);
  }
  if (abandoned) throw async::CancelErr();

  JsonValue answer = JsonValue::object();
  if (auto* got = std::get_if<0>(&outcome)) {
    // The interface's value is returned as it came, as JSON text; the ids and the status are added
    // only when there was no answer.
    if (auto* value = std::get_if<JsonValue>(got)) co_return text_tool_result(codec::to_json_text(*value));
    answer["tool_call_id"] = execution_id;
    answer["thread_id"] = thread_id;
    answer["run_id"] = run_id;
    answer["status"] = "error";
    answer["message"] = "Frontend disconnected or failed to return result";
  } else {
    answer["tool_call_id"] = execution_id;
    answer["thread_id"] = thread_id;
    answer["run_id"] = run_id;
    answer["status"] = "timeout";
    answer["message"] = "Tool call initiated - waiting for frontend execution (timed out waiting for result)";
  }
  co_return text_tool_result(codec::to_json_text(answer));
}

asio::awaitable<bool> AgUiMcpServer::deliver_tool_result(const std::string& execution_id, JsonValue result) const {
  auto held = co_await write_state();
  // The pending call goes whether or not anyone still waits for it.
  shared_->state.pending_calls.erase(execution_id);
  const auto waiter = shared_->state.waiters.find(execution_id);
  if (waiter == shared_->state.waiters.end()) co_return false;
  // The sender is moved out first because erasing the map entry destroys what is left in it. As
  // the entry is gone after the first answer, a second answer with the same id returns false.
  async::OneShot<JsonValue>::Sender sender = std::move(waiter->second);
  shared_->state.waiters.erase(waiter);
  co_return sender.send(std::move(result));
}

asio::awaitable<JsonValue> AgUiMcpServer::send_ag_ui_event(SendAgUiEventParams params) const {
  co_await emit_event(std::move(params.event));
  JsonValue answer = JsonValue::object();
  answer["success"] = true;
  answer["message"] = "AG-UI event sent successfully";
  co_return text_tool_result(codec::to_json_text(answer));
}

asio::awaitable<JsonValue> AgUiMcpServer::update_agent_state(UpdateStateParams params) const {
  std::optional<AgUiEvent> event;
  {
    auto held = co_await write_state();
    JsonValue& agent_state = shared_->state.agent_state;
    // A snapshot wins when both are given, and the delta is then ignored. With neither, no event
    // is sent and the answer still reports success.
    if (params.snapshot) {
      agent_state = *params.snapshot;
      event = AgUiEvent{StateSnapshot{std::move(*params.snapshot), now_text()}};
    } else if (params.delta) {
      // The merge goes one level deep. A state of {"a":{"x":1},"b":2} with the delta {"a":{"y":3}}
      // becomes {"a":{"y":3},"b":2}. A null value is stored and does not remove its key. If either
      // side is not an object the state stays unchanged, though the delta event still goes out.
      if (agent_state.is_object() && params.delta->is_object()) {
        for (const auto& [key, value] : params.delta->items()) agent_state[key] = value;
      }
      event = AgUiEvent{StateDelta{std::move(*params.delta), now_text()}};
    }
  }
  // Sent after the write guard is released, so readers of the state do not wait for the event
  // channel.
  if (event) co_await emit_event(std::move(*event));
  JsonValue answer = JsonValue::object();
  answer["success"] = true;
  answer["message"] = "Agent state updated successfully";
  co_return text_tool_result(codec::to_json_text(answer));
}

// ---- resources

asio::awaitable<RegisterResourceResponse> AgUiMcpServer::register_resource(RegisterResourceRequest request) const {
  auto held = co_await write_state();
  const std::string uri = request.uri;
  ResourceEntry entry{Resource{request.uri, std::move(request.name), std::move(request.description),
                               std::move(request.mime_type)},
                      std::move(request.content), std::move(request.blob), std::move(request.blob_mime_type)};
  // An entry with the same URI is replaced as a whole; fields left out of the new request are not
  // kept from the old one.
  shared_->state.resources.insert_or_assign(uri, std::move(entry));
  log::info("Registered resource: " + uri);
  co_return RegisterResourceResponse{true, uri, std::nullopt};
}

asio::awaitable<std::optional<ResourceEntry>> AgUiMcpServer::unregister_resource(const std::string& uri) const {
  auto held = co_await write_state();
  // extract takes the entry out of the map without copying it, and an unknown URI gives an empty
  // node.
  auto node = shared_->state.resources.extract(uri);
  if (node.empty()) co_return std::nullopt;
  co_return std::move(node.mapped());
}

asio::awaitable<std::vector<Resource>> AgUiMcpServer::list_all_resources() const {
  // Lock order: the book first, then the state, as in read_resource and list_protocol_resources.
  // Code that took them the other way round could deadlock with these.
  auto book = co_await store()->lock();
  auto held = co_await read_state();
  std::vector<Resource> out;
  std::vector<RegisterResourceRequest> dynamic;
  std::set<std::string, std::less<>> in_scope;
  const bool connected = book->is_connected();
  if (connected) {
    dynamic = co_await book->generate_dynamic_resources();
    for (const auto& entry : dynamic) in_scope.insert(entry.uri);
  }
  std::set<std::string, std::less<>> listed;
  for (const auto& [uri, entry] : shared_->state.resources) {
    // While the book is open, its entries show only as it lists them now:
    // those of deleted documents, or of another scope, stay hidden.
    if (connected && is_vesko_book_uri(uri) && !in_scope.contains(uri)) continue;
    out.push_back(entry.resource);
    listed.insert(uri);
  }
  for (auto& entry : dynamic) {
    // A URI that is both registered and generated appears once, with its registered name and
    // description.
    if (listed.contains(entry.uri)) continue;
    // The URI is copied into the set before the next statement moves it out of the entry.
    listed.insert(entry.uri);
    out.push_back(Resource{std::move(entry.uri), std::move(entry.name), std::move(entry.description),
                           std::move(entry.mime_type)});
  }
  co_return out;
}

asio::awaitable<std::optional<std::pair<std::string, std::optional<std::string>>>> AgUiMcpServer::read_resource(
    const std::string& uri) const {
  auto book = co_await store()->lock();
  auto held = co_await read_state();
  const auto found = shared_->state.resources.find(uri);
  if (found == shared_->state.resources.end()) co_return std::nullopt;
  const ResourceEntry& entry = found->second;
  // Registered content comes first. The book is asked only for an entry registered with empty
  // content, and if it has no text for it the empty content is returned. A URI that is not
  // registered gives nothing, even if the book holds such a document.
  if (!entry.content.empty()) co_return std::make_pair(entry.content, entry.resource.mime_type);
  if (book->is_connected()) {
    ResolvedContent resolved = co_await book->resolve_resource_content(uri);
    if (auto* text = std::get_if<std::string>(&resolved)) {
      std::string mime = uri.starts_with("doc://")          ? "text/markdown"
                         : uri.starts_with("excalidraw://") ? "application/json"
                                                            : "text/plain";
      co_return std::make_pair(std::move(*text), std::optional<std::string>(std::move(mime)));
    }
  }
  co_return std::make_pair(entry.content, entry.resource.mime_type);
}

asio::awaitable<JsonValue> AgUiMcpServer::read_protocol_resource(const std::string& uri) const {
  const std::optional<BookScope> connection = co_await connection_scope();
  if (!is_vesko_book_uri(uri)) {
    auto held = co_await read_state();
    const auto found = shared_->state.resources.find(uri);
    if (found == shared_->state.resources.end()) not_found(uri);
    const ResourceEntry& entry = found->second;
    std::vector<JsonValue> blocks;
    // An entry with both blob and text gives two blocks, the blob first. One with neither gives a
    // single empty text block, so the contents are never an empty list.
    if (entry.blob && !entry.blob->empty()) {
      JsonValue block = JsonValue::object();
      block["uri"] = uri;
      if (entry.blob_mime_type) block["mimeType"] = *entry.blob_mime_type;
      block["blob"] = *entry.blob;
      blocks.push_back(std::move(block));
    }
    if (!entry.content.empty()) blocks.push_back(text_block(uri, entry.content));
    if (blocks.empty()) blocks.push_back(text_block(uri, ""));
    co_return contents_of(std::move(blocks));
  }
  // A book URI is always the book's: the registry plays no part.
  auto book = co_await store()->lock();
  // The connection's own scope goes before the one the book has open, so a bound client reads
  // within its own workspace and project whatever the interface is showing.
  const std::optional<BookScope> scope = connection ? connection : book->scope();
  ResolvedContent resolved = co_await book->resolve_resource_content_in(uri, scope);
  if (auto* failure = std::get_if<StoreFailure>(&resolved)) {
    JsonValue data = JsonValue::object();
    data["error"] = failure->text;
    throw McpError(jsonrpc::kInternalError, "Could not read document resource", std::move(data));
  }
  auto* text = std::get_if<std::string>(&resolved);
  // Anything that is neither a failure nor text is reported as not found, so a client can tell a
  // missing document from a failed read.
  if (text == nullptr) not_found(uri);
  co_return contents_of({text_block(uri, std::move(*text))});
}

asio::awaitable<std::vector<JsonValue>> AgUiMcpServer::list_protocol_resources() const {
  const std::optional<BookScope> scope = co_await connection_scope();
  std::vector<JsonValue> out;
  // A connection without a scope sees the registry as it stands, book URIs included, and nothing
  // generated.
  if (!scope) {
    auto held = co_await read_state();
    for (const auto& [uri, entry] : shared_->state.resources) out.push_back(listed_resource(uri, entry.resource.name));
    co_return out;
  }
  auto book = co_await store()->lock();
  auto held = co_await read_state();
  for (const auto& [uri, entry] : shared_->state.resources) {
    // With a scope, registered book entries are left out and the book's own listing for that scope
    // takes their place. While the book is not connected, such a connection sees no book entries
    // at all.
    if (!is_vesko_book_uri(uri)) out.push_back(listed_resource(uri, entry.resource.name));
  }
  if (book->is_connected()) {
    const std::vector<RegisterResourceRequest> entries = co_await book->generate_dynamic_resources_in(scope);
    for (const auto& entry : entries) {
      out.push_back(listed_resource(entry.uri, entry.name));
    }
  }
  co_return out;
}

// ---- prompts

asio::awaitable<std::string> AgUiMcpServer::register_prompt(RegisterPromptRequest request) const {
  auto held = co_await write_state();
  const std::string name = request.name;
  shared_->state.prompts.insert_or_assign(
      name, PromptEntry{Prompt{request.name, std::move(request.description), std::move(request.parameters)},
                        std::move(request.template_text)});
  log::info("Registered prompt: " + name);
  co_return name;
}

asio::awaitable<std::vector<Prompt>> AgUiMcpServer::list_all_prompts() const {
  auto held = co_await read_state();
  std::vector<Prompt> out;
  for (const auto& [name, entry] : shared_->state.prompts) out.push_back(entry.prompt);
  co_return out;
}

asio::awaitable<std::optional<std::string>> AgUiMcpServer::get_prompt(const std::string& name,
                                                                      const std::optional<JsonValue>& arguments) const {
  auto held = co_await read_state();
  const auto found = shared_->state.prompts.find(name);
  if (found == shared_->state.prompts.end()) co_return std::nullopt;
  // The template is filled from a copy, so the stored text keeps its placeholders for the next
  // call.
  co_return fill_prompt_template(found->second.template_text, arguments);
}

JsonValue AgUiMcpServer::get_info() {
  // An empty object announces a capability without its optional parts, such as list-change
  // notices.
  JsonValue capabilities = JsonValue::object();
  capabilities["prompts"] = JsonValue::object();
  capabilities["resources"] = JsonValue::object();
  capabilities["tools"] = JsonValue::object();
  JsonValue server_info = JsonValue::object();
  server_info["name"] = "okrin-ag-ui-mcp-server";
  server_info["version"] = "0.1.0";
  JsonValue out = JsonValue::object();
  out["protocolVersion"] = "2025-03-26";
  out["capabilities"] = std::move(capabilities);
  out["serverInfo"] = std::move(server_info);
  // The tool names in this text are written by hand and do not follow build_router, so renaming a
  // tool means changing them here too.
  out["instructions"] =
      "AG-UI MCP Server for Okrin applications. This server implements the Agent User Interaction Protocol (AG-UI) "
      "as an MCP server, enabling LLMs to interact with frontend UI components through standardized tool calls and "
      "event streaming. Supports tools, resources, and prompts. Available tools: register_ui_action (register new UI "
      "actions), trigger_ui_action (trigger registered UI actions), send_ag_ui_event (send custom events), "
      "update_agent_state (manage agent state), list_ui_actions (view available actions). UI actions are registered "
      "by frontend components and executed via trigger_ui_action. Use resources for data access and prompts for "
      "templated content.";
  return out;
}

}  // namespace quenlor::uimcp
