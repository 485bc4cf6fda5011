#pragma once
// The TWS bridge output watcher: what the application does with twslink's
// output while it runs, and the take-down when it ends.
//
// Per standard-output line (decoded as UTF-8 with bad bytes replaced,
// trailing white space removed): the line goes to the twslink log; then,
// while the watcher's epoch is the health's: a classified line is observed,
// a reconnecting line moves Connecting or Connected to Reconnecting, a
// connected line moves Connecting or Reconnecting to Connected; and a
// publish line pulses its activity kind on "tws" for 650 ms. Lines of an
// older epoch are only logged.
//
// The health goes to the views ("app-status:tws") after such a line only
// when it has changed (by this line or anyone else) since this watcher last
// sent it, or a second has passed since: a connected line comes with every
// message twslink publishes, and an event per line would double the view's
// traffic for nothing it can show (the broker status alerts see no
// difference either: a repeated status changes nothing there).
//
// Standard-error line: "ibtws stderr: {line}" to the application log at
// error level and "ERROR: {line}" to the twslink log; the health is left
// alone. A reader error: ignored. Lines the sidecar kit had to drop (its
// queue was full) are counted into the log as "WARNING: {n} twslink output
// line(s) dropped (the bridge wrote faster than they were handled)".
//
// The log lines of a batch of events are written as one batch (LogBatch):
// the writer is woken once per batch, not per line.
//
// Termination: "ibtws service terminated with payload: {payload}" (info)
// and "Service terminated: {payload}" to the log; then the take-down, under
// the process-handle lock and only while the epoch is still the watcher's
// (a stop or a later start moved it on otherwise): the health stopped and
// emitted, the metadata file cleared, the connector "tws" marked offline,
// the realtime subscriptions of "tws" cancelled, the process handle, the
// command socket and both bridge ports emptied. The log path, the TWS host
// and port and the engine client's connection stay.
//
// This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/bridges/sidecar.h"
#include "app/logs/sidecar_log.h"
#include "app/status/tws_health.h"

namespace quenlor::app {

class App;
struct AppState;

// What the watcher tells the views.
class TwsWatcherOutlet {
 public:
  virtual ~TwsWatcherOutlet() = default;
  // TwsHealth::emit.
  virtual void emit_health() = 0;
  virtual void pulse(std::string kind) = 0;
};

inline constexpr std::chrono::milliseconds kHealthResendSpacing{1000};

// The step of the watcher over a batch of events, without the take-down.
class TwsOutputWatcher {
 public:
  using Clock = std::chrono::steady_clock;

  TwsOutputWatcher(TwsHealth health, std::uint64_t epoch, const std::filesystem::path& log_path,
                   TwsWatcherOutlet& outlet, std::chrono::milliseconds resend_spacing = kHealthResendSpacing);

  // Handles the events in order; the termination when the batch holds it
  // (its log lines written). `dropped` is the sidecar's count of dropped
  // lines so far.
  std::optional<SidecarTermination> step(std::span<const SidecarEvent> events, std::uint64_t dropped = 0);

 private:
  void stdout_line(std::string_view bytes);
  void after_change();

  TwsHealth health_;
  std::uint64_t epoch_;
  TwsWatcherOutlet& outlet_;
  std::chrono::milliseconds resend_spacing_;
  LogBatch log_;
  std::uint64_t dropped_seen_ = 0;
  // The health's version at the last emit, and when it was.
  std::optional<std::uint64_t> sent_version_;
  Clock::time_point sent_at_{};
  std::string line_;
};

// The watcher task of one launch: runs until the events end.
boost::asio::awaitable<void> tws_bridge_output_watcher(App& app, std::shared_ptr<AppState> state, SidecarEvents events,
                                                       std::filesystem::path log_path, TwsHealth health,
                                                       std::uint64_t epoch);

// The take-down of a bridge of `epoch` that ended by itself.
boost::asio::awaitable<void> take_down_tws_bridge(App& app, AppState& state, std::uint64_t epoch);

}  // namespace quenlor::app
