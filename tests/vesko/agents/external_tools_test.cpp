// The application's agent tools: ticker alignment over a symbol map, the
// tool definitions and their one-time registration, and the calls that end
// before or after reaching fake-hosted's scheduling service.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/async/run_blocking.h"
#include "ordano/model/providers.h"
#include "ordano/model/request_headers.h"
#include "support/fake_hosted/fake_hosted.h"
#include "support/scoped_env.h"
#include "vesko/agents/external_tools/symbol_alignment.h"
#include "vesko/agents/external_tools/tools.h"

namespace vesko::external_tools {
namespace {

SymbolMap map_of(std::initializer_list<const char*> symbols) {
  std::vector<SymbolIndexRecord> records;
  for (const char* symbol : symbols) records.push_back({.symbol = symbol});
  return build_map(std::move(records));
}

TEST(SymbolAlignmentTest, CandidatesOfEachSpelling) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"09880.HK", {"09880.HK", "9880.HK"}},
      {"HKEX:700", {"700", "0700.HK"}},
      {"700", {"700", "0700.HK"}},
      {"BRK.B", {"BRK.B", "BRK-B"}},
      {"5", {"5", "0005.HK"}},
      {"hk:5", {"5", "0005.HK"}},
      {"0", {"0", "0000.HK"}},
      {"00000", {"00000", "0000.HK"}},
      {"12345", {"12345", "12345.HK"}},
      {"9880.HK", {"9880.HK"}},
      {"ABC.HK", {"ABC.HK"}},
      {"BRK-B.US", {"BRK-B.US", "BRK-B-US"}},
      {"BRK-B", {"BRK-B", "BRK.B"}},
      {"OTC:", {""}},
      {"HKEX:", {""}},
      {".HK", {".HK"}},
      {"  $$nasdaq: aapl ", {"AAPL"}},
      {"sehk:0700.hk", {"0700.HK"}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(candidate_symbols(input), expected) << input;
}

TEST(SymbolAlignmentTest, ResolvesAndSuggests) {
  const SymbolMap map = map_of({"9880.HK", "0700.HK", "BRK-B", "AAPL"});
  struct Case {
    const char* input;
    const char* expected;  // the result object's JSON text
  };
  const Case cases[] = {
      {"09880.HK", R"({"input":"09880.HK","symbol":"9880.HK","status":"normalized"})"},
      {"HKEX:700", R"({"input":"HKEX:700","symbol":"0700.HK","status":"normalized"})"},
      {"700", R"({"input":"700","symbol":"0700.HK","status":"normalized"})"},
      {"BRK.B", R"({"input":"BRK.B","symbol":"BRK-B","status":"normalized"})"},
      {"brk.b", R"({"input":"brk.b","symbol":"BRK-B","status":"normalized"})"},
      {"aapl", R"({"input":"aapl","symbol":"AAPL","status":"exact"})"},
      {"aapl ", R"({"input":"aapl ","symbol":"AAPL","status":"exact"})"},
      {" $AAPL", R"({"input":" $AAPL","symbol":"AAPL","status":"normalized"})"},
      {"NASDAQ:AAPL", R"({"input":"NASDAQ:AAPL","symbol":"AAPL","status":"normalized"})"},
      {"0700.HK", R"({"input":"0700.HK","symbol":"0700.HK","status":"exact"})"},
      {"XYZ", R"({"input":"XYZ","symbol":null,"status":"unresolved"})"},
      {"BRK.X", R"({"input":"BRK.X","symbol":null,"status":"unresolved","suggestions":["BRK-B"]})"},
      {"70.HK", R"({"input":"70.HK","symbol":null,"status":"unresolved","suggestions":["0700.HK"]})"},
      {"HKEX:", R"({"input":"HKEX:","symbol":null,"status":"unresolved"})"},
      {"$", R"({"input":"$","symbol":null,"status":"unresolved"})"},
      {"", R"({"input":"","symbol":null,"status":"unresolved"})"},
  };
  for (const auto& c : cases) {
    const auto results = align_symbols_with_map({c.input}, map);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].dump(), c.expected) << c.input;
  }
  // An empty map resolves nothing and suggests nothing.
  EXPECT_EQ(align_symbols_with_map({"AAPL"}, {})[0].dump(), R"({"input":"AAPL","symbol":null,"status":"unresolved"})");
}

