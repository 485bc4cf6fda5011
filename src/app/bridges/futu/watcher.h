#pragma once
// The Futu bridge output watcher: what the application does with
// futulink's output while it runs, and the take-down when it ends.
//
// Per standard-output line (decoded as UTF-8 with bad bytes replaced,
// trailing white space removed): the line goes to the Futu log; compared in
// ASCII lower case, a line holding "disconnect" or "connection lost" makes
// "futu" "degraded" with the line as detail, else one holding "connected"
// or "login success" makes it "connected" (in this order: "disconnected"
// holds "connected"); a line reporting a published response pulses its
// activity kind on "futu" for 650 ms (futu_publish_activity_kind).
//
// Standard-error line: "futu-opend stderr: {line}" to the application log
// at error level and "ERROR: {line}" to the Futu log; the status is left
// alone. A reader error: ignored. Lines the sidecar kit had to drop are
// counted into the log as "WARNING: {n} futulink output line(s) dropped
// (the bridge wrote faster than they were handled)". A batch of events is
// written to the log as one batch.
//
// Termination: "futu-opend service terminated with payload: {payload}"
// (info) and "Service terminated: {payload}" to the log; then the
// take-down, under the process-handle lock, unless a later launch is
// recorded there by now (a stop and a new start came first; that bridge is
// not touched): the realtime subscriptions of "futu" cancelled, the process
// handle, the command socket and both bridge ports emptied, and
// "app-status:futu" "disconnected". The log path, host and OpenD port stay.
//
// This header brings in Boost.Asio.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/bridges/sidecar.h"
#include "app/logs/sidecar_log.h"

namespace quenlor::app {

class App;
struct AppState;

// What the watcher tells the views.
class FutuWatcherOutlet {
 public:
  virtual ~FutuWatcherOutlet() = default;
  virtual void status(std::string status, std::optional<std::string> detail) = 0;
  virtual void pulse(std::string kind) = 0;
};

// The step of the watcher over a batch of events, without the take-down.
class FutuOutputWatcher {
 public:
  FutuOutputWatcher(const std::filesystem::path& log_path, FutuWatcherOutlet& outlet);

  // Handles the events in order; the termination when the batch holds it
  // (its log lines written). `dropped` is the sidecar's count of dropped
  // lines so far.
  std::optional<SidecarTermination> step(std::span<const SidecarEvent> events, std::uint64_t dropped = 0);

 private:
  void stdout_line(std::string_view bytes);

  FutuWatcherOutlet& outlet_;
  LogBatch log_;
  std::uint64_t dropped_seen_ = 0;
  std::string line_;
};

// The watcher task of the launch whose process id is `pid`: runs until the
// events end.
boost::asio::awaitable<void> futu_bridge_output_watcher(App& app, std::shared_ptr<AppState> state, SidecarEvents events,
                                                        std::filesystem::path log_path, int pid);

// The take-down after the process `pid` ended by itself.
boost::asio::awaitable<void> take_down_futu_bridge(App& app, AppState& state, int pid);

}  // namespace quenlor::app
