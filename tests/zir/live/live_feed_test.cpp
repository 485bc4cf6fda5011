// One feed's two ends: status rules, failure before queued slices, the end
// of the feed, stop requests and the joint readiness wait.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "live_fixtures.h"
#include "zir/error/interpreter_error.h"
#include "zir/live/live_feed.h"

namespace zir {
namespace {

using namespace live_test;

// The text of the error `call` throws, or "no error".
template <class F>
std::string error_text(F&& call) {
  // Unlike thrown_text, this also checks the error's kind, so an error of another kind fails the
  // test even if its text happens to match.
  try {
    call();
  } catch (const InterpreterError& error) {
    EXPECT_EQ(error.kind(), InterpreterError::Kind::LiveFeedUnavailable) << error.text();
    return error.text();
  }
  return "no error";
}

// The minute is the one after 10:00 and doubles as the slice's identity: slices with different
// minutes compare unequal, which lets the tests check order.
TimeSlice slice_at(unsigned minute) { return closed_slice({{sym("A"), flat(10, 1, at(10, minute))}}); }

TEST(LiveFeed, FailedBeforeAnyData) {
  // True gives the feed a status, which readiness and failure are reported through.
  auto [producer, feed] = make_live_feed(true);
  producer.set_failed("bridge down");
  EXPECT_EQ(error_text([&] { feed.wait_until_ready(); }), "Live feed unavailable: bridge down");
  EXPECT_EQ(error_text([&] { feed.next_slice(); }), "Live feed unavailable: bridge down");
  // Permanent: every call fails the same way, and Ready never replaces it.
  producer.set_ready();
  EXPECT_EQ(error_text([&] { feed.next_slice(); }), "Live feed unavailable: bridge down");
  EXPECT_EQ(feed.status_view()->current(), LiveFeedStatus::failed("bridge down"));
}

TEST(LiveFeed, AFailureSignalledBeforeAQueuedSliceWins) {
  auto [producer, feed] = make_live_feed(true);
  ASSERT_TRUE(producer.send(slice_at(0)));
  producer.set_ready();
  EXPECT_EQ(feed.next_slice(), slice_at(0));  // taken before the failure
  ASSERT_TRUE(producer.send(slice_at(1)));
  producer.set_failed("lost");
  // The slice for minute 1 is still queued, but the status is looked at before the queue, so the
  // failure is what the consumer sees.
  EXPECT_EQ(error_text([&] { feed.next_slice(); }), "Live feed unavailable: lost");
}

TEST(LiveFeed, AWorkerGoneBeforeDataEndsTheFeed) {
  auto [producer, feed] = make_live_feed(true);
  ASSERT_TRUE(producer.send(slice_at(0)));
  ASSERT_TRUE(producer.send(slice_at(1)));
  { LiveFeedProducer gone = std::move(producer); }
  // Two slices are queued, but the producer ended without ever signalling ready, so the wait
  // fails. That leaves the queue readable: both slices follow, and then the end of the feed.
  EXPECT_EQ(error_text([&] { feed.wait_until_ready(); }),
            "Live feed unavailable: live feed ended before receiving its first data");
  EXPECT_EQ(feed.next_slice(), slice_at(0));
  EXPECT_EQ(feed.next_slice(), slice_at(1));
  EXPECT_EQ(feed.next_slice(), std::nullopt);
  // The end is lasting: asking again gives the same empty answer and does not block.
  EXPECT_EQ(feed.next_slice(), std::nullopt);
}

TEST(LiveFeed, AFeedWithoutStatusIsReadyAtOnce) {
  auto [producer, feed] = make_live_feed(false);
  EXPECT_TRUE(feed.wait_until_ready());
  EXPECT_FALSE(feed.status_view());
  // Has nowhere to be recorded, so the slice sent next is still delivered.
  producer.set_failed("ignored: no status to write");
  ASSERT_TRUE(producer.send(slice_at(2)));
  EXPECT_EQ(feed.next_slice(), slice_at(2));
}

TEST(LiveFeed, SlicesCrossThreadsInSendingOrder) {
  auto [producer, feed] = make_live_feed(true);
  // The thread owns the producer, so the feed ends when the thread's work is finished. That end is
  // what answers the consumer's last call.
  std::thread worker([producer = std::move(producer)]() mutable {
    for (unsigned m = 0; m < 50; ++m) {
      producer.send(slice_at(m));
      producer.set_ready();
    }
  });
  // The consumer's side on a thread of its own, so that a lost wake-up
  // fails the test instead of hanging it (nothing can release it).
  Background<std::vector<std::optional<TimeSlice>>> consumer(
      [&] {
        std::vector<std::optional<TimeSlice>> taken;
        EXPECT_TRUE(feed.wait_until_ready());
        // One call more than there are slices: the 51st must return the end of the feed.
        for (unsigned m = 0; m <= 50; ++m) taken.push_back(feed.next_slice());
        return taken;
      },
      {});
  const std::vector<std::optional<TimeSlice>> taken = consumer.get("the consumer");
  worker.join();
  ASSERT_EQ(taken.size(), 51u);
  for (unsigned m = 0; m < 50; ++m) EXPECT_EQ(taken[m], slice_at(m));
  EXPECT_EQ(taken[50], std::nullopt);
}

TEST(LiveFeed, AStopRequestEndsAWaitOnASilentFeed) {
  auto [producer, feed] = make_live_feed(true);
  auto [p2, f2] = make_live_feed(true);
  // Declared before the two waits, so it outlives the threads that use its tokens.
  std::stop_source stop;
  // Released by the producers' end, should the stop request not end them.
  const auto release = [&] {
    LiveFeedProducer gone = std::move(producer);
    LiveFeedProducer gone_too = std::move(p2);
  };
  Background<std::optional<TimeSlice>> waiting([&] { return feed.next_slice(stop.get_token()); }, release);
  Background<bool> ready([&, token = stop.get_token()] { return f2.wait_until_ready(token); }, release);
  // Either thread may not have begun to wait yet, so a request made beforehand must end the wait
  // just as one made during it.
  stop.request_stop();
  // A stopped read looks like the end of the feed, and a stopped readiness wait returns false;
  // neither throws.
  EXPECT_EQ(waiting.get("the stopped next_slice"), std::nullopt);
  EXPECT_FALSE(ready.get("the stopped wait_until_ready"));
}

TEST(LiveFeed, SendFailsOnceTheConsumerIsGone) {
  auto [producer, feed] = make_live_feed(false);
  EXPECT_TRUE(producer.consumer_alive());
  { LiveSynchronizer gone = std::move(feed); }
  EXPECT_FALSE(producer.consumer_alive());
  EXPECT_FALSE(producer.send(slice_at(0)));
}

// A worker fed from outside bounds what waits unread: past the bound the
// feed fails instead of growing.
TEST(LiveFeed, ABoundedSendFailsTheFeedThatFellBehind) {
  auto [producer, feed] = make_live_feed(true);
  EXPECT_TRUE(send_within(producer, slice_at(0), 2, "Futu"));
  EXPECT_TRUE(send_within(producer, slice_at(1), 2, "Futu"));
  // Two slices already wait unread and the bound is 2, so the third is not queued and the feed is
  // marked failed. The next read reports that instead of the two slices.
  EXPECT_FALSE(send_within(producer, slice_at(2), 2, "Futu"));
  EXPECT_EQ(error_text([&] { feed.next_slice(); }),
            "Live feed unavailable: Futu live feed fell behind: 2 slices were left unread");
  auto [second, unread] = make_live_feed(true);
  { LiveSynchronizer gone = std::move(unread); }
  EXPECT_FALSE(send_within(second, slice_at(0), 2, "TWS"));  // nobody reads: the worker ends
}

TEST(LiveFeed, JointWaitFailsWithTheFirstErrorWhileOthersArePending) {
  auto [p0, f0] = make_live_feed(true);
  auto [p1, f1] = make_live_feed(true);
  auto [p2, f2] = make_live_feed(true);
  // One feed is ready, one is about to fail and one stays silent. The wait must report the failure
  // without waiting for the silent feed, whose producer is used only to release a hung test.
  p0.set_ready();
  std::vector<LiveSynchronizer*> feeds = {&f0, &f1, &f2};
  Background<void> joint([&] { wait_all_ready(feeds); }, [&] { p2.set_ready(); });
  p1.set_failed("second feed lost");
  // The exception is thrown on the background thread; get carries it over to this one, where its
  // kind and text are checked.
  EXPECT_EQ(error_text([&] { joint.get("the joint wait"); }), "Live feed unavailable: second feed lost");
}

TEST(LiveFeed, JointWaitSucceedsWhenAllAreReady) {
  auto [p0, f0] = make_live_feed(true);
  // A feed without a status counts as ready from the start, so the joint wait depends on p0 alone.
  auto [p1, f1] = make_live_feed(false);
  std::vector<LiveSynchronizer*> feeds = {&f0, &f1};
  Background<void> joint([&] { wait_all_ready(feeds); }, [&] { p0.set_failed("released"); });
  p0.send(slice_at(0));
  p0.set_ready();
  joint.get("the joint wait");
  // Waiting for readiness takes nothing from the queue: the slice sent before it is still the
  // first one read.
  EXPECT_EQ(f0.next_slice(), slice_at(0));
}

TEST(LiveFeed, FailureTextOfOtherErrors) {
  // The bare reason comes back without the "Live feed unavailable" prefix, so using it as a feed's
  // failure text does not double the prefix. Other interpreter errors keep their full text, and
  // any other exception gives its what().
  EXPECT_EQ(live_failure_text(InterpreterError(InterpreterError::LiveFeedUnavailable{"x"})), "x");
  EXPECT_EQ(live_failure_text(InterpreterError::runtime("boom")), "Runtime error: boom");
  EXPECT_EQ(live_failure_text(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace zir
