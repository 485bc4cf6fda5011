// The live run's text settings and its confidence baseline: spellings,
// defaults, the messages, and which files a baseline may be read from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/live/script_runs/live_run_params.h"
#include "app/shell/app_error.h"
#include "support/failure_text.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace live_run_params_test {

using codec::JsonValue;
using zir::BrokerOrderType;
using zir::ConfidenceTest;
using zir::ExecutionMode;
using zir::ReconciliationPolicy;

using test_support::failure_text_of;

TEST(LiveRunParams, OrderTypes) {
  // Spaces and letter case are ignored, and no text at all means Market. The short and long
  // spellings give the same type, as with "OPG" and "marketOnOpen".
  const struct {
    std::optional<std::string_view> text;
    BrokerOrderType want;
  } cases[] = {
      {std::nullopt, BrokerOrderType::Market}, {" MOC ", BrokerOrderType::MarketOnClose},
      {"OPG", BrokerOrderType::MarketOnOpen},  {"mkt", BrokerOrderType::Market},
      {"Lmt", BrokerOrderType::Limit},         {"marketOnOpen", BrokerOrderType::MarketOnOpen},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_live_order_type(c.text), c.want) << c.text.value_or("(none)");
  // The message quotes the text after trimming and lower-casing, not as it was typed. It also
  // shows that the hyphenated spelling is not among those accepted.
  EXPECT_EQ(failure_text_of([] { parse_live_order_type(" Market-On-Close"); }),
            "Invalid live order type: market-on-close");
  EXPECT_EQ(failure_text_of([] { parse_live_order_type("stop"); }), "Invalid live order type: stop");
}

TEST(LiveRunParams, ExecutionModesNeverGiveBacktest) {
  EXPECT_EQ(parse_live_execution_mode(std::nullopt), ExecutionMode::PaperLive);
  EXPECT_EQ(parse_live_execution_mode("LIVE"), ExecutionMode::Live);
  EXPECT_EQ(parse_live_execution_mode("PAPER-LIVE "), ExecutionMode::PaperLive);
  EXPECT_EQ(parse_live_execution_mode("paperlive"), ExecutionMode::PaperLive);
  // The word is refused, even though parsing accepts "paperlive" with or without its hyphen, so a
  // live run cannot be put into that mode through its settings.
  EXPECT_EQ(failure_text_of([] { parse_live_execution_mode("backtest"); }), "Invalid live execution mode: backtest");
  // Empty text is not the same as no text: nullopt gives PaperLive, while "" is an error whose
  // message ends after the colon and space.
  EXPECT_EQ(failure_text_of([] { parse_live_execution_mode(""); }), "Invalid live execution mode: ");
}

TEST(LiveRunParams, ReconciliationPoliciesAndConfidenceTests) {
  EXPECT_EQ(parse_reconciliation_policy(std::nullopt), ReconciliationPolicy::NetToTarget);
  EXPECT_EQ(parse_reconciliation_policy("Isolate"), ReconciliationPolicy::IgnoreAndIsolate);
  EXPECT_EQ(parse_reconciliation_policy("adopt-and-manage"), ReconciliationPolicy::AdoptAndManage);
  // Separators are not interchangeable: the policy takes hyphens and refuses underscores, while
  // the confidence test below takes the underscore in ci_mean and refuses a space.
  EXPECT_EQ(failure_text_of([] { parse_reconciliation_policy("adopt_and_manage"); }),
            "Invalid reconciliation policy: adopt_and_manage");
  EXPECT_EQ(parse_confidence_test(std::nullopt), ConfidenceTest::CiMean);
  EXPECT_EQ(parse_confidence_test("WALD"), ConfidenceTest::Sprt);
  EXPECT_EQ(parse_confidence_test("ci_mean"), ConfidenceTest::CiMean);
  EXPECT_EQ(failure_text_of([] { parse_confidence_test("ci mean"); }), "Invalid confidence test: ci mean");
}

// One complete baseline shared by the tests below, placed directly in a request, inside a wrapper
// or in a file. Since it is valid as it stands, a refusal must come from where it is found.
constexpr const char* kSix =
    R"({"recent_window":"2y","mean_return":0.01,"stddev_return":0.02,"win_rate":0.55,"max_drawdown":0.1,"n_trades":40})";

// The trusted folder is a child of the temporary one, which leaves room beside it for files that
// must be refused. It is handed to the parser explicitly, so these cases do not touch the real
// data folder.
class ConfidenceBaseline : public ::testing::Test {
 protected:
  test_support::TempFolder dir;
  std::filesystem::path trusted = dir.path() / "backtests";

  // Needed before any write into the folder, because an output stream does not create missing
  // directories and would fail without a word.
  void SetUp() override { std::filesystem::create_directories(trusted); }

