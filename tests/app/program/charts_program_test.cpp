// Charts of formula runs through the built program: `quenlor ipc` signed in
// on fake-hosted (its data service serves the bundled daily bars) answers
// get_portfolio_chart_data, and `quenlor dev chart-payload` charts a symbol
// from the bundled files; both are drawn by the reference viewer
// (scripts/render-chart, skipped without Chromium), the screenshots kept
// in build/test-artifacts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;
using test_support::TempFolder;

constexpr const char* kCrossover =
    "Buy = Cross(MA(C, 5), MA(C, 20));\nSell = Cross(MA(C, 20), MA(C, 5));\nSetPositionSize(50, spsPercentOfEquity);\n";

bool have_chromium() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

// The command's standard output and exit status.
std::pair<std::string, int> run_command(const std::string& command) {
  std::pair<std::string, int> out{"", -1};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.first.append(buffer, n);
  out.second = ::pclose(pipe);
  return out;
}

// The viewer's summary of `input`, its screenshot written as NAME.png.
std::string rendered_summary(const Json& input, const std::string& name) {
  const fs::path dir = fs::path(TEST_ARTIFACTS);
  fs::create_directories(dir);
  std::ofstream(dir / (name + ".json")) << input.dump();
  const auto [summary, status] = run_command(std::string(QUENLOR_SOURCE_DIR) + "/scripts/render-chart '" +
                                             (dir / (name + ".json")).string() + "' '" +
                                             (dir / (name + ".png")).string() + "'");
  EXPECT_EQ(status, 0) << summary;
  return summary;
}

class ChartsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    hosted_ = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, std::vector<std::string>{},
                                             std::map<std::string, std::string>{});
    const std::string base = hosted_->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted_->error_text();
    for (;;) {
      const std::string line = hosted_->read_line(std::chrono::seconds(10));
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      const auto eq = line.find('=');
      const std::string name = line.substr(7, eq - 7);
      env_[name] = line.substr(eq + 2, line.size() - eq - 3);
      if (name == "QUENLOR_CRON_BASE_URL") break;
    }
    env_["HOME"] = home_.path().string();
    env_["XDG_DATA_HOME"] = (home_ / "data").string();
    env_["QUENLOR_KEYCHAIN"] = "file";
    if (const char* path = std::getenv("PATH")) env_["PATH"] = path;
    quenlor_ = std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::vector<std::string>{"ipc"}, env_);
    ASSERT_NE(call(1, "auth_send_otp_email", {{"email", "ann@example.com"}})["type"], nullptr);
    const Json verified = call(2, "auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}});
    ASSERT_EQ(verified["type"], "resolve") << verified.dump() << quenlor_->error_text();
  }
  void TearDown() override {
    if (!quenlor_) return;
    quenlor_->close_stdin();
    while (true) {
      const std::string line = quenlor_->read_line(std::chrono::seconds(30));
      if (line == "<eof>" || line == "<timeout>") break;
    }
    EXPECT_EQ(quenlor_->wait_exit(std::chrono::seconds(30)), 0) << quenlor_->error_text();
  }

  Json call(int id, const std::string& cmd, const Json& args) {
    quenlor_->send(Json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    for (;;) {
      const std::string line = quenlor_->read_line(std::chrono::seconds(120));
      if (line == "<eof>" || line == "<timeout>") {
        ADD_FAILURE() << cmd << ": " << line << " " << quenlor_->error_text();
        return Json{{"type", line}};
      }
      Json parsed = Json::parse(line);
      if ((parsed["type"] == "resolve" || parsed["type"] == "reject") && parsed["id"] == id) return parsed;
    }
  }

  TempFolder home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<ChildProcess> hosted_;
  std::unique_ptr<ChildProcess> quenlor_;
};

TEST_F(ChartsProgram, PortfolioChartOfTwoTickersFromTheDataService) {
  const Json params = {{"tickers", {"ACME", "BOLT"}}, {"dateRange", {{"start", "2020-01-01"}, {"end", "2020-12-31"}}}};
  const Json answer = call(3, "get_portfolio_chart_data", {{"scriptSource", kCrossover}, {"params", params}});
  ASSERT_EQ(answer["type"], "resolve") << answer.dump() << quenlor_->error_text();
  const Json payload = Json::parse(answer["value"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"timeseries", "graph", "trades", "price"}));
  EXPECT_EQ(payload["timeseries"]["dates"].size(), 262u);
  EXPECT_EQ(payload["timeseries"]["dates"][0], "2020-01-01T00:00:00+00:00");
  const std::size_t trades = payload["trades"].size();
  ASSERT_GT(trades, 0u);
  EXPECT_EQ(payload["price"]["symbol"], payload["trades"].back()["symbol"]);
  if (have_chromium()) {
    const std::string summary = rendered_summary(Json{{"portfolio", payload}}, "portfolio-chart-ipc");
    EXPECT_EQ(summary.rfind("portfolio | dates 262 | lines 4 | trades " + std::to_string(trades) + " | markers " +
                                std::to_string(trades) + "\n",
                            0),
              0u)
        << summary;
  }

  // Refusals answer their texts.
  struct Refusal {
    Json params;
    std::string error;
  } refusals[] = {
      {{{"tickers", {"ACME"}}, {"timeframe", "2 weeks"}},
       "Invalid timeframe '2 weeks'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly"},
      {{{"tickers", {"ACME"}}, {"timeframe", "5min"}}, "Intraday bar sizes require IB TWS or Futu OpenD to be connected"},
      {{{"tickers", Json::array()}, {"watchlistId", "none"}}, "No tickers found (provide tickers[] or watchlistId)"},
      {{{"tickers", {"ACME"}}, {"dateRange", {{"start", "2024-13-01"}}}}, "Invalid date '2024-13-01': input is out of range"},
  };
  int id = 10;
  for (const Refusal& r : refusals) {
    const Json refused = call(id++, "get_portfolio_chart_data", {{"scriptSource", kCrossover}, {"params", r.params}});
    EXPECT_EQ(refused["type"], "reject") << refused.dump();
    EXPECT_EQ(refused["error"], r.error) << r.params.dump();
  }
}

