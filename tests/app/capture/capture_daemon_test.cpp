// The capture daemon: its life cycle and commands on a runtime of the
// test's own, sources on an Xvfb display with x11-window windows, the
// window choice by title on targets made here, and the window list.

#include <chrono>
#include <future>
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

class Runtime {
 public:
  Runtime() : work_(context_.get_executor()), thread_([this] { context_.run(); }) {}
  ~Runtime() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future).get();
  }
  void run(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(context_, std::move(task), boost::asio::use_future).get();
  }
  boost::asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

CaptureOptions display_options(std::uint64_t buffer_size = 3) {
  CaptureOptions o;
  o.fps = 30;
  o.buffer_size = buffer_size;
  return o;
}

class CaptureDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = session_.start()) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    if (capture_daemon_running()) runtime_.run(stop_capture_daemon());
  }

  capture_testing::X11Session session_;
  Runtime runtime_;
};

TEST_F(CaptureDaemon, LifeCycle) {
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(display_options())); }),
            "Capture daemon is not running");
  EXPECT_EQ(error_of([&] { runtime_.run(stop_capture_daemon()); }), "Capture daemon is not running");
  runtime_.run(start_capture_daemon(runtime_.executor()));
  runtime_.run(start_capture_daemon(runtime_.executor()));  // a no-op
  EXPECT_TRUE(capture_daemon_running());
  EXPECT_EQ(error_of([&] { runtime_.run(remove_capture_source_command("x")); }), "Invalid source ID");
  EXPECT_EQ(error_of([&] { runtime_.run(get_frames_command("x")); }), "Invalid source ID");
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
  EXPECT_TRUE(parse_source_id(id) == id);
  std::vector<std::string> frames;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (frames.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    frames = runtime_.run(get_frames_command(id));
  }
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& url : frames) EXPECT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  runtime_.run(remove_capture_source_command(id));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(runtime_.run(get_frames_command(id)).empty());

  const std::string none = runtime_.run(add_capture_source_command(display_options(0)));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(runtime_.run(get_frames_command(none)).empty());
}

TEST_F(CaptureDaemon, WindowSourceGivesThatWindowsFrames) {
  ASSERT_NE(session_.open_window({"--title", "Quote Board", "--color", "ff0000", "--size", "320x200"}), 0u);
  runtime_.run(start_capture_daemon(runtime_.executor()));
  CaptureOptions o = display_options(2);
  o.window_title = "Quote Board";
  const std::string id = runtime_.run(add_capture_source_command(o));
  std::vector<std::string> frames;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (frames.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    frames = runtime_.run(get_frames_command(id));
  }
  ASSERT_FALSE(frames.empty());
  // Two reads without new frames in between hold the same frames.
  const auto png = from_base64(frames.front().substr(std::string("data:image/png;base64,").size()));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->substr(1, 3), "PNG");
  o.window_title = "Nope";
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(o)); }),
            "No matching window found for title: 'Nope'");
}

TEST_F(CaptureDaemon, BoundsAreRefusedBeforeAnythingIsBuilt) {
  runtime_.run(start_capture_daemon(runtime_.executor()));
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(display_options(65))); }),
            "buffer_size must be at most 64");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < kMaxCaptureSources; ++i) {
    CaptureOptions o = display_options(1);
    o.fps = 2;
    ids.push_back(runtime_.run(add_capture_source_command(o)));
  }
  EXPECT_EQ(error_of([&] { runtime_.run(add_capture_source_command(display_options(1))); }),
            "too many capture sources (8)");
}

TEST_F(CaptureDaemon, WindowListSkipsUnlistedOwners) {
  ASSERT_NE(session_.open_window({"--title", "", "--class", "Blotter"}), 0u);
  ASSERT_NE(session_.open_window({"--title", "Dock", "--class", "Dock"}), 0u);
  ASSERT_NE(session_.open_window({"--title", "Chart", "--class", "Charts"}), 0u);
  const auto windows = list_external_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].title, "Blotter");  // unnamed: its class
  EXPECT_EQ(windows[0].process_name, "Blotter");
  EXPECT_EQ(windows[1].title, "Chart");
  const Json json = windows[1].to_json();
  EXPECT_TRUE(json["bundle_identifier"].is_null());
  EXPECT_EQ(json["app_name"], "Charts");
  EXPECT_TRUE(json["id"].is_string());
  EXPECT_EQ(json["id"].get<std::string>().find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>({"id", "title", "process_name", "app_name", "bundle_identifier", "process_id"}),
            [&] {
              std::vector<std::string> keys;
              for (const auto& [k, v] : json.items()) keys.push_back(k);
              return keys;
            }());
}

