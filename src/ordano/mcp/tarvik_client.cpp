/*
 * Sends JSON-RPC requests over a transport and hands each answer back to the coroutine that waits
 * for it, matched by integer id. initialize takes the transport, starts read_loop, performs the
 * handshake and only then publishes the Peer that ready_peer gives to the other methods. A request
 * passes through run_with_timeout, exchange and send_and_wait; exchange leaves a channel sender in
 * Peer::pending, and read_loop answers it through route or refuse_unreadable. When the transport
 * runs dry, end_connection drops the remaining senders, which fails their requests. Peer's mutex
 * guards that shared map and is not held across a co_await.
 */
#include "ordano/mcp/tarvik_client.h"

#include <charconv>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/async/cancel.h"
#include "common/async/channel.h"
#include "common/codec/json_value_codec.h"
#include "common/jsonrpc/jsonrpc.h"
#include "common/log/log.h"
#include "ordano/mcp/mcp_error.h"
#include "ordano/mcp/server_env.h"
#include "ordano/mcp/stdio_transport.h"

namespace ordano {

namespace asio = boost::asio;
using quenlor::codec::JsonData;
using quenlor::codec::JsonValue;

namespace {

// An answer that carries neither a result nor an error: the request failed
// in a way the server did not say.
struct MalformedAnswer {
  std::string text;
};

// What the reader hands to one waiter. An unreadable message and an answer without result or error
// both travel as MalformedAnswer, so send_and_wait treats them alike.
struct RpcAnswer {
  std::variant<JsonValue, McpRpcError, MalformedAnswer> value;
};
using AnswerChannel = quenlor::async::Channel<RpcAnswer>;

// How one exchange ended.
struct ExchangeFailed {
  std::string text;  // "JSON-RPC error -32601: ...", "transport closed", the transport's text
};
// Kept apart from ExchangeFailed because the callers word a time-out themselves, with their own
// label and the length of the wait.
struct ExchangeTimedOut {};
using Exchange = std::variant<JsonValue, ExchangeFailed, ExchangeTimedOut>;

}  // namespace

// State of one connection, shared by the reader, the server-request tasks and the callers. Each
// holds a shared_ptr, so it outlives the TarvikClient while one of them still runs. Executor,
// transport and handler are set before read_loop is spawned and stay unchanged afterwards, so they
// are read without the mutex; next_id, pending and ended need it.
struct TarvikClient::Peer {
  asio::any_io_executor executor;
  std::shared_ptr<McpTransport> transport;
  std::shared_ptr<const LoggingClientHandler> handler;
  std::mutex mutex;
  std::int64_t next_id = 0;
  // Whoever removes an entry under the mutex owns the right to answer it, so a request gets at
  // most one answer. Destroying a sender unanswered ends its waiter's recv() with nothing.
  std::unordered_map<std::int64_t, AnswerChannel::Sender> pending;
  // Set in the same locked step that empties pending. A request therefore either registers before
  // that and is woken by it, or sees the flag in exchange and fails at once; none can register
  // afterwards and wait for a reader that is gone.
  bool ended = false;
  quenlor::async::CancellationToken ended_token;
};

namespace {

using Peer = TarvikClient::Peer;

// Fails the outstanding requests and stops the running server-request handlers, once read_loop has
// no more messages to expect.
void end_connection(Peer& peer) {
  std::unordered_map<std::int64_t, AnswerChannel::Sender> taken;
  {
    std::lock_guard lock(peer.mutex);
    peer.ended = true;
    // The senders are moved out so that they are destroyed after the lock is released; whatever
    // their end wakes does not find the mutex held.
    taken.swap(peer.pending);
  }
  taken.clear();  // every waiter sees the end: "transport closed"
  peer.ended_token.cancel();
}

// Runs the handler for one server request and sends its reply. It has a task of its own because a
// slow handler awaited inside read_loop would hold back the answers to this client's own requests.
asio::awaitable<void> serve_request(std::shared_ptr<Peer> peer, JsonValue id, std::string method, JsonValue params) {
  auto handling = peer->handler->handle_request(id, std::move(method), std::move(params));
  McpHandlerReply reply;
  bool ended = false;
  try {
    // Races the handler against the end of the connection, so a handler that waits for something
    // slow does not keep the Peer alive after end_connection cancels the token.
    auto racing = quenlor::async::or_cancel(std::move(handling), peer->ended_token);
    reply = co_await std::move(racing);
  } catch (const quenlor::async::CancelErr&) {
    ended = true;
  }
  if (ended) co_return;  // the connection is gone: nobody to answer
  JsonValue message;
  if (auto* result = std::get_if<JsonValue>(&reply)) {
    message = quenlor::jsonrpc::success_reply(std::move(id), std::move(*result));
  } else {
    const auto& error = std::get<McpRpcError>(reply);
    message = quenlor::jsonrpc::error_reply(std::move(id), error.code, error.message);
  }
  // Nobody awaits this detached task, so a failed send has no caller to reach and is only logged.
  try {
    auto sending = peer->transport->send(quenlor::jsonrpc::to_line(message), std::nullopt);
    co_await std::move(sending);
  } catch (const McpError& error) {
    quenlor::log::debug(std::string("MCP reply to server request not sent: ") + error.what());
  }
}

// Sorts one message: a string "method" marks a request or notification from the server, anything
// else is taken as an answer. For example {"id":3,"result":{}} removes waiter 3 from pending and
// delivers {} to it. read_loop awaits this call, which keeps notifications in the order they
// arrived.
asio::awaitable<void> route(std::shared_ptr<Peer> peer, JsonValue message) {
  if (!message.is_object()) {
    quenlor::log::warn("MCP server sent a message that is not an object");
    co_return;
  }
  // Tested before the id, because a server request carries both. Its id comes from the server's
  // own numbering and may equal one of ours, so reading it as an answer would wake the wrong
  // waiter.
  if (const auto method = message.find("method"); method != message.end() && method->is_string()) {
    std::string name = method->get<std::string>();
    JsonValue params;
    if (const auto p = message.find("params"); p != message.end()) params = std::move(*p);
    if (quenlor::jsonrpc::is_notification(message)) {
      if (peer->handler) peer->handler->handle_notification(name, params);
    } else if (peer->handler) {
      asio::co_spawn(peer->executor, serve_request(peer, message["id"], std::move(name), std::move(params)),
                     asio::detached);
    }
    co_return;
  }
  const auto id = message.find("id");
  // exchange hands out integers counted from 0, so a string or null id cannot belong to a waiter.
  // An error reply with a null id ends here too.
  if (id == message.end() || !id->is_number_integer()) {
    quenlor::log::warn("MCP server sent an answer with an id this client never used");
    co_return;
  }
  // Taken out under the lock but answered after it: send is awaited, and a mutex held over a
  // suspension could block other threads or be released on a different one.
  AnswerChannel::Sender waiter;
  {
    std::lock_guard lock(peer->mutex);
    const auto it = peer->pending.find(id->get<std::int64_t>());
    if (it == peer->pending.end()) co_return;  // its waiter gave up (timed out)
    waiter = std::move(it->second);
    peer->pending.erase(it);
  }
  RpcAnswer answer;
  // An "error" member that is null does not count as an error, so {"error":null,"result":1}
  // succeeds with 1.
  if (const auto error = message.find("error"); error != message.end() && !error->is_null()) {
    McpRpcError failure;
    if (const auto code = error->find("code"); code != error->end() && code->is_number_integer()) {
      failure.code = code->get<std::int64_t>();
    }
    if (const auto text = error->find("message"); text != error->end() && text->is_string()) {
      failure.message = text->get<std::string>();
    }
    answer.value = std::move(failure);
  } else if (const auto result = message.find("result"); result != message.end()) {
    answer.value = std::move(*result);
  } else {
    // Still delivered, so the request fails now rather than at its time-out, or never if it has
    // none.
    answer.value = MalformedAnswer{"malformed JSON-RPC answer: it has neither a result nor an error"};
  }
  auto delivering = waiter.send(std::move(answer));
  co_await std::move(delivering);
}

// A message that could not be read: when it names a request still waiting
// (its top-level integer "id"), that request fails now with `why` instead
// of waiting out its time-out.
asio::awaitable<void> refuse_unreadable(std::shared_ptr<Peer> peer, std::string_view text, std::string why) {
  const auto id_text = quenlor::jsonrpc::top_level_member_text(text, "id");
  std::int64_t id = 0;
  if (!id_text || id_text->empty()) co_return;
  // The whole member text must be an integer. 12 is accepted; 12.5 stops the conversion after 12
  // and "12" in quotes fails on its first character, so both are ignored rather than failing a
  // request they may not belong to.
  const auto [end, error] = std::from_chars(id_text->data(), id_text->data() + id_text->size(), id);
  if (error != std::errc() || end != id_text->data() + id_text->size()) co_return;
  AnswerChannel::Sender waiter;
  {
    std::lock_guard lock(peer->mutex);
    const auto it = peer->pending.find(id);
    if (it == peer->pending.end()) co_return;
    waiter = std::move(it->second);
    peer->pending.erase(it);
  }
  RpcAnswer answer;
  answer.value = MalformedAnswer{std::move(why)};
  auto delivering = waiter.send(std::move(answer));
  co_await std::move(delivering);
}

// The one consumer of receive(). Each message is routed completely before the next is fetched, and
// a message that cannot be read is refused without ending the connection. Only an empty receive()
// leaves the loop.
asio::awaitable<void> read_loop(std::shared_ptr<Peer> peer) {
  for (;;) {
    auto receiving = peer->transport->receive();
    std::optional<std::string> text = co_await std::move(receiving);
    if (!text) break;
    JsonValue message;
    // Carries the failure out of the catch block, since C++ does not allow co_await inside a
    // handler.
    std::optional<std::string> unreadable;
    try {
      message = quenlor::jsonrpc::parse_message(*text, kMcpMaxJsonDepth);
    } catch (const std::exception& error) {
      // Tells a message that is too deep from one that is not JSON. At depth 300 the text names
      // 300 and the limit of 256; at 256 or less the parser's own message is used.
      const std::size_t depth = quenlor::jsonrpc::nesting_depth(*text);
      unreadable = depth > static_cast<std::size_t>(kMcpMaxJsonDepth)
                       ? "the answer nests " + std::to_string(depth) + " levels of arrays and objects, deeper than the " +
                             std::to_string(kMcpMaxJsonDepth) + " this client reads"
                       : std::string("the answer is not JSON: ") + error.what();
    }
    if (unreadable) {
      quenlor::log::warn("MCP server sent a message that cannot be read: " + *unreadable);
      // The callee only views the text, which stays valid because this frame owns it and awaits
      // the call before going on.
      auto refusing = refuse_unreadable(peer, *text, std::move(*unreadable));
      co_await std::move(refusing);
      continue;
    }
    // The raw text is no longer needed once parsed; dropping it avoids holding a large message in
    // both forms while it is routed.
    text.reset();
    // A JSON-RPC batch: its elements are routed one after another, as if they had arrived
    // separately.
    if (message.is_array()) {
      for (auto& one : message) {
        auto routing = route(peer, std::move(one));
        co_await std::move(routing);
      }
    } else {
      auto routing = route(peer, std::move(message));
      co_await std::move(routing);
    }
  }
  end_connection(*peer);
}

// Sends the line and then waits for the reader to fill the channel. A failed send returns at once,
// since no answer can be expected. A transport that waits inside send gets the same time limit as
// the caller.
asio::awaitable<Exchange> send_and_wait(std::shared_ptr<Peer> peer, std::string line,
                                        std::optional<std::chrono::nanoseconds> timeout,
                                        AnswerChannel::Receiver answers) {
  std::optional<std::string> failure;
  try {
    auto sending = peer->transport->send(std::move(line), timeout);
    co_await std::move(sending);
  } catch (const McpError& error) {
    failure = error.message();
  }
  if (failure) co_return Exchange{ExchangeFailed{std::move(*failure)}};
  auto receiving = answers.recv();
  std::optional<RpcAnswer> answer = co_await std::move(receiving);
  // No answer means the sender was destroyed unused, which end_connection does when the connection
  // is over.
  if (!answer) co_return Exchange{ExchangeFailed{"transport closed"}};
  if (auto* error = std::get_if<McpRpcError>(&answer->value)) {
    co_return Exchange{ExchangeFailed{"JSON-RPC error " + std::to_string(error->code) + ": " + error->message}};
  }
  if (auto* malformed = std::get_if<MalformedAnswer>(&answer->value)) {
    co_return Exchange{ExchangeFailed{std::move(malformed->text)}};
  }
  co_return Exchange{std::move(std::get<JsonValue>(answer->value))};
}

// One round trip, ending as a result, a failure or a time-out. The waiter is registered before the
// line is sent, because the reader may see a quick answer before send returns.
asio::awaitable<Exchange> exchange(std::shared_ptr<Peer> peer, std::string method,
                                   std::optional<JsonValue> params, McpTimeout timeout) {
  // Room for one is enough: an entry leaves pending when it is answered, so there is no second
  // send that would hold up the reader.
  auto [tx, rx] = quenlor::async::make_channel<RpcAnswer>(1);
  std::int64_t id = 0;
  {
    std::lock_guard lock(peer->mutex);
    // Checked under the same lock as the insertion below, which pairs with end_connection setting
    // the flag and emptying the map together.
    if (peer->ended) co_return Exchange{ExchangeFailed{"transport closed"}};
    id = peer->next_id++;
    peer->pending.emplace(id, std::move(tx));
  }
  JsonValue message = JsonValue::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  message["method"] = method;
  // Absent params leave the member out instead of sending null.
  if (params) message["params"] = std::move(*params);
  std::string line = quenlor::jsonrpc::to_line(message);
  // Frees the JSON tree before the wait, which may be long; only the serialized line is still
  // needed.
  message = nullptr;
  // Does nothing when the entry was already taken by the reader. After a time-out it removes the
  // waiter, so a late answer finds no entry in route and is dropped there.
  const auto forget = [&] {
    std::lock_guard lock(peer->mutex);
    peer->pending.erase(id);
  };
  if (!timeout) {
    auto waiting = send_and_wait(peer, std::move(line), timeout, std::move(rx));
    Exchange result = co_await std::move(waiting);
    forget();
    co_return result;
  }
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, *timeout);
  // The first to finish cancels the other, and the group completes once both have ended. So
  // send_and_wait has stopped using the receiver by the time forget() runs.
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, send_and_wait(peer, std::move(line), timeout, std::move(rx)), asio::deferred),
      timer.async_wait(asio::deferred));
  auto [order, failure, result, timer_error] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  forget();
  // Index 1 is the timer. With a limit of 10 s and an answer due after 12 s, the order starts with
  // 1 and the exchange counts as timed out.
  if (order[0] == 1) co_return Exchange{ExchangeTimedOut{}};
  // An exception that send_and_wait does not turn into a failure text arrives here as an
  // exception_ptr and would be lost without this.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(result);
}

