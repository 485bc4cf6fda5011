#pragma once
// zir_scan: one script over every ticker of a universe; every Buy, Sell,
// Short and Cover signal as one row.
//
// Arguments (a JSON object, unknown keys ignored, or an array by position
// in this order): script, title, index, watchlist, tickers, start_date,
// end_date, timeframe ("daily"), provider ("vesko"), max_workers (4, at
// least 1), data_dir, tws_host, tws_pub_port, tws_cmd_port, tws_cache_dir.
// Exactly one of index, watchlist and tickers.
//
// Result: {"signals": [rows], "scanned_count": n, "signal_count": m}.
//
// Errors: ToolError. "Invalid arguments for zir_scan" (the reader's message
// as cause); the helpers' errors (script, dates, timeframe, intraday
// refusal, universe, provider) unchanged; "max_workers must be at least 1";
// "Resolved ticker list is empty"; the scan's error text.
// This header brings in Boost.Asio.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/dispatch.h"

namespace zir::toolserver {

struct ScanArgs {
  std::string script;
  std::string title;
  std::optional<std::string> index;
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

  QUENLOR_RECORD(ScanArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(index, "index"),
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

boost::asio::awaitable<Json> run_scan_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
