// Settled broker statuses: problems announced once each, only after the
// broker was seen connected, and the restoration when it comes back.

#include <gtest/gtest.h>

#include "app/trade_alerts/broker_alerts.h"

namespace quenlor::app::trade_alerts {
namespace {

// The track is passed by reference and carries the memory between calls: whether the broker was
// connected and which problem was last announced.
std::optional<TradeAlert> settle(BrokerTrack& track, const char* status, std::optional<std::string> detail = {},
                                 const char* broker = "tws") {
  return settled_broker_alert(track, broker, status, detail);
}

TEST(BrokerAlerts, NothingBeforeTheFirstConnection) {
  BrokerTrack track;
  EXPECT_FALSE(settle(track, "disconnected"));
  EXPECT_FALSE(settle(track, "degraded", "x"));
  // An early problem must leave no key behind, or the first connection would be announced as a
  // restoration.
  EXPECT_FALSE(track.alerted_key);
  EXPECT_FALSE(settle(track, "connected"));  // nothing was announced, nothing restored
  EXPECT_TRUE(track.was_connected);
  EXPECT_FALSE(settle(track, "connecting"));
  EXPECT_FALSE(settled_broker_alert(track, "TWS", "disconnected", std::nullopt));  // ids are exact
}

TEST(BrokerAlerts, StallsAreOneConditionUntilRestored) {
  BrokerTrack track;
  // Skips the first connection, without which no problem is announced.
  track.was_connected = true;
  const auto first = settle(track, "degraded", " Market data stream stalled for 31s ");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "IB TWS degraded");
  // The message is the trimmed detail with its duration; the speech leaves the duration out.
  EXPECT_EQ(first->message, "Market data stream stalled for 31s");
  EXPECT_EQ(first->speech, "Attention. Interactive Brokers connection problem. Market data stream stalled.");
  EXPECT_EQ(first->severity, AlertSeverity::Warning);
  EXPECT_EQ(first->clip, AlertClip::TwsDegraded);
  // The duration is no part of the condition: 31s and 95s count as the same stall, so nothing is
  // announced twice.
  EXPECT_FALSE(settle(track, "degraded", "Market data stream stalled for 95s"));
  // A different condition is announced without a restoration in between. For speech the arrow
  // becomes "to", the abbreviations are spelled out, and the final full stop is not doubled.
  const auto other = settle(track, "degraded", "IB↔TWS connection lost.");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->speech,
            "Attention. Interactive Brokers connection problem. Interactive Brokers to T W S connection lost.");
  const auto restored = settle(track, "connected");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->title, "IB TWS restored");
  EXPECT_EQ(restored->message, "IB TWS is connected and healthy again.");
  EXPECT_EQ(restored->speech, "Interactive Brokers connection is restored.");
  EXPECT_EQ(restored->clip, AlertClip::TwsRestored);
  // Re-armed: the same condition is announced again.
  EXPECT_TRUE(settle(track, "degraded", "Market data stream stalled for 5s"));
}

TEST(BrokerAlerts, DisconnectionsAndDetails) {
  BrokerTrack track;
  track.was_connected = true;
  const auto gone = settle(track, "disconnected", std::nullopt, "futu");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->title, "Futu OpenD disconnected");
  EXPECT_EQ(gone->message,
            "Futu OpenD is disconnected. Live strategies on it receive no data and cannot send orders.");
  EXPECT_EQ(gone->speech, "Attention. Futu is disconnected.");
  EXPECT_EQ(gone->severity, AlertSeverity::Danger);
  EXPECT_EQ(gone->clip, AlertClip::FutuDisconnected);
  // A blank detail is treated like a missing one and replaced by a general text.
  const auto blank = settle(track, "degraded", "  ", "futu");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->message, "Connection degraded");
  // Speech clean-up on one example: "farm(s)" becomes "farm", "A↔B" becomes "A to B", and the
  // three dots shrink to one.
  const auto farms = settle(track, "degraded", "HMDS farm(s) A↔B broken...", "futu");
  ASSERT_TRUE(farms);
  EXPECT_EQ(farms->speech, "Attention. Futu connection problem. HMDS farm A to B broken.");
}

}  // namespace
}  // namespace quenlor::app::trade_alerts
