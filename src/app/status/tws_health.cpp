/*
 * Derives the health of the TWS bridge from the text lines it prints. Each line is classified into
 * a farm event, a reconnecting sign or a connected sign, applied to one shared snapshot under a
 * lock, and the resulting status is emitted; a publish line also causes an activity pulse.
 * Starting yields an epoch that later calls must present, so reports from an earlier run are
 * ignored. Every change raises a version and wakes the watches, which share the snapshot's channel
 * and return the latest value.
 */
#include "app/status/tws_health.h"

#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "app/status/status_events.h"
#include "common/ascii_case.h"
#include "common/async/notify.h"
#include "zir/bridge/tws/tws_replies.h"

namespace quenlor::app {

// Held by shared pointer, so a watch can outlive the TwsHealth it came from. Value and version
// change together under the exclusive lock; the notify follows once the lock is released, so woken
// watches do not run into it.
struct TwsHealth::Watch::Channel {
  mutable std::shared_mutex mutex;
  TwsHealthSnapshot value;
  std::uint64_t version = 0;
  async::Notify changed;
};

namespace tws_health_detail {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    const std::size_t begin = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    if (i > begin) out.push_back(s.substr(begin, i - begin));
  }
  return out;
}

// A whole word as a number, an optional "+" (or "-" for signed) allowed.
template <class T>
std::optional<T> number(std::string_view text) {
  // from_chars accepts a minus for signed types but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole word must be used up: "12" and "+12" give 12, while "12x" and an empty word give
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The message of a line without its "[...] " time-stamp prefix.
std::string_view message_of(std::string_view line) {
  line = trim(line);
  if (starts_with(line, "[")) {
    // "[10:15:00] Error. Id: 7" becomes "Error. Id: 7"; a line whose bracket never closes with "]
    // " is kept whole.
    const std::size_t close = line.find("] ", 1);
    if (close != std::string_view::npos) line = trim_start(line.substr(close + 2));
  }
  return line;
}

// "7 bars=120" proves that history was delivered for request 7. With "bars=0" nothing is reported,
// so an empty answer cannot clear a failure.
std::optional<IbtwsFarmEvent> historical_end(std::string_view rest) {
  const auto w = words(rest);
  if (w.size() < 2 || !starts_with(w[1], "bars=")) return std::nullopt;
  const auto id = number<std::int64_t>(w[0]);
  const auto bars = number<std::uint64_t>(w[1].substr(5));
  if (!id || !bars || *id < 0 || *bars == 0) return std::nullopt;
  return HistoricalOk{*id};
}

// Only a finished batch with at least one tick counts: "7 count=50 done=1" gives request 7, while
// "done=0" or "count=0" gives nothing.
std::optional<IbtwsFarmEvent> historical_ticks(std::string_view rest) {
  const auto w = words(rest);
  if (w.size() < 3 || !starts_with(w[1], "count=") || w[2] != "done=1") return std::nullopt;
  const auto id = number<std::int64_t>(w[0]);
  const auto count = number<std::uint64_t>(w[1].substr(6));
  if (!id || !count || *id < 0 || *count == 0) return std::nullopt;
  return HistoricalOk{*id};
}

// The caller has checked the "Error. Id: " prefix, which makes the first substr valid. "Error. Id:
// -1, Code: 2103, Msg: farm is broken:usfarm" yields a broken market data farm named "usfarm"; a
// line lacking a readable id, a code or a message yields nothing.
std::optional<IbtwsFarmEvent> error_line(std::string_view line) {
  constexpr std::string_view kError = "Error. Id: ";
  const std::string_view after_id = line.substr(kError.size());
  const auto id = number<std::int64_t>(trim(after_id.substr(0, after_id.find(','))));
  if (!id) return std::nullopt;
  const std::size_t code_at = line.find("Code: ");
  if (code_at == std::string_view::npos) return std::nullopt;
  const std::string_view after_code = line.substr(code_at + 6);
  const auto code = number<std::int32_t>(trim(after_code.substr(0, after_code.find(','))));
  if (!code) return std::nullopt;
  const std::size_t msg_at = line.find("Msg: ");
  if (msg_at == std::string_view::npos) return std::nullopt;
  const std::string_view message = line.substr(msg_at + 5);
  // Asked before the id filter below, because a notice about the historical service may belong to
  // a single request. The id is kept so that observe can match a later success to the failure.
  if (const auto notice = zir::tws_hmds_connection_notice(*code, message)) {
    if (*notice) return HistoricalOk{*id};
    return HistoricalDown{*id};
  }
  // The remaining codes matter only as system notices, which carry id -1; an error of a single
  // request says nothing about a farm.
  if (*id != -1) return std::nullopt;
  const std::string farm(trim(line.substr(line.rfind(':') + 1)));
  switch (*code) {
    case 2103: return FarmBroken{farm, TwsFarmKind::MarketData};
    case 2105: return FarmBroken{farm, TwsFarmKind::Historical};
    case 2157: return FarmBroken{farm, TwsFarmKind::SecDef};
    case 2104:
    case 2106:
    case 2158: return FarmOk{farm};
    case 1101:
    case 1102: return IbConnectivityRestored{};
    case 1100: return IbConnectivityLost{};
    default: return std::nullopt;
  }
}

// Leaves state and epoch alone; start and stop set those themselves under the same lock.
void clear_session(TwsHealthSnapshot& v) {
  v.ib_connectivity_lost = false;
  v.broken_farms.clear();
  v.failed_historical_requests.clear();
  v.stream_stall.reset();
}

}  // namespace tws_health_detail

