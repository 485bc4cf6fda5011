/*
 * Drives the application's file logging and checks the result by reading the log files back.
 * Records pass from a log call or a raw writer through filtering and redaction to a queue-fed file
 * writer, so a test has to call flush_logs before it opens a file. The fixture points QUENLOR_HOME
 * at a temporary folder. The log setup is process-wide, so the fixture also resets it after each
 * test.
 */
#include "app/logs/app_logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/logs/sidecar_log.h"
#include "common/log/log.h"
#include "common/log/log_setup.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace quenlor::app;
namespace log = quenlor::log;
using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> records(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  // Drops the stamp, so "[stamp] first" is compared as "first" and the expectations do not depend
  // on the time.
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find("] ") + 2));
  return out;
}

class AppLogging : public ::testing::Test {
 protected:
  // Some tests set QUENLOR_LOG directly, so it is cleared here, and the logger goes back to a
  // plain setup at warn before the temporary folder is destroyed.
  void TearDown() override {
    ::unsetenv("QUENLOR_LOG");
    log::setup({.default_level = log::Level::warn});
  }
  test_support::TempFolder folder;
  // Uses folder, so it must stay declared after it: members are initialised in declaration order.
  test_support::ScopedEnv home{"QUENLOR_HOME", folder.path().string()};
  test_support::ScopedEnv level{"QUENLOR_LOG", std::nullopt};
  fs::path backend() const { return folder.path() / "log" / "quenlor_backend.log"; }
  fs::path frontend() const { return folder.path() / "log" / "quenlor_frontend.log"; }
};

TEST_F(AppLogging, WriterMakesARecordOfEachLineAndOfWhatIsLeftAtTheEnd) {
  const fs::path path = folder.path() / "w.log";
  {
    RedactingSlidingWriter writer(path);
    // All 9 bytes count as taken (5 + 1 + 3), although "sec" has no line break yet and waits for
    // the next write.
    EXPECT_EQ(writer.write("first\nsec"), 9u);
    writer.write("ond\npassword=hunter2");
    // The leading break completes the password line. The byte 0xFF is not valid UTF-8 and comes
    // out as U+FFFD (EF BF BD). " tail" has no break and becomes a record when the writer leaves
    // its scope.
    writer.write("\n\xff tail");
  }
  ASSERT_TRUE(flush_logs(std::chrono::seconds(10)));
  EXPECT_EQ(records(path), (std::vector<std::string>{"first", "second", "password=<redacted>", "\xEF\xBF\xBD tail"}));
}

TEST(AppLoggingTargets, WebviewTargetsGoToTheFrontendFile) {
  const SlidingLogMakeWriter files{"back.log", "front.log"};
  struct Case {
    const char* target;
    const char* file;
  };
  // The match is a plain prefix, not a module path: "webviewer" goes to the front file, while
  // "webvie" is one letter short.
  for (const Case& c : {Case{"webview", "front.log"}, Case{"webview::console", "front.log"},
                        Case{"webviewer", "front.log"}, Case{"webvie", "back.log"}, Case{"web", "back.log"},
                        Case{"quenlor", "back.log"}, Case{"", "back.log"}}) {
    EXPECT_EQ(files.make_writer_for(c.target).path(), c.file) << c.target;
  }
}

TEST_F(AppLogging, ReleaseLoggingRoutesFiltersAndRedacts) {
  ASSERT_TRUE(init_release_file_logging());
  constexpr log::Target webview{"webview"};
  constexpr log::Target otel{"ordano_otel::otel_manager"};
  constexpr log::Target html{"html_parse"};
  log::info("Creating app state with Authorization: Bearer abcdefghijklmnop");
  log::debug("a debug line of the back end");
  webview.debug("console says refresh-token : v");
  otel.info("telemetry event");
  html.info("parsed");
  html.warn("parse warning");
  ASSERT_TRUE(flush_logs(std::chrono::seconds(10)));
  const auto back = records(backend());
  // Of five back-end calls two remain: the debug line, the otel info and the html_parse info are
  // filtered out.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_THAT(back[0], ::testing::MatchesRegex(".*Z info quenlor:[0-9]+ Creating app state with Authorization=<redacted>"));
  EXPECT_THAT(back[1], HasSubstr(" html_parse:"));
  EXPECT_THAT(back[1], HasSubstr("parse warning"));
  const auto front = records(frontend());
  ASSERT_EQ(front.size(), 1u);
  EXPECT_THAT(front[0], HasSubstr("debug webview:"));
  EXPECT_THAT(front[0], HasSubstr("console says refresh-token=<redacted>"));
}

TEST_F(AppLogging, TheEnvironmentsDirectivesComeFirst) {
  ::setenv("QUENLOR_LOG", "debug,webview=warn", 1);
  // The variable has to be set before this call, which builds the filter from it.
  ASSERT_TRUE(init_release_file_logging());
  constexpr log::Target webview{"webview"};
  log::debug("shown at debug");
  webview.info("shown: the added webview=debug replaces the environment's webview=warn");
  ASSERT_TRUE(flush_logs(std::chrono::seconds(10)));
  EXPECT_THAT(records(backend()), ::testing::Contains(HasSubstr("shown at debug")));
  // The added "webview=debug" replaces the environment's webview directive.
  EXPECT_EQ(records(frontend()).size(), 1u);
}

// "loud" is no level, yet start-up still succeeds: debug is dropped and info is written.
TEST_F(AppLogging, AnUnreadableFilterFallsBackToInfo) {
  ::setenv("QUENLOR_LOG", "loud", 1);
  ASSERT_TRUE(init_release_file_logging());
  log::debug("hidden");
  log::info("shown");
  ASSERT_TRUE(flush_logs(std::chrono::seconds(10)));
  const auto back = records(backend());
  ASSERT_EQ(back.size(), 1u);
  EXPECT_THAT(back[0], HasSubstr("shown"));
}

TEST_F(AppLogging, NoLogFolderMeansNoFileLog) {
  // A regular file takes the folder's name, so creating the directory fails whatever rights the
  // test runs with.
  std::ofstream(folder.path() / "log") << "a file where the folder would go";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(init_release_file_logging());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("failed to create Quenlor log directory: "));
}

}  // namespace
