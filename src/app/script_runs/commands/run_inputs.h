#pragma once
// What the in-process runs read before they run, in the order they check
// it: the range's dates, the time frame, the provider id, the capital, the
// symbols (the request's tickers, else the watchlist store's, read on the
// blocking pool) and their tickers for the provider. Errors: AppError with
// the settings' texts, "No tickers found (provide tickers[] or
// watchlistId)" and the provider resolution's text.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/script_runs/run_settings.h"
#include "common/codec/json_value_codec.h"
#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

class App;

struct RunInputs {
  RunDate start;
  RunDate end;
  std::string timeframe;
  zir::BarSize bar_size;
  std::string provider;
  double initial_capital = kDefaultInitialCapital;
  std::vector<std::string> symbols;
  std::vector<zir::Ticker> tickers;
};

boost::asio::awaitable<RunInputs> read_run_inputs(App& app, const codec::JsonValue& cfg);

}  // namespace quenlor::app
