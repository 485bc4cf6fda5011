#pragma once
// The notification daemon: one task per process that polls the
// notification service for whoever is signed in and sends each answer to
// the web view as "new_notifications" (a NotificationResponse with all
// five keys).
//
//   start_notification_daemon_command -> null at once (a second start while
//       one runs does nothing)
//   stop_notification_daemon_command  -> null, "Notification daemon is not
//       running", or "Failed to send stop signal" (it had ended by itself)
//
// Each cycle asks require_context (else the application state's fallback
// texts: access token, user id, e-mail) and fetches every state until the
// first answer that reads, then only "unread" after the cursor (the newest
// "created_at", "%Y-%m-%d %H:%M:%S" read as UTC). Waits: 2 s until the
// first success, 5 s after a failed fetch (at most 5 in a row, then "Max
// retries reached, reverting to normal interval"), else the next tick of a
// 60 s timer that began with the daemon (a late tick fires at once).
// QUENLOR_NOTIFY_WAITS_MS "poll,first,retry" replaces the three waits
// (milliseconds; a value that does not read keeps its default). A stop
// drops the cycle wherever it is: a request in flight ends, no event follows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::app {

class CommandRegistry;

struct NotificationWaits {
  std::chrono::milliseconds poll{60000};
  std::chrono::milliseconds first{2000};
  std::chrono::milliseconds retry{5000};
  static NotificationWaits from_setting(const char* value);
};

// "2025-03-01 10:00:00" as Unix seconds (UTC); nothing for another form.
std::optional<std::int64_t> notification_cursor_seconds(std::string_view created_at);

void install_notification_daemon(CommandRegistry& commands);

}  // namespace quenlor::app