// The result of a request, or its error as run_with_timeout words it.
asio::awaitable<JsonValue> run_with_timeout(std::shared_ptr<Peer> peer, std::string method,
                                            std::optional<JsonValue> params, McpTimeout timeout) {
  // method is copied rather than moved, since both error texts below still need it.
  auto exchanging = exchange(peer, method, std::move(params), timeout);
  Exchange result = co_await std::move(exchanging);
  if (std::holds_alternative<ExchangeTimedOut>(result)) {
    // timeout holds a value here: exchange reports a time-out only from the branch that started a
    // timer.
    throw McpError("timed out awaiting " + method + " after " + timeout_text(*timeout), {"deadline has elapsed"});
  }
  if (auto* failed = std::get_if<ExchangeFailed>(&result)) throw McpError(method + " failed: " + failed->text);
  co_return std::move(std::get<JsonValue>(result));
}

// Decodes a server's result into a record and turns any decoding error into McpError, so callers
// have one type to catch.
template <class T>
T read_result(JsonValue value) {
  try {
    return quenlor::codec::read_json_value<T>(std::move(value), kMcpMaxJsonDepth);
  } catch (const std::exception& error) {
    throw McpError(error.what());
  }
}

template <class T>
std::optional<JsonValue> params_value(const std::optional<T>& params) {
  if (!params) return std::nullopt;
  return quenlor::codec::to_json_value(*params);
}

}  // namespace

