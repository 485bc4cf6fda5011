#pragma once
// zir_optimize: every combination of a script's Optimize parameters,
// backtested as a portfolio over a ticker list; the parameters and
// statistics of each, in grid order, unranked.
//
// Arguments (a JSON object, unknown keys ignored, or an array by position
// in this order): script, watchlist, tickers, start_date, end_date,
// timeframe ("daily"), provider ("vesko"), max_workers (4, at least 1),
// data_dir, tws_host, tws_pub_port, tws_cmd_port, tws_cache_dir. Either a
// watchlist (resolved as of the start day) or tickers, not both.
//
// Result: {"result": [{"parameters": {...}, "metrics": {...}}, ...],
// "ticker_count": n}.
//
// Bounds: the grid may hold at most the server's max_optimize_combinations
// (QUENLOR_MAX_OPTIMIZE_COMBINATIONS, 10,000 by default); at most
// max_workers combinations run at once, started one by one as others end;
// after a combination fails no further one starts, and the failure of the
// earliest combination in grid order is reported.
//
// Errors: ToolError. "Invalid arguments for zir_optimize" (the reader's
// message as cause); the helpers' errors unchanged; "Provide either
// 'watchlist' or 'tickers', not both"; "Must provide either 'watchlist' or
// 'tickers'"; "Resolved ticker list is empty"; "max_workers must be at
// least 1"; the engine's errors, among them "Worker error processing ticker
// Parameter combination {n}:\n{error}" and the engine's "Optimization grid
// too large: more than {limit} combinations" (rendered without a position).
// This header brings in Boost.Asio.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/dispatch.h"

namespace zir::toolserver {

struct OptimizeArgs {
  std::string script;
  std::optional<std::string> watchlist;
  std::optional<std::vector<std::string>> tickers;
  std::string start_date;
  std::string end_date;
  std::optional<std::string> timeframe;
  std::optional<std::string> provider;
  std::optional<std::uint64_t> max_workers;
  std::optional<std::string> data_dir;
  std::optional<std::string> tws_host;
  std::optional<std::uint16_t> tws_pub_port;
  std::optional<std::uint16_t> tws_cmd_port;
  std::optional<std::string> tws_cache_dir;

  QUENLOR_RECORD(OptimizeArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(watchlist, "watchlist"),
                 QUENLOR_FIELD(tickers, "tickers"),
                 QUENLOR_FIELD(start_date, "start_date"),
                 QUENLOR_FIELD(end_date, "end_date"),
                 QUENLOR_FIELD(timeframe, "timeframe"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(max_workers, "max_workers"),
                 QUENLOR_FIELD(data_dir, "data_dir"),
                 QUENLOR_FIELD(tws_host, "tws_host"),
                 QUENLOR_FIELD(tws_pub_port, "tws_pub_port"),
                 QUENLOR_FIELD(tws_cmd_port, "tws_cmd_port"),
                 QUENLOR_FIELD(tws_cache_dir, "tws_cache_dir"))
};

boost::asio::awaitable<Json> run_optimize_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
