// The data side's debug spans and the lazy foreign fetch's events, read from
// the log output itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log/log_setup.h"
#include "fake_provider.h"
#include "zir/context/zir_context.h"

namespace zir {
namespace {

using testing::FakeProvider;
using testing::run_end;
using testing::run_start;
using testing::series;

// Collects what the log prints while a ZirContext over an in-memory provider does its loads. The
// log setup is process-wide and its callback captures this fixture, so TearDown has to install a
// setup without the callback before lines_ is destroyed; otherwise a later log call would write
// into a dead object.
class DataLog : public ::testing::Test {
 protected:
  DataLog() : provider_(std::make_shared<FakeProvider>()), context_(provider_) {}
  void SetUp() override {
    // Debug level is needed because the spans are debug lines. The callback marks warnings "W "
    // and every other level "D ", so the "D " prefix alone does not prove that a line was logged
    // at debug.
    quenlor::log::setup({.default_level = quenlor::log::Level::debug,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level level, std::string_view line) {
                           lines_.push_back((level == quenlor::log::Level::warn ? "W " : "D ") + std::string(line));
                         }});
  }
  void TearDown() override { quenlor::log::setup({.default_level = quenlor::log::Level::warn}); }

  // The lines without the span durations, which vary.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // A line without a duration is kept whole: find then gives npos, and substr(0, npos) copies
    // everything.
    for (const std::string& line : lines_) out.push_back(line.substr(0, line.find(" duration_ms=")));
    return out;
  }

  std::shared_ptr<FakeProvider> provider_;
  ZirContext context_;
  std::vector<std::string> lines_;
};

// The log's rendering of the daily bar size and of run_start() and run_end(); a change to those
// dates has to be repeated here.
constexpr const char* kWindow = "bar_size=\"1 day\" start_date=2024-01-01T00:00:00Z end_date=2024-12-31T00:00:00Z";

// The second call is answered from the cache, so its begin and end stand next to each other with
// no data_provider lines between them.
TEST_F(DataLog, ProviderFetchesRunInsideTheSpanOfTheirCall) {
  provider_->add("AAPL", series(5));
  context_.data().set_current_ticker(Ticker::symbol("AAPL"), run_start(), run_end(), BarSize::Kind::Daily);
  context_.data().set_current_ticker(Ticker::symbol("AAPL"), run_start(), run_end(), BarSize::Kind::Daily);  // cached
  const std::string call = std::string("set_current_ticker %s ticker=AAPL ") + kWindow;
  const auto with = [](std::string text, const char* word) { return "D " + text.replace(text.find("%s"), 2, word); };
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         with(call, "begin"),
                         "D data_provider begin stage=get_ticker_data symbol=AAPL",
                         "D data_provider end stage=get_ticker_data symbol=AAPL",
                         with(call, "end"),
                         with(call, "begin"),
                         with(call, "end"),
                     }));
}

TEST_F(DataLog, BatchesAndPreloadsHaveTheirSpans) {
  provider_->add("A", series(3));
  provider_->add("B", series(3));
  context_.data().set_current_tickers({Ticker::symbol("A"), Ticker::symbol("B")}, run_start(), run_end(),
                               BarSize::Kind::Daily);
  const std::vector<std::string> preload = {"A"};
  context_.data().preload_foreign_symbols(preload, BarSize::Kind::Daily, run_start(), run_end());
  std::vector<std::string> spans;
  for (const std::string& line : lines()) {
    // Only the openings of the context's own spans are compared. Provider spans are left out, as
    // the two fetches of a batch may overlap and log in either order.
    if (line.find(" begin") != std::string::npos && line.find("data_provider") == std::string::npos) spans.push_back(line);
  }
  EXPECT_EQ(spans, (std::vector<std::string>{std::string("D set_current_tickers begin ") + kWindow,
                                             std::string("D preload_foreign_symbols begin ") + kWindow}));
}

TEST_F(DataLog, LazyForeignFetchSaysWhatHappened) {
  provider_->add("A", series(3));
  provider_->fail("B", "feed down");
  EXPECT_NE(context_.data().get_or_fetch_foreign_data("A", BarSize::Kind::Daily, run_start(), run_end()), nullptr);
  EXPECT_EQ(context_.data().get_or_fetch_foreign_data("B", BarSize::Kind::Daily, run_start(), run_end()), nullptr);
  std::vector<std::string> events;
  for (const std::string& line : lines()) {
    // " end" also matches " end_date=", so an event that printed the window would be dropped here
    // together with the spans.
    if (line.find(" begin") == std::string::npos && line.find(" end") == std::string::npos) events.push_back(line);
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "D lazily fetched foreign symbol not seen by preload symbol=A");
  // rfind(text, 0) == 0 means "starts with text". What follows the prefix is only searched for the
  // provider's message, so the wording between them stays free.
  EXPECT_EQ(events[1].rfind("W lazy foreign symbol fetch failed symbol=B error=\"Runtime error: Failed to preload "
                            "foreign symbol data: B: ",
                            0),
            0u)
      << events[1];
  EXPECT_NE(events[1].find("feed down"), std::string::npos) << events[1];
}

}  // namespace
}  // namespace zir