// pending_transport_ is copied before the parameter is moved from, because members are initialized
// in the order the class declares them. Swapping the two declarations would leave
// pending_transport_ empty.
TarvikClient::TarvikClient(asio::any_io_executor executor, std::shared_ptr<McpTransport> transport)
    : executor_(std::move(executor)), pending_transport_(transport), transport_(std::move(transport)) {}

// Releasing the reference would not be enough: read_loop keeps the Peer alive, and the Peer holds
// the transport. Closing makes receive() end, and with it the loop.
TarvikClient::~TarvikClient() {
  if (transport_) transport_->close();
}

std::shared_ptr<TarvikClient> TarvikClient::new_stdio_client(
    asio::any_io_executor executor, const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::map<std::string, std::string>>& env, const std::vector<std::string>& env_vars,
    const std::optional<std::filesystem::path>& cwd, McpTimeout write_timeout) {
  StdioServerCommand command{program, args, create_env_for_mcp_server(env, env_vars), cwd, write_timeout};
  auto transport = start_stdio_transport(executor, command);
  return std::make_shared<TarvikClient>(std::move(executor), std::move(transport));
}

std::shared_ptr<TarvikClient> TarvikClient::new_streamable_http_client(
    asio::any_io_executor executor, const std::string& server_name, const std::string& url,
    const std::optional<std::string>& bearer_token, const std::optional<std::map<std::string, std::string>>& http_headers,
    const std::optional<std::map<std::string, std::string>>& env_http_headers, OAuthCredentialsStoreMode store_mode,
    const McpHttpEnvironment& http) {
  HttpServerTarget target;
  target.url = url;
  target.headers = build_default_headers(http_headers, env_http_headers);
  target.bearer_token = bearer_token;
  // Comes after the headers are built, since the token source is given them as well.
  if (!bearer_token && http.oauth) target.token_provider = http.oauth(server_name, url, store_mode, target.headers);
  auto transport = make_http_transport(executor, std::move(target), http.pool);
  return std::make_shared<TarvikClient>(std::move(executor), std::move(transport));
}