std::string_view tws_bridge_state_name(TwsBridgeState state) {
  switch (state) {
    case TwsBridgeState::Disconnected: return "Disconnected";
    case TwsBridgeState::Connecting: return "Connecting";
    case TwsBridgeState::Reconnecting: return "Reconnecting";
    case TwsBridgeState::Connected: return "Connected";
  }
  return "Disconnected";
}

std::string_view tws_farm_kind_name(TwsFarmKind kind) {
  switch (kind) {
    case TwsFarmKind::MarketData: return "MarketData";
    case TwsFarmKind::Historical: return "Historical";
    case TwsFarmKind::SecDef: return "SecDef";
  }
  return "MarketData";
}

// The order is the priority: the first problem found hides those after it. Problems also outrank
// the connection state, so a Reconnecting bridge with "usfarm" still broken reads as degraded, not
// connecting. Without problems, Connecting and Reconnecting give the same waiting text.
TwsStatus TwsHealthSnapshot::status() const {
  if (state == TwsBridgeState::Disconnected) return {"disconnected", std::nullopt};
  if (ib_connectivity_lost) return {"degraded", "IB\u2194TWS connectivity lost"};
  if (stream_stall) return {"degraded", "Market data stream stalled: " + *stream_stall};
  if (!broken_farms.empty()) {
    std::string names;
    for (const auto& [name, kind] : broken_farms) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    return {"degraded", "Data farm(s) broken: " + names};
  }
  if (state == TwsBridgeState::Connected) return {"connected", std::nullopt};
  return {"connecting", "Waiting for TWS/Gateway round trip"};
}

// Connecting is enough here, while Reconnecting is not. A stalled stream or a broken farm of
// another kind does not count against history.
bool TwsHealthSnapshot::historical_available() const {
  if (state != TwsBridgeState::Connecting && state != TwsBridgeState::Connected) return false;
  if (ib_connectivity_lost) return false;
  for (const auto& [name, kind] : broken_farms) {
    if (kind == TwsFarmKind::Historical) return false;
  }
  return true;
}

TwsHealth::TwsHealth() : channel_(std::make_shared<Watch::Channel>()) {}

// The caller must keep the returned epoch and pass it to the later calls. If this returns 5,
// stop(5) moves on to 6, and a late observe(5) is refused.
std::uint64_t TwsHealth::start() {
  std::uint64_t epoch = 0;
  {
    std::unique_lock held(channel_->mutex);
    auto& v = channel_->value;
    epoch = ++v.epoch;
    v.state = TwsBridgeState::Connecting;
    tws_health_detail::clear_session(v);
    ++channel_->version;
  }
  channel_->changed.notify_waiters();
  return epoch;
}

bool TwsHealth::stop(std::uint64_t epoch) {
  {
    std::unique_lock held(channel_->mutex);
    auto& v = channel_->value;
    if (v.epoch != epoch) return false;
    // Retires the caller's epoch, so a second stop with it returns false and changes nothing.
    ++v.epoch;
    v.state = TwsBridgeState::Disconnected;
    tws_health_detail::clear_session(v);
    ++channel_->version;
  }
  channel_->changed.notify_waiters();
  return true;
}