TEST(SymbolAlignmentTest, SuggestionsAreAtMostFiveSortedKeys) {
  const SymbolMap map = map_of({"ABCD9", "ABCD1", "ABCD5", "ABCD3", "ABCD2", "ABCD4", "00ABCD7", "XABCD"});
  const auto result = align_symbols_with_map({"abcdz"}, map)[0];
  ASSERT_TRUE(result.contains("suggestions"));
  const auto& offered = result["suggestions"];
  EXPECT_EQ(offered.size(), 5u);
  EXPECT_TRUE(std::is_sorted(offered.begin(), offered.end()));
  for (const auto& key : offered) EXPECT_NE(key, "XABCD");
}

TEST(SymbolAlignmentTest, TheFirstRecordOfAKeyWinsAndNamesAreOptional) {
  std::vector<SymbolIndexRecord> records{
      {.symbol = " aapl ", .futu = SymbolIndexFutu{.name = "first"}},
      {.symbol = "AAPL", .name = "second"},
      {.symbol = "  "},
      {.symbol = "MSFT", .futu = SymbolIndexFutu{}},
      {.symbol = "0005.HK", .futu = SymbolIndexFutu{.name = "futu"}, .name = "own"},
  };
  const SymbolMap map = build_map(std::move(records));
  EXPECT_EQ(map.size(), 3u);
  const auto results = align_symbols_with_map({"AAPL", "msft", "5", "AAPL"}, map);
  EXPECT_EQ(results[0].dump(), R"({"input":"AAPL","symbol":" aapl ","status":"exact","name":"first"})");
  EXPECT_EQ(results[1].dump(), R"({"input":"msft","symbol":"MSFT","status":"exact"})");
  EXPECT_EQ(results[2]["name"], "own");
  EXPECT_EQ(results[3], results[0]);
}

TEST(ExternalToolDefinitionsTest, SchemasAndOneRegistrationEach) {
  const auto align = align_tickers_definition();
  EXPECT_EQ(align.name, "zir_align_tickers");
  EXPECT_TRUE(align.supports_parallel_tool_calls);
  EXPECT_EQ(align.parameters.dump(),
            R"({"type":"object","properties":{"tickers":{"type":"array","items":{"type":"string"},"description":)"
            R"("Free-form ticker spellings to align (e.g. ['09880.HK', 'HKEX:700', 'BRK.B'])."}},)"
            R"("required":["tickers"],"additionalProperties":false})");
  EXPECT_NE(align.description.find("output \xE2\x80\x94 spellings"), std::string::npos);
  const auto candidates = shared_candidates_definition();
  EXPECT_EQ(candidates.name, "day_trading_shared_candidates");
  EXPECT_TRUE(candidates.supports_parallel_tool_calls);
  EXPECT_FALSE(candidates.parameters.contains("required"));
  EXPECT_EQ(candidates.parameters["properties"]["market"]["default"], "america");
  EXPECT_EQ(candidates.parameters.back(), false);

  register_zir_align_tickers_tool();
  register_zir_align_tickers_tool();
  register_shared_candidates_tool();
  const auto resolved = ordano::resolve_external_tools({"zir_align_tickers", "day_trading_shared_candidates"});
  ASSERT_EQ(resolved.size(), 2u);
  // A later registration by someone else is not undone by a second call.
  auto replaced = align_tickers_definition();
  replaced.description = "replaced";
  ordano::register_external_tool(replaced);
  register_zir_align_tickers_tool();
  EXPECT_EQ(ordano::resolve_external_tools({"zir_align_tickers"})[0].description, "replaced");
}

std::string failure_of(const ordano::ExternalToolAnswer& answer) {
  const auto* failure = std::get_if<ordano::ExternalToolFailure>(&answer);
  return failure ? failure->message : "(no failure: " + std::get<std::string>(answer) + ")";
}

ordano::ExternalToolAnswer call(ordano::ExternalToolHandler& tool, std::string arguments,
                                std::optional<std::string> conversation = std::nullopt) {
  return quenlor::async::run_blocking(tool.call(std::move(arguments), std::move(conversation)));
}