// Claims the transport, starts the reader and performs the handshake. Each failure handled after
// that closes the transport and leaves peer_ unset; pending_transport_ stays empty, so a failed
// client cannot be initialized again and a new one is needed.
asio::awaitable<mcp::InitializeResult> TarvikClient::initialize(mcp::InitializeRequestParams params, McpTimeout timeout,
                                                                ElicitationRequestSender send_elicitation,
                                                                ToolProgressSender progress_sender) {
  // Serialized first, because params is moved into the handler below.
  JsonValue params_json = quenlor::codec::to_json_value(params);
  auto peer = std::make_shared<Peer>();
  peer->executor = executor_;
  peer->handler = std::make_shared<LoggingClientHandler>(std::move(params), std::move(send_elicitation),
                                                         std::move(progress_sender));
  {
    std::lock_guard lock(mutex_);
    if (peer_) throw McpError("client already initialized");
    if (!pending_transport_) throw McpError("client already initializing");
    // Moving the pointer out under the lock is the claim: of two concurrent calls one gets the
    // transport, and the other finds it null and throws.
    peer->transport = std::move(pending_transport_);
  }
  // The reader has to run before the handshake, as nothing else would deliver its answer. exchange
  // is called directly because ready_peer would still refuse.
  asio::co_spawn(executor_, read_loop(peer), asio::detached);
  auto handshaking = exchange(peer, "initialize", std::move(params_json), timeout);
  Exchange answer = co_await std::move(handshaking);
  if (std::holds_alternative<ExchangeTimedOut>(answer)) {
    peer->transport->close();
    throw McpError("timed out handshaking with MCP server after " + timeout_text(*timeout), {"deadline has elapsed"});
  }
  if (auto* failed = std::get_if<ExchangeFailed>(&answer)) {
    peer->transport->close();
    throw McpError("handshaking with MCP server failed: " + failed->text);
  }
  JsonValue& result = std::get<JsonValue>(answer);
  if (!result.is_object()) {
    peer->transport->close();
    throw McpError("handshake succeeded but server info was missing");
  }
  mcp::InitializeResult info;
  std::optional<std::string> unreadable;
  try {
    info = quenlor::codec::read_json_value<mcp::InitializeResult>(std::move(result));
  } catch (const std::exception& error) {
    unreadable = error.what();
  }
  if (unreadable) {
    peer->transport->close();
    throw McpError(*unreadable);
  }
  JsonValue initialized = quenlor::jsonrpc::notification("notifications/initialized", nullptr);
  initialized.erase("params");
  try {
    auto notifying = peer->transport->send(quenlor::jsonrpc::to_line(initialized), timeout);
    co_await std::move(notifying);
  } catch (const McpError& error) {
    unreadable = error.message();
  }
  if (unreadable) {
    peer->transport->close();
    throw McpError("handshaking with MCP server failed: " + *unreadable);
  }
  {
    std::lock_guard lock(mutex_);
    // Published only after the "initialized" notification went out, so no request from another
    // coroutine can reach the server ahead of it.
    peer_ = peer;
  }
  co_return info;
}