TEST_F(ChartsProgram, ALiveChartsBarsReplaceTheHistory) {
  // ACME's first 60 daily bars of 2020 as the live chart holds them (times
  // in milliseconds, prices as texts), given twice over.
  std::ifstream csv(std::string(QUENLOR_SOURCE_DIR) + "/data/market/1_day/ACME.csv");
  Json bars = Json::array();
  for (std::string row; std::getline(csv, row) && bars.size() < 60;) {
    if (row.rfind("2020-", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream cut(row);
    for (std::string cell; std::getline(cut, cell, ',');) cells.push_back(cell);
    std::tm when{};
    when.tm_year = std::stoi(cells[0].substr(0, 4)) - 1900;
    when.tm_mon = std::stoi(cells[0].substr(5, 2)) - 1;
    when.tm_mday = std::stoi(cells[0].substr(8, 2));
    const long long millis = static_cast<long long>(timegm(&when)) * 1000;
    bars.push_back({{"t", millis}, {"o", cells[1]}, {"h", cells[2]}, {"l", cells[3]}, {"c", cells[4]}, {"v", std::stoll(cells[5])}});
  }
  ASSERT_EQ(bars.size(), 60u);
  Json twice = bars;
  for (const Json& bar : bars) twice.push_back(bar);
  const Json params = {{"tickers", {"ACME", "BOLT"}},
                       {"selectedSymbol", "acme"},
                       {"liveBars", twice},
                       {"dateRange", {{"start", "2019-01-01"}, {"end", "2021-01-01"}}}};
  const Json answer = call(3, "get_portfolio_chart_data", {{"scriptSource", kCrossover}, {"params", params}});
  ASSERT_EQ(answer["type"], "resolve") << answer.dump().substr(0, 600) << quenlor_->error_text();
  const Json payload = Json::parse(answer["value"].get<std::string>());
  EXPECT_EQ(payload["timeseries"]["dates"].size(), 60u) << "the window of the live chart's bars";
  for (const Json& trade : payload["trades"]) EXPECT_EQ(trade["symbol"], "ACME") << "the universe narrowed";
  const Json& price = payload["price"];
  EXPECT_EQ(price["symbol"], "ACME");
  EXPECT_EQ(price["data"].size(), 60u) << "every bar the request carried, once each, no analysis";
  EXPECT_EQ(price["data"][0]["Date"], "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(price["data"][0]["Close"], 222.42);
  EXPECT_EQ(price["config"]["plots"][0]["styles"], Json::array({"Candle"}));
}

TEST(ChartPayloadCommand, ASymbolChartFromTheBundledFiles) {
  TempFolder folder;
  std::ofstream(folder / "strategy.zir") << "Plot(MA(C, 20), \"MA20\", colorRed);\n";
  std::ofstream(folder / "broken.zir") << "x = ;\n";
  const std::string program = std::string(QUENLOR_PROGRAM) + " dev chart-payload";
  const std::string common = " --symbol ACME --bar-size 1d --start 2020-01-01 --end 2020-12-31 --csv '" +
                             std::string(QUENLOR_SOURCE_DIR) + "/data/market'";
  const auto [line, status] = run_command(program + " --script '" + (folder / "strategy.zir").string() + "'" + common +
                                          " --chart-script script:charts/Candles");
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  const Json payload = Json::parse(line);
  EXPECT_EQ(payload["data"].size(), 262u);
  if (have_chromium()) {
    EXPECT_EQ(rendered_summary(Json{{"chart", payload}}, "symbol-chart-dev"),
              "ACME | chart | rows 262 | candles 262 | lines 1 | volume 262\n");
  }

  const auto [none, none_status] =
      run_command(program + " --script '" + (folder / "broken.zir").string() + "'" + common + " 2>/dev/null");
  EXPECT_EQ(none_status, 0);
  EXPECT_EQ(none, "null\n");
  const auto [usage, usage_status] = run_command(program + " --symbol ACME 2>/dev/null");
  EXPECT_EQ(WEXITSTATUS(usage_status), 2);
  EXPECT_TRUE(usage.empty());
}

}  // namespace