TEST(ExternalToolCallTest, ArgumentsAreCheckedFirst) {
  AlignTickersTool align;
  SharedCandidatesTool candidates;
  EXPECT_EQ(failure_of(call(align, "{}")).rfind("failed to parse zir_align_tickers arguments: missing field `tickers`", 0),
            0u);
  EXPECT_EQ(failure_of(call(align, R"({"tickers":[]})")), "'tickers' must not be empty");
  EXPECT_EQ(failure_of(call(candidates, "[")).rfind("failed to parse day_trading_shared_candidates arguments: ", 0), 0u);
  EXPECT_EQ(failure_of(call(candidates, R"({"market":" Europe "})")),
            "unknown market 'europe' (expected america or hongkong)");
}

class SharedCandidatesCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = hosted_.export_settings();
    ordano::register_global_request_auth_delegate(std::make_shared<ordano::StaticAuthHeaders>(
        std::map<std::string, std::string>{{"Authorization", "Bearer global"}, {"X-Quenlor-Base-Url", "http://x"}}));
  }
  void TearDown() override { ordano::register_global_request_auth_delegate(nullptr); }

  quenlor::testing::FakeHosted hosted_;
  std::vector<std::unique_ptr<test_support::ScopedEnv>> env_;
  SharedCandidatesTool tool_;
};

TEST_F(SharedCandidatesCallTest, FetchesTheMarketsUniverseUnchanged) {
  const std::string body = R"({"status":"loaded", "market":"hongkong","payload":{"trading_days":[]}})";
  hosted_.script({{"routes", {{"GET /cron/api/v1/shared-candidates/hongkong", {{{"status", 200}, {"body", body}}}}}}});
  const auto answer = call(tool_, R"({"market":"  HongKong ","date":" 2025-03-05 "})");
  ASSERT_TRUE(std::holds_alternative<std::string>(answer)) << failure_of(answer);
  EXPECT_EQ(std::get<std::string>(answer), body);
  const auto log = hosted_.log_of("GET /cron/api/v1/shared-candidates/hongkong");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], "/cron/api/v1/shared-candidates/hongkong?date=2025-03-05");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer global");
  EXPECT_FALSE(log[0]["headers"].contains("x-quenlor-base-url"));
  EXPECT_EQ(log[0]["headers"]["user-agent"], "vesko-shared-candidates/0.1");
}

TEST_F(SharedCandidatesCallTest, DatesAreCalendarDaysAndAnEmptyOneIsIgnored) {
  const std::pair<const char*, const char*> refused[] = {
      {"2025-13-01", "invalid date '2025-13-01' (expected YYYY-MM-DD)"},
      {"2025-02-29", "invalid date '2025-02-29' (expected YYYY-MM-DD)"},
      {"2025-3-05", "invalid date '2025-3-05' (expected YYYY-MM-DD)"},
  };
  for (const auto& [date, text] : refused) {
    EXPECT_EQ(failure_of(call(tool_, std::string(R"({"date":")") + date + "\"}")), text);
  }
  EXPECT_TRUE(hosted_.log().empty());
  hosted_.script({{"routes", {{"GET /cron/api/v1/shared-candidates/america", {{{"body", "{}"}}}}}}});
  EXPECT_EQ(std::get<std::string>(call(tool_, R"({"date":"  "})")), "{}");
  EXPECT_EQ(std::get<std::string>(call(tool_, R"({"date":"2024-02-29"})")), "{}");
  EXPECT_EQ(hosted_.log()[0]["target"], "/cron/api/v1/shared-candidates/america");
}

TEST_F(SharedCandidatesCallTest, UsesTheCallingConversationsCredentials) {
  ordano::api::register_request_auth_delegate(
      "conversation-b", std::make_shared<ordano::StaticAuthHeaders>(
                            std::map<std::string, std::string>{{"Authorization", "Bearer user-b"}}));
  hosted_.script({{"routes", {{"GET /cron/api/v1/shared-candidates/america", {{{"body", "{}"}}}}}}});
  call(tool_, "{}", "conversation-b");
  call(tool_, "{}", "conversation-unknown");
  call(tool_, "{}");
  const auto log = hosted_.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer user-b");
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer global");
  EXPECT_EQ(log[2]["headers"]["authorization"], "Bearer global");
}

