// One formula tool call's pieces: the decoding of the tool's answer, the
// bridge arguments, the child's environment without secrets, its two input
// lines, and the exchange with build/tests/fake-zirserve in each of its
// modes, ending with the process and its group gone.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_test_support.h"
#include "app/script_runs/zir_mcp_call/zir_mcp_call.h"
#include "app/shell/state/app_state.h"
#include "common/process/process.h"
#include "app/shell/app_error.h"
#include "common/jsonrpc/line_io.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace zir_mcp_call_test {

using codec::JsonValue;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Turns a throw into its text so that failures compare as plain strings. A call that returns
// normally gives "no failure", which matches none of the expected texts, so a missing throw also
// fails the test.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// Entries that are not objects, or whose text is missing, blank or not a string, are passed over.
// The first remaining text is final: "not json" fails even though a valid "{}" follows it. The
// isError flag does not make the call fail, so a tool's own error object is returned like any
// other value.
TEST(ZirMcpToolContent, TheFirstTextThatIsNotBlankDecides) {
  const struct {
    const char* result;
    const char* value;  // null: it fails
    const char* error;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"  \n "},{"type":"text","text":" {\"ok\":1} "}]})", R"({"ok":1})", ""},
      {R"({"content":[7,{"text":3},{"type":"image"},{"text":"[1,2]"}]})", "[1,2]", ""},
      {R"({"isError":true,"content":[{"text":"{\"error\":\"bad\"}"}]})", R"({"error":"bad"})", ""},
      {R"({"content":[{"text":"not json"},{"text":"{}"}]})", nullptr, "invalid ZIR MCP tool result JSON: "},
      {R"({})", nullptr, "ZIR MCP response did not include text content"},
      {R"({"content":{"text":"{}"}})", nullptr, "ZIR MCP response did not include text content"},
      {R"({"content":[{"text":""}]})", nullptr, "ZIR MCP response did not include text content"},
  };
  for (const auto& c : cases) {
    const JsonValue result = JsonValue::parse(c.result);
    if (c.value) {
      EXPECT_EQ(parse_mcp_tool_content(result), JsonValue::parse(c.value)) << c.result;
    } else {
      // Only the start is compared, since the JSON parser's own message follows the prefix for
      // malformed text.
      EXPECT_TRUE(failure_of([&] { parse_mcp_tool_content(result); }).starts_with(c.error)) << c.result;
    }
  }
}

// The error member decides by being present, so even a null error fails the call, and it wins over
// a result beside it. Its JSON is put into the message unchanged. A response that is not an object
// is reported as lacking a result.
TEST(ZirMcpToolContent, TheResponseIsItsErrorOrItsResult) {
  const struct {
    const char* response;
    const char* error;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"error":null})", "ZIR MCP zir_backtest failed: null"},
      {R"({"error":{"code":-32000,"message":"no data"},"result":{}})",
       R"(ZIR MCP zir_backtest failed: {"code":-32000,"message":"no data"})"},
      {R"({"jsonrpc":"2.0","id":1})", "ZIR MCP response missing result"},
      {R"([1,2])", "ZIR MCP response missing result"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of([&] { interpret_zir_mcp_response("zir_backtest", JsonValue::parse(c.response)); }), c.error);
  }
  // A good response is unwrapped twice: the result's text content is found first, then that text
  // is itself parsed as JSON.
  EXPECT_EQ(interpret_zir_mcp_response("zir_backtest",
                                       JsonValue::parse(R"({"result":{"content":[{"text":"{\"a\":1}"}]}})")),
            JsonValue::parse(R"({"a":1})"));
}

TEST(ZirMcpBridgeArguments, OnlyTheApplicationsOwnBridge) {
  const JsonValue sent = JsonValue::parse(R"({"script":"x","tws_host":"10.0.0.9","tws_pub_port":1,"tws_cmd_port":2})");
  JsonValue with = sent;
  apply_live_tws_bridge_arguments(with, BridgePorts{8001, 8002});
  EXPECT_EQ(with, JsonValue::parse(R"({"script":"x","tws_host":"127.0.0.1","tws_pub_port":8001,"tws_cmd_port":8002})"));
  JsonValue without = sent;
  apply_live_tws_bridge_arguments(without, std::nullopt);
  EXPECT_EQ(without, JsonValue::parse(R"({"script":"x"})"));
  JsonValue list = JsonValue::parse(R"([{"tws_host":"h"}])");
  apply_live_tws_bridge_arguments(list, BridgePorts{1, 2});
  EXPECT_EQ(list, JsonValue::parse(R"([{"tws_host":"h"}])")) << "not an object: sent unchanged";
}