  // The stream is a temporary that closes at the end of its statement, so the text is on disk when
  // the path is returned. The path comes back as a string, ready to be set into a JSON request.
  std::string write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    return path.string();
  }
  std::optional<zir::StrategyBaseline> parse(const JsonValue& settings) {
    return parse_confidence_baseline(settings, trusted);
  }
};

TEST_F(ConfidenceBaseline, InlineDirectAndWrappedGiveTheSameBaseline) {
  // The two requests differ both in the key and in the depth: one holds the metrics directly, the
  // other nests them under "baseline".
  const auto direct = parse(JsonValue::parse(std::string(R"({"confidenceBaseline":)") + kSix + "}"));
  const auto wrapped = parse(JsonValue::parse(std::string(R"({"strategy_baseline":{"baseline":)") + kSix + "}}"));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(direct, wrapped);
  EXPECT_EQ(direct->n_trades, 40u);
  EXPECT_FALSE(parse(JsonValue::parse(R"({"confidenceBaselinePath":7})")).has_value())
      << "a path that is no string counts as absent";
}

TEST_F(ConfidenceBaseline, APresentNullIsReadAndThePathKeysAreNot) {
  // The file does not exist, so reading this path would give a "Failed to read" message. Getting
  // the "Invalid confidence baseline" text instead shows that the null was used and the path
  // ignored.
  const std::string missing = (trusted / "missing.json").string();
  const std::string text =
      failure_text_of([&] { parse(JsonValue::parse(R"({"confidenceBaseline":null,"confidenceBaselinePath":")" + missing + "\"}")); });
  EXPECT_EQ(text.rfind("Invalid confidence baseline: ", 0), 0u) << text;
}

TEST_F(ConfidenceBaseline, FilesInsideTheTrustedFolderAreRead) {
  // Files may use the wrapped form too, and the extra id beside the baseline does no harm.
  const std::string path = write(trusted / "run.json", std::string(R"({"id":"x","baseline":)") + kSix + "}");
  const auto baseline = parse(JsonValue::parse(R"({"confidence_baseline_path":")" + path + "\"}"));
  ASSERT_TRUE(baseline.has_value());
  EXPECT_EQ(baseline->recent_window, "2y");

  // The file can be read but not parsed. The message names the path, unlike the one for an inline
  // baseline, and starts with "Invalid" where the missing file below starts with "Failed to read".
  const std::string bad = write(trusted / "bad.json", "{not json");
  EXPECT_EQ(failure_text_of([&] { parse(JsonValue::parse(R"({"strategyBaselinePath":")" + bad + "\"}")); }).rfind(
                "Invalid confidence baseline " + bad + ": ", 0),
            0u);
  // A missing file inside the folder gets the system's own reason, not the refusal for a path
  // outside it.
  const std::string missing = (trusted / "missing.json").string();
  EXPECT_EQ(failure_text_of([&] { parse(JsonValue::parse(R"({"strategyBaselinePath":")" + missing + "\"}")); }),
            "Failed to read confidence baseline " + missing + ": No such file or directory");
}

TEST_F(ConfidenceBaseline, FilesOutsideTheTrustedFolderAreRefusedUnread) {
  // The contents are a valid baseline, so if this file were read the parse would succeed. The
  // refusal can therefore come from its location alone.
  const std::string outside = write(dir.path() / "secret.json", kSix);
  // The path begins with the trusted folder but climbs out through "..", so it has to be resolved
  // before it is compared.
  const std::string sneaky = (trusted / ".." / "secret.json").string();
  std::filesystem::create_directories(dir.path() / "elsewhere");
  // The link itself lies inside the folder while its target does not; the target is what counts.
  std::filesystem::create_symlink(dir.path() / "secret.json", trusted / "link.json");
  const std::string linked = (trusted / "link.json").string();
  // The name starts with the same letters as the trusted folder, so comparing the paths as plain
  // strings would let it in. The comparison must go by whole path components.
  const std::filesystem::path sibling = dir.path() / "backtests-evil";
  std::filesystem::create_directories(sibling);
  const std::string prefixed = write(sibling / "b.json", kSix);
  // The last entry is the trusted folder itself, which is refused like a path outside it.
  for (const std::string& path : {outside, sneaky, linked, prefixed, trusted.string()}) {
    EXPECT_EQ(failure_text_of([&] { parse(JsonValue::parse(R"({"confidenceBaselinePath":")" + path + "\"}")); }),
              "Failed to read confidence baseline " + path + ": outside the trusted backtest directory")
        << path;
  }
}

TEST_F(ConfidenceBaseline, TheDefaultTrustedFolderIsUnderTheSharedDataFolder) {
  // Just the last two path components are checked, since what lies above them depends on the
  // machine running the test.
  EXPECT_EQ(trusted_backtest_dir().filename(), "backtests");
  EXPECT_EQ(trusted_backtest_dir().parent_path().filename(), "zir_data");
}

}  // namespace live_run_params_test
}  // namespace quenlor::app
