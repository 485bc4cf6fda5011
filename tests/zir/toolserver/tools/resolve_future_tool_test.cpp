/*
 * Tests how a futures root and a free-form selector are turned into one contract. resolve runs the
 * tool on a small index built in memory, and the selector, payload and failure tests go through
 * it. The closing tests use the coroutine entry point and the dispatcher instead, with empty
 * arguments, to see how decoding errors come back. Two ways of counting must be kept apart: a
 * continuous series goes by its offset, while front+N counts the dated contracts in order of
 * expiry.
 */
#include "zir/toolserver/tools/resolve_future_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/toolserver_test_support.h"

namespace zir::toolserver {
namespace {

FuturesIndexEntry continuous(std::string symbol, std::uint8_t offset) {
  FuturesIndexEntry e;
  e.symbol = std::move(symbol);
  e.root = "ES";
  e.kind = "continuous";
  e.offset = offset;
  e.multiplier = 50;
  e.min_tick = 0.25;
  e.currency = "USD";
  return e;
}

// Leaves offset, multiplier and currency unset, which the payload test relies on to see them as
// null. The month is in YYYYMM form and has to agree with the code in the symbol, as 202603 does
// with H26.
FuturesIndexEntry dated(std::string symbol, std::string month) {
  FuturesIndexEntry e;
  e.symbol = std::move(symbol);
  e.name = "E-mini S&P 500";
  e.exchange = "CME";
  e.root = "ES";
  e.kind = "dated";
  e.contract_month = std::move(month);
  return e;
}

// Listed out of expiry order, so "front+N" must sort.
std::vector<FuturesIndexEntry> es_index() {
  return {continuous("ES=C0", 0), continuous("ES=C1", 1), dated("ESZ26", "202612"), dated("ESH26", "202603"),
          dated("ESM26", "202606"), continuous("ES=C2", 2)};
}

// Without a selector, args keeps its own default, which is a different path from passing an empty
// string; both are expected to end at ES=C0.
Json resolve(const std::string& root, std::optional<std::string> selector) {
  ResolveFutureArgs args;
  args.root = root;
  if (selector) args.selector = *selector;
  const std::vector<FuturesIndexEntry> index = es_index();
  return run_resolve_future_tool(args, index);
}

struct SelectorCase {
  std::optional<std::string> selector;
  std::string symbol;
};

TEST(ResolveFutureTool, SelectorsPickTheirContract) {
  // "T+1" and "1" mean the series with offset 1, ES=C1, but "FRONT + 1" is the second dated
  // contract. Sorted by month the dated ones are 202603, 202606 and 202612, so front+0 is ESH26,
  // front+1 is ESM26 and front+2 is ESZ26. Case and spaces do not matter, and a month may be given
  // as a code, as digits or as a full symbol.
  const std::vector<SelectorCase> cases = {
      {std::nullopt, "ES=C0"}, {"main", "ES=C0"},   {"  Front ", "ES=C0"}, {"t", "ES=C0"},     {"c0", "ES=C0"},
      {"", "ES=C0"},           {"   ", "ES=C0"},    {"next", "ES=C1"},     {"T+1", "ES=C1"},   {"1", "ES=C1"},
      {"C1", "ES=C1"},         {"c2", "ES=C2"},     {"front+0", "ESH26"},  {"FRONT + 1", "ESM26"},
      {"front+2", "ESZ26"},    {"H26", "ESH26"},    {"2026-03", "ESH26"},  {"2026 03", "ESH26"},
      {"202603", "ESH26"},     {"z26", "ESZ26"},    {"esm26", "ESM26"},
  };
  for (const SelectorCase& c : cases) {
    // The loop checks each case on the same line, so the trace is what tells which selector
    // failed.
    SCOPED_TRACE(c.selector.value_or("(none)"));
    EXPECT_EQ(resolve("ES", c.selector)["symbol"], c.symbol);
  }
}

// The letter gives the month and the two digits a year from 2000 on: F30 is January 2030, hence
// 203001. A month of 13 or a letter outside the table gives nullopt and no exception.
TEST(ResolveFutureTool, MonthSelectorsReadTheMonthTable) {
  EXPECT_EQ(futures::parse_month("H26"), "202603");
  EXPECT_EQ(futures::parse_month("202603"), "202603");
  EXPECT_EQ(futures::parse_month("F30"), "203001");
  EXPECT_EQ(futures::parse_month("202613"), std::nullopt);
  EXPECT_EQ(futures::parse_month("A26"), std::nullopt);
}

TEST(ResolveFutureTool, PayloadKeysAndHints) {
  const Json dated_payload = resolve(" es ", "H26");
  std::vector<std::string> keys;
  for (const auto& item : dated_payload.items()) keys.push_back(item.key());
  // Fields the index entry leaves unset stay in the payload as null, so a reader finds the same
  // keys whether or not a value is known.
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "name", "exchange", "root", "kind", "offset", "contract_month",
                                            "last_trade_date", "current_contract", "multiplier", "min_tick",
                                            "currency", "available", "hint"}));
  EXPECT_EQ(dated_payload["contract_month"], "202603");
  EXPECT_TRUE(dated_payload["offset"].is_null());
  EXPECT_TRUE(dated_payload["currency"].is_null());
  EXPECT_TRUE(dated_payload["multiplier"].is_null());
  // The dated symbols come out in order of expiry although es_index lists December first.
  EXPECT_EQ(dated_payload["available"].dump(),
            R"({"continuous":["ES=C0","ES=C1","ES=C2"],"dated":["ESH26","ESM26","ESZ26"]})");
  EXPECT_NE(dated_payload["hint"].get<std::string>().find("single dated contract"), std::string::npos);

  const Json main = resolve("ES", std::nullopt);
  EXPECT_EQ(main["offset"], 0);
  EXPECT_EQ(main["multiplier"], 50.0);
  EXPECT_NE(main["hint"].get<std::string>().find("spliced, back-adjusted"), std::string::npos);
}