// The ports a call points the tool server at: the application's own TWS
// bridge while its process runs with two usable ports, else none.
TEST(ZirMcpBridgeArguments, TheBridgeIsTheApplicationsWhileItRuns) {
  app_testing::TestApp t;
  // Each row after the first breaks one condition: a running process, both ports known, the two
  // ports different, and a port that is not zero.
  const struct {
    bool running;
    std::optional<std::uint16_t> pub;
    std::optional<std::uint16_t> cmd;
    std::optional<BridgePorts> ports;
  } cases[] = {
      {true, 8001, 8002, BridgePorts{8001, 8002}},
      {false, 8001, 8002, std::nullopt},
      {true, 8001, std::nullopt, std::nullopt},
      {true, 8001, 8001, std::nullopt},
      {true, 0, 8002, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new state for each row keeps the child and ports of one row out of the next.
    AppState state;
    if (c.running) {
      // The lookup asks for a running process, so a real one is started. Thirty seconds is far
      // longer than the lookup takes, and its output is discarded to keep it out of the test's.
      process::SpawnRequest sleeper;
      sleeper.program = "/bin/sleep";
      sleeper.args = {"30"};
      sleeper.stdout_stream = process::Stdio::null();
      sleeper.stderr_stream = process::Stdio::null();
      **state.tws_child.try_lock() = process::spawn(sleeper);
    }
    **state.tws_pub_port.try_lock() = c.pub;
    **state.tws_cmd_port.try_lock() = c.cmd;
    // The lookup is asynchronous and is driven to its end on the application's runtime. The number
    // in the failure message is the row's index.
    EXPECT_EQ(t.app.runtime().block_on(live_tws_bridge_ports(state)), c.ports) << (&c - cases);
  }
}

// Of the ten inherited variables only HOME and PATH survive. Matching ignores case, as my_api_key
// shows, and is not limited to whole names, as TOKENS_USED shows. An inherited log path is dropped
// too, because the log is set by the third argument alone.
TEST(ZirMcpEnvironment, NoSecretReachesTheChild) {
  const std::map<std::string, std::string> inherited{
      {"QUENLOR_EMAIL", "ann@example.com"}, {"QUENLOR_ACCESS_TOKEN", "tok"}, {"GITHUB_TOKEN", "g"},
      {"my_api_key", "k"},  {"DB_PASSWORD", "p"},        {"CLIENT_SECRET", "s"},
      {"PATH", "/usr/bin"}, {"HOME", "/home/ann"},       {"QUENLOR_ZIR_MCP_LOG", "/elsewhere"},
      {"TOKENS_USED", "3"}};
  const auto env = zirserve_environment(inherited, "/cache", std::nullopt);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"HOME", "/home/ann"},
                                                     {"PATH", "/usr/bin"},
                                                     {"QUENLOR_TWS_CACHE_DIR", "/cache"},
                                                     {"ZIR_TWS_SYNC_TIMEOUT_MS", "300000"}}));
  const auto logged = zirserve_environment({}, "/cache", std::filesystem::path("/logs/zir_mcp.log"));
  EXPECT_EQ(logged.at("QUENLOR_ZIR_MCP_LOG"), "/logs/zir_mcp.log");
}

// The credentials travel on standard input and not in the environment. Their line has no id, which
// makes it a JSON-RPC notification that expects no answer, so the only response to wait for is
// that of request 1. The quote inside the token must be escaped to keep the line valid JSON.
TEST(ZirMcpEnvironment, TheCredentialsAreTheFirstLine) {
  EXPECT_EQ(zir_mcp_auth_line("ann@example.com", "t0k\"en"),
            R"({"jsonrpc":"2.0","method":"auth/set","params":{"email":"ann@example.com","access_token":"t0k\"en"}})");
  EXPECT_EQ(zir_mcp_request_line("zir_backtest", JsonValue::parse(R"({"script":"Buy = 1;"})")),
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_backtest","arguments":{"script":"Buy = 1;"}}})");
}

