#include "ordano/session/event_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A session whose recording outbox has gone sends its events straight to
// the client instead: the push the outbox refused must leave the event whole.
TEST(UnboundedQueue, AValueTheQueueRefusesStaysWithTheSender) {
  auto [tx, rx] = ordano::make_unbounded_queue<std::string>();
  std::string queued = "queued while the receiver reads";
  EXPECT_TRUE(tx.push(std::move(queued)));
  rx.close();
  std::string refused(64, 'x');  // too long to sit in the string itself
  EXPECT_FALSE(tx.push(std::move(refused)));
  EXPECT_EQ(refused, std::string(64, 'x'));
}

}  // namespace
