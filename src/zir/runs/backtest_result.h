#pragma once
// The result object of a portfolio backtest and its JSON form:
//
//   {"<statistic>": number or null, ...,          names in byte order
//    "customMetrics": {"<name>": {"value": number or null, "decimals": n}},
//    "CorporateActions": [{"symbol", "effectiveAt", "factor", "source",
//                          "positionsAdjusted", "sharesBefore", "sharesAfter"}]}
//
// Statistics come in ascending byte order of their names (upper case before
// lower case, a prefix before its extensions); custom metrics likewise, so
// the same run always writes the same bytes. "customMetrics" and
// "CorporateActions" appear only when not empty. NaN and infinities are
// written as null.
//
// The statistics are whatever table the backtester keeps: the builder takes
// any map from name to number. Nothing here fails.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/utc_text.h"
#include "zir/backtest/corporate_actions.h"
#include "zir/backtest/statistics_table.h"
#include "zir/backtest/trade.h"

namespace quenlor::codec {
class EventSink;
class JsonTextWriter;
}

namespace zir {

struct BacktestResult {
  StatisticsRow statistics;                                          // byte order of the names
  std::vector<std::pair<std::string, CustomMetric>> custom_metrics;  // byte order of the names
  std::vector<AppliedCorporateActionReport> corporate_actions;       // in the backtester's order

  // Sorts what it is given into the orders above.
  static BacktestResult of(const std::unordered_map<std::string, double>& statistics,
                           const std::unordered_map<std::string, CustomMetric>& custom_metrics,
                           const std::vector<AppliedCorporateAction>& corporate_actions);

  // The value of a statistic, or nothing.
  const double* statistic(std::string_view name) const;
};

std::string backtest_result_json(const BacktestResult& result);
// The same into a writer, as a value of an enclosing document: JSON text,
// or the events that build a JSON value (or BSON) with the same members.
void write_backtest_result(quenlor::codec::JsonTextWriter& out, const BacktestResult& result);
void write_backtest_result(quenlor::codec::EventSink& out, const BacktestResult& result);

// Writes results one after another as write_backtest_result does, with the
// statistics' names escaped once for all the rows that share their list of
// names, not once a row. An optimisation's rows come from its workers in
// turn, each worker's rows sharing one list: the keys of the last few lists
// are kept.
class BacktestResultWriter {
 public:
  void write(quenlor::codec::JsonTextWriter& out, const BacktestResult& result);

 private:
  struct Keys {
    // The list the keys were made from, held so that no other list can be
    // made at its address while it is compared with.
    std::shared_ptr<const std::vector<std::string>> names;
    std::string text;                // "name": for each name, the ones after the first with a comma before
    std::vector<std::uint32_t> ends;  // where each one ends in text
  };
  static constexpr std::size_t kKeptLists = 32;

  const Keys& keys_of(const std::shared_ptr<const std::vector<std::string>>& names);

  std::vector<Keys> kept_;
  std::size_t last_ = 0;      // the entry of kept_ used last
  std::size_t replace_ = 0;   // the entry of kept_ a new list replaces once kept_ is full
  std::vector<char> members_;  // a row's members as they are put together
};

// RFC 3339 with the offset "+00:00" (never "Z"), a fraction of a second only
// when not zero: 2024-03-01T14:30:00+00:00, 2024-03-01T14:30:00.500+00:00.
using quenlor::rfc3339_with_offset;

}  // namespace zir
