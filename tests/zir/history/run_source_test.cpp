// `zir run --source`: the tool reads bars from the data service or Yahoo
// (local fakes on 127.0.0.1, addressed through their settings) as well as
// from the local CSV files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../parquet/parquet_test_writer.h"
#include "history_test_support.h"
#include "support/fake_http_server.h"
#include "support/tool_run.h"

namespace {

using parquet_test::Cell;
using parquet_test::TestColumn;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using zir::history_testing::EnvOverride;
using zir::history_testing::TempDir;

// A service file of three daily bars with closes 10, 11, 12.
std::string three_day_parquet() {
  parquet_test::TestFile file;
  TestColumn date;
  date.name = "date";
  date.type = zir::parquet::PhysicalType::ByteArray;
  date.logical = parquet_test::simple_logical(zir::parquet::LogicalType::Kind::String);
  date.cells = {Cell{std::string("2024-03-01")}, Cell{std::string("2024-03-04")}, Cell{std::string("2024-03-05")}};
  file.columns.push_back(date);
  for (const char* name : {"open", "high", "low", "close", "adj_close"}) {
    TestColumn c;
    c.name = name;
    c.type = zir::parquet::PhysicalType::Double;
    c.cells = {Cell{10.0}, Cell{11.0}, Cell{12.0}};
    file.columns.push_back(c);
  }
  TestColumn volume;
  volume.name = "volume";
  volume.type = zir::parquet::PhysicalType::Int64;
  volume.cells = {Cell{std::int64_t{1}}, Cell{std::int64_t{2}}, Cell{std::int64_t{3}}};
  file.columns.push_back(volume);
  const std::vector<std::uint8_t> bytes = parquet_test::build_test_file(file);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<double> closes_of(const test_support::ToolRun& run) {
  return nlohmann::json::parse(run.out)["variables"]["x"].get<std::vector<double>>();
}

TEST(ZirRunSource, DataServiceBarsAreCachedAcrossRuns) {
  FakeHttpServer server;
  server.route("GET", "/api/v1/symbols/ACME/daily",
               FakeReply{.status = 200, .body = three_day_parquet(), .content_type = "application/octet-stream"});
  EnvOverride url("QUENLOR_DATA_BASE_URL", server.base_url());
  EnvOverride token("QUENLOR_ACCESS_TOKEN", "tok-1234567890abcdef");
  TempDir dir;
  const std::vector<std::string> args = {"run", "-e", "x = C;", "--source", "vesko", "--data", dir.path("cache").string(),
                                         "--ticker", "ACME", "--from", "2024-03-01", "--to", "2024-03-05T00:00:00Z"};
  const test_support::ToolRun first = test_support::run_tool(ZIR_TOOL, args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(closes_of(first), (std::vector<double>{10, 11, 12}));
  const test_support::ToolRun second = test_support::run_tool(ZIR_TOOL, args);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(closes_of(second), (std::vector<double>{10, 11, 12}));
  ASSERT_EQ(server.request_count(), 1U);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer tok-1234567890abcdef");
}

TEST(ZirRunSource, YahooBars) {
  FakeHttpServer server;
  server.route("GET", "/v8/finance/chart/ACME",
               FakeReply{.status = 200,
                         .body = R"({"chart":{"result":[{"timestamp":[1709303400,1709562600],"indicators":{"quote":[{)"
                                 R"("open":[1,2],"high":[1,2],"low":[1,2],"close":[1,2],"volume":[5,6]}]}}],"error":null}})",
                         .content_type = "application/json"});
  EnvOverride url("QUENLOR_YAHOO_BASE_URL", server.base_url());
  const test_support::ToolRun run =
      test_support::run_tool(ZIR_TOOL, {"run", "-e", "x = C;", "--source", "yahoo", "--ticker", "ACME", "--from", "2024-03-01"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(closes_of(run), (std::vector<double>{1, 2}));
  ASSERT_EQ(server.request_count(), 1U);
}

TEST(ZirRunSource, ServiceFailuresAndUsageErrors) {
  FakeHttpServer server;
  server.route("GET", "/api/v1/symbols/ACME/daily", FakeReply{.status = 404, .body = "unknown symbol"});
  EnvOverride url("QUENLOR_DATA_BASE_URL", server.base_url());
  TempDir dir;
  const test_support::ToolRun missing = test_support::run_tool(
      ZIR_TOOL, {"run", "-e", "x = C;", "--source", "vesko", "--data", dir.root().string(), "--ticker", "ACME"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("API request failed with status 404 Not Found: unknown symbol"), std::string::npos) << missing.err;

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"run", "-e", "x = C;", "--source", "ib", "--ticker", "ACME"}, "unknown --source 'ib' (accepted: csv, vesko, yahoo, tws, futu)"},
      {{"run", "-e", "x = C;", "--endpoint", "127.0.0.1:1:2", "--data", "d", "--ticker", "ACME"}, "--endpoint is used with --source tws or futu only"},
      {{"run", "-e", "x = C;", "--source", "yahoo", "--data", "d", "--ticker", "ACME"}, "--data is not used with --source yahoo"},
      {{"run", "-e", "x = C;", "--ticker", "ACME"}, "missing --data DIR"},
      {{"run", "-e", "x = C;", "--source"}, "--source needs a value"},
  };
  for (const Case& c : cases) {
    const test_support::ToolRun run = test_support::run_tool(ZIR_TOOL, c.args);
    EXPECT_EQ(run.exit_code, 2) << c.message;
    EXPECT_NE(run.err.find("zir run: " + c.message), std::string::npos) << run.err;
  }
}

}  // namespace
