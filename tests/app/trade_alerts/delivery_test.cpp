// Delivery in the application: settled broker statuses become alerts on
// the headless window, and the speech queue plays, drops and bounds its
// jobs (the folder output records every playback).

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/shell/window/headless_window_layer.h"
#include "app/shell/window/window_layer.h"
#include "app/status/broker_table.h"
#include "app/status/status_events.h"
#include "app/trade_alerts/delivery.h"
#include "../app_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace quenlor::app::trade_alerts {
namespace {

namespace fs = std::filesystem;
using app_testing::JsonValue;

// Short enough to wait out in a test. The status test sleeps three times as long, 450 ms, to leave
// room for the task and the main thread.
constexpr auto kShortSettle = std::chrono::milliseconds(150);

// Members are built in the order written and destroyed in reverse, so the order matters: the audio
// variables are set before the application is created and restored only after it is gone, and the
// folder outlasts both.
struct Delivery : ::testing::Test {
  test_support::TempFolder folder;
  fs::path played = folder.path() / "played";
  test_support::ScopedEnv output{"QUENLOR_AUDIO_OUTPUT", "file:" + (folder.path() / "played").string()};
  test_support::ScopedEnv speed{"QUENLOR_AUDIO_SPEED", "0"};
  std::shared_ptr<AppServices> services = [] {
    auto s = std::make_shared<AppServices>();
    // Runs the real settle task with the shortened time; it returns the task instead of being a
    // coroutine itself.
    s->observe_broker_status = [](App& app, std::string broker, std::uint64_t generation) {
      return settle_broker_status(app, std::move(broker), generation, kShortSettle);
    };
    return s;
  }();
  app_testing::TestApp t{services};
  std::shared_ptr<HeadlessWindowLayer> layer;
  std::thread main_loop;

  void SetUp() override {
    // The main loop gets its own thread, because the test thread blocks on work that is posted to
    // it.
    main_loop = std::thread([this] { t.app.main_thread().run(); });
    // The broker table is the process's: each test starts from no track.
    broker_table().with([](std::map<std::string, BrokerTrack>& tracks) { tracks.clear(); });
    fs::create_directories(played);
    layer = std::make_shared<HeadlessWindowLayer>(t.app, t.sink);
    install_window_layer(t.app, layer);
    layer->create_window(main_window_spec());
    // The first flag is for notifications, the second for speech. Speech starts off, so tests that
    // do not ask for it play nothing.
    set_preferences(true, false);
  }
  // The preferences are set without naming an application, so they are put back for the next test.
  // quit() has to come before join(), or run() would not return and the join would hang.
  void TearDown() override {
    set_preferences(true, false);
    t.app.main_thread().quit();
    main_loop.join();
  }

