/*
 * Checks how a tool call becomes a JSON-RPC request and how the reply becomes either a value or an
 * error text. The reading cases feed responses straight to read_tool_response, while the client
 * cases run each awaitable to its end with run_blocking, first against a recording handler and
 * then against a server the client sets up itself. Credentials flow from a provider into a shared
 * guard, and request ids come from a counter, so the order of the calls inside a test decides the
 * numbers it expects.
 */
#include "vesko/evolution/domains/zir_trading/mcp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/async/run_blocking.h"
#include "common/codec/record.h"
#include "vesko/evolution/domains/zir_trading_fixtures.h"

namespace {

using zir_trading_testing::json;
namespace trading = vesko::evolution::domains::zir_trading;
using trading::Credentials;
using trading::InProcessZirMcpClient;
using trading::JsonValue;
using quenlor::async::run_blocking;

// A response holding `text` as its first content text.
JsonValue with_text(const std::string& text) {
  // The id is fixed at 1 for every answer. The recorder therefore answers request 2 with id 1 and
  // the call still succeeds, so these tests do not rely on matching ids.
  JsonValue response = json(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text"}]}})");
  response["result"]["content"][0]["text"] = text;
  return response;
}

TEST(ZirToolResponses, ReadingAResponse) {
  struct Case {
    std::optional<JsonValue> response;
    std::string expected;  // the result's JSON text, or "error: " and the failure's text
  };
  JsonValue structured_only = json(R"({"result":{"structuredContent":{"a":1},"content":[]}})");
  JsonValue later_ignored = with_text(R"({"b":2})");
  // A second text and a structuredContent now compete with the first text. The expected {"b":2}
  // holds the reader to content[0] alone.
  later_ignored["result"]["content"].push_back(json(R"({"type":"text","text":"{\"c\":3}"})"));
  later_ignored["result"]["structuredContent"] = json(R"({"d":4})");
  // An "error" key in the response wins over a usable result, even when its value is null. An
  // "error" key inside the tool's own text is ordinary data and comes back as a value.
  const Case cases[] = {
      {std::nullopt, "error: MCP server returned no response"},
      {json(R"({"id":1,"error":{"code":-32000,"message":"boom","data":[1.0]}})"),
       R"(error: {"code":-32000,"message":"boom","data":[1.0]})"},
      {json(R"({"error":"plain","result":{"content":[{"text":"{}"}]}})"), R"(error: "plain")"},
      {json(R"({"error":null})"), "error: null"},
      {with_text(R"({"error":"failed to serialize"})"), R"({"error":"failed to serialize"})"},
      {with_text("  [1, 2.5]  "), "[1,2.5]"},
      {later_ignored, R"({"b":2})"},
      {structured_only, "error: missing MCP tool result text"},
      {json(R"({"result":{}})"), "error: missing MCP tool result text"},
      {json(R"({"result":{"content":{"text":"{}"}}})"), "error: missing MCP tool result text"},
      {json(R"({"result":{"content":[{"text":5}]}})"), "error: missing MCP tool result text"},
      {json(R"({"result":{"content":["{}"]}})"), "error: missing MCP tool result text"},
      {json(R"({"jsonrpc":"2.0","id":1})"), "error: missing MCP tool result text"},
      {json("[]"), "error: missing MCP tool result text"},
      {with_text("{nope"), "error: failed to parse tool result json: key must be a string at line 1 column 2"},
  };
  for (const Case& c : cases) {
    const auto read = trading::read_tool_response(c.response);
    // Values and failures are folded into one string so a single comparison covers both. Values
    // are written out again, which is why "  [1, 2.5]  " is expected without its spaces.
    const std::string got = read.ok() ? quenlor::codec::to_json_text(read.value()) : "error: " + read.error();
    EXPECT_EQ(got, c.expected) << (c.response ? c.response->dump() : "none");
  }
}

// Credentials that fail, or count how often they were asked for.
class TestCredentials final : public trading::ZirMcpCredentials {
 public:
  explicit TestCredentials(std::optional<std::string> failure) : failure_(std::move(failure)) {}
  boost::asio::awaitable<quenlor::Result<Credentials, std::string>> credentials() override {
    // Counted before the failure check, so a refused request counts too. The count also goes into
    // the user name, which lets a test tell which answer ended up in the guard.
    ++asked;
    if (failure_) co_return *failure_;
    co_return Credentials{"user" + std::to_string(asked) + "@example.com", "token"};
  }
  int asked = 0;

 private:
  std::optional<std::string> failure_;
};

// A stand-in server: keeps the requests, answers with a fixed result.
struct Recorder {
  std::vector<JsonValue> requests;
  // The lambda captures `this`, so a Recorder has to outlive every client that holds its handler;
  // the tests declare it first for that reason.
  trading::RequestHandler handler() {
    return [this](JsonValue request) -> boost::asio::awaitable<std::optional<JsonValue>> {
      requests.push_back(request);
      co_return with_text(R"({"ok":true})");
    };
  }
};

TEST(InProcessZirMcpClient, RequestsCarryRisingNumericIds) {
  Recorder recorder;
  auto guard = zir::toolserver::AuthGuard::disabled();
  const InProcessZirMcpClient client(recorder.handler(), guard, nullptr);
  // Reading next_id does not use it up: the first request below still carries id 1.
  EXPECT_EQ(client.next_id(), 1u);
  const auto first = run_blocking(client.backtest(json(R"({"script":"x","tickers":["A"]})")));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), json(R"({"ok":true})"));
  ASSERT_TRUE(run_blocking(client.call_tool("zir_doctor", JsonValue())).ok());
  ASSERT_EQ(recorder.requests.size(), 2u);
  EXPECT_EQ(quenlor::codec::to_json_text(recorder.requests[0]),
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_backtest",)"
            R"("arguments":{"script":"x","tickers":["A"]}}})");
  // Signed and unsigned numbers of equal value compare equal in JSON, so the number's kind needs a
  // check of its own.
  EXPECT_TRUE(recorder.requests[0]["id"].is_number_unsigned());
  EXPECT_EQ(recorder.requests[1]["id"], 2);
  EXPECT_EQ(recorder.requests[1]["params"]["name"], "zir_doctor");
  // A null argument value is sent as null and not replaced by an empty object.
  EXPECT_TRUE(recorder.requests[1]["params"]["arguments"].is_null());
  // Without a provider the guard keeps what it holds.
  EXPECT_FALSE(guard->current().has_value());
}

