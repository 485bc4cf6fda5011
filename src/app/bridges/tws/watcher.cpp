#include "app/bridges/tws/watcher.h"

#include <utility>
#include <vector>

#include "app/bridges/tws/metadata.h"
#include "app/live/supervisor/session_registry.h"
#include "app/shell/app.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/log/log.h"
#include "zir/bridge/text_frames.h"

namespace quenlor::app {
namespace tws_watcher_detail {

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const char c = text.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
    text.remove_suffix(1);
  }
  return text;
}

bool plain_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

class AppOutlet final : public TwsWatcherOutlet {
 public:
  AppOutlet(App& app, TwsHealth health) : app_(app), health_(std::move(health)) {}
  void emit_health() override { health_.emit(app_); }
  void pulse(std::string kind) override { emit_activity_pulse(app_, "tws", std::move(kind), kPublishPulseMs); }

 private:
  App& app_;
  TwsHealth health_;
};

}  // namespace tws_watcher_detail

using namespace tws_watcher_detail;

TwsOutputWatcher::TwsOutputWatcher(TwsHealth health, std::uint64_t epoch, const std::filesystem::path& log_path,
                                   TwsWatcherOutlet& outlet, std::chrono::milliseconds resend_spacing)
    : health_(std::move(health)),
      epoch_(epoch),
      outlet_(outlet),
      resend_spacing_(resend_spacing),
      log_(log_path, kLogRetention) {}

void TwsOutputWatcher::after_change() {
  const std::uint64_t version = health_.version();
  const Clock::time_point now = Clock::now();
  if (sent_version_ && *sent_version_ == version && now - sent_at_ < resend_spacing_) return;
  outlet_.emit_health();
  sent_version_ = version;
  sent_at_ = now;
}

void TwsOutputWatcher::stdout_line(std::string_view bytes) {
  std::string_view text = bytes;
  if (!plain_ascii(bytes) && !zir::bridge::utf8_error(bytes).empty()) {
    line_ = zir::bridge::utf8_lossy(bytes);
    text = line_;
  }
  text = trim_end(text);
  log_.add(text);
  if (health_.epoch() != epoch_) return;
  bool looked_at = true;
  if (const auto event = classify_ibtws_line(text)) {
    health_.observe(epoch_, *event);
  } else if (line_indicates_ibtws_reconnecting(text)) {
    health_.mark_reconnecting(epoch_);
  } else if (line_indicates_ibtws_connected(text)) {
    health_.mark_connected(epoch_);
  } else {
    looked_at = false;
  }
  if (looked_at) after_change();
  if (auto kind = ibtws_publish_activity_kind(text)) outlet_.pulse(std::move(*kind));
}

std::optional<SidecarTermination> TwsOutputWatcher::step(std::span<const SidecarEvent> events, std::uint64_t dropped) {
  if (dropped > dropped_seen_) {
    log_.add("WARNING: " + std::to_string(dropped - dropped_seen_) +
             " twslink output line(s) dropped (the bridge wrote faster than they were handled)");
    dropped_seen_ = dropped;
  }
  std::optional<SidecarTermination> ended;
  for (const SidecarEvent& event : events) {
    switch (event.kind) {
      case SidecarEvent::Kind::Stdout:
        stdout_line(event.text);
        break;
      case SidecarEvent::Kind::Stderr: {
        const std::string line(trim_end(zir::bridge::utf8_lossy(event.text)));
        log::error("ibtws stderr: " + line);
        log_.add("ERROR: " + line);
        break;
      }
      case SidecarEvent::Kind::Error:
        break;
      case SidecarEvent::Kind::Terminated: {
        const std::string payload = terminated_payload_text(event.termination);
        log::info("ibtws service terminated with payload: " + payload);
        log_.add("Service terminated: " + payload);
        ended = event.termination;
        break;
      }
    }
    if (ended) break;
  }
  log_.flush();
  return ended;
}

boost::asio::awaitable<void> tws_bridge_output_watcher(App& app, std::shared_ptr<AppState> state, SidecarEvents events,
                                                       std::filesystem::path log_path, TwsHealth health,
                                                       std::uint64_t epoch) {
  AppOutlet outlet(app, health);
  TwsOutputWatcher watcher(health, epoch, log_path, outlet);
  std::vector<SidecarEvent> batch;
  while (co_await events.next_batch(batch)) {
    if (watcher.step(batch, events.dropped_lines())) {
      co_await take_down_tws_bridge(app, *state, epoch);
      co_return;
    }
  }
}

boost::asio::awaitable<void> take_down_tws_bridge(App& app, AppState& state, std::uint64_t epoch) {
  auto child = co_await state.tws_child.lock();
  if (state.tws_health.epoch() != epoch) co_return;
  state.tws_health.stop(epoch);
  state.tws_health.emit(app);
  clear_tws_bridge_metadata();
  set_connector_offline("tws", true);
  if (app.services().cancel_realtime_subscriptions) app.services().cancel_realtime_subscriptions(app, "tws");
  child->reset();
  {
    auto socket = co_await state.tws_cmd_socket.lock();
    if (socket->has_value()) (*socket)->close();
    socket->reset();
  }
  {
    auto port = co_await state.tws_pub_port.lock();
    port->reset();
  }
  {
    auto port = co_await state.tws_cmd_port.lock();
    port->reset();
  }
}

}  // namespace quenlor::app