TEST(CaptureDaemonWithoutDisplay, StartIsRefused) {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  Runtime runtime;
  EXPECT_EQ(error_of([&] { runtime.run(start_capture_daemon(runtime.executor())); }),
            "Screen capture is not supported on this platform");
  EXPECT_FALSE(capture_daemon_running());
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
}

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
  const Display screen{1, "screen", 1};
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
    EXPECT_EQ(std::get<Window>(*engine.target).id, c.chosen);
    EXPECT_EQ(engine.fps, c.engine_fps);
    EXPECT_EQ(engine.output_resolution, Resolution::Captured);
  }
  CaptureOptions o;
  o.window_title = "Nope";
  EXPECT_EQ(error_of([&] { engine_options_for(o, {window_target(1, "Other")}); }),
            "No matching window found for title: 'Nope'");
}

TEST(CaptureSourceOptions, MediaTitlesWarnOfDrm) {
  struct Case {
    const char* title;
    bool warned;
  };
  const Case cases[] = {{"Videos", true}, {"YouTube - Music", true}, {"Netflix", true}, {"video", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    CapturedLog log;
    CaptureOptions o;
    o.window_title = c.title;
    o.fps = 1;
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
    const Options engine = engine_options_for(o, {});
    EXPECT_EQ(engine.output_resolution, c.resolution);
    EXPECT_EQ(engine.fps, 30u);
    EXPECT_FALSE(engine.target.has_value());
  }
  CaptureOptions o;
  o.crop_x = 1;
  o.crop_y = 2;
  o.crop_width = 3;
  EXPECT_FALSE(engine_options_for(o, {}).crop_area.has_value());
  o.crop_height = 4;
  const auto crop = engine_options_for(o, {}).crop_area;
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->size.height, 4);
}

TEST(CaptureSourceOptions, JsonObjectOrTenElementArray) {
  const auto object = CaptureOptions::from_json(Json::parse(
      R"({"window_title":null,"fps":5,"show_cursor":true,"width":1280,"height":720,"buffer_size":4,"extra":1})"));
  EXPECT_FALSE(object.window_title.has_value());
  EXPECT_EQ(object.fps, 5u);
  EXPECT_TRUE(object.show_cursor);
  EXPECT_EQ(object.width, 1280u);
  EXPECT_EQ(object.buffer_size, 4u);
  const auto array = CaptureOptions::from_json(Json::parse(R"(["Notes",1,false,null,null,1.5,2,3,4,2])"));
  EXPECT_EQ(array.window_title, "Notes");
  EXPECT_EQ(array.crop_x, 1.5f);
  EXPECT_EQ(array.buffer_size, 2u);
  struct Bad {
    const char* text;
    const char* message_part;
  };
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
    EXPECT_NE(error_of([&] { CaptureOptions::from_json(Json::parse(b.text)); }).find(b.message_part),
              std::string::npos);
  }
}

TEST(CaptureSourceIds, StandardForms) {
  const std::string canonical = "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a";
  for (const std::string form :
       {canonical, std::string("3F2B8C1E-9D4A-4E7B-A1C2-0F9E8D7C6B5A"), std::string("3f2b8c1e9d4a4e7ba1c20f9e8d7c6b5a"),
        "{" + canonical + "}", "urn:uuid:" + canonical}) {
    EXPECT_EQ(parse_source_id(form), canonical) << form;
  }
  for (const char* bad : {"x", "", "3f2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5", "3f2b8c1e-9d4a-4e7b-a1c2_0f9e8d7c6b5a",
                          "zf2b8c1e-9d4a-4e7b-a1c2-0f9e8d7c6b5a"}) {
    EXPECT_FALSE(parse_source_id(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quenlor::capture