TEST(InProcessZirMcpClient, CredentialsAreStoredBeforeEachCallAndAFailureSendsNothing) {
  Recorder recorder;
  auto guard = zir::toolserver::AuthGuard::disabled();
  auto provider = std::make_shared<TestCredentials>(std::nullopt);
  const InProcessZirMcpClient client(recorder.handler(), guard, provider);
  ASSERT_TRUE(run_blocking(client.backtest(JsonValue::object())).ok());
  ASSERT_TRUE(run_blocking(client.backtest(JsonValue::object())).ok());
  EXPECT_EQ(provider->asked, 2);
  // The second answer replaced the first: credentials are asked for on each call and not kept from
  // the call before.
  EXPECT_EQ(guard->current(), (Credentials{"user2@example.com", "token"}));

  auto refusing = std::make_shared<TestCredentials>(
      "VazozIzuvir session belongs to a different signed-in user. Create a new session.");
  const InProcessZirMcpClient refused(recorder.handler(), guard, refusing);
  const auto result = run_blocking(refused.backtest(JsonValue::object()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "VazozIzuvir session belongs to a different signed-in user. Create a new session.");
  // The refusal comes before an id is taken, so this client's own counter still stands at 1. The
  // shared recorder still holds two requests, and the guard keeps user2 instead of being cleared.
  EXPECT_EQ(refused.next_id(), 1u);
  EXPECT_EQ(recorder.requests.size(), 2u);
  EXPECT_EQ(guard->current(), (Credentials{"user2@example.com", "token"}));
}

TEST(InProcessZirMcpClient, TheServerOfItsOwnAnswersInProcess) {
  trading::ZirTradingConfig config;
  config.cache_dir = "~/cache";
  config.watchlist_store = "~/lists.json";
  const zir::toolserver::ServerConfig server = trading::server_config(config);
  // The home directory differs between machines, so only the vanished '~' and the end of the path
  // are checked.
  EXPECT_EQ(server.cache_dir.find('~'), std::string::npos) << server.cache_dir;
  EXPECT_TRUE(server.cache_dir.ends_with("/cache")) << server.cache_dir;
  EXPECT_TRUE(server.watchlist_store.ends_with("/lists.json")) << server.watchlist_store;
  // An unset store stays empty and does not turn into a path.
  EXPECT_EQ(trading::server_config(trading::ZirTradingConfig{}).watchlist_store, "");

  const auto client = InProcessZirMcpClient::with_credentials(
      config, std::make_shared<trading::FixedZirCredentials>(Credentials{"a@b.c", "t"}));
  const auto unknown = run_blocking(client.call_tool("zir_nothing", JsonValue::object()));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), R"({"code":-32000,"message":"Unknown tool: zir_nothing"})");
  // The credentials were stored although the tool was unknown, since storing them comes before the
  // call.
  EXPECT_EQ(client.auth()->current(), (Credentials{"a@b.c", "t"}));
  // A failed call consumed its id; a copy shares the counter.
  const InProcessZirMcpClient copy = client;
  EXPECT_EQ(copy.next_id(), 2u);
  const auto doctor = run_blocking(copy.call_tool("zir_doctor", json(R"({"script":"Buy = Ref(C, 1) > C;"})")));
  ASSERT_TRUE(doctor.ok()) << doctor.error();
  // The call itself succeeds while its payload says ok is false: a bad finding about a script is a
  // value, not a client error.
  EXPECT_EQ(doctor.value()["ok"], false);
  // The copy's call took id 2, and the original sees the counter move on to 3.
  EXPECT_EQ(client.next_id(), 3u);
}

}  // namespace
