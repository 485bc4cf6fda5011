// The capture daemon: its life cycle and commands on a runtime of the
// test's own, sources on an Xvfb display with x11-window windows, the
// window choice by title on targets made here, and the window list.

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "app/capture/capture_daemon.h"
#include "capture/x11_session.h"
#include "common/base64.h"
#include "support/captured_log.h"

namespace quenlor::capture {
namespace {

using namespace std::chrono_literals;
using Json = codec::JsonValue;

// Lets a plain test thread drive coroutine commands. A Runtime runs an io_context on its own
// thread; run() spawns a call there, waits for its future and throws again whatever text caught()
// saved, which error_of() turns into a string to compare. The fixture skips its tests when no
// display session starts, and stops a daemon that is still running while the runtime can still
// serve the stop. Tests about queued requests spawn calls without waiting and compare outcome
// strings afterwards. Tests of options and source ids need neither daemon nor display: they feed
// tables of cases straight to the parsing and window choice functions.
template <class T>
boost::asio::awaitable<std::pair<std::optional<T>, std::optional<std::string>>> caught(boost::asio::awaitable<T> task) {
  std::pair<std::optional<T>, std::optional<std::string>> out;
  try {
    out.first.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    out.second.emplace(e.what());
  }
  co_return out;
}

// Member order matters here: context_ comes first because the guard and the thread both use it,
// and the guard exists before the thread starts, so context_.run() does not return early for want
// of work.
class Runtime {
 public:
  Runtime() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  // stop() makes context_.run() return even with handlers still pending, and the join must come
  // before the members go, since the thread runs on context_ and a joinable std::thread may not be
  // destroyed.
  ~Runtime() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  // The task's value; its failure comes back as a new runtime_error with
  // the same text. The failure itself stays on the runtime's thread: the
  // standard library shares an exception's text between copies through a
  // count the thread sanitizer cannot see, and a copy freed there while
  // the test reads its own would be reported as a race.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // get() blocks the calling thread until the runtime's thread has finished the task. Called
    // from the runtime's own thread it would wait for itself forever.
    auto [value, error] = boost::asio::co_spawn(context_, caught(std::move(task)), boost::asio::use_future).get();
    if (error) throw std::runtime_error(*error);
    // caught() fills one of its two optionals, so with no error the value is there to be moved
    // out.
    return std::move(*value);
  }
  // An optional of void cannot exist, so the task is wrapped in one that returns true and goes
  // through the template above. It is handed over as a parameter, which puts it in the coroutine's
  // own frame.
  void run(boost::asio::awaitable<void> task) {
    run([](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)));
  }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

// Gives the text of the std::exception that f throws, or an empty string when it throws none.
// Comparing the result with a message therefore also fails when the call wrongly succeeds.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// No window title is set, so a source added with these options captures the display. Tests vary
// the buffer size, the number of frames a source may hold.
CaptureOptions display_options(std::uint64_t buffer_size = 3) {
  CaptureOptions o;
  o.fps = 30;
  o.buffer_size = buffer_size;
  return o;
}

// runtime_ is declared after session_ and so is destroyed first: its thread is joined before the
// session goes away.
class CaptureDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // start() gives a reason when it fails, and a machine that cannot run the display then skips
    // the test instead of failing it.
    if (const auto why = session_.start()) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    // The check is needed because stopping a daemon that is not running throws, and this also runs
    // after a skipped SetUp or a test that stopped the daemon itself.
    if (capture_daemon_running()) runtime_.run(stop_capture_daemon());
  }

  capture_testing::X11Session session_;
  Runtime runtime_;
};

// Commands must fail with the same text before the first start and after the stop, so the daemon's
// state has to be reset fully when it ends.
TEST_F(CaptureDaemon, LifeCycle) {
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(display_options())); }),
            "Capture daemon is not running");
  EXPECT_EQ(error_of([&] { runtime_.run(stop_capture_daemon()); }), "Capture daemon is not running");
  runtime_.run(start_capture_daemon(runtime_.executor()));
  runtime_.run(start_capture_daemon(runtime_.executor()));  // a no-op
  EXPECT_TRUE(capture_daemon_running());
  // Text that is no source id at all is an error, unlike a well-formed id that no source has.
  EXPECT_EQ(error_of([&] { runtime_.run(remove_capture_source_command("x")); }), "Invalid source ID");
  EXPECT_EQ(error_of([&] { runtime_.run(get_frames_command("x")); }), "Invalid source ID");
  // This id is well formed but was never handed out. Removing it passes quietly and reading it
  // gives an empty list, so a caller may remove a source twice without an error.
  const std::string unknown = "3F2B8C1E-9D4A-4E7B-A1C2-0F9E8D7C6B5A";
  runtime_.run(remove_capture_source_command(unknown));
  EXPECT_TRUE(runtime_.run(get_frames_command(unknown)).empty());
  runtime_.run(stop_capture_daemon());
  EXPECT_FALSE(capture_daemon_running());
  EXPECT_EQ(error_of([&] { runtime_.run(get_frames_command(unknown)); }), "Capture daemon is not running");
}

