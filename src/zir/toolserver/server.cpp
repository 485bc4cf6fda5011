/*
 * Answers the JSON-RPC messages of a tool server: a parsed message goes in, and a reply, or
 * nothing for a notification, comes out. handle refuses repeated keys, answers the simple methods
 * itself and passes tools/call to call_tool, which checks the sign-in, builds the tool's context
 * and runs it. Progress lines leave by a separate path, from the tool's callback through a
 * ProgressStream to the notification sink, until the call ends and closes the stream. The
 * configuration, guard and resolver belong to the Zirserve object and are shared by its calls.
 */
#include "zir/toolserver/server.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "zir/toolserver/dispatch.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace server_detail {

using quenlor::jsonrpc::error_reply;
using quenlor::jsonrpc::success_reply;

constexpr std::int64_t kNotSignedIn = -32001;
constexpr std::int64_t kSignInUnavailable = -32002;
constexpr std::int64_t kToolFailed = -32000;

// The protocol version is fixed; the one a client asks for is not consulted.
Json initialize_result() {
  Json server_info = Json::object();
  server_info["name"] = std::string(kServerName);
  server_info["version"] = std::string(kServerVersion);
  Json capabilities = Json::object();
  capabilities["tools"] = Json::object();
  Json result = Json::object();
  result["protocolVersion"] = std::string(kProtocolVersion);
  result["serverInfo"] = std::move(server_info);
  result["capabilities"] = std::move(capabilities);
  return result;
}

// Closes a call's progress stream however the call ends.
struct StreamCloser {
  std::shared_ptr<ProgressStream> stream;
  ~StreamCloser() {
    // The tool may still hold the callback, which keeps the stream alive, so the stream has to be
    // closed explicitly to fall silent. A null stream means the client asked for no progress.
    if (stream) stream->close();
  }
};

std::string duplicate_text(const quenlor::jsonrpc::RepeatedKey& key) { return "duplicate field `" + key.key + "`"; }

// The reply to a message whose own members repeat a key, or nothing when it
// is a notification: an id that is itself repeated cannot be told.
std::optional<Json> repeated_member_reply(const Json& message, const quenlor::jsonrpc::RepeatedKey& key) {
  const bool id_repeated = key.key == "id";
  if (!id_repeated && quenlor::jsonrpc::is_notification(message)) return std::nullopt;
  return error_reply(id_repeated ? Json(nullptr) : quenlor::jsonrpc::id_of(message), quenlor::jsonrpc::kInvalidRequest,
                     "Invalid Request: duplicate key `" + key.key + "`");
}

}  // namespace server_detail

using server_detail::initialize_result;
using server_detail::kNotSignedIn;
using server_detail::kSignInUnavailable;
using server_detail::kToolFailed;
using server_detail::duplicate_text;
using server_detail::repeated_member_reply;
using server_detail::StreamCloser;
using quenlor::jsonrpc::first_repeated_within;
using quenlor::jsonrpc::RepeatedKey;
using quenlor::jsonrpc::error_reply;
using quenlor::jsonrpc::success_reply;

std::vector<Json> list_tools() {
  std::vector<Json> tools;
  for (const ToolEntry& tool : tool_table()) tools.push_back(tool.definition());
  return tools;
}

Json tool_success_reply(Json id, Json payload) {
  // Rendered in a statement of its own: inside the call below, the payload could be moved away
  // before it is read.
  std::string text = quenlor::jsonrpc::to_pretty_text(payload);
  return tool_success_reply(std::move(id), std::move(payload), std::move(text));
}

// Takes the text ready made, so that call_tool can measure it first without rendering the payload
// twice.
Json tool_success_reply(Json id, Json payload, std::string text) {
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = std::move(text);
  Json result = Json::object();
  result["structuredContent"] = std::move(payload);
  result["content"] = Json::array({std::move(content)});
  return success_reply(std::move(id), std::move(result));
}

ProgressStream::ProgressStream(Json token, NotificationSink sink)
    : token_(std::move(token)), sink_(std::move(sink)) {}

// callback uses shared_from_this, which throws unless a shared_ptr owns the object; creating
// streams here meets that condition.
std::shared_ptr<ProgressStream> ProgressStream::open(Json token, NotificationSink sink) {
  return std::make_shared<ProgressStream>(std::move(token), std::move(sink));
}

SharedProgressCallback ProgressStream::callback() {
  auto report = [stream = shared_from_this()](ZirExecutionProgress update) { stream->report(std::move(update)); };
  return std::make_shared<const ProgressCallback>(std::move(report));
}