// A process is gone once it is reaped or left only as a zombie for its
// new parent to reap.
bool gone(int pid) {
  // Signal 0 delivers nothing and only tests whether the process exists. A failure other than
  // ESRCH, such as lacking permission, means it is still there.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself contain a closing one, so the last one
  // is searched for. The state letter follows after one blank: in "12 (a) b) Z 1" it is the Z. If
  // the process vanishes before the file is read, the text is empty and the next poll finds ESRCH.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Tests at least once, even with a limit of zero, then every 20 ms. The steady clock keeps the
// limit right when the system time is changed.
bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!gone(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct FakeExchange : ::testing::Test {
  // A child may exit before it has read its input. Writing to its closed pipe would then end the
  // whole test process with SIGPIPE; ignored, it becomes an ordinary write error.
  FakeExchange() { jsonrpc::ignore_broken_pipe_signal(); }

  // The mode and the log path go through the environment, which leaves the arguments free to be
  // compared exactly as they were sent.
  ZirServeLaunch launch(const std::string& mode) {
    ZirServeLaunch out;
    out.program = FAKE_ZIRSERVE;
    out.args = {"--watchlist-store", "/snap.json", "--vesko-cache-dir", "/cache"};
    out.env = {{"FAKE_ZIRSERVE_MODE", mode}, {"FAKE_ZIRSERVE_LOG", log.string()}};
    return out;
  }
  // The fake logs one JSON object per line for each start, so the size of the result counts the
  // starts. A log that does not exist gives an empty list.
  std::vector<Json> starts() const {
    std::vector<Json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  const std::vector<std::string> lines{R"({"jsonrpc":"2.0","method":"auth/set","params":{"email":"e","access_token":"t"}})",
                                       R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_backtest","arguments":{"a":1}}})"};
  // Short limits keep the failing modes quick. They also set the bounds the tests measure against:
  // a silent server costs the full three seconds of the read limit.
  ZirMcpTimings quick{.read = 3s, .exit_wait = 500ms, .kill_grace = 500ms};
  // Must be declared before the log path, which is built from it; members are initialised in the
  // order of their declaration.
  test_support::TempFolder folder;
  std::filesystem::path log = folder / "starts.log";
};

TEST_F(FakeExchange, AnAnswerIsReadAndTheInputArrivesInOrder) {
  const JsonValue response = exchange_zir_mcp_lines(launch("answer"), lines, "zir_backtest", quick);
  // Passing through text into the plain JSON type makes the comparison independent of the order of
  // the keys.
  EXPECT_EQ(Json::parse(interpret_zir_mcp_response("zir_backtest", response).dump()),
            Json::parse(R"({"tool":"zir_backtest","arguments":{"a":1}})"));
  const auto seen = starts();
  // Guards the accesses to the first entry below, and shows that one call starts the server once.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["args"], Json({"--watchlist-store", "/snap.json", "--vesko-cache-dir", "/cache"}));
  EXPECT_EQ(seen[0]["input"], Json(lines));
  EXPECT_EQ(seen[0]["pgid"], seen[0]["pid"]) << "the child leads a process group of its own";
  EXPECT_TRUE(gone_within(seen[0]["pid"], 2s));
}

// Covers an early exit, an unreadable answer, an answer over the limit of 80 x 1024 x 1024 =
// 83886080 bytes, and no answer at all.
TEST_F(FakeExchange, EveryFailureEndsWithTheProcessGroupGone) {
  const struct {
    const char* mode;
    const char* error;  // the start of the failure's text
  } cases[] = {
      {"exit", "zirserve exited without a response"},
      {"garbage", "Invalid ZIR MCP JSON-RPC response: "},
      {"huge", "ZIR MCP response exceeds 83886080 bytes"},
      {"silent", "Timed out waiting for ZIR MCP zir_backtest response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // The log is removed for each mode; otherwise the count of one start would include those of
    // earlier modes.
    std::filesystem::remove(log);
    const auto began = std::chrono::steady_clock::now();
    const std::string error =
        failure_of([&] { (void)exchange_zir_mcp_lines(launch(c.mode), lines, "zir_backtest", quick); });
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // The silent mode sets this bound: three seconds of waiting plus one to spare. The other modes
    // share it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, quick.read + 1s);
    const auto seen = starts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(gone_within(seen[0]["pid"], 3s));
    // Modes without a helper process must still log the key as null, because reading an absent key
    // of a constant JSON object is undefined.
    if (!seen[0]["helper"].is_null()) {
      EXPECT_TRUE(gone_within(seen[0]["helper"], 3s)) << "its whole group";
    }
  }
}

// The answer is returned although the server lives on, and the killing continues after the call.
// With these limits the call ends after about 500 ms and the SIGKILL follows about 500 ms later;
// the check that the process still lives has to run in between.
TEST_F(FakeExchange, AServerThatStaysAfterItsAnswerIsKilledAfterTheExitWait) {
  const auto began = std::chrono::steady_clock::now();
  const JsonValue response = exchange_zir_mcp_lines(launch("answer-hang"), lines, "zir_backtest", quick);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(response.contains("result"));
  EXPECT_LT(took, quick.exit_wait + 1s) << "the call waits the exit wait at most";
  const auto seen = starts();
  ASSERT_EQ(seen.size(), 1u);
  const int pid = seen[0]["pid"];
  const int helper = seen[0]["helper"];
  EXPECT_FALSE(gone(pid)) << "it ignores SIGTERM: only the SIGKILL after the grace ends it";
  EXPECT_TRUE(gone_within(pid, quick.kill_grace + 2s));
  // The helper is a separate process, so its end shows that the signal reached the group and not
  // only the server.
  EXPECT_TRUE(gone_within(helper, quick.kill_grace + 2s));
}

TEST_F(FakeExchange, TheServerSeesNoSecretAndTheCredentialsFirst) {
  // The local variable hides the fixture's method of the same name, hence the explicit this.
  ZirServeLaunch launch = this->launch("echo-env");
  const std::map<std::string, std::string> inherited{
      {"QUENLOR_EMAIL", "ann@example.com"}, {"QUENLOR_ACCESS_TOKEN", "tok"}, {"CI_JOB_TOKEN", "j"},
      {"FAKE_ZIRSERVE_MODE", "echo-env"},   {"FAKE_ZIRSERVE_LOG", log.string()}};
  // Replaces the whole environment with the one the application would build. The fake's own two
  // variables are therefore among the inherited ones, and they have to pass the filter for the
  // fake to know its mode.
  launch.env = zirserve_environment(inherited, folder.path(), std::nullopt);
  const JsonValue echoed =
      interpret_zir_mcp_response("zir_backtest", exchange_zir_mcp_lines(launch, lines, "zir_backtest", quick));
  for (const char* hidden : {"QUENLOR_EMAIL", "QUENLOR_ACCESS_TOKEN", "CI_JOB_TOKEN"}) {
    EXPECT_FALSE(echoed["env"].contains(hidden)) << hidden;
  }
  EXPECT_EQ(echoed["env"]["QUENLOR_TWS_CACHE_DIR"], folder.path().string());
  ASSERT_EQ(echoed["input"].size(), 2u);
  EXPECT_EQ(echoed["input"][0], lines[0]) << "auth/set comes first";
}

// A failed start is reported from the call itself with the system's reason, and not as a missing
// response or a timeout.
TEST_F(FakeExchange, AProgramThatCannotStartSaysWhy) {
  ZirServeLaunch missing = launch("answer");
  missing.program = folder / "no-such-zirserve";
  EXPECT_EQ(failure_of([&] { (void)exchange_zir_mcp_lines(missing, lines, "zir_backtest", quick); }),
            "Failed to spawn zirserve: No such file or directory");
}

}  // namespace zir_mcp_call_test
}  // namespace quenlor::app
