/*
 * Turns a data-source configuration into the checked inputs of a run, filling one RunInputs from
 * top to bottom. The plain settings come first, so a bad date or time frame throws before any
 * watchlist is read or ticker resolved. Symbols then feed the ticker resolution, which moves to
 * the blocking pool only for some providers.
 */
#include "app/script_runs/commands/run_inputs.h"

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace {

// Keeps the text beside the parsed time. A missing dateRange, a missing key or a value that is not
// text takes the fallback; text that is present is parsed as it stands, even when empty.
RunDate run_date(const codec::JsonValue& cfg, std::string_view key, std::string_view fallback) {
  const codec::JsonValue* range = codec::json_member(cfg, "dateRange");
  const codec::JsonValue* v = range != nullptr ? codec::json_member(*range, key) : nullptr;
  RunDate out;
  out.text = v != nullptr && v->is_string() ? v->get<std::string>() : std::string(fallback);
  out.at = parse_run_date(out.text);
  return out;
}

}  // namespace

boost::asio::awaitable<RunInputs> read_run_inputs(App& app, const codec::JsonValue& cfg) {
  static constexpr std::string_view kTimeframe[] = {"timeframe"};
  static constexpr std::string_view kProvider[] = {"provider"};
  RunInputs in;
  in.start = run_date(cfg, "start", kDefaultRunStart);
  in.end = run_date(cfg, "end", kDefaultRunEnd);
  in.timeframe = std::string(cfg_str(cfg, kTimeframe).value_or(kDefaultTimeframe));
  in.bar_size = parse_bar_size(in.timeframe);
  in.provider = std::string(cfg_str(cfg, kProvider).value_or(kDefaultProvider));
  in.initial_capital = initial_capital_of(cfg);
  in.symbols = ticker_symbols_from_ds_cfg(cfg, std::nullopt);
  if (in.symbols.empty()) {
    // The reference captures hold because this coroutine's frame waits for the job; the caller
    // must keep cfg alive until then.
    auto read = [&app, &cfg] { return resolve_ticker_symbols_from_ds_cfg(app, cfg); };
    in.symbols = co_await app.runtime().blocking().run(std::move(read));
  }
  if (in.symbols.empty()) throw AppError(std::string(kNoTickersText));
  auto resolve = [&in] {
    try {
      return zir::toolserver::resolve_tickers_for_provider(in.provider, in.symbols);
    } catch (const std::bad_alloc&) {
      // Running out of memory passes through as itself; other standard exceptions become an
      // AppError with the same text.
      throw;
    } catch (const std::exception& e) {
      throw AppError(e.what());
    }
  };
  // The bridges' ids read the local symbol index from its file.
  const bool bridge = ascii_iequals(in.provider, "tws") || ascii_iequals(in.provider, "futu");
  if (bridge) {
    in.tickers = co_await app.runtime().blocking().run(std::move(resolve));
  } else {
    in.tickers = resolve();
  }
  co_return in;
}

}  // namespace quenlor::app