void ProgressStream::report(ZirExecutionProgress update) {
  try {
    std::lock_guard lock(mutex_);
    // Checked under the lock, so a late update from a tool that outlives its call is dropped.
    if (closed_) return;
    // A value that is not finite stands for "no advance": it takes the last value sent, or 0
    // before the first line.
    double progress = std::isfinite(update.progress) ? update.progress : last_.value_or(0.0);
    if (last_ && progress <= *last_) {
      // Values sent must strictly increase. A lower value is dropped, and so is an equal one
      // unless it brings a new message. That one is nudged to the next double: after 0.5
      // "loading", 0.5 "scoring" leaves as about 0.5000000000000001.
      if (progress < *last_ || update.message.empty() || update.message == last_message_) return;
      progress = std::nextafter(*last_, std::numeric_limits<double>::infinity());
    }
    Json params = Json::object();
    params["progressToken"] = token_;
    params["progress"] = progress;
    if (update.total && std::isfinite(*update.total)) {
      // The total is raised where needed so that progress never exceeds it: 1.2 of 1.0 is sent as
      // 1.2 of 1.2.
      params["total"] = std::max(*update.total, progress);
    } else {
      params["total"] = nullptr;
    }
    params["message"] = update.message;
    // Recorded before the sink runs, so a line whose sending throws still counts as sent and is
    // not repeated.
    last_ = progress;
    last_message_ = std::move(update.message);
    // Sent under the stream's lock, so that lines leave in the order of their values.
    sink_(quenlor::jsonrpc::notification("notifications/progress", std::move(params)));
  } catch (...) {
    // A progress line that cannot be made or written is dropped; the tool goes on.
  }
}

void ProgressStream::close() {
  // Waits for a line that is just being sent; once close returns, no further line can leave.
  std::lock_guard lock(mutex_);
  closed_ = true;
}

SharedProgressCallback make_progress_reporter(Json token, NotificationSink sink) {
  return ProgressStream::open(std::move(token), std::move(sink))->callback();
}

Zirserve::Zirserve(ServerConfig config, std::shared_ptr<AuthGuard> guard, NotificationSink notifications)
    : config_(std::move(config)), guard_(std::move(guard)), notifications_(std::move(notifications)) {
  // A missing guard or sink is replaced here, so the other methods call both without a null test.
  if (!guard_) guard_ = AuthGuard::disabled();
  if (!notifications_) notifications_ = [](const Json&) {};
  // Reads config_, as the parameter has been moved from by now. The resolver gets the same guard
  // that call_tool checks.
  resolver_ = std::make_shared<WatchlistResolver>(config_.watchlist_store);
  resolver_->set_auth(guard_);
}

boost::asio::awaitable<std::optional<Json>> Zirserve::handle_request(Json message) const {
  co_return co_await handle(std::move(message), {});
}

boost::asio::awaitable<std::optional<Json>> Zirserve::handle_request(quenlor::jsonrpc::Incoming message) const {
  co_return co_await handle(std::move(message.value), std::move(message.repeated_keys));
}

// Answers a plain ping without starting a coroutine. Nothing means the message is left to handle,
// which also covers pings with repeated keys.
std::optional<Json> Zirserve::answer_at_once(const quenlor::jsonrpc::Incoming& message) {
  if (!message.repeated_keys.empty() || quenlor::jsonrpc::is_notification(message.value)) return std::nullopt;
  if (quenlor::jsonrpc::method_of(message.value) != "ping") return std::nullopt;
  return success_reply(quenlor::jsonrpc::id_of(message.value), Json::object());
}

