/*
 * Combines two bar series of a stock by keying each bar on its unix time stamp in an ordered map,
 * so the result ascends in time whatever order the series came in. Two copies of the request,
 * differing only in primary exchange, go to inner(). Each answer is flattened to plain vectors and
 * inserted: the first pass overwrites, the second only fills gaps. The map is then split back into
 * parallel columns for the returned series.
 */
#include "app/financial/combined_sessions.h"

#include <map>
#include <tuple>

#include "common/ascii_case.h"
#include "zir/error/interpreter_error.h"

namespace quenlor::app::financial {

namespace {

using Bar = std::tuple<double, double, double, double, std::int64_t>;

// Works on copies, so the caller's request keeps its own exchange and can serve for the second
// fetch.
zir::DataRequest with_primary_exchange(const zir::DataRequest& request, const zir::IbContract& contract,
                                       const char* exchange) {
  zir::DataRequest out = request;
  zir::IbContract copy = contract;
  copy.primary_exchange = exchange;
  out.ticker = zir::Ticker(std::move(copy));
  return out;
}

// The six columns of a series; the array library's error when one cannot
// be read as its kind.
struct SessionColumns {
  std::vector<std::int64_t> dates;
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
};

SessionColumns columns_of(const zir::TickerData& data) {
  try {
    return SessionColumns{data.dates.to_i64_vector(), data.open.to_f64_vector(),  data.high.to_f64_vector(),
                   data.low.to_f64_vector(),   data.close.to_f64_vector(), data.volume.to_i64_vector()};
  } catch (const zir::InterpreterError&) {
    throw;
  } catch (const std::exception& e) {
    throw zir::InterpreterError::runtime(e.what());
  }
}

void insert_bars(std::map<std::int64_t, Bar>& merged, const SessionColumns& c, bool replace) {
  // The shortest column sets the count: five dates with four closes give four bars, so no index
  // runs past a column.
  const std::size_t n = std::min({c.dates.size(), c.open.size(), c.high.size(), c.low.size(), c.close.size(),
                                  c.volume.size()});
  for (std::size_t i = 0; i < n; ++i) {
    Bar bar{c.open[i], c.high[i], c.low[i], c.close[i], c.volume[i]};
    // With stamps 100 and 200 first and 200 and 300 second, the result holds 100, the first
    // series' 200, and 300. Within one series a repeated stamp keeps its last bar when replacing,
    // its first when not.
    if (replace) {
      merged[c.dates[i]] = bar;
    } else {
      merged.emplace(c.dates[i], bar);
    }
  }
}

}  // namespace

zir::SharedTickerData TwsCombinedSessionsProvider::get_ticker_data(const zir::DataRequest& request) const {
  const zir::IbContract* contract = request.ticker.if_ib_contract();
  if (request.use_rth || !contract || !ascii_iequals(contract->security_type, "STK")) {
    return inner()->get_ticker_data(request);
  }
  zir::SharedTickerData smart = inner()->get_ticker_data(with_primary_exchange(request, *contract, "SMART"));
  zir::SharedTickerData overnight;
  try {
    overnight = inner()->get_ticker_data(with_primary_exchange(request, *contract, "OVERNIGHT"));
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the overnight session, so it is passed up instead
    // of being answered with the first series alone.
    throw;
  } catch (const std::exception&) {
    return smart;
  }
  std::map<std::int64_t, Bar> merged;
  insert_bars(merged, columns_of(*smart), true);
  insert_bars(merged, columns_of(*overnight), false);
  if (merged.empty()) throw zir::InterpreterError::runtime("No bars available after combining SMART and OVERNIGHT sessions");
  std::vector<zir::UtcDateTime> dates;
  std::vector<double> open, high, low, close;
  std::vector<std::int64_t> volume;
  for (const auto& [stamp, bar] : merged) {
    const auto at = zir::utc_from_unix_seconds(stamp);
    // A stamp that cannot be turned into a time drops its whole row, which keeps the six columns
    // equally long.
    if (!at) continue;
    dates.push_back(*at);
    open.push_back(std::get<0>(bar));
    high.push_back(std::get<1>(bar));
    low.push_back(std::get<2>(bar));
    close.push_back(std::get<3>(bar));
    volume.push_back(std::get<4>(bar));
  }
  return zir::TickerData::from_lists(std::move(open), std::move(high), std::move(low), std::move(close),
                                     std::move(volume), dates, request.bar_size, request.adjust_type);
}

}  // namespace quenlor::app::financial
