// The market-data liveness watchdog: farm notices open an incident, live
// data closes it, silence escalates (re-request, restart the API session,
// ask for manual action); and the replay of live subscriptions.
#include "twslink/ibtws.h"

namespace twslink {

namespace {

constexpr SteadyTime kNever{};

}  // namespace

// Gives -1 for a time that was never set, so callers must test for a negative age before comparing
// it with a window; -1 would otherwise pass as very recent.
double IBTWS::secondsSince(SteadyTime t) const {
  if (t == kNever) return -1.0;
  return std::chrono::duration<double>(now() - t).count();
}

bool IBTWS::hasLiveMarketDataSubscriptions() const { return !realTimeBarsSubs.empty() || !tickByTickSubs.empty(); }

// Only bars heard from within kLiveWindowSeconds before t join the watch, so a stream that was
// already quiet cannot hold the incident open. If the window were 60 s, a bar last seen 20 s
// before t would be watched and one seen 90 s before would not.
void IBTWS::anchorMarketDataWatch(SteadyTime t) {
  marketDataNoticeAt = t;
  watchedRealTimeBars.clear();
  for (const auto& [id, at] : lastRealTimeBarAt) {
    if (realTimeBarsSubs.count(id) != 0 && std::chrono::duration<double>(t - at).count() <= kLiveWindowSeconds) {
      watchedRealTimeBars.insert(id);
    }
  }
}

// Ids unsubscribed since the notice are erased while iterating; the rest must each have a bar no
// older than the notice. The loop does not stop at the first silent one, so the pruning reaches
// the whole set.
bool IBTWS::marketDataWatchSatisfied() {
  bool satisfied = true;
  for (auto it = watchedRealTimeBars.begin(); it != watchedRealTimeBars.end();) {
    if (realTimeBarsSubs.count(*it) == 0) {
      it = watchedRealTimeBars.erase(it);
      continue;
    }
    const auto last = lastRealTimeBarAt.find(*it);
    if (last == lastRealTimeBarAt.end() || last->second < marketDataNoticeAt) satisfied = false;
    ++it;
  }
  // With no bar left to watch, any market data since the notice counts. The kNever test keeps a
  // session that has had no data from passing.
  if (watchedRealTimeBars.empty()) return lastMarketDataAt >= marketDataNoticeAt && lastMarketDataAt != kNever;
  return satisfied;
}

void IBTWS::openMarketDataIncident(int code, const std::string& message) {
  if (!hasLiveMarketDataSubscriptions()) return;
  if (marketDataIncidentOpen) {
    extendMarketDataIncident();
    return;
  }
  const SteadyTime t = now();
  const double age = secondsSince(lastMarketDataAt);
  marketDataIncidentOpen = true;
  anchorMarketDataWatch(t);
  marketDataRecoveryStage = 0;
  marketDataDeadline = t + std::chrono::seconds(kStallGraceSeconds);
  // Decided once, at opening: checkMarketDataLiveness reconnects at stage 1 only if data was
  // flowing here. An age of -1 means no data yet and counts as not live.
  marketDataLiveBeforeNotice = age >= 0 && age <= kLiveWindowSeconds;
  line("Market data incident opened: code=" + std::to_string(code) + " msg=" + message +
       " realtimeBars=" + std::to_string(realTimeBarsSubs.size()) +
       " tickByTick=" + std::to_string(tickByTickSubs.size()) + " lastMarketDataAgeSec=" + fixedSeconds(age));
  publish("ibtws:stream", Json{{"error", message},
                               {"errorCode", code},
                               {"event", "marketDataIncident"},
                               {"lastMarketDataAgeSec", age},
                               {"realtimeBars", realTimeBarsSubs.size()},
                               {"tickByTick", tickByTickSubs.size()}});
}

void IBTWS::watchMarketDataFromNow(int code, const std::string& message) {
  if (!hasLiveMarketDataSubscriptions()) return;
  if (!marketDataIncidentOpen) {
    const double age = secondsSince(lastMarketDataAt);
    if (age < 0 || age > kLiveWindowSeconds) return;
    openMarketDataIncident(code, message);
    return;
  }
  // Before the first recovery step the watch starts afresh, so data older than this call no longer
  // satisfies it. Once recovery has begun only the deadline may move, which keeps the current
  // stage from running out early.
  if (marketDataRecoveryStage == 0) {
    const SteadyTime t = now();
    anchorMarketDataWatch(t);
    marketDataDeadline = t + std::chrono::seconds(kStallGraceSeconds);
  } else {
    extendMarketDataIncident();
  }
}

// The deadline only moves later: if it is 50 s away and the grace were 30 s, the 50 s stand. From
// stage 3 on nothing is extended, so repeated notices cannot put off the reminders.
void IBTWS::extendMarketDataIncident() {
  if (!marketDataIncidentOpen || marketDataRecoveryStage >= 3) return;
  const SteadyTime later = now() + std::chrono::seconds(kStallGraceSeconds);
  if (later > marketDataDeadline) marketDataDeadline = later;
}

void IBTWS::closeMarketDataIncident(const std::string& reason) {
  if (!marketDataIncidentOpen) return;
  line("Market data stream recovered: " + reason);
  // Published before the reset below, since the event carries the stage the recovery had reached.
  publish("ibtws:stream",
          Json{{"event", "marketDataRecovered"}, {"reason", reason}, {"stage", marketDataRecoveryStage}});
  marketDataIncidentOpen = false;
  marketDataPaused = false;
  marketDataRecoveryStage = 0;
}

void IBTWS::checkMarketDataLiveness() {
  if (!marketDataIncidentOpen || marketDataPaused) return;
  const SteadyTime t = now();
  // Recovery too is judged only once the deadline has passed, so data arriving early does not
  // close the incident here.
  if (t < marketDataDeadline) return;
  if (!hasLiveMarketDataSubscriptions()) {
    closeMarketDataIncident("no live subscriptions remain to recover");
    return;
  }
  if (marketDataWatchSatisfied()) {
    closeMarketDataIncident("every watched stream has delivered since the notice");
    return;
  }
  // The silence is measured from the stalest watched bar. With market data last seen at 101 s, one
  // bar at 95 s and another at 101 s, a check at 130 s reports 35 s. If nothing has ever arrived,
  // the notice time is used.
  SteadyTime silentFrom = lastMarketDataAt;
  for (const int id : watchedRealTimeBars) {
    const auto last = lastRealTimeBarAt.find(id);
    if (last != lastRealTimeBarAt.end() && last->second < silentFrom) silentFrom = last->second;
  }
  const double silentSec = silentFrom == kNever ? secondsSince(marketDataNoticeAt) : secondsSince(silentFrom);
  const std::string S = fixedSeconds(silentSec);
  const std::string R = std::to_string(realTimeBarsSubs.size());
  const std::string T = std::to_string(tickByTickSubs.size());
  // Reads marketDataRecoveryStage when called, so each case reports before it advances the stage
  // and the event names the stage that stalled.
  const auto report = [&](const char* action) {
    publish("ibtws:stream", Json{{"action", action},
                                 {"event", "marketDataStalled"},
                                 {"realtimeBars", realTimeBarsSubs.size()},
                                 {"silentSec", silentSec},
                                 {"stage", marketDataRecoveryStage},
                                 {"tickByTick", tickByTickSubs.size()}});
  };
  switch (marketDataRecoveryStage) {
    case 0:
      line("Market data stream stalled: no quotes for " + S + "s after the farm notice; re-requesting " + R +
           " realtime-bar and " + T + " tick-by-tick subscription(s)");
      report("resubscribe");
      resubscribeAll(true);
      marketDataRecoveryStage = 1;
      marketDataDeadline = t + std::chrono::seconds(kStallGraceSeconds);
      break;
    case 1:
      if (marketDataLiveBeforeNotice) {
        line("Market data stream stalled: still no quotes " + S +
             "s after re-request; reconnecting the TWS API session so the subscriptions are replayed on a fresh one");
        report("reconnect");
        // Stage and deadline are set before the session is dropped, so code run by the disconnect
        // already sees stage 2. connectionClosed is then called directly to clear the session's
        // state here.
        marketDataRecoveryStage = 2;
        marketDataDeadline = t + std::chrono::seconds(kReconnectGraceSeconds);
        client->eDisconnect(true);
        connectionClosed();
      } else {
        line("Market data stream stalled: still no quotes " + S +
             "s after re-request; the stream was idle before the notice, so waiting for the market instead of "
             "reconnecting");
        report("wait");
        marketDataRecoveryStage = 3;
        marketDataDeadline = t + std::chrono::seconds(kStallReminderSeconds);
      }
      break;
    case 2:
      line("Market data stream stalled: still no quotes " + S +
           "s after an API reconnect; TWS/Gateway market data looks wedged (account updates still flow). Restart "
           "TWS/Gateway to recover.");
      report("manual");
      marketDataRecoveryStage = 3;
      marketDataDeadline = t + std::chrono::seconds(kStallReminderSeconds);
      break;
    default:
      line("Market data stream stalled: still no quotes for " + S + "s (" + R + " realtime-bar, " + T +
           " tick-by-tick subscription(s))");
      report("manual");
      marketDataDeadline = t + std::chrono::seconds(kStallReminderSeconds);
      break;
  }
}

void IBTWS::resubscribeAll(bool cancelFirst) {
  if (realTimeBarsSubs.empty() && tickByTickSubs.empty()) return;
  line("Re-subscribing live market data: realtimeBars=" + std::to_string(realTimeBarsSubs.size()) +
       " tickByTick=" + std::to_string(tickByTickSubs.size()) + (cancelFirst ? " (cancelling first)" : ""));
  // All cancels go out before the first request, as the requests reuse the same ids.
  if (cancelFirst) {
    for (const auto& [id, sub] : realTimeBarsSubs) client->cancelRealTimeBars(id);
    for (const auto& [id, sub] : tickByTickSubs) client->cancelTickByTickData(id);
  }
  for (const auto& [id, sub] : realTimeBarsSubs) {
    client->reqRealTimeBars(id, sub.contract, sub.barSize, sub.whatToShow, sub.useRTH, {});
  }
  for (const auto& [id, sub] : tickByTickSubs) {
    client->reqTickByTickData(id, sub.contract, sub.tickType, sub.numberOfTicks, sub.ignoreSize);
  }
}

// The subscription maps are left alone, because resubscribeAll replays from them on the next
// session.
void IBTWS::connectionClosed() {
  orderIdHandshakeDone = false;
  managedAccountIds.clear();
  for (const auto& [id, pending] : pendingMarginPreviews) {
    // The count test keeps operator[] from adding an empty entry. Whoever waits for a preview gets
    // what was gathered so far plus the error, instead of no answer.
    Json payload = marginPreviewPayloads.count(id) != 0 ? marginPreviewPayloads[id] : Json::object();
    payload["error"] = "broker disconnected before futures margin preview";
    payload["errorCode"] = -1;
    publish("ibtws:margin:preview", payload);
  }
  pendingMarginPreviews.clear();
  // Bars and historical ticks of the lost session never arrive; their
  // requests are not replayed, so what was collected for them is dropped.
  historicalBars = Json::object();
  historicalTicksRequests.clear();
  line("Connection Closed");
}

}  // namespace twslink
