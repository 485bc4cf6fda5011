#pragma once
// The broker table of the trade alerts: per broker component ("tws",
// "futu"), the status last recorded, its detail and a generation raised at
// every change. emit_status (status_events.h) records into it; the trade
// alerts' settle task reads it, a while after a change, to tell whether the
// status it was started for still stands.
//
// One process-wide table behind a mutex, made on first use; with() runs a
// short function under it. The lock is never held while an event is
// emitted or a task is started.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quenlor::app {

struct BrokerTrack {
  std::optional<std::string> status;
  std::optional<std::string> detail;
  // The key of the last degraded or disconnected condition announced,
  // cleared when the broker is announced restored.
  std::optional<std::string> alerted_key;
  std::uint64_t generation = 0;
  // Set once "connected" has settled; before it no problem is announced.
  bool was_connected = false;
};

class BrokerTable {
 public:
  template <class F>
  auto with(F&& f) {
    std::lock_guard held(mutex_);
    return f(tracks_);
  }

  // Records a status: the new generation when it differs from the one
  // recorded (status or detail), nothing when it is the same.
  std::optional<std::uint64_t> record(const std::string& component, const std::string& status,
                                      const std::optional<std::string>& detail);

 private:
  std::mutex mutex_;
  std::map<std::string, BrokerTrack> tracks_;
};

// BROKERS: the process's table.
BrokerTable& broker_table();

}  // namespace quenlor::app
