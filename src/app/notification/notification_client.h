#pragma once
// The notification service's client: its records, the polling request of
// the daemon, and the commands of the notification centre.
//
//   fetch_notifications_page {"state"?, "limit"?, "before"?, "beforeId"?}
//       -> the service's JSON answer as it is, whatever its status
//          (limit 20 unless given, at most 100)
//   set_notification_state {"notificationId", "state"}         -> null
//   set_all_notifications_state {"initState", "newState"}      -> null
//   set_notifications_state_batch {"notificationIds", "state"} -> null (500 ids a request)
// A state argument is "All", "Unread", "Read" or "Archived" (or {"Read":
// null}); on the wire it is the lower-case text. A target state "All" (and
// an initial state equal to the new one, an empty batch) answers null at
// once, asking nothing.
//
// Requests: <notify>/notifications/..., "Authorization: Bearer <token>" and
// "Content-Type: application/json" on every one; query values form-encoded
// (a blank "+", "@" "%40"), path segments percent-encoded so that an id
// can neither add a segment nor a query.
//
// Errors (AppError): the access context's text unchanged (the page) or after
// "Missing authentication information: " (the state changes); "Failed to
// fetch notifications page: E", "Failed to parse notifications page: E";
// the HTTP client's text; "Failed to update notification state: HTTP 503
// Service Unavailable", "Failed to update all notification states: HTTP S",
// "Failed to update notification batch: HTTP S" (later chunks not sent).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::async {
class BlockingPool;
}
namespace quenlor::http {
class HttpClient;
}

namespace quenlor::app {

class CommandRegistry;

enum class NotificationState { All, Unread, Read, Archived };
constexpr auto enum_table(NotificationState) {
  return codec::enumeration<NotificationState>("NotificationState", {{NotificationState::All, "All", "All"},
                                                                     {NotificationState::Unread, "Unread", "Unread"},
                                                                     {NotificationState::Read, "Read", "Read"},
                                                                     {NotificationState::Archived, "Archived", "Archived"}});
}
// "all", "unread", "read", "archived".
std::string_view wire_text(NotificationState state);
std::string_view debug_name(NotificationState state);

struct Notification {
  std::string id;
  std::string name;
  std::optional<std::string> avatar;
  std::string message;
  std::string message_attributes;
  std::string type;
  std::string created_at;
  std::string content_by_type;
  std::string state;
  std::optional<std::string> action;
  QUENLOR_RECORD(Notification, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(avatar, "avatar").null_when_absent(), QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(message_attributes, "message_attributes"), QUENLOR_FIELD(type, "type"),
                 QUENLOR_FIELD(created_at, "created_at"), QUENLOR_FIELD(content_by_type, "content_by_type"),
                 QUENLOR_FIELD(state, "state"), QUENLOR_FIELD(action, "action").null_when_absent())
};

struct NotificationResponse {
  std::vector<Notification> notifications;
  std::uint32_t unread_total = 0;
  std::vector<std::string> unread_ids;
  bool unread_ids_complete = false;
  std::optional<std::string> unread_ids_oldest_at;
  QUENLOR_RECORD(NotificationResponse, QUENLOR_FIELD(notifications, "notifications"),
                 QUENLOR_FIELD(unread_total, "unread_total"), QUENLOR_FIELD(unread_ids, "unread_ids").with_default(),
                 QUENLOR_FIELD(unread_ids_complete, "unread_ids_complete").with_default(),
                 QUENLOR_FIELD(unread_ids_oldest_at, "unread_ids_oldest_at").null_when_absent())
};

// The form encoding of a query value.
std::string form_encode(std::string_view text);

// The daemon's poll: GET <notify>/notifications/<user>?email=E[&state=S][&after=T]
// on the caller's client, the body as JSON whatever the status. Throws
// std::runtime_error with the client's text, or the reader's for a body
// that is not JSON. `cancelled` ends the transfer early.
boost::asio::awaitable<codec::JsonValue> fetch_notifications(async::BlockingPool& pool, const http::HttpClient& client,
                                                             std::string notify_url, std::string access_token,
                                                             std::string user_id, std::string email,
                                                             NotificationState filter,
                                                             std::optional<std::int64_t> after_seconds,
                                                             std::function<bool()> cancelled = {});

void install_notification_commands(CommandRegistry& commands);

}  // namespace quenlor::app