TEST_F(CaptureDaemon, DisplaySourceKeepsItsNewestFrames) {
  runtime_.run(start_capture_daemon(runtime_.executor()));
  const std::string id = runtime_.run(add_capture_source_command(display_options(3)));
  // parse_source_id() returns the canonical spelling, so equality shows that the daemon handed the
  // id out in that form already.
  EXPECT_TRUE(parse_source_id(id) == id);
  std::vector<std::string> frames;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Frames arrive on their own schedule, so the test polls. At 30 frames a second three frames
  // need about 100 ms; the 5 s limit only bounds a capture that never delivers.
  while (frames.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    frames = runtime_.run(get_frames_command(id));
  }
  // An exact count: fewer means the capture stalled, more means the buffer outgrew its size of 3.
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& url : frames) EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  runtime_.run(remove_capture_source_command(id));
  // Leaves time for about three more frames at 30 a second, so a source that went on storing after
  // its removal would show up in the next read.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(runtime_.run(get_frames_command(id)).empty());

  // A buffer size of 0 is accepted and keeps nothing. After 300 ms some nine frames were due, so
  // the empty answer does not just mean that the read came too early.
  const std::string none = runtime_.run(add_capture_source_command(display_options(0)));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(runtime_.run(get_frames_command(none)).empty());
}

TEST_F(CaptureDaemon, WindowSourceGivesThatWindowsFrames) {
  // A zero id is taken as a window that failed to open; without this check the later title lookup
  // would fail with a misleading message.
  ASSERT_NE(session_.open_window({"--title", "Quote Board", "--color", "ff0000", "--size", "320x200"}), 0u);
  runtime_.run(start_capture_daemon(runtime_.executor()));
  CaptureOptions o = display_options(2);
  o.window_title = "Quote Board";
  const std::string id = runtime_.run(add_capture_source_command(o));
  std::vector<std::string> frames;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The first loop waits for any frame at all, and the one after it for a full buffer. Both share
  // one deadline, so the waiting ends after about 5 s in total.
  while (frames.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    frames = runtime_.run(get_frames_command(id));
  }
  ASSERT_FALSE(frames.empty());
  // Reading does not take the frames: once the buffer is full, reads give
  // two frames each time, and of a window that does not change, the same.
  while (frames.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    frames = runtime_.run(get_frames_command(id));
  }
  ASSERT_EQ(frames.size(), 2u);
  // Whole data URLs are compared. The window is one flat colour, so even if a newer frame has
  // pushed out an older one, the pictures and their encoding stay equal.
  EXPECT_EQ(runtime_.run(get_frames_command(id)), frames);
  const auto png = from_base64(frames.front().substr(std::string("data:image/png;base64,").size()));
  ASSERT_TRUE(png.has_value());
  // A PNG file begins with the byte 0x89 followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // The same options with another title, while the first source still runs: a missing window is
  // reported to the caller and names the title that was asked for.
  o.window_title = "Nope";
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(o)); }),
            "No matching window found for title: 'Nope'");
}

TEST_F(CaptureDaemon, BoundsAreRefusedBeforeAnythingIsBuilt) {
  runtime_.run(start_capture_daemon(runtime_.executor()));
  // 65 is the first size above the limit of 64.
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(display_options(65))); }),
            "buffer_size must be at most 64");
  std::vector<std::string> ids;
  // Fills the daemon exactly to its limit. Two frames a second and a buffer of one keep the load
  // of so many captures low. They are left running, and TearDown stops them with the daemon.
  for (std::size_t i = 0; i < kMaxCaptureSources; ++i) {
    CaptureOptions o = display_options(1);
    o.fps = 2;
    ids.push_back(runtime_.run(add_capture_source_command(o)));
  }
  // The options are valid here, so the refusal can come only from the number of sources. The text
  // also pins kMaxCaptureSources to 8.
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(display_options(1))); }),
            "too many capture sources (8)");
}