bool TwsHealth::observe(std::uint64_t epoch, const IbtwsFarmEvent& event) {
  {
    std::unique_lock held(channel_->mutex);
    auto& v = channel_->value;
    if (v.epoch != epoch || v.state == TwsBridgeState::Disconnected) return false;
    // A success counts only for a request that failed before. Any other is dropped here, before it
    // can even set the state to Connected.
    if (const auto* ok = std::get_if<HistoricalOk>(&event)) {
      if (!v.failed_historical_requests.contains(ok->request_id)) return false;
    }
    const TwsHealthSnapshot before = v;
    // Every accepted event proves that the bridge is talking, even one reporting trouble; the
    // trouble itself shows through status().
    v.state = TwsBridgeState::Connected;
    const std::string service(kHistoricalDataService);
    std::visit(
        [&v, &service](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, HistoricalDown>) {
            v.failed_historical_requests.insert(e.request_id);
            v.broken_farms[service] = TwsFarmKind::Historical;
          } else if constexpr (std::is_same_v<E, HistoricalOk>) {
            // One success clears the whole set: with 7 and 9 failed, a success for 9 forgets both
            // and removes the service from the broken farms.
            v.failed_historical_requests.clear();
            v.broken_farms.erase(service);
          } else if constexpr (std::is_same_v<E, FarmBroken>) {
            v.broken_farms[e.farm] = e.kind;
          } else if constexpr (std::is_same_v<E, FarmOk>) {
            v.broken_farms.erase(e.farm);
          } else if constexpr (std::is_same_v<E, IbConnectivityLost>) {
            v.ib_connectivity_lost = true;
          } else if constexpr (std::is_same_v<E, IbConnectivityRestored>) {
            v.ib_connectivity_lost = false;
          } else if constexpr (std::is_same_v<E, StreamStalled>) {
            v.stream_stall = e.detail;
          } else {
            v.stream_stall.reset();
          }
        },
        event);
    // A repeated event leaves the snapshot equal to its copy, so the version stays and no watch
    // wakes.
    if (v == before) return false;
    ++channel_->version;
  }
  channel_->changed.notify_waiters();
  return true;
}

void TwsHealth::mark_reconnecting(std::uint64_t epoch) {
  {
    std::unique_lock held(channel_->mutex);
    auto& v = channel_->value;
    // Problems already recorded are kept, and a second call while Reconnecting does nothing.
    if (v.epoch != epoch || (v.state != TwsBridgeState::Connecting && v.state != TwsBridgeState::Connected)) return;
    v.state = TwsBridgeState::Reconnecting;
    ++channel_->version;
  }
  channel_->changed.notify_waiters();
}

void TwsHealth::mark_connected(std::uint64_t epoch) {
  {
    std::unique_lock held(channel_->mutex);
    auto& v = channel_->value;
    // Only the state moves; broken farms or a stall stay until their own events clear them.
    if (v.epoch != epoch || (v.state != TwsBridgeState::Connecting && v.state != TwsBridgeState::Reconnecting)) {
      return;
    }
    v.state = TwsBridgeState::Connected;
    ++channel_->version;
  }
  channel_->changed.notify_waiters();
}

TwsHealthSnapshot TwsHealth::snapshot() const {
  std::shared_lock held(channel_->mutex);
  return channel_->value;
}

std::uint64_t TwsHealth::epoch() const {
  std::shared_lock held(channel_->mutex);
  return channel_->value.epoch;
}

TwsStatus TwsHealth::status() const {
  std::shared_lock held(channel_->mutex);
  return channel_->value.status();
}

std::uint64_t TwsHealth::version() const {
  std::shared_lock held(channel_->mutex);
  return channel_->version;
}

// The watch starts at the current version, so its first result is a change made after this point.
TwsHealth::Watch TwsHealth::subscribe() const { return Watch(channel_, version()); }

boost::asio::awaitable<TwsHealthSnapshot> TwsHealth::Watch::changed() {
  for (;;) {
    async::Notify::Ticket ticket;
    {
      std::shared_lock held(channel_->mutex);
      if (channel_->version > seen_) {
        seen_ = channel_->version;
        co_return channel_->value;
      }
      // Taken while the lock is held: a writer cannot raise the version between the check and the
      // ticket, so its notify comes after the ticket. The wait itself must be outside the lock, or
      // no writer could get in. Changes made meanwhile are merged: a watch at 3 that finds 6
      // returns once, with the latest value.
      ticket = channel_->changed.prepare();
    }
    co_await channel_->changed.wait(ticket);
  }
}

void TwsHealth::emit(App& app) const {
  // Held until the event is out, so the status cannot change between reading and emitting. Nothing
  // that emit_status calls directly may therefore change this health, as it would wait for this
  // lock forever.
  std::shared_lock held(channel_->mutex);
  TwsStatus status = channel_->value.status();
  emit_status(app, "tws", status.status, std::move(status.detail));
}

