#include "app/notification/notification_client.h"

#include <algorithm>

#include "app/account/account_commands.h"
#include "app/account/account_settings.h"
#include "app/account/auth_manager.h"
#include "app/shell/command_args.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace notification_detail {

using codec::JsonValue;

constexpr std::size_t kBatchSize = 500;

std::shared_ptr<AuthManager> auth_of(const CommandContext& call) { return auth_manager_of(call); }

// The access context, its failure after "Missing authentication information: ".
boost::asio::awaitable<AuthContext> context_for_change(const CommandContext& call) {
  const auto auth = auth_of(call);
  std::optional<std::string> failed;
  try {
    co_return co_await auth->require_context();
  } catch (const std::exception& e) {
    failed = e.what();
  }
  throw AppError("Missing authentication information: " + *failed);
}

// The service wants the JSON content type on every request, a GET's too;
// a POST has it from its body already, and a second one could be refused.
http::HttpRequest with_headers(http::HttpRequest request, const std::string& access_token) {
  request.bearer(access_token);
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const http::HttpHeader& h) {
    return ascii_iequals(h.name, "Content-Type");
  });
  if (!typed) request.header("Content-Type", "application/json");
  return request;
}

std::string notifications_url(const AuthManager& auth) { return auth.settings().notify_url + "/notifications/"; }

boost::asio::awaitable<void> post_change(CommandContext& call, const http::HttpClient& client, std::string url,
                                         const AuthContext& context, const JsonValue& body, const char* failure) {
  http::HttpResult sent = co_await http::async_send(
      call.app().runtime().blocking(), client,
      with_headers(http::HttpRequest::post(std::move(url), body.dump(), "application/json"), context.access_token));
  if (!sent) throw AppError(sent.error().message);
  if (!sent.value().success()) throw AppError(failure + http::status_code_text(sent.value().status));
}

}  // namespace notification_detail

using namespace notification_detail;

std::string_view wire_text(NotificationState state) {
  switch (state) {
    case NotificationState::All: return "all";
    case NotificationState::Unread: return "unread";
    case NotificationState::Read: return "read";
    case NotificationState::Archived: return "archived";
  }
  return "all";
}

std::string_view debug_name(NotificationState state) {
  switch (state) {
    case NotificationState::All: return "All";
    case NotificationState::Unread: return "Unread";
    case NotificationState::Read: return "Read";
    case NotificationState::Archived: return "Archived";
  }
  return "All";
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

boost::asio::awaitable<JsonValue> fetch_notifications(async::BlockingPool& pool, const http::HttpClient& client,
                                                      std::string notify_url, std::string access_token,
                                                      std::string user_id, std::string email, NotificationState filter,
                                                      std::optional<std::int64_t> after_seconds,
                                                      std::function<bool()> cancelled) {
  std::string url = notify_url + "/notifications/" + http::encode_path_segment(user_id) + "?email=" + form_encode(email);
  if (filter != NotificationState::All) url += "&state=" + std::string(wire_text(filter));
  if (after_seconds) url += "&after=" + std::to_string(*after_seconds);
  log::info("Fetching notifications from: " + url);
  http::HttpRequest request = with_headers(http::HttpRequest::get(url), access_token);
  request.cancelled = std::move(cancelled);
  http::HttpResult sent = co_await http::async_send(pool, client, std::move(request));
  if (!sent) throw std::runtime_error(sent.error().message);
  JsonValue body = JsonValue::parse(sent.value().body, nullptr, false);
  if (body.is_discarded()) throw std::runtime_error("error decoding response body: the body is not JSON");
  co_return body;
}

void install_notification_commands(CommandRegistry& commands) {
  commands.bind("fetch_notifications_page", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto state = call.optional_arg<std::string>("state");
    const auto limit = call.optional_arg<std::uint32_t>("limit");
    const auto before = call.optional_arg<std::int64_t>("before");
    const auto before_id = call.optional_arg<std::string>("beforeId");
    const auto auth = auth_of(call);
    const AuthContext context = co_await auth->require_context();
    std::string url = notifications_url(*auth) + http::encode_path_segment(context.user_id) +
                      "?email=" + form_encode(context.email) +
                      "&limit=" + std::to_string(limit ? std::min<std::uint32_t>(*limit, 100) : 20);
    if (state) url += "&state=" + form_encode(*state);
    if (before) url += "&before=" + std::to_string(*before);
    if (before_id) url += "&before_id=" + form_encode(*before_id);
    log::debug("Fetching notification page from: " + url);
    const http::HttpClient client;
    http::HttpResult sent = co_await http::async_send(call.app().runtime().blocking(), client,
                                                      with_headers(http::HttpRequest::get(url), context.access_token));
    if (!sent) throw AppError("Failed to fetch notifications page: " + sent.error().message);
    JsonValue body;
    try {
      body = JsonValue::parse(sent.value().body);
    } catch (const std::exception& e) {
      throw AppError(std::string("Failed to parse notifications page: ") + e.what());
    }
    co_return body;
  });

  commands.bind("set_notification_state", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto id = call.arg<std::string>("notificationId");
    const auto state = call.arg<NotificationState>("state");
    log::debug("set_notification_state called with id: " + id + " and state: " + std::string(debug_name(state)));
    if (state == NotificationState::All) co_return nullptr;
    const AuthContext context = co_await context_for_change(call);
    JsonValue body = JsonValue::object();
    body["state"] = wire_text(state);
    body["email"] = context.email;
    const std::string url = notifications_url(*auth_of(call)) + http::encode_path_segment(id) + "/state";
    log::debug("url: " + url);
    log::debug("token: <redacted>");
    log::debug("payload: " + body.dump());
    const http::HttpClient client;
    co_await post_change(call, client, url, context, body, "Failed to update notification state: HTTP ");
    co_return nullptr;
  });

  commands.bind("set_all_notifications_state", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto from = call.arg<NotificationState>("initState");
    const auto to = call.arg<NotificationState>("newState");
    if (to == NotificationState::All || from == to) co_return nullptr;
    const AuthContext context = co_await context_for_change(call);
    JsonValue body = JsonValue::object();
    if (from != NotificationState::All) body["initState"] = wire_text(from);
    body["state"] = wire_text(to);
    body["email"] = context.email;
    const std::string url = notifications_url(*auth_of(call)) + http::encode_path_segment(context.user_id) + "/all";
    const http::HttpClient client;
    co_await post_change(call, client, url, context, body, "Failed to update all notification states: HTTP ");
    co_return nullptr;
  });

  commands.bind("set_notifications_state_batch", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto ids = call.arg<std::vector<std::string>>("notificationIds");
    const auto state = call.arg<NotificationState>("state");
    if (state == NotificationState::All || ids.empty()) co_return nullptr;
    const AuthContext context = co_await context_for_change(call);
    const std::string url = notifications_url(*auth_of(call)) + "batch/state";
    const http::HttpClient client;
    for (std::size_t start = 0; start < ids.size(); start += kBatchSize) {
      JsonValue body = JsonValue::object();
      body["ids"] = JsonValue::array();
      for (std::size_t i = start; i < std::min(ids.size(), start + kBatchSize); ++i) body["ids"].push_back(ids[i]);
      body["state"] = wire_text(state);
      body["email"] = context.email;
      co_await post_change(call, client, url, context, body, "Failed to update notification batch: HTTP ");
    }
    co_return nullptr;
  });
}

}  // namespace quenlor::app
