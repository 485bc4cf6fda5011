// The breadth built-ins: the run's advancing, declining and unchanged issues
// and volumes, TRIN and the advance-decline line, from the breadth series
// the run's scan or exploration computed before its tickers.
#include <utility>
#include <vector>

#include "zir/composites/composite_store.h"
#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/composite/composite_handlers.h"

namespace zir {
namespace breadth_functions_detail {

// Fetches the stored series as a value the caller owns, so callers may move vectors out of it. The
// lookup uses the run id, the request's bar size and both ends of its date range in seconds. A
// missing request or a lookup without a result throws, so no handler has to deal with absent
// breadth.
BreadthData breadth_for_current_run(CallContext& call) {
  const std::uint64_t run = run_id_from_option(call.option("__run_id"));
  const std::optional<DataRequest>& request = call.data().current_request();
  if (!request) throw InterpreterError::runtime("No data request available");
  std::optional<BreadthData> breadth = composite_store().get_breadth(
      run, request->bar_size, unix_seconds(request->start_date), unix_seconds(request->end_date));
  if (!breadth) {
    throw InterpreterError::runtime(
        "Breadth series not initialized for this run. Use run_scan/run_explore to compute breadth first.");
  }
  // The explicit move matters: *breadth is an lvalue, so returning it plainly would copy every
  // series.
  return std::move(*breadth);
}

// The series as an array on the run's axis: one row in a ticker batch.
Value wrap_like_current(CallContext& call, std::vector<double> series) {
  // The current bars only tell whether the run is a batch; their length is not compared with the
  // series.
  const std::shared_ptr<const BarColumns>& bars = call.data().current_data();
  if (!bars) throw InterpreterError::runtime("No current ticker data");
  // The length is read before the move on the next line, because a moved-from vector no longer has
  // a dependable size.
  const std::size_t n = series.size();
  Array array = Array::from_vector(std::move(series));
  // A batch gets a single row, not one per ticker: 250 bars become 1 x 250. AddToComposite, for
  // example, reads such a one-row array as the same values for every ticker.
  if (bars->close.rank() >= 2) array = array.reshape(Shape{1, n});
  return Value(std::move(array));
}

// The member pointer picks the series at compile time, so one body serves all the plain series
// handlers. The name is used only in the argument error, which comes before the store is read.
template <std::vector<double> BreadthData::*Series>
Value series_handler(const char* name, CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args(name, "Expected no arguments");
  BreadthData breadth = breadth_for_current_run(call);
  return wrap_like_current(call, std::move(breadth.*Series));
}

}  // namespace breadth_functions_detail

using breadth_functions_detail::series_handler;

// The result is as long as adv_issues. With 1200 advancing and 800 declining issues on volumes of
// 300 and 100, the ratios are 1.5 and 3, giving 0.5.
std::vector<double> trin_series(std::span<const double> adv_issues, std::span<const double> dec_issues,
                                std::span<const double> adv_volume, std::span<const double> dec_volume) {
  std::vector<double> trin(adv_issues.size());
  for (std::size_t i = 0; i < adv_issues.size(); ++i) {
    // A shorter series reads as 0 past its end, which makes the result 0 for those bars instead of
    // reading out of bounds.
    const double dec_i = i < dec_issues.size() ? dec_issues[i] : 0.0;
    const double adv_v = i < adv_volume.size() ? adv_volume[i] : 0.0;
    const double dec_v = i < dec_volume.size() ? dec_volume[i] : 0.0;
    const double issues = dec_i == 0.0 ? 0.0 : adv_issues[i] / dec_i;
    const double volume = dec_v == 0.0 ? 0.0 : adv_v / dec_v;
    // A zero volume ratio means either no declining or no advancing volume; dividing by it would
    // give infinity or NaN.
    trin[i] = volume == 0.0 ? 0.0 : issues / volume;
  }
  return trin;
}

// Net values of 3, -3 and 3 give a line of 3, 0, 3. The sum starts from 0 at the first bar, so the
// level depends on where the series begins, and a NaN would carry into every later bar.
std::vector<double> adline_series(std::span<const double> adv_issues, std::span<const double> dec_issues) {
  const std::size_t n = std::min(adv_issues.size(), dec_issues.size());
  std::vector<double> line(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += adv_issues[i] - dec_issues[i];
    line[i] = sum;
  }
  return line;
}

Value handle_adv_issues(CallContext& call, std::span<const Value> arguments) {
  return series_handler<&BreadthData::adv_issues>("ADVISSUES", call, arguments);
}
Value handle_dec_issues(CallContext& call, std::span<const Value> arguments) {
  return series_handler<&BreadthData::dec_issues>("DECISSUES", call, arguments);
}
Value handle_unc_issues(CallContext& call, std::span<const Value> arguments) {
  return series_handler<&BreadthData::unc_issues>("UNCISSUES", call, arguments);
}
Value handle_adv_volume(CallContext& call, std::span<const Value> arguments) {
  return series_handler<&BreadthData::adv_volume>("ADVVOLUME", call, arguments);
}
Value handle_dec_volume(CallContext& call, std::span<const Value> arguments) {
  return series_handler<&BreadthData::dec_volume>("DECVOLUME", call, arguments);
}
Value handle_unc_volume(CallContext& call, std::span<const Value> arguments) {
  return series_handler<&BreadthData::unc_volume>("UNCVOLUME", call, arguments);
}

// Needs four series from one lookup, so it cannot go through series_handler, which returns a
// single member.
Value handle_trin(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args("TRIN", "Expected no arguments");
  const BreadthData breadth = breadth_functions_detail::breadth_for_current_run(call);
  return breadth_functions_detail::wrap_like_current(
      call, trin_series(breadth.adv_issues, breadth.dec_issues, breadth.adv_volume, breadth.dec_volume));
}

Value handle_adline(CallContext& call, std::span<const Value> arguments) {
  if (!arguments.empty()) throw InterpreterError::invalid_args("ADLINE", "Expected no arguments");
  const BreadthData breadth = breadth_functions_detail::breadth_for_current_run(call);
  return breadth_functions_detail::wrap_like_current(call, adline_series(breadth.adv_issues, breadth.dec_issues));
}

}  // namespace zir
