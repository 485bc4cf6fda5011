#pragma once
// zir_explore: a script's exploration (AddColumn and the like) over every
// ticker of a universe; the exploration's rows.
//
// Arguments: the fields of zir_scan (scan_tool.h), in the same order, read
// as ExploreArgs; unlike the other tools a key outside them is refused
// ("unknown field `{key}`, expected one of `script`, `title`, ...").
//
// Result: {"data": [rows], "ticker_count": n}.
//
// Errors: ToolError. "Invalid arguments for zir_explore" (the reader's
// message as cause); then as zir_scan, with the exploration's error text.
// This header brings in Boost.Asio.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/dispatch.h"

namespace zir::toolserver {

struct ExploreArgs {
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

  QUENLOR_RECORD(ExploreArgs,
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

// The decoded arguments; unknown keys refused.
ExploreArgs read_explore_args(const Json& arguments);

boost::asio::awaitable<Json> run_explore_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