// Returns a shared_ptr of its own, so a call in flight keeps the Peer even if the client is
// destroyed meanwhile.
std::shared_ptr<TarvikClient::Peer> TarvikClient::ready_peer() const {
  std::lock_guard lock(mutex_);
  if (!peer_) throw McpError("MCP client not initialized");
  return peer_;
}

// The common path of the typed calls below. As the body of an awaitable starts only when it is
// awaited, "not initialized" is thrown at the co_await and not where the call is written.
asio::awaitable<JsonValue> TarvikClient::request(std::string method, std::optional<JsonValue> params,
                                                 McpTimeout timeout) {
  auto peer = ready_peer();
  auto running = run_with_timeout(std::move(peer), std::move(method), std::move(params), timeout);
  JsonValue result = co_await std::move(running);
  co_return result;
}

// Like the three calls after it, sends its params as one request and decodes the answer with
// read_result; a result of the wrong shape ends as McpError.
asio::awaitable<mcp::ListToolsResult> TarvikClient::list_tools(std::optional<mcp::ListToolsRequestParams> params,
                                                               McpTimeout timeout) {
  auto asking = request("tools/list", params_value(params), timeout);
  JsonValue result = co_await std::move(asking);
  co_return read_result<mcp::ListToolsResult>(std::move(result));
}

