#include "app/notification/notification_daemon.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/account/auth_manager.h"
#include "app/notification/notification_client.h"
#include "app/shell/command_args.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/http/http_client.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace daemon_detail {

using codec::JsonValue;

constexpr std::uint32_t kMaxRetries = 5;

// One running daemon as its commands see it. The daemon's waits poll the
// stop flag (every 100 ms at most), so nothing outside the task touches
// its timer, and the task may be dropped with the runtime at any point.
struct Daemon {
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};
};

// The slot of the one registered daemon, a state of the application.
struct NotificationDaemonRegistry {
  std::mutex mutex;
  std::shared_ptr<Daemon> running;
};

std::shared_ptr<NotificationDaemonRegistry> registry(App& app) {
  if (auto found = app.try_state<NotificationDaemonRegistry>()) return found;
  app.manage(std::make_shared<NotificationDaemonRegistry>());
  return app.try_state<NotificationDaemonRegistry>();
}

// Marks the daemon ended however its task ends (dropped with the runtime too).
struct EndedMark {
  std::shared_ptr<Daemon> daemon;
  ~EndedMark() { daemon->ended = true; }
};

constexpr std::chrono::milliseconds kStopCheck{100};

// Sleeps until `at`; false when stopped meanwhile.
boost::asio::awaitable<bool> sleep_until(const Daemon& daemon, std::chrono::steady_clock::time_point at) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (!daemon.stopped) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= at) co_return true;
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(at - now, kStopCheck));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return false;
}

struct Credentials {
  std::string access_token;
  std::string user_id;
  std::string email;
};

boost::asio::awaitable<std::optional<Credentials>> fallback_credentials(AppState& state) {
  auto token = co_await state.extra_texts[0].lock();
  auto user = co_await state.extra_texts[1].lock();
  auto email = co_await state.extra_texts[2].lock();
  if (!token->has_value() || !user->has_value() || !email->has_value()) co_return std::nullopt;
  co_return Credentials{**token, **user, **email};
}

boost::asio::awaitable<void> run_daemon(App& app, std::shared_ptr<Daemon> daemon) {
  const NotificationWaits waits = NotificationWaits::from_setting(std::getenv("QUENLOR_NOTIFY_WAITS_MS"));
  const http::HttpClient client;
  auto next_tick = std::chrono::steady_clock::now();
  bool is_first_fetch = true;
  std::optional<std::int64_t> last_created_at;
  std::uint32_t retry_count = 0;
  const EndedMark ended{daemon};
  const std::function<bool()> cancelled = [daemon] { return daemon->stopped.load(); };
  log::info("Notification daemon started");
  while (!daemon->stopped) {
    auto state = app.try_state<AppState>();
    if (state && state->auth) {
      std::optional<AuthContext> context;
      try {
        context = co_await state->auth->require_context();
      } catch (const std::exception&) {
      }
      const NotificationState filter = is_first_fetch ? NotificationState::All : NotificationState::Unread;
      const std::string notify_url = state->auth->settings().notify_url;
      if (context) {
        std::optional<JsonValue> answer;
        try {
          answer = co_await fetch_notifications(app.runtime().blocking(), client, notify_url, context->access_token,
                                                context->user_id, context->email, filter, last_created_at, cancelled);
        } catch (const std::exception&) {
        }
        if (daemon->stopped) break;
        if (!answer) {
          log::error("Failed to fetch notifications");
          if (retry_count < kMaxRetries) {
            ++retry_count;
            log::error("Retry attempt " + std::to_string(retry_count) + " of " + std::to_string(kMaxRetries));
          } else {
            retry_count = 0;
            log::error("Max retries reached, reverting to normal interval");
          }
        } else {
          log::info("Notification response: " + answer->dump());
          std::optional<NotificationResponse> response;
          try {
            response = codec::read_json_text<NotificationResponse>(answer->dump());
          } catch (const codec::CodecError&) {
            log::error("Failed to parse NotificationResponse");
          }
          if (response) {
            app.emit("new_notifications", codec::to_json_value(*response));
            if (!response->notifications.empty()) {
              if (auto at = notification_cursor_seconds(response->notifications.front().created_at)) {
                last_created_at = at;
              }
            }
            is_first_fetch = false;
            retry_count = 0;
          }
        }
      } else if (auto fallback = co_await fallback_credentials(*state)) {
        try {
          JsonValue answer =
              co_await fetch_notifications(app.runtime().blocking(), client, notify_url, fallback->access_token,
                                           fallback->user_id, fallback->email, filter, last_created_at, cancelled);
          if (!daemon->stopped) {
            app.emit("new_notifications",
                     codec::to_json_value(codec::read_json_text<NotificationResponse>(answer.dump())));
          }
        } catch (const std::exception&) {
          // The stand-in credentials fail silently.
        }
      }
    }
    if (daemon->stopped) break;
    std::chrono::steady_clock::time_point wake;
    if (is_first_fetch) {
      wake = std::chrono::steady_clock::now() + waits.first;
    } else if (retry_count > 0) {
      wake = std::chrono::steady_clock::now() + waits.retry;
    } else {
      wake = next_tick;
      next_tick += waits.poll;
    }
    if (!co_await sleep_until(*daemon, wake)) break;
  }
  log::info("Notification daemon stopped");
}

std::optional<std::int64_t> wait_value(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace daemon_detail

using namespace daemon_detail;

NotificationWaits NotificationWaits::from_setting(const char* value) {
  NotificationWaits waits;
  if (value == nullptr) return waits;
  std::string_view text(value);
  std::chrono::milliseconds* slots[] = {&waits.poll, &waits.first, &waits.retry};
  for (auto* slot : slots) {
    const std::size_t comma = text.find(',');
    if (const auto v = wait_value(text.substr(0, comma))) *slot = std::chrono::milliseconds(*v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // A poll period of zero would spin.
  if (waits.poll.count() == 0) waits.poll = std::chrono::milliseconds(1);
  return waits;
}

std::optional<std::int64_t> notification_cursor_seconds(std::string_view text) {
  // Exactly "YYYY-MM-DD HH:MM:SS".
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return static_cast<std::int64_t>(days) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

void install_notification_daemon(CommandRegistry& commands) {
  commands.bind("start_notification_daemon_command", [](CommandContext& call) -> JsonValue {
    log::debug("Starting notification daemon");
    App& app = call.app();
    auto daemon = std::make_shared<Daemon>();
    {
      const auto slot = registry(app);
      std::lock_guard held(slot->mutex);
      if (slot->running) return nullptr;
      slot->running = daemon;
    }
    app.runtime().spawn("notification daemon", run_daemon(app, daemon));
    return nullptr;
  });
  commands.bind("stop_notification_daemon_command", [](CommandContext& call) -> JsonValue {
    std::shared_ptr<Daemon> daemon;
    {
      const auto slot = registry(call.app());
      std::lock_guard held(slot->mutex);
      daemon = std::exchange(slot->running, nullptr);
    }
    if (!daemon) throw AppError("Notification daemon is not running");
    if (daemon->ended) throw AppError("Failed to send stop signal");
    daemon->stopped = true;
    return nullptr;
  });
}

}  // namespace quenlor::app