  // Runs on the main thread after what was posted before it.
  void settle_main_thread() {
    std::promise<void> done;
    (void)layer->post([&] { done.set_value(); });
    done.get_future().wait_for(std::chrono::seconds(10));
  }
  // The sleep lets the settle task finish, then the main thread is drained so that what it posted
  // is counted. The count runs from SetUp, not from the previous call.
  std::size_t notifications_after(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    settle_main_thread();
    return layer->notifications().size();
  }
  // Rereads the file from its start until it holds enough records, for up to 200 times 25 ms, five
  // seconds. It may return fewer or more than asked for, so callers check the size.
  std::vector<JsonValue> played_records(std::size_t count) {
    std::vector<JsonValue> out;
    for (int i = 0; i < 200; ++i) {
      out.clear();
      std::ifstream in(played / "played.jsonl");
      for (std::string text; std::getline(in, text);) out.push_back(JsonValue::parse(text));
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return out;
  }
};

TEST_F(Delivery, OnlySettledBrokerStatusesAreJudged) {
  const auto settle = kShortSettle * 3;
  emit_status(t.app, "futu", "degraded", std::string("quotes late"));
  EXPECT_EQ(notifications_after(settle), 0u) << "before the first settled connection";
  emit_status(t.app, "futu", "connected");
  emit_status(t.app, "futu", "disconnected");  // within the settle time: only this one is judged
  EXPECT_EQ(notifications_after(settle), 0u) << "never settled as connected yet";
  // The first connection left alone long enough to settle; from here on a problem can be
  // announced.
  emit_status(t.app, "futu", "connected");
  EXPECT_EQ(notifications_after(settle), 0u) << "nothing to restore";
  // Out of focus, the window asks for attention instead of showing a toast: critically for the
  // disconnection, informationally for the restoration.
  layer->user_focus(kMainWindow, false);
  emit_status(t.app, "futu", "disconnected");
  ASSERT_EQ(notifications_after(settle), 1u);
  EXPECT_EQ(layer->notifications()[0].title, "Futu OpenD disconnected");
  const JsonValue shell = layer->shell_json();
  EXPECT_EQ(shell["attentionRequests"], JsonValue::parse(R"([{"label":"main","kind":"critical"}])"));
  emit_status(t.app, "futu", "connected");
  ASSERT_EQ(notifications_after(settle), 2u);
  EXPECT_EQ(layer->notifications()[1].title, "Futu OpenD restored");
  EXPECT_EQ(layer->shell_json()["attentionRequests"][1]["kind"], "informational");
  EXPECT_TRUE(t.sink->named("app:toast").empty()) << "no toast while the window is in the background";
}

TEST_F(Delivery, AFocusedWindowGetsAToastAndNotificationsOffSilenceTheWindow) {
  raise(t.app, TradeAlert{"T", "M", "", AlertSeverity::Danger, AlertClip::FillSold});
  settle_main_thread();
  ASSERT_EQ(t.sink->named("app:toast").size(), 1u);
  EXPECT_EQ(t.sink->named("app:toast")[0].payload,
            JsonValue::parse(R"({"title":"T","message":"M","severity":"danger","timeout":8000})"));
  EXPECT_EQ(layer->notifications().size(), 1u);
  set_preferences(false, false);
  // Focus is taken away as well, so an attention request would be due if notifications were on.
  layer->user_focus(kMainWindow, false);
  raise(t.app, TradeAlert{"T2", "M2", "", AlertSeverity::Danger, AlertClip::FillSold});
  settle_main_thread();
  EXPECT_EQ(layer->notifications().size(), 1u);
  EXPECT_TRUE(layer->shell_json()["attentionRequests"].empty());
  EXPECT_EQ(t.sink->named("app:toast").size(), 1u);
}

TEST_F(Delivery, TheSpeechQueueDropsOldAndMutedJobsAndHoldsSixteen) {
  set_preferences(true, true);
  const auto now = std::chrono::steady_clock::now();
  // The offer itself succeeds: age is judged when the job is taken, not when it is queued. At 91
  // seconds it is dropped and at 85 it plays, so the first record carries clip 2 and not 3.
  ASSERT_TRUE(offer_speech(t.app, SpeechJob{" ", now - std::chrono::seconds(91), 3}));  // too old
  ASSERT_TRUE(offer_speech(t.app, SpeechJob{"", now - std::chrono::seconds(85), 2}));   // still fresh
  auto records = played_records(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["source"], "clip");
  EXPECT_EQ(records[0]["clip"], 2);
  // Frames times 1000 over the rate is the length in milliseconds; 24000 frames at 48000 would be
  // 500.
  EXPECT_EQ(records[0]["frames"].get<std::size_t>() * 1000 / records[0]["rate"].get<std::size_t>() > 300, true);

  // A job that plays for a while holds the worker; sixteen more wait, the
  // next does not fit.
  {
    test_support::ScopedEnv slow{"QUENLOR_AUDIO_SPEED", "1"};
    ASSERT_TRUE(offer_speech(t.app, SpeechJob{"", std::chrono::steady_clock::now(), 0}));
    // Waiting for the record proves that the worker has taken the job. Otherwise it could still
    // occupy one of the sixteen places and the loop would fail early.
    ASSERT_EQ(played_records(2).size(), 2u);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(offer_speech(t.app, SpeechJob{"", std::chrono::steady_clock::now(), 1}));
    EXPECT_FALSE(offer_speech(t.app, SpeechJob{"", std::chrono::steady_clock::now(), 1}));
    // Muted: the waiting jobs are dropped as they are taken.
    set_preferences(true, false);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Asks for a third record on purpose, so the call waits its full five seconds for a muted job
  // that might still play.
  EXPECT_EQ(played_records(3).size(), 2u);
}

}  // namespace
}  // namespace quenlor::app::trade_alerts