// A matching prefix settles the outcome: a history line with no data returns nothing and is not
// tried against the later forms.
std::optional<IbtwsFarmEvent> classify_ibtws_line(std::string_view line) {
  using namespace tws_health_detail;
  const std::string_view message = message_of(line);
  constexpr std::string_view kStalled = "Market data stream stalled";
  if (starts_with(message, kStalled)) {
    std::string_view rest = message.substr(kStalled.size());
    while (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    return StreamStalled{std::string(trim(rest))};
  }
  if (starts_with(message, "Market data stream recovered")) return StreamRecovered{};
  constexpr std::string_view kHistoricalEnd = "HistoricalDataEnd. ReqId: ";
  if (starts_with(message, kHistoricalEnd)) return historical_end(message.substr(kHistoricalEnd.size()));
  for (const std::string_view prefix :
       {std::string_view("Historical last ticks. ReqId: "), std::string_view("Historical bid/ask ticks. ReqId: "),
        std::string_view("Historical ticks. ReqId: ")}) {
    if (starts_with(message, prefix)) return historical_ticks(message.substr(prefix.size()));
  }
  if (starts_with(message, "Error. Id: ")) return error_line(message);
  return std::nullopt;
}

bool line_indicates_ibtws_connected(std::string_view line) {
  const std::string_view t = tws_health_detail::trim(line);
  for (const std::string_view marker :
       {"TWS publish: topic=ibtws:sync", "TWS publish: topic=ibtws:acct:updates", "TWS publish: topic=ibtws:acct:summary",
        "TWS publish: topic=ibtws:ticks:", "TWS publish: topic=ibtws:bars:", "Account download finished:"}) {
    if (tws_health_detail::contains(t, marker)) return true;
  }
  return false;
}

bool line_indicates_ibtws_reconnecting(std::string_view line) {
  const std::string_view t = tws_health_detail::trim(line);
  for (const std::string_view marker :
       {"Connection Closed", "Disconnected from TWS; attempting to reconnect", "Cannot connect to ", "Sleeping "}) {
    if (tws_health_detail::contains(t, marker)) return true;
  }
  return false;
}

std::optional<std::string> ibtws_publish_activity_kind(std::string_view line) {
  using tws_health_detail::contains;
  const std::string_view t = tws_health_detail::trim(line);
  constexpr std::string_view kMarker = "TWS publish: topic=";
  const std::size_t at = t.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  // Only the first word after the marker is the topic, so "topic=ibtws:ticks:X size=3" gives
  // "ticks" whatever the rest of the line holds.
  const auto after = tws_health_detail::words(t.substr(at + kMarker.size()));
  if (after.empty()) return std::nullopt;
  const std::string_view topic = after.front();
  if (!tws_health_detail::starts_with(topic, "ibtws:")) return std::nullopt;
  if (contains(topic, ":acct:")) return "account";
  if (contains(topic, ":ticks:")) return "ticks";
  if (contains(topic, ":bars:")) return "bars";
  if (contains(topic, ":orders:")) return "orders";
  if (contains(topic, ":exec:")) return "executions";
  if (topic == "ibtws:sync") return "sync";
  return "data";
}

std::optional<std::string> futu_publish_activity_kind(std::string_view line) {
  using tws_health_detail::contains;
  // The line is lower-cased, so the texts compared below must be lower case too.
  const std::string t = ascii_lower(tws_health_detail::trim(line));
  if (!contains(t, "publishing futu response")) return std::nullopt;
  if (contains(t, "\"getkl\"")) return "bars";
  // Must precede the "order" test, which "orderbook" would also match.
  if (contains(t, "ticker") || contains(t, "quote") || contains(t, "orderbook")) return "quotes";
  if (contains(t, "order") || contains(t, "fill")) return "orders";
  if (contains(t, "position") || contains(t, "funds") || contains(t, "acclist")) return "account";
  return "data";
}

void process_ibtws_line(App& app, TwsHealth& health, std::uint64_t monitor_epoch, std::string_view line) {
  // Keeps a stale monitor from emitting anything. The epoch may still change after this check,
  // which is why the calls below compare it again under their own lock.
  if (health.snapshot().epoch != monitor_epoch) return;
  if (const auto event = classify_ibtws_line(line)) {
    health.observe(monitor_epoch, *event);
    health.emit(app);
  } else if (line_indicates_ibtws_reconnecting(line)) {
    health.mark_reconnecting(monitor_epoch);
    health.emit(app);
  } else if (line_indicates_ibtws_connected(line)) {
    health.mark_connected(monitor_epoch);
    health.emit(app);
  }
  // Independent of the branches above: one publish line can both mark the bridge connected and
  // start a pulse.
  if (auto kind = ibtws_publish_activity_kind(line)) {
    emit_activity_pulse(app, "tws", std::move(*kind), kPublishPulseMs);
  }
}

}  // namespace quenlor::app
