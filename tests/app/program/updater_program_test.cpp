// The updater of the built program, run as a copy in a temporary folder
// against the fake download service: a signed update is found at start-up
// and downloaded, a forged one refused, and the install replaces the
// programs and starts the new `quenlor` (a script that records how it was
// started and reads on from the same input).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_hosted/download_service.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using test_support::ChildProcess;

std::string whole_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The new program: records its arguments, says it runs, and keeps the
// next line of its input.
constexpr const char* kNewQuenlor = R"(#!/bin/sh
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/started.txt"
echo '{"type":"new-program"}'
read line
printf '%s\n' "$line" > "$here/next-line.txt"
)";

class UpdaterProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::copy_file(QUENLOR_PROGRAM, bin() / "quenlor");
    std::ofstream(bin() / "zirserve") << "old zirserve";
  }
  fs::path bin() const { return root.path() / "bin"; }
  std::unique_ptr<ChildProcess> start() const {
    std::map<std::string, std::string> env{{"HOME", (root.path() / "home").string()}};
    // Start-up asks the application API for its documents: a closed local
    // port, so that no test reaches the real service.
    env["QUENLOR_APP_API_URL"] = "http://127.0.0.1:9";
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : downloads.settings()) env[name] = value;
    return std::make_unique<ChildProcess>((bin() / "quenlor").string(), std::vector<std::string>{"ipc"}, env);
  }
  // The first line that satisfies `wanted`, or null at the end. Lines an
  // earlier wait passed over are looked at first: the timed job's first run
  // may report before the session's "ready" line.
  Json read_until(ChildProcess& child, const std::function<bool(const Json&)>& wanted) {
    for (auto it = passed_over.begin(); it != passed_over.end(); ++it) {
      if (!wanted(*it)) continue;
      Json value = std::move(*it);
      passed_over.erase(it);
      return value;
    }
    for (;;) {
      const std::string line = child.read_line(std::chrono::seconds(30));
      if (line == "<eof>" || line == "<timeout>") return Json();
      Json value = Json::parse(line, nullptr, false);
      if (value.is_discarded()) continue;
      if (wanted(value)) return value;
      passed_over.push_back(std::move(value));
    }
  }
  static bool is_toast(const Json& line, const std::string& title) {
    return line.value("type", "") == "event" && line.value("event", "") == "app:toast" &&
           line["payload"].value("title", "") == title;
  }
  static bool is_reply(const Json& line, int id) {
    return (line.value("type", "") == "resolve" || line.value("type", "") == "reject") && line.value("id", 0) == id;
  }

  test_support::TempFolder root;
  quenlor::testing::FakeDownloads downloads;
  std::deque<Json> passed_over;
};

TEST_F(UpdaterProgram, FindsDownloadsInstallsAndComesBackAsTheNewProgram) {
  const std::string package =
      quenlor::testing::tar_of({{"zirserve", "new zirserve"}, {"quenlor", kNewQuenlor}});
  downloads.publish({.version = "99.0.0", .package = package});
  auto child = start();
  ASSERT_FALSE(read_until(*child, [](const Json& l) { return l.value("type", "") == "ready"; }).is_null());
  // The timed job's first run finds it and downloads it in the background.
  const Json ready = read_until(*child, [](const Json& l) { return is_toast(l, "Update Ready"); });
  ASSERT_FALSE(ready.is_null());
  EXPECT_EQ(ready["payload"]["message"], "Quenlor 99.0.0 has been downloaded. Restart to update.");

  child->send(R"({"type":"invoke","id":1,"cmd":"updater_get_status"})" "\n");
  const Json status = read_until(*child, [](const Json& l) { return is_reply(l, 1); });
  EXPECT_EQ(status.dump(),
            R"({"type":"resolve","id":1,"value":{"phase":"downloaded","message":"Restart to Update","progress":100.0,"downloadedBytes":null,"totalBytes":null,"version":"99.0.0"}})");

  // The menu's check finds the same version held.
  child->send(R"({"type":"menu","id":"app-check-for-updates"})" "\n");
  const Json held = read_until(*child, [](const Json& l) { return is_toast(l, "Check for Update"); });
  EXPECT_EQ(held["payload"]["message"], "An update is already ready to install.");

  child->send(R"({"type":"invoke","id":2,"cmd":"updater_install_downloaded_update"})" "\n");
  const Json installed = read_until(*child, [](const Json& l) { return is_reply(l, 2); });
  EXPECT_EQ(installed.dump(), R"({"type":"resolve","id":2,"value":null})");
  EXPECT_EQ(child->read_line(std::chrono::seconds(30)), R"({"type":"new-program"})");
  child->send("the next line\n");
  EXPECT_EQ(child->read_line(std::chrono::seconds(30)), "<eof>");
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(whole_file(bin() / "started.txt"), "ipc\n");
  EXPECT_EQ(whole_file(bin() / "next-line.txt"), "the next line\n");
  EXPECT_EQ(whole_file(bin() / "zirserve"), "new zirserve");
  EXPECT_EQ(whole_file(bin() / "quenlor"), kNewQuenlor);
}

TEST_F(UpdaterProgram, RefusesAForgedUpdate) {
  downloads.fault({.wrong_signature = true});
  downloads.publish({.version = "99.0.0", .package = quenlor::testing::tar_of({{"quenlor", kNewQuenlor}})});
  auto child = start();
  ASSERT_FALSE(read_until(*child, [](const Json& l) { return l.value("type", "") == "ready"; }).is_null());
  // The timed job's first run refuses it without a word to the user...
  const Json error = read_until(*child, [](const Json& l) {
    return l.value("event", "") == "app-update:status" && l["payload"].value("phase", "") == "error";
  });
  ASSERT_FALSE(error.is_null());
  EXPECT_EQ(error["payload"]["message"], "Failed to download update: signature verification failed");
  // ...and a check the user asks for says why.
  child->send(R"({"type":"invoke","id":1,"cmd":"updater_check_for_updates"})" "\n");
  const Json failed = read_until(*child, [](const Json& l) { return is_toast(l, "Update Check Failed"); });
  ASSERT_FALSE(failed.is_null());
  EXPECT_EQ(failed["payload"]["message"], "Failed to download update: signature verification failed");
  const Json answered = read_until(*child, [](const Json& l) { return is_reply(l, 1); });
  EXPECT_EQ(answered.dump(),
            R"({"type":"reject","id":1,"error":"Failed to download update: signature verification failed"})");
  child->send(R"({"type":"invoke","id":2,"cmd":"updater_install_downloaded_update"})" "\n");
  const Json refused = read_until(*child, [](const Json& l) { return is_reply(l, 2); });
  EXPECT_EQ(refused.dump(), R"({"type":"reject","id":2,"error":"No downloaded update is ready to install"})");
  child->close_stdin();
  EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(whole_file(bin() / "zirserve"), "old zirserve");
  EXPECT_FALSE(fs::exists(bin() / "started.txt"));
}

}  // namespace