boost::asio::awaitable<std::optional<Json>> Zirserve::handle(Json message, std::vector<RepeatedKey> repeated) const {
  try {
    // A key given twice in the message itself: which of its values was
    // meant cannot be told, so the message is refused whole.
    for (const RepeatedKey& key : repeated) {
      // An empty object path marks a repeat among the message's own members. Deeper repeats wait
      // until the method is known, because their treatment depends on it.
      if (key.object.empty()) co_return repeated_member_reply(message, key);
    }
    const std::optional<std::string> method = quenlor::jsonrpc::method_of(message);
    if (!method) {
      // A value that is not an object cannot name an id: it is answered with
      // id null. An object without a usable method is answered only when it
      // carries an id.
      if (!message.is_object()) co_return error_reply(nullptr, quenlor::jsonrpc::kInvalidRequest, "Missing method");
      const auto id = message.find("id");
      co_return quenlor::jsonrpc::error_reply_unless_notification(id == message.end() ? nullptr : &*id,
                                                                  quenlor::jsonrpc::kInvalidRequest,
                                                                  "Missing method");
    }
    if (quenlor::jsonrpc::is_notification(message)) {
      // The one notification that has an effect. The repeated keys go along for the guard to
      // judge, since no error reply can be sent.
      if (*method == "auth/set") guard_->handle_notification(message, repeated);
      co_return std::nullopt;
    }
    Json id = quenlor::jsonrpc::id_of(message);
    const auto params_member = message.find("params");
    // Only the params are moved out. The message keeps its id, which the catch blocks below read
    // again after the local id may have been moved away.
    Json params = params_member == message.end() ? Json(nullptr) : std::move(*params_member);

    const bool known = *method == "ping" || *method == "initialize" || *method == "tools/list" || *method == "tools/call";
    if (!known) {
      co_return error_reply(std::move(id), quenlor::jsonrpc::kMethodNotFound, "Method not found: " + *method);
    }
    // A tool's arguments are the tool's to refuse, in its own words.
    for (const RepeatedKey& key : repeated) {
      // Two "name" keys in the params are refused here, while two equal keys inside the arguments
      // of tools/call pass on to call_tool.
      if (*method != "tools/call" || !key.lies_within("/params/arguments")) {
        co_return error_reply(std::move(id), quenlor::jsonrpc::kInvalidParams, "Invalid params: " + duplicate_text(key));
      }
    }
    if (*method == "ping") co_return success_reply(std::move(id), Json::object());
    if (*method == "initialize") co_return success_reply(std::move(id), initialize_result());
    if (*method == "tools/list") {
      Json result = Json::object();
      result["tools"] = list_tools();
      co_return success_reply(std::move(id), std::move(result));
    }
    // call_tool turns a tool's own exceptions into replies. What reaches the handlers below from
    // it was thrown outside its try block, for example by the sign-in check, and is reported as an
    // internal error.
    co_return co_await call_tool(std::move(id), std::move(params), std::move(repeated));
  } catch (const std::bad_alloc&) {
    co_return error_reply(quenlor::jsonrpc::id_of(message), quenlor::jsonrpc::kInternalError,
                          "Internal error: out of memory");
  } catch (const std::exception& error) {
    co_return error_reply(quenlor::jsonrpc::id_of(message), quenlor::jsonrpc::kInternalError,
                          std::string("Internal error: ") + error.what());
  }
}

boost::asio::awaitable<Json> Zirserve::call_tool(Json id, Json params, std::vector<RepeatedKey> repeated) const {
  // This iterator points into params and is read again further down, so params itself must stay in
  // place; later only the value of its "arguments" member is moved out.
  const auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string()) {
    co_return error_reply(std::move(id), quenlor::jsonrpc::kInvalidParams, "Missing tool name");
  }
  if (const std::optional<AuthCheckError> refused = co_await guard_->ensure_valid()) {
    // Two codes let a client tell a passing failure of the check from a missing sign-in.
    const std::int64_t code = refused->kind == AuthCheckKind::Transient ? kSignInUnavailable : kNotSignedIn;
    co_return error_reply(std::move(id), code, "auth check failed: " + refused->message);
  }
  const auto arguments_member = params.find("arguments");
  Json arguments = arguments_member == params.end() ? Json(nullptr) : std::move(*arguments_member);

  ToolContext context;
  // Read only after the check has passed. The config and resolver pointers below are borrowed from
  // this object, which must therefore outlive the call.
  context.credentials = guard_->current_credentials();
  context.config = &config_;
  context.resolver = resolver_.get();
  // Declared outside the try block so that it covers the error replies too. It is destroyed after
  // the reply is built but before the awaiting caller resumes, so no progress line follows the
  // reply.
  StreamCloser progress;
  if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    if (const auto token = meta->find("progressToken"); token != meta->end()) {
      progress.stream = ProgressStream::open(*token, notifications_);
      context.progress = progress.stream->callback();
    }
  }
  std::string tool_name = name->get<std::string>();
  try {
    // Inside the try block, so that an exception from the refusal becomes a tool failure reply and
    // not an internal error.
    if (const RepeatedKey* key = first_repeated_within(repeated, "/params/arguments")) {
      refuse_repeated_argument(tool_name, key->key);
    }
    // The name is moved into the call, but the size message below still needs it.
    const std::string called = tool_name;
    Json payload = co_await call_tool_with_auth(std::move(tool_name), std::move(arguments), std::move(context));
    // The limit applies to this rendered text in bytes, and the same string then goes into the
    // reply.
    std::string text = quenlor::jsonrpc::to_pretty_text(payload);
    // The reply carries the payload twice (structured and as text); a client
    // cannot take one of gigabytes, and an agent's context far less.
    if (text.size() > config_.max_result_bytes) {
      co_return error_reply(std::move(id), kToolFailed,
                            called + " result of " + std::to_string(text.size()) + " bytes is more than the " +
                                std::to_string(config_.max_result_bytes) +
                                " bytes a tool result may hold; narrow the request (fewer tickers, plots or "
                                "parameter values, or a shorter date range) and call again");
    }
    co_return tool_success_reply(std::move(id), std::move(payload), std::move(text));
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would otherwise catch it and send the
    // library's own wording.
    co_return error_reply(std::move(id), kToolFailed, "out of memory");
  } catch (const std::exception& error) {
    // Only the outermost message goes to the client.
    co_return error_reply(std::move(id), kToolFailed, error.what());
  }
}

}  // namespace zir::toolserver
