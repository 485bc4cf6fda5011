// What the memory limit measures: the array buffers a run's values keep
// alive, each once, however the values view them.
#include "zir/context/live_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zir/context/chart_output.h"
#include "zir/context/zir_context.h"

namespace zir {
namespace {

constexpr std::size_t kLiveBars = 100'000;
constexpr std::uint64_t kLiveBuffer = kLiveBars * sizeof(double);

Array live_bars_array() { return Array::zeros(Shape{kLiveBars}, DType::F64); }

TEST(LiveValueBytes, ViewsCountTheBufferTheyKeepAliveOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> variables;  // set in this order
    std::uint64_t expected;
  };
  const Array full = live_bars_array();
  const Array batch = Array::zeros(Shape{3, kLiveBars}, DType::F64);
  std::vector<std::pair<std::string, Value>> tails;
  for (int i = 0; i < 20; ++i)
    tails.emplace_back("s" + std::to_string(i), Value(live_bars_array().narrow(0, kLiveBars - 1, 1)));
  const Case cases[] = {
      {"a last-element slice of an array nothing else holds",
       {{"s", Value(full.narrow(0, kLiveBars - 1, 1))}},
       kLiveBuffer},
      {"slices of many arrays", tails, 20 * kLiveBuffer},
      {"a leading slice set before its array", {{"a", Value(full.narrow(0, 0, 1))}, {"b", Value(full)}}, kLiveBuffer},
      {"a leading slice set after its array", {{"a", Value(full)}, {"b", Value(full.narrow(0, 0, 1))}}, kLiveBuffer},
      {"two slices of one array",
       {{"a", Value(full.narrow(0, 0, 1))}, {"b", Value(full.narrow(0, 5, 2))}},
       kLiveBuffer},
      {"copies and reshapes of one array",
       {{"a", Value(full)}, {"b", Value(full.reshape(Shape{kLiveBars / 2, 2}))}},
       kLiveBuffer},
      {"a row of a batch", {{"r", Value(batch.row(2))}}, 3 * kLiveBuffer},
      {"slices inside a tuple",
       {{"t", Value(Tuple{Value(full.narrow(0, 1, 1)), Value(batch.row(0))})}},
       kLiveBuffer + 3 * kLiveBuffer},
      {"an empty slice", {{"e", Value(full.narrow(0, 3, 0))}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZirContext context;
    for (const auto& [name, value] : c.variables) context.set_variable(name, value);
    EXPECT_EQ(live_value_bytes(context), c.expected);
  }
}

// The exploration's columns and the run's options keep their texts and
// arrays for the run like variables do: a text by its bytes, an array
// buffer once, whoever else holds it.
TEST(LiveValueBytes, ColumnsAndOptionsCountWhatTheyKeep) {
  ZirContext context;
  const std::uint64_t before = live_value_bytes(context);
  const Array series = live_bars_array();
  ColumnData column;
  column.name = "c";
  column.format = "1.2";
  column.texts = std::vector<std::string>{std::string(1000, 'x')};
  column.data = series;
  column.chart_data = series;
  context.chart().add_column("c", std::move(column));
  context.set_option("__explore_add_rows", Value(std::string(500, 'r')));
  context.set_variable("v", Value(series));
  EXPECT_EQ(live_value_bytes(context) - before, 3 + 1000 + kLiveBuffer + 500);
}

// The stops ApplyStop records and the parameters each Param call declares
// are kept for the whole run as well: a script that calls either in a loop
// must meet the limit, not run the process out of memory. A stop counts its
// amount's buffer once, like a variable; each declaration its texts.
TEST(LiveValueBytes, StopsAndParameterDeclarationsCountWhatTheyKeep) {
  ZirContext context;
  const std::uint64_t empty = live_value_bytes(context);
  const Array series = live_bars_array();
  StopSettings stop;
  stop.amount = series;
  context.signals().stop_settings().push_back(stop);
  context.signals().stop_settings().push_back(stop);
  const std::uint64_t two_stops = live_value_bytes(context) - empty;
  EXPECT_GE(two_stops, kLiveBuffer);
  EXPECT_LT(two_stops, kLiveBuffer + 1024) << "one buffer, however many stops hold it";
  stop.amount = live_bars_array();
  context.signals().stop_settings().push_back(stop);
  EXPECT_GE(live_value_bytes(context) - empty, 2 * kLiveBuffer);

  const std::uint64_t before_params = live_value_bytes(context);
  for (int i = 0; i < 1000; ++i) {
    ParamConfig config;
    config.name = std::string(100, 'p');
    config.param_type.value = ParamType::Number{0, 10, 1, 1};
    config.description = std::string(200, 'd');
    context.parameters().register_param(std::move(config));
  }
  EXPECT_GE(live_value_bytes(context) - before_params, 1000u * 300u);
}

}  // namespace
}  // namespace zir