// What a call ended with: its value, or "error: " and its error.
boost::asio::awaitable<std::string> outcome_of(boost::asio::awaitable<std::string> call) {
  std::string out;
  try {
    out = co_await std::move(call);
  } catch (const std::exception& e) {
    out = std::string("error: ") + e.what();
  }
  co_return out;
}

// Reports the number of frames, as in "frames 0", or the error text. The id is taken by value
// because the coroutine may run after the caller's string is gone.
boost::asio::awaitable<std::string> frames_outcome(std::string id) {
  std::string out;
  try {
    out = "frames " + std::to_string((co_await get_frames_command(std::move(id))).size());
  } catch (const std::exception& e) {
    out = std::string("error: ") + e.what();
  }
  co_return out;
}

// Catches nothing: a failed stop is thrown again by get() on the future in the test.
boost::asio::awaitable<std::string> stop_outcome() {
  co_await stop_capture_daemon();
  co_return "stopped";
}

TEST_F(CaptureDaemon, RequestsStillQueuedAtStopAreDropped) {
  runtime_.run(start_capture_daemon(runtime_.executor()));
  // Queued in one turn of the runtime, the stop last: the daemon leaves its
  // loop with most of them still in the channel. Adds refused at once keep
  // the ones it does handle quick.
  auto calls = runtime_.run([](boost::asio::any_io_executor executor) -> boost::asio::awaitable<
                                                                          std::vector<std::future<std::string>>> {
    // This body runs on the runtime's single thread and never suspends, so nothing else is handled
    // there until it has spawned the last call.
    std::vector<std::future<std::string>> out;
    // Even calls are adds with a buffer size over the limit, odd ones are reads of an unknown
    // source. Handled normally they end in the size error or in "frames 0", which sets them apart
    // from dropped ones.
    for (int i = 0; i < 24; ++i) {
      if (i % 2 == 0) {
        out.push_back(boost::asio::co_spawn(executor, outcome_of(add_capture_source_command(display_options(65))),
                                            boost::asio::use_future));
      } else {
        out.push_back(boost::asio::co_spawn(executor, frames_outcome("3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a"),
                                            boost::asio::use_future));
      }
    }
    // The stop gets index 24, after the 24 requests, and the checks below find it by being last.
    out.push_back(boost::asio::co_spawn(executor, stop_outcome(), boost::asio::use_future));
    co_return out;
  }(runtime_.executor()));
  std::size_t dropped_adds = 0, dropped_frames = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A request lost without an answer would block get() for good; the timed wait turns that into
    // a failure that names the call.
    ASSERT_EQ(calls[i].wait_for(5s), std::future_status::ready) << "call " << i << " never answered";
    const std::string got = calls[i].get();
    SCOPED_TRACE(got);
    if (i + 1 == calls.size()) {
      EXPECT_EQ(got, "stopped");
    } else if (i % 2 == 0) {
      // The comparison adds 0 or 1. How many requests the daemon handles before it sees the stop
      // depends on timing, so both endings are allowed for a call and only the dropped ones are
      // counted. Adds and reads report a drop with different texts.
      dropped_adds += got == "error: Capture daemon dropped the request";
      EXPECT_TRUE(got == "error: Capture daemon dropped the request" || got == "error: buffer_size must be at most 64");
    } else {
      dropped_frames += got == "error: Failed to receive frames response";
      EXPECT_TRUE(got == "error: Failed to receive frames response" || got == "frames 0");
    }
  }
  // At least one call of each kind must have been dropped, or the run never reached the case under
  // test.
  EXPECT_GT(dropped_adds, 0u);
  EXPECT_GT(dropped_frames, 0u);
  EXPECT_FALSE(capture_daemon_running());
}

