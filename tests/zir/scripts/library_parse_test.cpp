// Every script of the built-in library must parse, and run through the
// evaluator over a year of daily bars (a script that calls a built-in that
// is not in the engine yet is skipped, naming it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zir/functions/econ/econ_calendar_source.h"
#include "zir/functions/library/function_library.h"
#include "zir/interpreter/run_script.h"
#include "zir/parser/parser.h"
#include "zir/scripts/scripts.h"

namespace zir {
namespace {

std::vector<std::string> library_keys() {
  std::vector<std::string> keys = Scripts().keys();
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (const char c : info.param) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += plain ? c : '_';
  }
  return name;
}

class LibraryScript : public ::testing::TestWithParam<std::string> {};

// Library scripts that use a form the engine refuses on purpose, with the
// refusal they must keep getting: a per-bar colour array beside a column
// that holds one value per ticker has no row to give each colour.
struct ExpectedRefusal {
  std::string_view key;
  std::string_view message;
};
constexpr ExpectedRefusal kExpectedRefusals[] = {
    {"tests/ExploreFunctionsTest", "Text color array length must match input array length"},
    // Asks Status("action"), which only a run mode (scan, exploration,
    // analysis) sets; a bare run has none.
    {"systems/MACrossover", "Status not found"},
};

const ExpectedRefusal* expected_refusal(std::string_view key) {
  for (const ExpectedRefusal& refusal : kExpectedRefusals) {
    if (refusal.key == key) return &refusal;
  }
  return nullptr;
}

TEST_P(LibraryScript, Parses) {
  const std::string text = Scripts().get(GetParam());
  const ParseResult parsed = parse_statements(text);
  ASSERT_TRUE(parsed.ok()) << GetParam() << ": " << parsed.failure->text() << " at line " << parsed.failure->line
                           << " column " << parsed.failure->column;
  EXPECT_FALSE(parsed.statements.empty());
}

// 260 daily bars of a seeded random walk.
std::shared_ptr<const BarColumns> a_year_of_bars() {
  constexpr std::size_t kBars = 260;
  std::mt19937_64 random(11);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume, dates;
  double price = 100.0;
  for (std::size_t i = 0; i < kBars; ++i) {
    const double previous = price;
    price = std::max(5.0, price + step(random));
    open.push_back(previous);
    close.push_back(price);
    high.push_back(std::max(previous, price) + 0.5);
    low.push_back(std::min(previous, price) - 0.5);
    volume.push_back(100000 + static_cast<std::int64_t>(i) * 37 % 5000);
    dates.push_back(1704153600 + static_cast<std::int64_t>(i) * 86400);
  }
  auto bars = std::make_shared<BarColumns>();
  bars->open = Array::from_vector(std::move(open));
  bars->high = Array::from_vector(std::move(high));
  bars->low = Array::from_vector(std::move(low));
  bars->close = Array::from_vector(std::move(close));
  bars->volume = Array::from_vector(std::move(volume));
  bars->dates = Array::from_vector(std::move(dates));
  return bars;
}

// Release dates for every economic series a script names: the 10th of each
// month of 2024 at 12:30 UTC, so EconEvent has windows to flag and never
// reaches the network.
class MonthlyReleases final : public EconCalendarSource {
 public:
  std::vector<SharedEconReleases> load(std::span<const std::string> series) const override {
    std::vector<SharedEconReleases> out;
    for (const std::string& name : series) {
      EconReleaseCalendar calendar{name, {}, std::chrono::year_month_day{std::chrono::year(2024) / 12 / 10}};
      for (unsigned month = 1; month <= 12; ++month) {
        const std::chrono::sys_days day{std::chrono::year(2024) / month / 10};
        calendar.release_times.push_back(day.time_since_epoch().count() * 86400 + 45000);
      }
      out.push_back(std::make_shared<const EconReleaseCalendar>(std::move(calendar)));
    }
    return out;
  }
};

TEST_P(LibraryScript, RunsThroughTheEvaluator) {
  set_econ_calendar_source(std::make_shared<MonthlyReleases>());
  InterpreterServices services;
  services.functions = &function_registry();
  const auto bars = a_year_of_bars();
  const DataLoader load = [&bars](ZirContext& context) {
    context.data().install_current_data(bars, std::string("TEST"));
  };
  const ScriptOutcome outcome = run_script({Scripts().get(GetParam()), GetParam()}, ZirContext(), load, services);
  const ExpectedRefusal* refusal = expected_refusal(GetParam());
  if (outcome.ok()) {
    EXPECT_EQ(refusal, nullptr) << GetParam() << " ran, but is listed as refused";
    return;
  }
  ASSERT_TRUE(outcome.error) << GetParam() << ": " << outcome.data_error;
  const ErrorAnnotation* annotation = outcome.error->annotation();
  const std::string message = annotation != nullptr ? annotation->message : outcome.error->text();
  if (refusal != nullptr) {
    EXPECT_NE(outcome.error->text().find(refusal->message), std::string::npos) << outcome.error->text();
    return;
  }
  // Bars are installed by hand here, without a data provider: a script that
  // reads other symbols needs a real run.
  if (message == "No current data request available") GTEST_SKIP() << "reads other symbols: needs a data provider";
  if (message.starts_with("unknown function `")) GTEST_SKIP() << "needs a built-in not in the engine yet: " << message;
  FAIL() << outcome.error->text();
}

INSTANTIATE_TEST_SUITE_P(Library, LibraryScript, ::testing::ValuesIn(library_keys()), test_name);

}  // namespace
}  // namespace zir