TEST_F(SharedCandidatesCallTest, ServiceFailuresNameTheUrl) {
  const std::string long_body(400, 'x');
  hosted_.script({{"routes", {{"GET /cron/api/v1/shared-candidates/america", {{{"status", 503}, {"body", long_body}}}}}}});
  const std::string url = hosted_.base_url() + "/cron/api/v1/shared-candidates/america";
  EXPECT_EQ(failure_of(call(tool_, "{}")), "shared candidates HTTP 503 from " + url + ": " + std::string(300, 'x'));
  hosted_.script({{"routes", {{"GET /cron/api/v1/shared-candidates/america", {{{"drop", true}, {"body", long_body}}}}}}});
  EXPECT_EQ(failure_of(call(tool_, "{}")).rfind("shared candidates ", 0), 0u);
  ordano::register_global_request_auth_delegate(nullptr);
  EXPECT_EQ(failure_of(call(tool_, "{}")),
            "day_trading_shared_candidates requires Quenlor auth, but no auth delegate is registered");
}

// Calls in parallel share one map: the cache is filled once or more (the
// later load wins) and every call answers in full.
TEST(ExternalToolCallTest, ParallelCallsShareTheIndex) {
  test_support::ScopedEnv file("QUENLOR_SYMBOL_INDEX_FILE",
                               std::string(QUENLOR_SOURCE_DIR) + "/tests/fixtures/vesko/symbol_index.json");
  AlignTickersTool tool;
  std::vector<std::string> answers(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto answer = call(tool, R"({"tickers":["HKEX:700","brk.b","XYZ"]})");
      answers[i] = std::holds_alternative<std::string>(answer) ? std::get<std::string>(answer) : failure_of(answer);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& answer : answers) {
    const Json parsed = Json::parse(answer);
    EXPECT_EQ(parsed["count"], 3);
    EXPECT_EQ(parsed["unresolved"], 1);
    EXPECT_EQ(parsed["results"][0]["symbol"], "0700.HK");
  }
}

TEST(ExternalToolSettingsTest, PathsAndUrls) {
  test_support::ScopedEnv home("HOME", "/home/trader");
  EXPECT_EQ(expand_tilde("~/a/b"), "/home/trader/a/b");
  EXPECT_EQ(expand_tilde("~"), "~");
  EXPECT_EQ(expand_tilde("x/~/y"), "x/~/y");
  EXPECT_EQ(expand_tilde(""), "");
  {
    test_support::ScopedEnv file("QUENLOR_SYMBOL_INDEX_FILE", "   ");
    EXPECT_EQ(local_symbol_index_path(), "/home/trader/.quenlor/symbol_search_index.json");
  }
  {
    test_support::ScopedEnv file("QUENLOR_SYMBOL_INDEX_FILE", "~/idx.json ");
    EXPECT_EQ(local_symbol_index_path(), "/home/trader/idx.json ");
  }
  test_support::ScopedEnv url("QUENLOR_SYMBOL_INDEX_URL", std::nullopt);
  {
    test_support::ScopedEnv base("QUENLOR_DATA_BASE_URL", " http://127.0.0.1:9/data// ");
    EXPECT_EQ(symbol_index_url(), "http://127.0.0.1:9/data/api/v1/symbols/index.json");
  }
  {
    test_support::ScopedEnv base("QUENLOR_DATA_BASE_URL", "///");
    EXPECT_EQ(symbol_index_url(), "https://data.quenlor.com/api/v1/symbols/index.json");
  }
  {
    test_support::ScopedEnv given("QUENLOR_SYMBOL_INDEX_URL", " http://h/i.json ");
    EXPECT_EQ(symbol_index_url(), "http://h/i.json");
  }
  test_support::ScopedEnv cron("QUENLOR_CRON_BASE_URL", std::nullopt);
  EXPECT_EQ(shared_candidates_base_url(), "https://cron.quenlor.com");
}

}  // namespace
}  // namespace vesko::external_tools
