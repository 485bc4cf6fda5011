// The argument records of zir_scan, zir_explore, zir_analyze and
// zir_optimize: object and positional forms, and what each refuses.
#include <gtest/gtest.h>

#include <string>

#include "toolserver_test_support.h"
#include "zir/toolserver/tools/analyze_tool.h"
#include "zir/toolserver/tools/explore_tool.h"
#include "zir/toolserver/tools/optimize_tool.h"
#include "zir/toolserver/tools/scan_tool.h"

namespace {

using namespace zir::toolserver;
using toolserver_testing::parse;

// Checks how JSON arguments become typed records for four tools, and how those values become run
// settings. The two helpers decode a text and return "read" on success or the full error chain, so
// one comparison covers acceptance and exact wording alike. They catch ToolError only; another
// exception type fails the test. The last test builds a configuration and context by hand and
// follows provider options, worker counts, interpreter limits and calendar days from there.
template <class Args>
std::string failure(std::string_view tool, const std::string& arguments) {
  try {
    decode_arguments<Args>(tool, parse(arguments));
    return "read";
  } catch (const ToolError& error) {
    return error.chain();
  }
}

// Goes through read_explore_args instead of decode_arguments, because zir_explore also refuses
// unknown keys, which the shared decoder lets pass for zir_scan.
std::string explore_failure(const std::string& arguments) {
  try {
    read_explore_args(parse(arguments));
    return "read";
  } catch (const ToolError& error) {
    return error.chain();
  }
}

TEST(ScriptToolArgs, ScanReadsObjectsAndArrays) {
  const std::string lead = "Invalid arguments for zir_scan: ";
  // Seven elements are enough, since the array reaches end_date, the last required field; the
  // optional ones after it may be left off.
  EXPECT_EQ(failure<ScanArgs>("zir_scan", R"(["s","t",null,null,["AAPL"],"2024-01-01","2024-02-01"])"), "read");
  EXPECT_EQ(failure<ScanArgs>("zir_scan", R"(["s","t",null,null,["AAPL"],"2024-01-01"])"),
            lead + "invalid length 6, expected struct ScanArgs with 15 elements");
  // Sixteen elements for fifteen fields: surplus is refused even when it is null.
  EXPECT_EQ(failure<ScanArgs>("zir_scan",
                              R"(["s","t",null,null,null,"a","b",null,null,null,null,null,null,null,null,null])"),
            lead + "invalid length 16, expected fewer elements in array");
  EXPECT_EQ(failure<ScanArgs>("zir_scan", "true"), lead + "invalid type: boolean `true`, expected struct ScanArgs");
  EXPECT_EQ(failure<ScanArgs>("zir_scan", R"({"script":"s","start_date":"a","end_date":"b"})"),
            lead + "missing field `title`");
  const std::string base = R"({"script":"s","title":"t","start_date":"a","end_date":"b",)";
  // null counts as absent for an optional field, and the unknown key "other" is ignored.
  EXPECT_EQ(failure<ScanArgs>("zir_scan", base + R"("max_workers":null,"tws_pub_port":null,"other":1})"), "read");
  // From here on only refusal is checked, not the wording: worker counts must be whole and not
  // negative, and a port must be whole and fit in 16 bits, so at most 65535.
  EXPECT_NE(failure<ScanArgs>("zir_scan", base + R"("max_workers":2.5})"), "read");
  EXPECT_NE(failure<ScanArgs>("zir_scan", base + R"("max_workers":-1})"), "read");
  EXPECT_NE(failure<ScanArgs>("zir_scan", base + R"("tws_pub_port":70000})"), "read");
  EXPECT_NE(failure<ScanArgs>("zir_scan", base + R"("tws_cmd_port":8001.5})"), "read");
}

TEST(ScriptToolArgs, ExploreRefusesKeysItDoesNotName) {
  EXPECT_EQ(explore_failure(R"({"script":"s","title":"t","start_date":"a","end_date":"b"})"), "read");
  // "ticker" is a near miss for "tickers"; were it ignored, the caller would not learn that the
  // filter had no effect.
  EXPECT_EQ(explore_failure(R"({"script":"s","title":"t","start_date":"a","end_date":"b","ticker":"X"})"),
            "Invalid arguments for zir_explore: unknown field `ticker`, expected one of `script`, `title`, `index`, "
            "`watchlist`, `tickers`, `start_date`, `end_date`, `timeframe`, `provider`, `max_workers`, `data_dir`, "
            "`tws_host`, `tws_pub_port`, `tws_cmd_port`, `tws_cache_dir`");
  EXPECT_EQ(explore_failure(R"({"script":"s","start_date":"a","end_date":"b"})"),
            "Invalid arguments for zir_explore: missing field `title`");
  // 4.0 is refused although its value is whole, because it is written as a floating-point number.
  EXPECT_NE(explore_failure(R"({"script":"s","title":"t","start_date":"a","end_date":"b","max_workers":4.0})"), "read");
  // The array has two elements, yet the message says 5: that is the zero-based place of
  // start_date, the first required field it does not reach. The three fields between are optional.
  EXPECT_EQ(explore_failure(R"(["s","t"])"),
            "Invalid arguments for zir_explore: invalid length 5, expected struct ExploreArgs with 15 elements");
}

TEST(ScriptToolArgs, AnalyzeAndOptimize) {
  EXPECT_EQ(failure<AnalyzeArgs>("zir_analyze", R"(["s","t","X","a","b"])"), "read");
  EXPECT_EQ(failure<AnalyzeArgs>("zir_analyze", R"(["s","t","X","a"])"),
            "Invalid arguments for zir_analyze: invalid length 4, expected struct AnalyzeArgs with 12 elements");
  EXPECT_EQ(failure<AnalyzeArgs>("zir_analyze", R"(["s","t","X","a","b",null,null,null,null,null,null,null,null])"),
            "Invalid arguments for zir_analyze: invalid length 13, expected fewer elements in array");
  EXPECT_EQ(failure<AnalyzeArgs>("zir_analyze", R"({"script":"s","ticker":"X","start_date":"a","end_date":"b","max_workers":3})"),
            "Invalid arguments for zir_analyze: missing field `title`");
  // zir_optimize needs no title; this one and the index are passed over as unknown keys.
  EXPECT_EQ(failure<OptimizeArgs>("zir_optimize", R"({"script":"s","start_date":"a","end_date":"b","title":"x","index":"y"})"),
            "read");
  EXPECT_EQ(failure<OptimizeArgs>("zir_optimize", R"(["s",null,null,"a"])"),
            "Invalid arguments for zir_optimize: invalid length 4, expected struct OptimizeArgs with 13 elements");
  EXPECT_EQ(failure<OptimizeArgs>("zir_optimize", R"({"script":"s","end_date":"b"})"),
            "Invalid arguments for zir_optimize: missing field `start_date`");
  // A bare null is a type error, not an empty object with missing fields.
  EXPECT_EQ(failure<OptimizeArgs>("zir_optimize", "null"),
            "Invalid arguments for zir_optimize: invalid type: null, expected struct OptimizeArgs");
}

}  // namespace

