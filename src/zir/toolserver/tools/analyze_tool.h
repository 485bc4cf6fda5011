#pragma once
// zir_analyze: one script run once over one ticker as a chart; what it
// plotted, as legacy series and as a render-ready payload (chart_payload.h).
//
// Arguments (a JSON object, unknown keys ignored, or an array by position
// in this order): script, title, ticker, start_date, end_date, timeframe
// ("daily"), provider ("vesko"), data_dir, tws_host, tws_pub_port,
// tws_cmd_port, tws_cache_dir.
//
// Result: {"title", "ticker" (as given), "dates", "plots", "symbol" (the
// resolved ticker), "provider", "timezone": "UTC", "data", "config"}.
//
// Errors: ToolError. "Invalid arguments for zir_analyze" (the reader's
// message as cause); the helpers' errors unchanged; the run's error text;
// "zir_analyze produced no chart series; add at least one Plot(),
// PlotOHLC(), or PlotShapes() call"; the chart payload's errors.
// This header brings in Boost.Asio.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"
#include "zir/toolserver/dispatch.h"

namespace zir::toolserver {

struct AnalyzeArgs {
  std::string script;
  std::string title;
  std::string ticker;
  std::string start_date;
  std::string end_date;
  std::optional<std::string> timeframe;
  std::optional<std::string> provider;
  std::optional<std::string> data_dir;
  std::optional<std::string> tws_host;
  std::optional<std::uint16_t> tws_pub_port;
  std::optional<std::uint16_t> tws_cmd_port;
  std::optional<std::string> tws_cache_dir;

  QUENLOR_RECORD(AnalyzeArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(ticker, "ticker"),
                 QUENLOR_FIELD(start_date, "start_date"),
                 QUENLOR_FIELD(end_date, "end_date"),
                 QUENLOR_FIELD(timeframe, "timeframe"),
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(data_dir, "data_dir"),
                 QUENLOR_FIELD(tws_host, "tws_host"),
                 QUENLOR_FIELD(tws_pub_port, "tws_pub_port"),
                 QUENLOR_FIELD(tws_cmd_port, "tws_cmd_port"),
                 QUENLOR_FIELD(tws_cache_dir, "tws_cache_dir"))
};

boost::asio::awaitable<Json> run_analyze_call(Json arguments, const ToolContext& context);

}  // namespace zir::toolserver
