#include "app/financial/watchlist_exploration.h"

#include <charconv>
#include <mutex>
#include <set>
#include <chrono>
#include <system_error>


#include "app/account/auth_manager.h"
#include "app/financial/chart_payload.h"
#include "app/financial/forwarding_provider.h"
#include "app/financial/symbol_index.h"
#include "app/financial/symbol_search.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "common/uuid.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/explore_run.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

std::optional<double> decimal(std::string_view text) {
  text = codec::trim_unicode_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [next, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || failed != std::errc() || next != text.data() + text.size()) return std::nullopt;
  return value;
}

const std::string* data_text(const JsonValue& row, const char* column) {
  const auto cell = row.find(column);
  if (cell == row.end() || !cell->is_object()) return nullptr;
  const auto data = cell->find("data");
  return data != cell->end() && data->is_string() ? data->get_ptr<const std::string*>() : nullptr;
}

std::optional<double> number_column(const JsonValue& row, const char* column) {
  const std::string* text = data_text(row, column);
  return text ? decimal(*text) : std::nullopt;
}

std::optional<std::vector<double>> series_column(const JsonValue& row, const char* column) {
  const std::string* text = data_text(row, column);
  if (!text) return std::nullopt;
  const JsonValue parsed = JsonValue::parse(*text, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<double> out;
  for (const JsonValue& element : parsed) {
    if (!element.is_string()) return std::nullopt;
    if (auto value = decimal(element.get_ref<const std::string&>())) out.push_back(*value);
  }
  return out;
}

std::string now_text() { return rfc3339_now_with_offset(); }

// The data service's provider, noting which requested symbols the service
// does not know (404): a run that failed on them is run again without
// them, so their rows are simply missing. Every other failure, and any
// failure of a symbol the script reads besides them (the reference), still
// fails the run.
class UnknownSymbolsNoted final : public ForwardingDataProvider {
 public:
  UnknownSymbolsNoted(std::shared_ptr<zir::DataProvider> inner, const std::vector<std::string>& symbols)
      : ForwardingDataProvider(std::move(inner)), symbols_(symbols.begin(), symbols.end()) {}

  zir::SharedTickerData get_ticker_data(const zir::DataRequest& request) const override {
    try {
      return inner()->get_ticker_data(request);
    } catch (const zir::InterpreterError& e) {
      const std::string* symbol = request.ticker.if_symbol();
      if (symbol && symbols_.contains(*symbol) && e.text().find("status 404") != std::string::npos) {
        std::lock_guard held(mutex_);
        unknown_.insert(*symbol);
      }
      throw;
    }
  }
  std::set<std::string> unknown() const {
    std::lock_guard held(mutex_);
    return unknown_;
  }
 private:
  std::set<std::string> symbols_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> unknown_;
};

}  // namespace

std::map<std::string, WatchlistItemData> parse_zir_exploration_result(const JsonValue& result,
                                                                      const std::vector<std::string>& symbols) {
  std::map<std::string, WatchlistItemData> out;
  if (!result.is_array()) return out;
  std::map<std::string, const JsonValue*> last_row;
  for (const JsonValue& row : result) {
    if (!row.is_object()) continue;
    const auto ticker = row.find("Ticker");
    if (ticker == row.end() || !ticker->is_string()) continue;
    last_row[ticker->get<std::string>()] = &row;
  }
  for (const std::string& symbol : symbols) {
    const auto found = last_row.find(symbol);
    if (found == last_row.end()) continue;
    const JsonValue& row = *found->second;
    WatchlistItemData item;
    item.symbol = symbol;
    item.price = number_column(row, "price");
    item.change_1d = number_column(row, "change1D");
    item.change_5d = number_column(row, "change5D");
    item.change_20d = number_column(row, "change20D");
    item.trend_60d = series_column(row, "trend60D");
    item.volume_60d = series_column(row, "volume60D");
    item.relative_strength_5d = number_column(row, "relativeStrength5D");
    item.cs = number_column(row, "cs");
    item.sm = number_column(row, "sm");
    item.ml = number_column(row, "ml");
    item.rsi = number_column(row, "rsi");
    item.last_updated = now_text();
    out[symbol] = std::move(item);
  }
  return out;
}

