#pragma once
// TwsHealth: the shared, versioned health record of the TWS bridge, fed
// from twslink's standard-output lines, and the classifiers of those lines.
//
// A TwsHealth is a cheap handle: copies see and change one value. Readers
// take a copy (snapshot); every accepted change raises the version and
// wakes the subscribers (subscribe). Each bridge session has an epoch:
// start() begins one (state Connecting, everything cleared), stop(epoch)
// ends the current one (Disconnected, everything cleared, the epoch raised
// again, so that lines of the ended process no longer match); lines of
// another epoch change nothing.
//
// status() of a snapshot, the first that holds:
//   Disconnected                      "disconnected"
//   IB connectivity lost              "degraded", "IB↔TWS connectivity lost"
//   a stalled stream                  "degraded", "Market data stream stalled: " + its text
//   broken farms                      "degraded", "Data farm(s) broken: " + names in order, ", "
//   Connected                         "connected"
//   Connecting, Reconnecting          "connecting", "Waiting for TWS/Gateway round trip"
// historical_available(): Connecting or Connected, connectivity not lost,
// and no broken farm of the kind Historical.
//
// One twslink output line (process_ibtws_line, as the bridge monitor calls
// it after logging the line): nothing when the monitor's epoch is not
// current; else a classified line is observed, a reconnecting line moves to
// Reconnecting, a connected line to Connected, each followed by emit(); and
// a publish line pulses its activity kind on "tws" for 650 ms in any case.
//
// Lock order: emit() holds the value's read lock while emit_status records
// into the broker table, so TwsHealth comes before BROKERS; nothing takes
// them the other way round. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

namespace quenlor::app {

class App;

enum class TwsBridgeState : std::uint8_t { Disconnected = 0, Connecting = 1, Reconnecting = 2, Connected = 3 };
enum class TwsFarmKind : std::uint8_t { MarketData = 0, Historical = 1, SecDef = 2 };

// "Disconnected", "Connecting", ...; "MarketData", "Historical", "SecDef".
std::string_view tws_bridge_state_name(TwsBridgeState state);
std::string_view tws_farm_kind_name(TwsFarmKind kind);

struct TwsStatus {
  std::string status;
  std::optional<std::string> detail;
};

struct TwsHealthSnapshot {
  std::optional<std::string> stream_stall;
  std::uint64_t epoch = 0;
  std::map<std::string, TwsFarmKind> broken_farms;
  std::set<std::int64_t> failed_historical_requests;
  bool ib_connectivity_lost = false;
  TwsBridgeState state = TwsBridgeState::Disconnected;

  TwsStatus status() const;
  bool historical_available() const;
  bool operator==(const TwsHealthSnapshot&) const = default;
};

// What one twslink line says about health.
struct HistoricalDown {
  std::int64_t request_id;
};
struct HistoricalOk {
  std::int64_t request_id;
};
struct FarmBroken {
  std::string farm;
  TwsFarmKind kind;
};
struct FarmOk {
  std::string farm;
};
struct IbConnectivityLost {};
struct IbConnectivityRestored {};
struct StreamStalled {
  std::string detail;
};
struct StreamRecovered {};
using IbtwsFarmEvent = std::variant<HistoricalDown, HistoricalOk, FarmBroken, FarmOk, IbConnectivityLost,
                                    IbConnectivityRestored, StreamStalled, StreamRecovered>;

// The entry of broken_farms that stands for the historical-data service.
inline constexpr std::string_view kHistoricalDataService = "historical data service";

class TwsHealth {
 public:
  TwsHealth();

  std::uint64_t start();
  bool stop(std::uint64_t epoch);
  bool observe(std::uint64_t epoch, const IbtwsFarmEvent& event);
  void mark_reconnecting(std::uint64_t epoch);
  void mark_connected(std::uint64_t epoch);
  TwsHealthSnapshot snapshot() const;
  // The current epoch and status alone, without copying the snapshot (for
  // a reader that looks once per bridge line).
  std::uint64_t epoch() const;
  TwsStatus status() const;
  // The number of accepted changes so far.
  std::uint64_t version() const;

  // Waits for the next accepted change after the moment subscribe() was
  // called (or after the last change this watch returned).
  class Watch {
   public:
    boost::asio::awaitable<TwsHealthSnapshot> changed();

   private:
    friend class TwsHealth;
    struct Channel;
    Watch(std::shared_ptr<Channel> channel, std::uint64_t seen) : channel_(std::move(channel)), seen_(seen) {}
    std::shared_ptr<Channel> channel_;
    std::uint64_t seen_;
  };
  Watch subscribe() const;

  // emit_status("tws", status of the current value).
  void emit(App& app) const;

 private:
  std::shared_ptr<Watch::Channel> channel_;
};

// ---- the line classifiers (each trims the line first)
std::optional<IbtwsFarmEvent> classify_ibtws_line(std::string_view line);
bool line_indicates_ibtws_connected(std::string_view line);
bool line_indicates_ibtws_reconnecting(std::string_view line);
std::optional<std::string> ibtws_publish_activity_kind(std::string_view line);
std::optional<std::string> futu_publish_activity_kind(std::string_view line);

// One standard-output line of the twslink of `monitor_epoch` (see above).
void process_ibtws_line(App& app, TwsHealth& health, std::uint64_t monitor_epoch, std::string_view line);

}  // namespace quenlor::app
