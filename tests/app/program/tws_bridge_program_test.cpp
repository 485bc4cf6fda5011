// The TWS bridge control through `quenlor ipc` as a child: one session of
// the view's commands on fake-twslink, and the same on the real twslink in
// front of fake-tws; a bridge goes when the application is killed.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bridges/bridge_commands.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test_support::ChildProcess;

// The commands a session sends and the answers, skipping the events it
// does not wait for.
class IpcSession {
 public:
  // Returns once the program has printed its "ready" line; lines before it are dropped. End of
  // output or 30 seconds without a line throws, so a session that exists can take calls.
  IpcSession(const std::map<std::string, std::string>& env) : child_(QUENLOR_PROGRAM, {"ipc"}, env) {
    for (;;) {
      const std::string line = child_.read_line(30s);
      if (line == "<eof>" || line == "<timeout>") throw std::runtime_error("no ready line: " + child_.error_text());
      if (Json::parse(line)["type"] == "ready") break;
    }
  }

  // The "resolve" or "reject" line of the call.
  Json call(const std::string& command, Json args = Json::object(), std::chrono::seconds limit = 40s) {
    const int id = ++last_id_;
    child_.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n");
    // The deadline covers the whole call: without it a stream of events, each arriving in time,
    // could keep the loop going for good.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string line = child_.read_line(limit);
      if (line == "<eof>" || line == "<timeout>") break;
      Json parsed = Json::parse(line);
      if (parsed["type"] == "event") events_.push_back(parsed);
      if ((parsed["type"] == "resolve" || parsed["type"] == "reject") && parsed["id"] == id) return parsed;
    }
    // No reply gives the type "none", which is neither "resolve" nor "reject", so value() and
    // error() both report a failure.
    return Json{{"type", "none"}};
  }
  Json value(const std::string& command, Json args = Json::object()) {
    const Json reply = call(command, std::move(args));
    EXPECT_EQ(reply["type"], "resolve") << command << ": " << reply.dump();
    return reply.value("value", Json());
  }
  std::string error(const std::string& command, Json args = Json::object()) {
    const Json reply = call(command, std::move(args));
    EXPECT_EQ(reply["type"], "reject") << command << ": " << reply.dump();
    return reply.value("error", std::string());
  }
  const std::vector<Json>& events() const { return events_; }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
  int last_id_ = 0;
  std::vector<Json> events_;
};

// Polls every 50 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (holds()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return holds();
}

// The running children of a process (over all its threads).
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code error;
  // Linux lists children under the thread that started them, so reading one task would miss those
  // started by another. For a process that is gone, the error code leaves the loop empty and the
  // result too.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child; in >> child;) out.push_back(child);
  }
  return out;
}

// True when the process has no stat entry or is a zombie, which has exited but waits for its
// parent to collect it.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string fields;
  std::getline(stat, fields);
  // The name in parentheses may itself hold a ")", so the last one is taken; the state letter is
  // two further on. In "42 (a) b) Z 1" that is index 8, and index 10 is Z.
  const auto close = fields.rfind(')');
  return fields.empty() || (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z');
}

Json bytes_json(const std::vector<int>& bytes) { return Json(bytes); }

std::vector<int> place_order_bytes() {
  std::vector<int> out;
  for (const std::byte b : quenlor::app::tws_plain_command(quenlor::app::tws_cmd_type::kPlaceOrder)) {
    out.push_back(static_cast<int>(b));
  }
  return out;
}

// The parameter chooses the bridge: false for the fake, true for the real twslink. The same test
// body, with the same expected answers, runs on both.
class TwsBridgeProgram : public ::testing::TestWithParam<bool> {
 protected:
  bool real() const { return GetParam(); }

  std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"QUENLOR_APP_API_URL", "http://127.0.0.1:9"}};
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    if (real()) {
      env["QUENLOR_TWSLINK_PROGRAM"] = TWSLINK_PROGRAM;
    } else {
      env["QUENLOR_TWSLINK_PROGRAM"] = FAKE_TWSLINK;
      env["QUENLOR_FAKE_BRIDGE_SCRIPT"] = R"({"account": {"id": "DU1"},
        "stdout": [{"at_ms": 0, "line": "Connecting to 127.0.0.1:7497"}]})";
    }
    return env;
  }

  // With the real bridge: the fake TWS it connects to.
  std::uint16_t tws_port() {
    // The fake bridge is scripted and gets no TWS behind it, so a fixed number will do; the real
    // one needs the port the fake TWS announces.
    if (!real()) return 7497;
    const fs::path script = home.path() / "tws-script.json";
    std::ofstream(script) << R"({"accounts": ["DU1"]})";
    // Kept in a fixture member, since a local ChildProcess would be destroyed on return, before
    // the bridge connects.
    fake_tws = std::make_unique<ChildProcess>(FAKE_TWS, std::vector<std::string>{"--script", script.string()},
                                              std::map<std::string, std::string>{});
    const Json ready = Json::parse(fake_tws->read_line(20s));
    return ready["port"].get<std::uint16_t>();
  }

  test_support::TempFolder home;
  std::unique_ptr<ChildProcess> fake_tws;
};

