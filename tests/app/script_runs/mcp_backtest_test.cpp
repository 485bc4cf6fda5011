// The rules of tool-server backtests that need no process: which provider
// an intraday run takes, the provider override itself, and the developer
// operations over the tool-call pieces.
#include <gtest/gtest.h>

#include "app/script_runs/mcp_backtest/mcp_backtest.h"
#include "app/shell/app_error.h"

namespace quenlor::app {
namespace mcp_backtest_test {

using codec::JsonValue;

TEST(McpBacktest, IntradayRunsTakeTwsAndNothingElse) {
  // The rows run through the order of the rules. A daily, weekly, missing or unknown timeframe
  // gives no override, whatever is connected. An intraday run is switched to tws even when it
  // names vesko, but a request for futu is refused although TWS is connected. With TWS down the
  // failure depends on futu: one text when it is available, another when neither is. An
  // unsupported provider fails even with TWS up.
  const struct {
    const char* config;
    std::vector<std::string> tickers;
    bool tws;
    bool futu;
    const char* outcome;  // "" no override; "=x" the override x; else the failure
  } cases[] = {
      {R"({"timeframe":"1d"})", {"AAPL"}, false, false, ""},
      {R"({})", {"AAPL"}, false, false, ""},
      {R"({"timeframe":"1w"})", {"AAPL"}, true, true, ""},
      {R"({"timeframe":"bogus"})", {"AAPL"}, false, false, ""},
      {R"({"timeframe":"15m","provider":"vesko"})", {"AAPL"}, true, false, "=tws"},
      {R"({"timeframe":"15m"})", {"AAPL"}, true, true, "=tws"},
      {R"({"timeframe":"1h","provider":"tws"})", {"0700.HK"}, true, true, "=tws"},
      {R"({"timeframe":"15m"})", {"AAPL"}, false, true, "Intraday ZIR MCP benchmark backtests require IB TWS data provider support"},
      {R"({"timeframe":"15m","provider":"futu"})", {"AAPL"}, true, true,
       "Intraday ZIR MCP benchmark backtests require IB TWS data provider support"},
      {R"({"timeframe":"15m"})", {"AAPL"}, false, false, "Intraday bar sizes require IB TWS or Futu OpenD to be connected"},
      {R"({"timeframe":"5m","provider":"ib"})", {"AAPL"}, true, false, "Unsupported provider: ib"},
  };
  for (const auto& c : cases) {
    const JsonValue config = JsonValue::parse(c.config);
    const std::string outcome(c.outcome);
    try {
      const std::optional<std::string> provider = mcp_intraday_provider_override(config, c.tickers, c.tws, c.futu);
      // The three outcomes are folded into one string. The "=" prefix keeps an override apart from
      // an error text, and a case that should have thrown fails here because its result cannot
      // equal the expected text.
      EXPECT_EQ(provider ? "=" + *provider : std::string(), outcome) << c.config;
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), outcome) << c.config;
    }
  }
}

TEST(McpBacktest, TheOverrideSetsTheProviderOfAnObjectOnly) {
  const JsonValue config = JsonValue::parse(R"({"provider":"vesko","timeframe":"15m"})");
  // An existing provider is replaced and the other keys are kept, while an empty object gains the
  // key. Null and an array have no keys to set, so they come back unchanged.
  EXPECT_EQ(with_provider_override(config, "tws"), JsonValue::parse(R"({"provider":"tws","timeframe":"15m"})"));
  EXPECT_EQ(with_provider_override(config, std::nullopt), config);
  EXPECT_EQ(with_provider_override(JsonValue::object(), "tws"), JsonValue::parse(R"({"provider":"tws"})"));
  EXPECT_EQ(with_provider_override(JsonValue(nullptr), "tws"), JsonValue(nullptr));
  EXPECT_EQ(with_provider_override(JsonValue::array(), "tws"), JsonValue::array());
}

TEST(McpBacktest, DeveloperOperations) {
  // Expected values are JSON text, so "null" means the operation ran and answered JSON null, while
  // a null pointer means the operation was not recognised. In the first bridge row the supplied
  // host "h" gives way to the local one and the two ports are added. With null ports the caller's
  // tws_ key is dropped and x stays. Arguments that are not an object pass through, and
  // tool_content skips the empty text and parses the next one.
  const struct {
    const char* line;
    const char* value;  // null: not one of these operations
  } cases[] = {
      {R"({"op":"tool_content","result":{"content":[{"text":""},{"text":"[1]"}]}})", "[1]"},
      {R"({"op":"bridge_arguments","arguments":{"tws_host":"h","x":1},"ports":[7,8]})",
       R"({"x":1,"tws_host":"127.0.0.1","tws_pub_port":7,"tws_cmd_port":8})"},
      {R"({"op":"bridge_arguments","arguments":{"tws_cmd_port":2,"x":1},"ports":null})", R"({"x":1})"},
      {R"({"op":"bridge_arguments","arguments":[1]})", "[1]"},
      {R"({"op":"intraday_override","config":{"timeframe":"15m"},"tickers":["AAPL"],"twsConnected":true,"futuAvailable":false})",
       R"("tws")"},
      {R"({"op":"intraday_override","config":{"timeframe":"1d"},"tickers":[],"twsConnected":false,"futuAvailable":false})",
       "null"},
      {R"({"op":"settings"})", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<JsonValue> out = tool_server_dev_op(JsonValue::parse(c.line));
    if (c.value) {
      // Fatal, because the next line reads the value.
      ASSERT_TRUE(out) << c.line;
      EXPECT_EQ(*out, JsonValue::parse(c.value)) << c.line;
    } else {
      EXPECT_FALSE(out) << c.line;
    }
  }
  // One port is too few, and 70000 is above 65535, the highest port number. The types are strict:
  // a bare string is not a list of tickers, and 1 is not a boolean.
  const struct {
    const char* line;
    const char* error;
  } refused[] = {
      {R"({"op":"bridge_arguments","arguments":{},"ports":[1]})", "`ports` must be [publish, command] or null"},
      {R"({"op":"bridge_arguments","arguments":{},"ports":[1,70000]})", "`ports` must be [publish, command] or null"},
      {R"({"op":"intraday_override","config":{},"tickers":"AAPL","twsConnected":true,"futuAvailable":true})",
       "`tickers` must be an array of strings"},
      {R"({"op":"intraday_override","config":{},"tickers":[],"twsConnected":1,"futuAvailable":true})",
       "`twsConnected` must be a boolean"},
      {R"({"op":"tool_content","result":{"content":[{"text":"nope"}]}})", "invalid ZIR MCP tool result JSON: "},
  };
  for (const auto& c : refused) {
    try {
      (void)tool_server_dev_op(JsonValue::parse(c.line));
      ADD_FAILURE() << c.line << " was accepted";
    } catch (const AppError& e) {
      // Compared as a prefix, since the text for an unreadable tool result goes on after its colon
      // with details that the test leaves open.
      EXPECT_TRUE(std::string_view(e.what()).starts_with(c.error)) << e.what();
    }
  }
}

}  // namespace mcp_backtest_test
}  // namespace quenlor::app