// The order in which a removed source's task notices its end depends on timing, so five rounds
// give both endings a chance to occur.
TEST_F(CaptureDaemon, RemovedSourcesTaskEndsAndLeavesItAlone) {
  runtime_.run(start_capture_daemon(runtime_.executor()));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Set up before the source is added, so that it is in place when the task logs its end.
    CapturedLog log;
    const std::string id = runtime_.run(add_capture_source_command(display_options(2)));
    // A frames call queued behind the remove finds the source gone; one
    // queued before it is answered from the buffer. Neither waits forever.
    auto before = boost::asio::co_spawn(runtime_.executor(), frames_outcome(id), boost::asio::use_future);
    // Waits for the remove to finish, so the second frames call is spawned only once the source is
    // gone.
    runtime_.run(remove_capture_source_command(id));
    auto after = boost::asio::co_spawn(runtime_.executor(), frames_outcome(id), boost::asio::use_future);
    ASSERT_EQ(before.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(after.wait_for(5s), std::future_status::ready);
    // Only the prefix is checked, because the count depends on how many frames were stored by
    // then: none, one or two.
    EXPECT_EQ(before.get().rfind("frames ", 0), 0u);
    EXPECT_EQ(after.get(), "frames 0");
    // The task ends by its stop signal or, when its pump looks first, by
    // finding its source gone: one of the two, once.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Both texts carry the source's id, so a late message from an earlier round cannot be taken
    // for this one.
    const std::string cancelled = "Capture task for source " + id + " cancelled";
    const std::string terminated = "Capture task for source " + id + " terminated";
    while (!log.has(cancelled) && !log.has(terminated) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(60ms);  // a pump that went on would log again
    // A sum of one rules out no ending, both endings, and the same ending logged twice.
    EXPECT_EQ(log.containing(cancelled).size() + log.containing(terminated).size(), 1u);
  }
}

// Three windows are opened and two are listed: the one of class Dock is left out although it has a
// title. No daemon is started, as the list is a plain call.
TEST_F(CaptureDaemon, WindowListSkipsUnlistedOwners) {
  ASSERT_NE(session_.open_window({"--title", "", "--class", "Blotter"}), 0u);
  ASSERT_NE(session_.open_window({"--title", "Dock", "--class", "Dock"}), 0u);
  ASSERT_NE(session_.open_window({"--title", "Chart", "--class", "Charts"}), 0u);
  const auto windows = list_external_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].title, "Blotter");  // unnamed: its class
  EXPECT_EQ(windows[0].process_name, "Blotter");
  EXPECT_EQ(windows[1].title, "Chart");
  // A missing bundle identifier stays in the object as null instead of being left out, and the
  // window id is written as a string of decimal digits.
  const Json json = windows[1].to_json();
  EXPECT_TRUE(json["bundle_identifier"].is_null());
  EXPECT_EQ(json["app_name"], "Charts");
  EXPECT_TRUE(json["id"].is_string());
  EXPECT_EQ(json["id"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  // Order counts here: the keys must come out as written, id first. A JSON type that sorts its
  // keys would put app_name first and fail.
  EXPECT_EQ(std::vector<std::string>({"id", "title", "process_name", "app_name", "bundle_identifier", "process_id"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& [k, v] : json.items()) keys.push_back(k);
              return keys;
            }());
}

// Stands outside the fixture, since it needs DISPLAY unset rather than a session's display.
TEST(CaptureDaemonWithoutDisplay, StartIsRefused) {
  const char* display = std::getenv("DISPLAY");
  // The value is copied because the pointer from getenv may no longer be valid once the variable
  // is removed.
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  Runtime runtime;
  EXPECT_EQ(error_of([&] { runtime.run(start_capture_daemon(runtime.executor())); }),
            "Screen capture is not supported on this platform");
  EXPECT_FALSE(capture_daemon_running());
  // The checks above are EXPECT, not ASSERT, so a failed one still reaches this line and later
  // tests get their DISPLAY back.
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
}

// Builds a window target with no display behind it. The id also serves as raw handle, and instance
// becomes the bundle identifier, on which the rate cases below depend.
Window window_target(std::uint32_t id, std::string title, std::optional<std::string> instance = std::nullopt) {
  Window w;
  w.id = w.raw_handle = id;
  w.title = std::move(title);
  w.bundle_identifier = std::move(instance);
  return w;
}

TEST(CaptureSourceOptions, WindowChoiceAndRates) {
  struct Case {
    const char* name;
    std::string requested;
    std::vector<Target> targets;
    std::uint32_t fps;
    std::uint32_t chosen;
    std::uint32_t engine_fps;
  };
  // Put first in one target list to show that the title search passes over displays, even at the
  // front.
  const Display screen{1, "screen", 1};
  // Windows run far below the rate asked for: 30 becomes 2, 2 stays 2 and 0 is raised to 1, while
  // the editor and browser windows get 1 even for 30. A partial title counts in either direction,
  // but an exact one wins even when listed later.
  const std::vector<Case> cases = {
      {"exact wins over earlier partial",
       "Notes",
       {screen, window_target(5, "Notes 2"), window_target(6, "Notes")},
       30,
       6,
       2},
      {"partial: the window contains it", "Notes", {window_target(7, "My Notes App")}, 0, 7, 1},
      {"partial: it contains the window", "Finder Preferences", {window_target(8, "Finder")}, 2, 8, 2},
      {"editor rate", "main.cpp", {window_target(9, "main.cpp", "code")}, 30, 9, 1},
      {"browser rate", "Docs", {window_target(10, "Docs", "google-chrome")}, 30, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureOptions o;
    o.window_title = c.requested;
    o.fps = c.fps;
    const Options engine = engine_options_for(o, c.targets);
    ASSERT_TRUE(engine.target.has_value());
    // std::get throws if a display was chosen, so this line checks the kind of target as well as
    // its id.
    EXPECT_EQ(std::get<Window>(*engine.target).id, c.chosen);
    EXPECT_EQ(engine.fps, c.engine_fps);
    EXPECT_EQ(engine.output_resolution, Resolution::Captured);
  }
  CaptureOptions o;
  o.window_title = "Nope";
  // A title that matches nothing is an error; it does not fall back to capturing the whole
  // display.
  EXPECT_EQ(error_of([&] { engine_options_for(o, {window_target(1, "Other")}); }),
            "No matching window found for title: 'Nope'");
}

TEST(CaptureSourceOptions, MediaTitlesWarnOfDrm) {
  struct Case {
    const char* title;
    bool warned;
  };
  // Lower-case "video" draws no warning, so the check is not a search for that word regardless of
  // case.
  const Case cases[] = {{"Videos", true}, {"YouTube - Music", true}, {"Netflix", true}, {"video", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CapturedLog log;
    CaptureOptions o;
    o.window_title = c.title;
    o.fps = 1;
    // The single target bears the requested title, so the lookup succeeds and the call returns
    // instead of throwing.
    engine_options_for(o, {window_target(1, c.title)});
    EXPECT_EQ(log.containing("Attempting to capture media content window - this may fail due to DRM protection").size(),
              c.warned ? 1u : 0u);
  }
}

TEST(CaptureSourceOptions, DisplayResolutionAndCrop) {
  struct Case {
    std::optional<std::uint32_t> width, height;
    Resolution resolution;
  };
  // Only the exact pair selects a named size: 1280 by 721, or a width without a height, falls back
  // to the captured size instead of the nearest one.
  const Case cases[] = {{1280, 720, Resolution::_720p},
                        {854, 480, Resolution::_480p},
                        {1920, 1080, Resolution::_1080p},
                        {1280, 721, Resolution::Captured},
                        {1280, std::nullopt, Resolution::Captured}};
  for (const Case& c : cases) {
    CaptureOptions o;
    o.fps = 30;
    o.width = c.width;
    o.height = c.height;
    // With no title there is nothing to look up, so an empty target list is fine, and the display
    // keeps the full 30 frames a second.
    const Options engine = engine_options_for(o, {});
    EXPECT_EQ(engine.output_resolution, c.resolution);
    EXPECT_EQ(engine.fps, 30u);
    EXPECT_FALSE(engine.target.has_value());
  }
  CaptureOptions o;
  o.crop_x = 1;
  o.crop_y = 2;
  o.crop_width = 3;
  // A crop needs all four numbers. With the height missing the other three are ignored without an
  // error.
  EXPECT_FALSE(engine_options_for(o, {}).crop_area.has_value());
  o.crop_height = 4;
  const auto crop = engine_options_for(o, {}).crop_area;
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->size.height, 4);
}

TEST(CaptureSourceOptions, JsonObjectOrTenElementArray) {
  // A null title counts as none, the absent crop fields are allowed, and the unknown key is
  // ignored.
  const auto object = CaptureOptions::from_json(Json::parse(
      R"({"window_title":null,"fps":5,"show_cursor":true,"width":1280,"height":720,"buffer_size":4,"extra":1})"));
  EXPECT_FALSE(object.window_title.has_value());
  EXPECT_EQ(object.fps, 5u);
  EXPECT_TRUE(object.show_cursor);
  EXPECT_EQ(object.width, 1280u);
  EXPECT_EQ(object.buffer_size, 4u);
  // The array is read by position: title, fps, cursor, width, height, the four crop numbers, then
  // buffer size. Here 1.5 at index 5 is crop_x and the last 2 is the buffer size.
  const auto array = CaptureOptions::from_json(Json::parse(R"(["Notes",1,false,null,null,1.5,2,3,4,2])"));
  EXPECT_EQ(array.window_title, "Notes");
  EXPECT_EQ(array.crop_x, 1.5f);
  EXPECT_EQ(array.buffer_size, 2u);
  struct Bad {
    const char* text;
    const char* message_part;
  };
  // The last crop case, 32768, is one above the largest signed 16-bit number.
  const Bad bad[] = {{R"({"show_cursor":true,"buffer_size":1})", "missing field `fps`"},
                     {R"({"fps":-1,"show_cursor":true,"buffer_size":1})", "fps"},
                     {R"({"fps":1,"show_cursor":1,"buffer_size":1})", "show_cursor"},
                     {R"([1,2,3])", "expected 10 elements"},
                     // Crops beyond an X screen's 16-bit coordinates, or
                     // sizes that are not positive, would reach the size
                     // arithmetic as values no integer holds.
                     {R"([null,1,false,null,null,1e300,0,2,2,1])", "invalid value for `crop_x`: 1e+300"},
                     {R"([null,1,false,null,null,-1,0,2,2,1])", "invalid value for `crop_x`"},
                     {R"([null,1,false,null,null,0,0,-6,2,1])", "invalid value for `crop_width`"},
                     {R"([null,1,false,null,null,0,0,2,0,1])", "invalid value for `crop_height`"},
                     {R"([null,1,false,null,null,0,0,2,32768,1])", "invalid value for `crop_height`"},
                     {R"("x")", "CaptureOptions"}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    // When bad input is accepted error_of() gives an empty string, the part is not found in it,
    // and the check fails as it should.
    EXPECT_NE(error_of([&] { CaptureOptions::from_json(Json::parse(b.text)); }).find(b.message_part),
              std::string::npos);
  }
}

TEST(CaptureSourceOptions, JsonTextRefusesARepeatedKey) {
  // The unknown key x comes twice and is let through, whereas a repeated known field is refused
  // below.
  const auto read = CaptureOptions::from_json_text(R"({"fps":5,"show_cursor":true,"buffer_size":4,"x":1,"x":2})");
  EXPECT_EQ(read.fps, 5u);
  EXPECT_EQ(read.buffer_size, 4u);
  EXPECT_EQ(CaptureOptions::from_json_text(R"(["Notes",1,false,null,null,1.5,2,3,4,2])").window_title, "Notes");
  struct Bad {
    const char* text;
    const char* message;
  };
  // Columns count from 1. The cut-off object is 28 characters long, and its error names that last
  // one; in the next case the closing brace is character 45 and the stray x is 47.
  const Bad bad[] = {
      {R"({"fps":5,"show_cursor":true,"buffer_size":4,"fps":6})", "duplicate field `fps`"},
      // A null repeat counts as much as a value: the reader cannot tell
      // which of the two the caller meant.
      {R"({"window_title":"A","fps":1,"show_cursor":false,"buffer_size":1,"window_title":null})",
       "duplicate field `window_title`"},
      {R"({"fps":1,"show_cursor":false)", "EOF while parsing an object at line 1 column 28"},
      {R"({"fps":1,"show_cursor":false,"buffer_size":1} x)", "trailing characters at line 1 column 47"},
      {R"({"show_cursor":true,"buffer_size":1})", "missing field `fps`"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(error_of([&] { CaptureOptions::from_json_text(b.text); }), b.message);
  }
}

TEST(CaptureSourceIds, StandardForms) {
  const std::string canonical = "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a";
  // Upper case, no hyphens, braces and the urn prefix are all accepted, and each comes back as the
  // same lower-case hyphenated text, so one source has one key.
  for (const std::string form :
       {canonical, std::string("3F2B8C1E-9D4A-4E7B-A1C2-0F9E8D7C6B5A"), std::string("3f2b8c1e9d4a4e7ba1c20f9e8d7c6b5a"),
        "{" + canonical + "}", "urn:uuid:" + canonical}) {
    EXPECT_EQ(parse_source_id(form), canonical) << form;
  }
  // Besides plain nonsense and empty text: one digit short, an underscore in place of the last
  // hyphen, and a letter that is no hex digit.
  for (const char* bad : {"x", "", "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5", "3f2b8c1e-9d4a-4e7b-a1c2_0f9e8d7c6b5a",
                          "zf2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a"}) {
    EXPECT_FALSE(parse_source_id(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quenlor::capture