TEST_P(TwsBridgeProgram, TheViewRunsTheBridgeAndQueriesThroughIt) {
  const std::uint16_t port = tws_port();
  IpcSession ipc(environment());
  EXPECT_EQ(ipc.value("is_tws_connected"), false);
  EXPECT_EQ(ipc.error("read_ibtws_log"), "Log file path not found.");
  // An empty search resolves to an empty string even with no bridge running, whereas one space
  // counts as a search and runs into the missing socket.
  EXPECT_EQ(ipc.value("search_stock_on_tws", {{"search", ""}}), "");
  EXPECT_EQ(ipc.error("search_stock_on_tws", {{"search", " "}}),
            "TWS cmd socket is not initialized (service not connected?)");

  EXPECT_TRUE(ipc.value("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", port}}).is_null());
  EXPECT_EQ(ipc.error("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", port}}), "TWS service is already running");
  // The start leaves this file with the TWS port in it; it is there while the service runs, and
  // the check after the stop expects it gone.
  const Json metadata = Json::parse([&] {
    std::ifstream in(home.path() / ".quenlor" / "runtime" / "tws-bridge.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }());
  EXPECT_EQ(metadata["tws_port"], port);

  EXPECT_EQ(ipc.value("request_tws_account"), R"({"accounts":["DU1"]})");
  EXPECT_EQ(ipc.value("tws_status_snapshot"), Json({{"status", "connected"}, {"detail", nullptr}}));
  EXPECT_EQ(ipc.value("is_tws_connected"), true);
  // The order is refused by its type; the log check below, which finds no type=PlaceOrder, shows
  // that it was not logged as a request either.
  EXPECT_EQ(ipc.error("run_tws_sync_cmd", {{"cmdData", bytes_json(place_order_bytes())}}),
            "TWS command type PlaceOrder is not allowed through run_tws_sync_cmd; orders go through live sessions");
  // Decoding wants the four bytes [0, 4) and gets three, so the call is rejected; the log holds
  // the matching decode error.
  EXPECT_EQ(ipc.error("run_tws_sync_cmd", {{"cmdData", bytes_json({1, 2, 3})}}), "range [0, 4) is out of bounds");
  const std::string log = ipc.value("read_ibtws_log").get<std::string>();
  EXPECT_NE(log.find("REQUEST type=ReqCurrentTime timeout_ms=Some(2000) len="), std::string::npos) << log;
  EXPECT_NE(log.find("REQUEST_DECODE_ERROR range [0, 4) is out of bounds"), std::string::npos);
  EXPECT_EQ(log.find("type=PlaceOrder"), std::string::npos);

  bool connected_event = false;
  for (const Json& event : ipc.events()) {
    if (event["event"] == "app-status:tws" && event["payload"]["status"] == "connected") connected_event = true;
  }
  EXPECT_TRUE(connected_event);

  EXPECT_TRUE(ipc.value("stop_ibtws_service").is_null());
  EXPECT_EQ(ipc.value("tws_status_snapshot"), Json({{"status", "disconnected"}, {"detail", nullptr}}));
  EXPECT_FALSE(fs::exists(home.path() / ".quenlor" / "runtime" / "tws-bridge.json"));
  EXPECT_EQ(ipc.value("is_tws_connected"), false);
  ipc.child().close_stdin();
  EXPECT_EQ(ipc.child().wait_exit(60s), 0) << ipc.child().error_text();
}

INSTANTIATE_TEST_SUITE_P(FakeAndReal, TwsBridgeProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Twslink") : std::string("Fake"); });

// The bridge is told when the application goes, however it goes.
TEST(TwsBridgeProgramEnd, ABridgeEndsWhenTheApplicationIsKilled) {
  test_support::TempFolder home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()},
                                         {"QUENLOR_APP_API_URL", "http://127.0.0.1:9"},
                                         {"QUENLOR_TWSLINK_PROGRAM", FAKE_TWSLINK}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  IpcSession ipc(env);
  // Children that already run before the start, so that none of them is taken for the bridge
  // below.
  const std::vector<pid_t> before = children_of(ipc.child().pid());
  ASSERT_TRUE(ipc.value("start_ibtws_service", {{"host", "127.0.0.1"}, {"twsPort", 7497}}).is_null());
  pid_t bridge = 0;
  ASSERT_TRUE(eventually([&] {
    for (const pid_t child : children_of(ipc.child().pid())) {
      if (std::find(before.begin(), before.end(), child) != before.end()) continue;
      std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
      std::string text;
      // Zero bytes separate the arguments in cmdline, so this reads the program path alone.
      // Between fork and exec a child still shows its parent's command line, hence the comparison
      // inside a polling loop.
      std::getline(cmdline, text, '\0');
      if (text == FAKE_TWSLINK) bridge = child;
    }
    return bridge != 0;
  }));
  ::kill(ipc.child().pid(), SIGKILL);
  // SIGKILL gives the application no chance to clean up, so the bridge has to end without a stop
  // command from it. The pid was saved beforehand, since a dead parent's children can no longer be
  // listed.
  EXPECT_TRUE(eventually([&] { return has_ended(bridge); }, 10s));
}

}  // namespace
