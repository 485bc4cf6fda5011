#include "zir/toolserver/server.h"

#include <cmath>
#include <exception>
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

Json number_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace server_detail

using server_detail::initialize_result;
using server_detail::kNotSignedIn;
using server_detail::kSignInUnavailable;
using server_detail::kToolFailed;
using server_detail::number_or_null;
using quenlor::jsonrpc::error_reply;
using quenlor::jsonrpc::success_reply;

std::vector<Json> list_tools() {
  std::vector<Json> tools;
  for (const ToolEntry& tool : tool_table()) tools.push_back(tool.definition());
  return tools;
}

Json tool_success_reply(Json id, Json payload) {
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = quenlor::jsonrpc::to_pretty_text(payload);
  Json result = Json::object();
  result["structuredContent"] = std::move(payload);
  result["content"] = Json::array({std::move(content)});
  return success_reply(std::move(id), std::move(result));
}

SharedProgressCallback make_progress_reporter(Json token, NotificationSink sink) {
  auto report = [token = std::move(token), sink = std::move(sink)](ZirExecutionProgress update) {
    try {
      Json params = Json::object();
      params["progressToken"] = token;
      params["progress"] = number_or_null(update.progress);
      params["total"] = update.total ? number_or_null(*update.total) : Json(nullptr);
      params["message"] = std::move(update.message);
      sink(quenlor::jsonrpc::notification("notifications/progress", std::move(params)));
    } catch (...) {
      // A progress line that cannot be made or written is dropped; the tool goes on.
    }
  };
  return std::make_shared<const ProgressCallback>(std::move(report));
}

Zirserve::Zirserve(ServerConfig config, std::shared_ptr<AuthGuard> guard, NotificationSink notifications)
    : config_(std::move(config)), guard_(std::move(guard)), notifications_(std::move(notifications)) {
  if (!guard_) guard_ = AuthGuard::disabled();
  if (!notifications_) notifications_ = [](const Json&) {};
  resolver_ = std::make_shared<WatchlistResolver>(config_.watchlist_store);
  resolver_->set_auth(guard_);
}

boost::asio::awaitable<std::optional<Json>> Zirserve::handle_request(Json message) const {
  try {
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
      if (*method == "auth/set") guard_->handle_notification(message);
      co_return std::nullopt;
    }
    Json id = quenlor::jsonrpc::id_of(message);
    const auto params_member = message.find("params");
    Json params = params_member == message.end() ? Json(nullptr) : std::move(*params_member);

    if (*method == "ping") co_return success_reply(std::move(id), Json::object());
    if (*method == "initialize") co_return success_reply(std::move(id), initialize_result());
    if (*method == "tools/list") {
      Json result = Json::object();
      result["tools"] = list_tools();
      co_return success_reply(std::move(id), std::move(result));
    }
    if (*method == "tools/call") co_return co_await call_tool(std::move(id), std::move(params));
    co_return error_reply(std::move(id), quenlor::jsonrpc::kMethodNotFound, "Method not found: " + *method);
  } catch (const std::bad_alloc&) {
    co_return error_reply(quenlor::jsonrpc::id_of(message), quenlor::jsonrpc::kInternalError,
                          "Internal error: out of memory");
  } catch (const std::exception& error) {
    co_return error_reply(quenlor::jsonrpc::id_of(message), quenlor::jsonrpc::kInternalError,
                          std::string("Internal error: ") + error.what());
  }
}

boost::asio::awaitable<Json> Zirserve::call_tool(Json id, Json params) const {
  const auto name = params.is_object() ? params.find("name") : params.end();
  if (!params.is_object() || name == params.end() || !name->is_string()) {
    co_return error_reply(std::move(id), quenlor::jsonrpc::kInvalidParams, "Missing tool name");
  }
  if (const std::optional<AuthCheckError> refused = co_await guard_->ensure_valid()) {
    const std::int64_t code = refused->kind == AuthCheckKind::Transient ? kSignInUnavailable : kNotSignedIn;
    co_return error_reply(std::move(id), code, "auth check failed: " + refused->message);
  }
  const auto arguments_member = params.find("arguments");
  Json arguments = arguments_member == params.end() ? Json(nullptr) : std::move(*arguments_member);

  ToolContext context;
  context.credentials = guard_->current_credentials();
  context.config = &config_;
  context.resolver = resolver_.get();
  if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object()) {
    if (const auto token = meta->find("progressToken"); token != meta->end()) {
      context.progress = make_progress_reporter(*token, notifications_);
    }
  }
  std::string tool_name = name->get<std::string>();
  try {
    Json payload = co_await call_tool_with_auth(std::move(tool_name), std::move(arguments), std::move(context));
    co_return tool_success_reply(std::move(id), std::move(payload));
  } catch (const std::bad_alloc&) {
    co_return error_reply(std::move(id), kToolFailed, "out of memory");
  } catch (const std::exception& error) {
    // Only the outermost message goes to the client.
    co_return error_reply(std::move(id), kToolFailed, error.what());
  }
}

}  // namespace zir::toolserver