#include "zir/toolserver/tools/run_arguments.h"

namespace {

using namespace zir::toolserver;

TEST(RunArguments, ProviderOptionsWorkersAndLimits) {
  ServerConfig config;
  config.cache_dir = "/cache";
  config.max_optimize_combinations = 7;
  ToolContext context;
  // The context keeps a plain pointer, so config has to outlive every use of context below.
  context.config = &config;
  ProviderArguments arguments;
  // An empty or blank option must act as if it were not given; otherwise it would override the
  // default with a useless path or host.
  arguments.data_dir = "";
  arguments.tws_host = "  ";
  arguments.tws_cache_dir = "/abs/cache";
  arguments.tws_pub_port = 7001;
  ProviderOpts opts = provider_options("csv", arguments, context);
  EXPECT_EQ(opts.provider, "csv");
  EXPECT_EQ(opts.default_cache_dir, "/cache");
  EXPECT_FALSE(opts.data_dir);
  EXPECT_FALSE(opts.tws_host);
  EXPECT_EQ(opts.tws_cache_dir, std::filesystem::path("/abs/cache"));
  EXPECT_EQ(opts.tws_pub_port, 7001);
  // Surrounding spaces are trimmed from a host that does have content.
  arguments.tws_host = " 127.0.0.1 ";
  EXPECT_EQ(provider_options("csv", arguments, context).tws_host, "127.0.0.1");

  // Without a request the limit is 4; the smallest accepted request is 1.
  EXPECT_EQ(worker_limit(std::nullopt), 4u);
  EXPECT_EQ(worker_limit(1), 1u);
  // Caught by hand so that the message can be compared as well; ADD_FAILURE covers the case where
  // nothing is thrown.
  try {
    worker_limit(0);
    ADD_FAILURE() << "0 workers accepted";
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "max_workers must be at least 1");
  }

  // The configured cap reaches the interpreter; a context without a configuration falls back to
  // 10,000.
  EXPECT_EQ(new_interpreter(nullptr, context)->context().limits().max_optimize_combinations, 7u);
  EXPECT_EQ(new_interpreter(nullptr, ToolContext{})->context().limits().max_optimize_combinations, 10'000u);
  // One minute before midnight UTC still belongs to the same day: the time is dropped, not
  // rounded.
  EXPECT_EQ(calendar_day(zir::make_utc(2024, 3, 1, 23, 59)), CalendarDate(std::chrono::year(2024) / 3 / 1));
}

}  // namespace