asio::awaitable<mcp::ListResourcesResult> TarvikClient::list_resources(
    std::optional<mcp::ListResourcesRequestParams> params, McpTimeout timeout) {
  auto asking = request("resources/list", params_value(params), timeout);
  JsonValue result = co_await std::move(asking);
  co_return read_result<mcp::ListResourcesResult>(std::move(result));
}

asio::awaitable<mcp::ListResourceTemplatesResult> TarvikClient::list_resource_templates(
    std::optional<mcp::ListResourceTemplatesRequestParams> params, McpTimeout timeout) {
  auto asking = request("resources/templates/list", params_value(params), timeout);
  JsonValue result = co_await std::move(asking);
  co_return read_result<mcp::ListResourceTemplatesResult>(std::move(result));
}

asio::awaitable<mcp::ReadResourceResult> TarvikClient::read_resource(mcp::ReadResourceRequestParams params,
                                                                     McpTimeout timeout) {
  auto asking = request("resources/read", quenlor::codec::to_json_value(params), timeout);
  JsonValue result = co_await std::move(asking);
  co_return read_result<mcp::ReadResourceResult>(std::move(result));
}

asio::awaitable<mcp::CallToolResult> TarvikClient::call_tool(std::string name, std::optional<JsonData> arguments,
                                                             std::optional<std::string> progress_token,
                                                             McpTimeout timeout) {
  JsonValue params = JsonValue::object();
  params["name"] = std::move(name);
  if (arguments) params["arguments"] = arguments->value();
  // Indexing creates the missing "_meta" object. A token "call-1" gives
  // {"_meta":{"progressToken":"call-1"}}; without a token the member is left out.
  if (progress_token) params["_meta"]["progressToken"] = std::move(*progress_token);
  auto asking = request("tools/call", std::move(params), timeout);
  JsonValue result = co_await std::move(asking);
  co_return convert_call_tool_result(std::move(result));
}

// A notification has no id, so nothing is registered in pending and the call ends when the
// transport has taken the message. A transport error passes through as it is, without the method
// name that run_with_timeout adds.
asio::awaitable<void> TarvikClient::send_custom_notification(std::string method, std::optional<JsonData> params,
                                                             McpTimeout timeout) {
  auto peer = ready_peer();
  JsonValue message = JsonValue::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::move(method);
  if (params) message["params"] = params->value();
  auto sending = peer->transport->send(quenlor::jsonrpc::to_line(message), timeout);
  co_await std::move(sending);
}

asio::awaitable<JsonData> TarvikClient::send_custom_request(std::string method, std::optional<JsonData> params,
                                                            McpTimeout timeout) {
  std::optional<JsonValue> value;
  if (params) value = params->value();
  auto asking = request(std::move(method), std::move(value), timeout);
  JsonValue result = co_await std::move(asking);
  co_return JsonData(std::move(result));
}

}  // namespace ordano