WatchlistExplorationResponse watchlist_exploration(const WatchlistExplorationRequest& request,
                                                   const ExplorationSources& sources) {
  const auto started = std::chrono::steady_clock::now();
  WatchlistExplorationResponse out;
  out.metadata.request_id = new_uuid_v4();
  std::string symbols_debug = "[";
  for (std::size_t i = 0; i < request.symbols.size(); ++i) {
    symbols_debug += (i ? ", \"" : "\"") + request.symbols[i] + "\"";
  }
  symbols_debug += "]";
  std::string columns_debug = "None";
  if (request.columns) {
    columns_debug = "Some([";
    for (std::size_t i = 0; i < request.columns->size(); ++i) {
      columns_debug += (i ? ", \"" : "\"") + (*request.columns)[i] + "\"";
    }
    columns_debug += "])";
  }
  log::info("Running watchlist exploration: symbols=" + symbols_debug + ", columns=" + columns_debug);
  if (request.symbols.empty()) throw AppError("Symbol list cannot be empty");

  zir::UtcDateTime end = std::chrono::system_clock::now();
  zir::UtcDateTime start = end - std::chrono::seconds(21'600'000);
  if (request.date_range) {
    start = parse_date_string(request.date_range->start);
    end = parse_date_string(request.date_range->end);
  }

  // The interpreter over the data service.
  if (!sources.cache_base) {
    throw AppError("Failed to initialize ZIR interpreter: no cache folder (home and application data directory unknown)");
  }
  const std::filesystem::path cache = *sources.cache_base / ".quenlor" / "zir_data";
  std::error_code made;
  std::filesystem::create_directories(cache, made);
  if (made) log::warn("Failed to create cache directory: " + made.message());
  std::shared_ptr<zir::DataProvider> provider;
  try {
    provider = sources.vesko(cache);
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to initialize ZIR interpreter: Failed to create Vesko data provider: ") +
                   e.what());
  }
  ensure_function_library();
  const auto noted = std::make_shared<UnknownSymbolsNoted>(std::move(provider), request.symbols);

  zir::ItemRunSettings settings;
  try {
    settings.source = zir::Scripts().get("systems/WatchlistData");
  } catch (const zir::ScriptError& e) {
    throw AppError(std::string("Failed to load WatchlistData script: ") + e.what());
  }
  settings.bar_size = zir::BarSize::Kind::Daily;
  settings.start = start;
  settings.end = end;
  settings.max_workers = 4;

  std::vector<std::string>& errors = out.metadata.errors;
  std::set<std::string> dropped;
  for (;;) {
    settings.tickers.clear();
    for (const auto& symbol : request.symbols) {
      if (!dropped.contains(symbol)) settings.tickers.push_back(zir::Ticker::symbol(symbol));
    }
    if (settings.tickers.empty()) break;
    zir::ZirInterpreter interpreter{zir::ZirContext(noted)};
    auto run = zir::run_explore(interpreter, settings);
    if (run.ok()) {
      const JsonValue table = JsonValue::parse(zir::explore_table_json(run.value()), nullptr, false);
      out.data = parse_zir_exploration_result(table, request.symbols);
      break;
    }
    const std::size_t before = dropped.size();
    for (const auto& symbol : noted->unknown()) dropped.insert(symbol);
    if (dropped.size() == before) {
      errors.push_back("ZIR exploration failed: " + run.error().text());
      break;
    }
    log::info("Watchlist exploration again without symbols the data service does not know");
  }

  if (!out.data.empty()) {
    try {
      const LocalSymbolSearchIndex index = read_local_symbol_index(sources.index_file);
      const auto names = symbol_names_from_index(index, request.symbols);
      for (auto& [symbol, item] : out.data) {
        if (item.name && !codec::trim_unicode_white_space(*item.name).empty()) continue;
        const auto name = names.find(unicode_upper(symbol));
        item.name = name == names.end() ? std::nullopt : std::optional<std::string>(name->second);
      }
    } catch (const std::exception&) {
      // No index: the names stay null.
    }
  }

  out.success = errors.empty();
  if (!errors.empty()) {
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    out.error = joined;
  }
  out.metadata.timestamp = now_text();
  out.metadata.execution_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  out.metadata.symbols_requested = request.symbols.size();
  out.metadata.symbols_processed = out.data.size();
  return out;
}

boost::asio::awaitable<WatchlistExplorationResponse> run_watchlist_exploration(App& app,
                                                                               std::shared_ptr<AppState> state,
                                                                               WatchlistExplorationRequest request) {
  ExplorationSources sources;
  if (auto home = files::home_directory()) {
    sources.cache_base = *home;
  } else {
    sources.cache_base = app.folders().data;
  }
  sources.vesko = [&app, state](const std::filesystem::path& cache) -> std::shared_ptr<zir::DataProvider> {
    if (!state->auth) throw AppError("not authenticated");
    return app.runtime().block_on(build_vesko_data_provider(*state->auth, cache));
  };
  auto work = [request = std::move(request), sources = std::move(sources)] {
    return watchlist_exploration(request, sources);
  };
  co_return co_await app.runtime().blocking().run(std::move(work));
}

}  // namespace quenlor::app::financial