TEST(ResolveFutureTool, Failures) {
  // An empty string means nothing was thrown. The messages expected below are never empty, so an
  // unexpected success shows up as a mismatch.
  const auto error = [](const std::string& root, const std::string& selector) {
    try {
      resolve(root, selector);
    } catch (const ToolError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error("   ", "main"), "root is required");
  // The root is quoted after trimming and capitals, NQ for " nq ", while the selector messages
  // below quote the selector as it was given, leading space included.
  EXPECT_EQ(error(" nq ", "main"),
            "no futures root 'NQ' in the symbol index \u2014 the index may predate futures coverage, or the root is "
            "not one Quenlor hosts");
  // The same object as in the payload, put at the end of the message so that the caller can choose
  // again from it.
  const std::string available = R"({"continuous":["ES=C0","ES=C1","ES=C2"],"dated":["ESH26","ESM26","ESZ26"]})";
  // Past the dated contracts, and a month nobody lists: no fall-through to
  // the symbol rule.
  EXPECT_EQ(error("ES", "front+9"), "selector 'front+9' did not match any ES contract; available: " + available);
  EXPECT_EQ(error("ES", " Z99"), "selector ' Z99' did not match any ES contract; available: " + available);
  // C7 is no series of the root and no symbol.
  EXPECT_EQ(error("ES", "C7"), "selector 'C7' did not match any ES contract; available: " + available);
}

TEST(ResolveFutureTool, ArgumentsAreDecodedWithTheToolsLeadIn) {
  try {
    // The missing root is found while decoding, so an empty context is enough. The outer message
    // names the tool and the detail sits in causes().
    toolserver_testing::run_to_end(run_resolve_future_call(Json::object(), ToolContext{}));
    FAIL();
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "Invalid arguments for zir_resolve_future");
    EXPECT_EQ(error.causes(), std::vector<std::string>{"missing field `root`"});
  }
}

}  // namespace
}  // namespace zir::toolserver

namespace zir::toolserver {
namespace {

// The strategy tools answer through the dispatcher, not "not built yet".
TEST(StrategyToolDispatch, TheToolsAreRunThroughTheTable) {
  for (const ToolEntry& tool : tool_table()) {
    if (tool.name == "zir_backtest" || tool.name == "zir_resolve_future" || tool.name == "zir_min_capital") {
      EXPECT_NE(tool.run, nullptr) << tool.name;
    }
  }
  try {
    // The error comes from the tool's own decoding, which proves that the dispatcher reached it;
    // no symbol index is needed for that.
    toolserver_testing::run_to_end(call_tool_with_auth("zir_resolve_future", Json::object(), ToolContext{}));
    FAIL();
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "Invalid arguments for zir_resolve_future");
  }
}

}  // namespace
}  // namespace zir::toolserver
