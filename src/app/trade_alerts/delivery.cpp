/*
 * Delivers a trade alert over two paths: raise() queues its speech for a single worker and posts a
 * main-thread task that shows the notification, toast or attention request. The worker synthesizes
 * the text and plays it, falling back to a bundled clip when synthesis fails. announce_fills() and
 * settle_broker_status() decide whether an event deserves an alert and then hand it to raise().
 * Both paths share the preference flags: raise() reads them once per alert, and the worker checks
 * the audio flag again before it plays a job.
 */
#include "app/trade_alerts/delivery.h"

#include <mutex>

#include "app/account/auth_manager.h"
#include "app/audio/output.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/shell/window/window_layer.h"
#include "app/status/broker_table.h"
#include "app/trade_alerts/broker_alerts.h"
#include "app/usage/usage_commands.h"
#include "common/async/channel.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/log/log.h"

namespace quenlor::app::trade_alerts {

// The recordings, embedded at build time (data/alert_clips/).
extern const std::string_view kClip00, kClip01, kClip02, kClip03, kClip04, kClip05, kClip06, kClip07, kClip08,
    kClip09, kClip11;

namespace {

using boost::asio::awaitable;

// Atomic because set_preferences may change them while the worker or another caller of raise()
// reads them.
std::atomic<bool> g_system_notifications{true};
std::atomic<bool> g_audio{false};
// Whether the last synthesis failed: the notice plays only on the first
// failure after a success (or after start).
std::atomic<bool> g_speech_degraded{false};

struct SpeechRequest {
  std::string input;
  std::string voice = "Kore";
  std::string instructions = "Calm, clear trading-desk announcer. Brisk pace. Read numbers and tickers precisely.";
  std::string response_format = "wav";
  std::string email;
  QUENLOR_RECORD(SpeechRequest, QUENLOR_FIELD(input, "input"), QUENLOR_FIELD(voice, "voice"),
                 QUENLOR_FIELD(instructions, "instructions"), QUENLOR_FIELD(response_format, "response_format"),
                 QUENLOR_FIELD(email, "email"))
};

struct AppToastEvent {
  std::string title;
  std::string message;
  std::string severity;
  std::optional<std::uint32_t> timeout;
  QUENLOR_RECORD(AppToastEvent, QUENLOR_FIELD(title, "title"), QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(severity, "severity"), QUENLOR_FIELD(timeout, "timeout").null_when_absent())
};

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// The first `limit` characters of a text read as UTF-8; empty when it is not.
std::string first_characters(const std::string& text, std::size_t limit) {
  // The loop below steps over continuation bytes, so a cut never splits a character: "né1" with
  // limit 2 gives "né", three bytes.
  if (!codec::is_valid_utf8(text)) return "";
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// One job at a time, in queue order.
awaitable<void> speech_worker(App& app, async::Channel<SpeechJob>::Receiver jobs) {
  for (;;) {
    std::optional<SpeechJob> job = co_await jobs.recv();
    // An empty result means the queue is closed, and ends the worker.
    if (!job) co_return;
    // Playback of earlier jobs can hold a job back for long, so its age is measured here and not
    // when it was queued. Checking the flag again also silences jobs that were queued before audio
    // was switched off.
    if (std::chrono::steady_clock::now() - job->enqueued_at > kSpeechJobLifetime || !audio_enabled()) continue;
    std::optional<std::string> failure;
    // A job without text goes straight to its clip and leaves the degraded flag alone, since no
    // synthesis was tried.
    if (blank(job->text)) {
      failure = co_await play(app, std::string(clip_wav(job->clip)), "clip", job->clip);
    } else {
      std::optional<std::string> audio;
      // The error text is carried out of the handler because a coroutine may not co_await inside a
      // catch block, and the fallback has to await playback.
      std::string synthesis_error;
      try {
        audio = co_await synthesize(app, job->text);
      } catch (const std::exception& e) {
        synthesis_error = e.what();
      }
      if (audio) {
        g_speech_degraded = false;
        failure = co_await play(app, std::move(*audio), "speech", std::nullopt);
      } else {
        log::warn("Trade alert speech unavailable, playing bundled clip: " + synthesis_error);
        failure = co_await play(app, std::string(clip_wav(job->clip)), "clip", job->clip);
        // The notice follows the clip only if the clip itself played. exchange() sets the flag and
        // returns its old value, so with two failures in a row the first plays clip and notice,
        // the second the clip alone; a successful synthesis resets it.
        if (!failure && !g_speech_degraded.exchange(true)) {
          failure = co_await play(app, std::string(clip_wav(kSpeechUnavailableClip)), "clip", kSpeechUnavailableClip);
        }
      }
    }
    if (failure) log::warn("Trade alert audio failed: " + *failure);
  }
}

// The speech queue of the application (one per process in practice), made
// with its worker by the first spoken alert.
struct SpeechQueue {
  async::Channel<SpeechJob>::Sender sender;
};

std::mutex g_speech_queue_mutex;

// The mutex covers both the lookup and the creation, so two alerts raised at once cannot each make
// a queue and a worker. Callers get their own copy of the sender and use it after the lock is
// released.
async::Channel<SpeechJob>::Sender speech_sender(App& app) {
  std::lock_guard held(g_speech_queue_mutex);
  if (auto queue = app.try_state<SpeechQueue>()) return queue->sender;
  auto [tx, rx] = async::make_channel<SpeechJob>(kSpeechQueueCapacity);
  auto queue = std::make_shared<SpeechQueue>();
  queue->sender = tx;
  app.manage(queue);
  // The worker waits on the queue; its wake-up must come while the runtime
  // still has a context to post it to, not when the state goes after it.
  app.runtime().at_stop([weak = std::weak_ptr<SpeechQueue>(queue)] {
    // The weak pointer keeps this callback from prolonging the queue's life; if the state is
    // already gone there is nothing to clear.
    if (auto held_queue = weak.lock()) {
      std::lock_guard held(g_speech_queue_mutex);
      held_queue->sender = {};
    }
  });
  app.runtime().spawn("trade alert speech", speech_worker(app, std::move(rx)));
  return tx;
}

// The window's part of raise, on the main thread.
void show_on_window(App& app, const TradeAlert& alert, bool notifications, bool audio) {
  std::shared_ptr<WindowLayer> layer = window_layer_of(app);
  std::optional<WindowInfo> main;
  if (layer) {
    try {
      // A failed window query counts as no window: the alert is then treated as unfocused, and no
      // attention request is made.
      main = layer->window(kMainWindow);
    } catch (const std::exception&) {
      main.reset();
    }
  }
  const bool focused = main && main->focused;
  log::info("trade alert raised", {{"title", std::string_view(alert.title)},
                                   {"focused", focused},
                                   {"system_notification", notifications},
                                   {"audio", audio}});
  if (notifications) {
    std::optional<std::string> failure =
        layer ? layer->notify(alert.title, alert.message) : std::optional<std::string>("the application has no window");
    if (failure) log::warn("Failed to show trade alert notification: " + *failure);
  }
  // A focused window gets the toast even when system notifications are off. The attention request
  // belongs to the notification setting and needs a known window; main is only ever set from a
  // layer, so layer is not null there.
  if (focused) {
    const AppToastEvent toast{alert.title, alert.message, std::string(severity_text(alert.severity)), kToastTimeoutMs};
    (void)app.emit("app:toast", codec::read_json_text<codec::JsonValue>(codec::to_json_text(toast)));
  } else if (notifications && main) {
    try {
      layer->request_attention(kMainWindow, alert.severity == AlertSeverity::Success ? AttentionKind::informational
                                                                                    : AttentionKind::critical);
    } catch (const std::exception&) {
      // The request is the window system's to honour.
    }
  }
}

struct AlertContext {
  std::string label;
  std::string broker;
  LiveSessionKind kind = LiveSessionKind::Trading;
};

// Copies what the alert needs while the read lock is held, so the caller keeps no reference into
// the registry. An unknown run or an empty session entry gives nothing.
awaitable<std::optional<AlertContext>> fill_alert_context(std::string run_id) {
  LiveSessions& registry = live_sessions();
  auto held = co_await registry.lock.read();
  const auto found = registry.sessions.find(run_id);
  if (found == registry.sessions.end() || !found->second) co_return std::nullopt;
  const LiveStrategySession& session = *found->second;
  co_return AlertContext{session.label, session.provider, session.descriptor.session_kind};
}

}  // namespace

void set_preferences(bool system_notifications, bool audio) {
  g_system_notifications = system_notifications;
  g_audio = audio;
}
bool system_notifications_enabled() { return g_system_notifications; }
bool audio_enabled() { return g_audio; }

std::string_view clip_wav(unsigned clip) {
  // The position is the clip number, so the empty entry at 10 must stay to keep kClip11 at 11.
  // That entry and numbers from 12 up give an empty view.
  static const std::string_view clips[] = {kClip00, kClip01, kClip02, kClip03, kClip04, kClip05,
                                           kClip06, kClip07, kClip08, kClip09, {},      kClip11};
  return clip < std::size(clips) ? clips[clip] : std::string_view();
}

bool offer_speech(App& app, SpeechJob job) {
  const auto sent = speech_sender(app).try_send(job);
  return sent == async::Channel<SpeechJob>::Sender::TrySend::Sent;
}

// Speech is offered without waiting: when the offer is refused, only the announcement is lost and
// the alert is still shown.
void raise(App& app, TradeAlert alert) {
  const bool notifications = system_notifications_enabled();
  const bool audio = audio_enabled();
  if (audio) {
    // The speech text is copied here because the alert is moved into the window task below.
    SpeechJob job{alert.speech, std::chrono::steady_clock::now(), static_cast<unsigned>(alert.clip)};
    if (!offer_speech(app, std::move(job))) log::warn("Trade alert audio queue is full; announcement dropped");
  }
  // The task runs later and holds app by reference, so app must outlive it. The two preferences
  // are captured as read above, so a change in between does not affect this alert.
  auto task = [&app, alert = std::move(alert), notifications, audio] {
    show_on_window(app, alert, notifications, audio);
  };
  if (std::shared_ptr<WindowLayer> layer = window_layer_of(app)) {
    if (const auto failure = layer->post(task)) log::warn("trade alert not shown: " + *failure);
  } else {
    app.main_thread().post(task);
  }
}

// Returns the response body as audio bytes and reports every failure it detects itself by throwing
// AppError. It needs the application state and a signed-in context before any request is built.
awaitable<std::string> synthesize(App& app, std::string text) {
  auto state = app.try_state<AppState>();
  if (!state) throw AppError("App state is not ready");
  if (!state->auth) throw AppError("the sign-in manager is not set up");
  const AuthContext context = co_await state->auth->require_context();
  const std::string url = vesko_workers_base_url() + "/v1/audio/speech";
  std::unique_ptr<http::HttpClient> client;
  try {
    http::HttpSettings settings;
    settings.connect_timeout = std::chrono::seconds(5);
    settings.request_timeout = std::chrono::seconds(30);
    // Caps the body held in memory; a longer response comes back as too_large, which is reported
    // below as a read failure.
    settings.max_response_bytes = kMaxSpeechBytes;
    client = std::make_unique<http::HttpClient>(settings);
  } catch (const std::exception& e) {
    throw AppError("Speech client could not be built: " + std::string(e.what()));
  }
  SpeechRequest body;
  body.input = std::move(text);
  body.email = context.email;
  http::HttpRequest request = http::HttpRequest::post(url, codec::to_json_text(body), "application/json");
  request.timeout = std::chrono::seconds(30);
  request.bearer(context.access_token);
  request.header("X-Quenlor-Email", context.email);
  http::HttpResult result = co_await http::async_send(app.runtime().blocking(), *client, std::move(request));
  if (!result) {
    if (result.error().kind == http::HttpErrorKind::too_large) {
      throw AppError("Speech response could not be read: " + result.error().message);
    }
    throw AppError("Speech request failed: " + result.error().message);
  }
  http::HttpResponse& response = result.value();
  if (!response.success()) {
    // Only the first 200 characters of the error body go into the message, and none if the body is
    // not valid UTF-8.
    throw AppError("Speech request returned " + response.status_text() + ": " + first_characters(response.body, 200));
  }
  co_return std::move(response.body);
}

// An empty result means the sound was played; otherwise it is the failure text, exceptions
// included. The bytes are moved into the call so that they live as long as the playback.
awaitable<std::optional<std::string>> play(App& app, std::string bytes, std::string source,
                                           std::optional<unsigned> clip) {
  // Playback blocks its thread until the sound ends: never a runtime thread.
  auto call = [bytes = std::move(bytes), info = audio::PlaybackInfo{std::move(source), clip}] {
    return audio::play_wav(bytes, info);
  };
  try {
    co_return co_await app.runtime().blocking().run(std::move(call));
  } catch (const std::exception& e) {
    co_return "Audio playback task failed: " + std::string(e.what());
  }
}

awaitable<void> announce_fills(App& app, std::string run_id, std::vector<zir::LiveFillRecord> trades,
                               std::vector<zir::LiveFillRecord> fills, std::optional<std::string> currency) {
  const std::optional<AlertContext> context = co_await fill_alert_context(run_id);
  // Replay children and replay runs are rehearsals: nothing is announced.
  if (context && context->kind == LiveSessionKind::ReplayChild) co_return;
  // The run id is tested as well because a run missing from the registry has no session kind to
  // judge by.
  if (run_id.find("-replay-") != std::string::npos) co_return;
  // A session that is no longer registered still gets its fills announced, under a generic label
  // and with no broker.
  const std::string label = context ? context->label : "Live strategy";
  const std::string broker = context ? context->broker : "";
  const auto now = std::chrono::system_clock::now();
  for (const FillEvent& event : fill_events(trades, fills, currency)) {
    if (fill_is_stale(event.time, now)) continue;
    raise(app, fill_alert(event, label, broker));
  }
}

awaitable<void> settle_broker_status(App& app, std::string broker, std::uint64_t generation,
                                     std::chrono::steady_clock::duration settle) {
  co_await session_sleep(settle);
  // The generation ties this wait to the status that started it: if it was started with 4 and the
  // track now holds 5, nothing is judged. The check and the track update happen in one table
  // access, and the alert is raised only after that access has ended.
  std::optional<TradeAlert> alert = broker_table().with([&](std::map<std::string, BrokerTrack>& tracks) {
    const auto found = tracks.find(broker);
    if (found == tracks.end() || found->second.generation != generation || !found->second.status) {
      return std::optional<TradeAlert>();
    }
    const std::string status = *found->second.status;
    const std::optional<std::string> detail = found->second.detail;
    return settled_broker_alert(found->second, broker, status, detail);
  });
  if (alert) raise(app, std::move(*alert));
}

}  // namespace quenlor::app::trade_alerts
