/*
 * Turns the events of one running futulink into log lines, status changes and activity pulses, and
 * clears the shared state when the process ends. The coroutine pulls batches and hands each to
 * step, which reaches the views through an outlet alone and so needs no application. Once step
 * returns a termination, the take-down runs under the process-handle lock and compares process ids
 * to leave a newer launch alone.
 */
#include "app/bridges/futu/watcher.h"

#include <utility>
#include <vector>

#include "app/shell/app.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "app/status/tws_health.h"
#include "common/ascii_case.h"
#include "common/log/log.h"
#include "zir/bridge/text_frames.h"

namespace quenlor::app {
namespace futu_watcher_detail {

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    const char c = text.back();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
    text.remove_suffix(1);
  }
  return text;
}

class AppOutlet final : public FutuWatcherOutlet {
 public:
  explicit AppOutlet(App& app) : app_(app) {}
  void status(std::string status, std::optional<std::string> detail) override {
    emit_status(app_, "futu", status, std::move(detail));
  }
  void pulse(std::string kind) override { emit_activity_pulse(app_, "futu", std::move(kind), kPublishPulseMs); }

 private:
  App& app_;
};

}  // namespace futu_watcher_detail

using namespace futu_watcher_detail;

FutuOutputWatcher::FutuOutputWatcher(const std::filesystem::path& log_path, FutuWatcherOutlet& outlet)
    : outlet_(outlet), log_(log_path, kLogRetention) {}

void FutuOutputWatcher::stdout_line(std::string_view bytes) {
  std::string_view text = bytes;
  // Valid UTF-8 is viewed in place without a copy; otherwise the decoded text is kept in line_, a
  // member, so that the view outlives this block.
  if (!zir::bridge::utf8_error(bytes).empty()) {
    line_ = zir::bridge::utf8_lossy(bytes);
    text = line_;
  }
  text = trim_end(text);
  log_.add(text);
  const std::string lower = ascii_lower(text);
  if (lower.find("disconnect") != std::string::npos || lower.find("connection lost") != std::string::npos) {
    outlet_.status("degraded", std::string(text));
  } else if (lower.find("connected") != std::string::npos || lower.find("login success") != std::string::npos) {
    outlet_.status("connected", std::nullopt);
  }
  if (auto kind = futu_publish_activity_kind(text)) outlet_.pulse(std::move(*kind));
}

std::optional<SidecarTermination> FutuOutputWatcher::step(std::span<const SidecarEvent> events, std::uint64_t dropped) {
  // The count is a running total, so only its growth is reported: with 5 seen before and 8 now,
  // the log gets 3.
  if (dropped > dropped_seen_) {
    log_.add("WARNING: " + std::to_string(dropped - dropped_seen_) +
             " futulink output line(s) dropped (the bridge wrote faster than they were handled)");
    dropped_seen_ = dropped;
  }
  std::optional<SidecarTermination> ended;
  for (const SidecarEvent& event : events) {
    switch (event.kind) {
      case SidecarEvent::Kind::Stdout: stdout_line(event.text); break;
      case SidecarEvent::Kind::Stderr: {
        const std::string line(trim_end(zir::bridge::utf8_lossy(event.text)));
        log::error("futu-opend stderr: " + line);
        log_.add("ERROR: " + line);
        break;
      }
      case SidecarEvent::Kind::Error: break;
      case SidecarEvent::Kind::Terminated: {
        const std::string payload = terminated_payload_text(event.termination);
        log::info("futu-opend service terminated with payload: " + payload);
        log_.add("Service terminated: " + payload);
        ended = event.termination;
        break;
      }
    }
    // The break inside the switch leaves only the switch; this one ends the batch at the
    // termination.
    if (ended) break;
  }
  log_.flush();
  return ended;
}

boost::asio::awaitable<void> futu_bridge_output_watcher(App& app, std::shared_ptr<AppState> state, SidecarEvents events,
                                                        std::filesystem::path log_path, int pid) {
  AppOutlet outlet(app);
  FutuOutputWatcher watcher(log_path, outlet);
  std::vector<SidecarEvent> batch;
  // A false with no termination before it means the consumer was let go; nothing is taken down
  // then.
  while (co_await events.next_batch(batch)) {
    if (watcher.step(batch, events.dropped_lines())) {
      co_await take_down_futu_bridge(app, *state, pid);
      co_return;
    }
  }
}

boost::asio::awaitable<void> take_down_futu_bridge(App& app, AppState& state, int pid) {
  // Held to the end, so that no start can record its ports between the check below and the
  // clearing.
  auto child = co_await state.futu_child.lock();
  // An empty slot goes on: after a stop the ports are still recorded, and they are emptied here.
  if (child->has_value()) {
    const int recorded = (*child)->id();
    if (recorded != 0 && recorded != pid) co_return;  // a later launch runs now
  }
  if (app.services().cancel_realtime_subscriptions) app.services().cancel_realtime_subscriptions(app, "futu");
  // The reader left the exit status unreaped, so dropping a handle still held here is what reaps
  // the process.
  child->reset();
  {
    auto socket = co_await state.futu_cmd_socket.lock();
    if (socket->has_value()) (*socket)->close();
    socket->reset();
  }
  {
    auto port = co_await state.futu_pub_port.lock();
    port->reset();
  }
  {
    auto port = co_await state.futu_cmd_port.lock();
    port->reset();
  }
  emit_status(app, "futu", "disconnected");
}

}  // namespace quenlor::app
