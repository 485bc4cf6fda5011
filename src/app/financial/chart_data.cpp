/*
 * Builds one chart by running the assembled script against data sources in turn and returning the
 * first good run as JSON text. Script, bar size and window are settled once per request; ticker,
 * session rule and interpreter are made afresh for each attempt. The work is synchronous and
 * reaches the application's slots through the functions of a ChartSources, which block on the
 * runtime. The command therefore hands it to the blocking pool and awaits the text. Failures that
 * the loop catches and collects lead to the next source; other exceptions end the call.
 */
#include "app/financial/chart_data.h"

#include <chrono>
#include <system_error>


#include "app/account/auth_manager.h"
#include "app/financial/chart_resolution.h"
#include "app/financial/combined_sessions.h"
#include "app/live/forming_bar/forming_bar.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/runtime.h"
#include "app/shell/state/app_state.h"
#include "app/status/status_events.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/bridge/futu/futu_data_provider.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/context/zir_context.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/vesko_data_provider.h"
#include "zir/interpreter/interpreter.h"
#include "zir/runs/analysis_run.h"
#include "zir/scripts/scripts.h"
#include "zir/value/value.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;
using provider_selection::ProviderChoice;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kDay{86'400};

// Relies on the fixed layout of the RFC 3339 text, where index 10 is the "T" and the last
// character the "Z": the sample becomes "2024-03-01 14:30:00 UTC". Flooring first drops fractions
// of a second.
std::string instant_text(zir::UtcDateTime at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  std::string text = zir::format_rfc3339_utc(seconds);  // "2024-03-01T14:30:00Z"
  text[10] = ' ';
  text.pop_back();
  return text + " UTC";
}

// The match is case-sensitive: "0700.HK" passes and "0700.hk" does not.
bool ends_in_hk(std::string_view symbol) { return symbol.size() > 2 && symbol.ends_with(".HK"); }

// Switches on the canonical kind but keeps the count of the size as given, which grades the sizes
// that remain plain Minutes: a count of 10 allows 14 days, 11 allows 30, 20 allows 60 and 45
// allows 90.
std::chrono::days longest_span(zir::BarSize bar_size) {
  using std::chrono::days;
  const unsigned n = bar_size.count();
  switch (bar_size.canonical().kind()) {
    case zir::BarSize::Kind::Minute1: return days(7);
    case zir::BarSize::Kind::Minute5: return days(14);
    case zir::BarSize::Kind::Minute15: return days(30);
    case zir::BarSize::Kind::Minute30: return days(60);
    case zir::BarSize::Kind::Minutes:
      if (n <= 10) return days(14);
      if (n <= 14) return days(30);
      if (n <= 29) return days(60);
      return days(90);
    case zir::BarSize::Kind::Hour1: return days(180);
    case zir::BarSize::Kind::Hour4:
    case zir::BarSize::Kind::Hours: return days(365);
    // Kinds without a case of their own get the shortest span, so a new long intraday kind needs
    // its own row to reach further back.
    default: return days(7);
  }
}

struct Attempt {
  std::shared_ptr<zir::DataProvider> provider;
  std::string failure;
};

}  // namespace

std::optional<std::filesystem::path> home_or_working_directory() {
  if (auto home = files::home_directory()) return *home;
  std::error_code failed;
  // The error_code overload reports failure without throwing, so an unreadable working directory
  // ends as nullopt.
  auto here = std::filesystem::current_path(failed);
  if (failed || here.empty()) return std::nullopt;
  return here;
}

// Tries the full instant first, then the plain date, which is read as midnight UTC: "2024-03-01"
// is day 19783, times 86,400 gives 1709251200. A date that parses but does not fit the clock type
// is refused with its own reason.
zir::UtcDateTime parse_date_string(std::string_view text) {
  if (auto at = zir::parse_rfc3339(text)) return *at;
  const YmdRead read = read_ymd_date(text);
  if (!read.date) throw AppError("Invalid date format '" + std::string(text) + "': " + std::string(read.reason));
  const auto at = zir::utc_from_unix_seconds(zir::days_from_civil(*read.date) * 86'400);
  if (!at) throw AppError("Invalid date format '" + std::string(text) + "': input is out of range");
  return *at;
}

// The two instants may come in either order. For a five-minute size with its 14 days, March 20 and
// March 1 give March 6 to March 20; a window already shorter keeps its start.
std::pair<zir::UtcDateTime, zir::UtcDateTime> clamp_intraday_date_range(zir::BarSize bar_size, zir::UtcDateTime a,
                                                                        zir::UtcDateTime b) {
  const zir::UtcDateTime end = std::max(a, b);
  const zir::UtcDateTime low = std::min(a, b);
  return {std::max(low, end - longest_span(bar_size)), end};
}

// sources.with_scripts must be set, and sources.vesko too whenever cache_base is, because both are
// called without a test; the other functions may be empty.
std::string financial_chart_data(const GrafynRequest& request, const ChartSources& sources) {
  ensure_function_library();
  // Overlays and the chart script.
  std::vector<zir::IndicatorInstance> instances;
  // An unreadable indicators value is tolerated when a custom script is given: instances stays
  // empty and the chart shows that script without overlays.
  if (auto read = indicator_instances(request.indicators)) {
    instances = std::move(*read);
  } else if (!request.custom_zir_script) {
    throw AppError("Invalid indicators object");
  }
  ChartScript script;
  // Assembly happens inside the callback because the library is held only for that call; the
  // result is carried out in script.
  sources.with_scripts([&](const zir::Scripts& scripts) {
    script = assemble_chart_script(scripts, request.series, instances, request.custom_zir_script);
  });

  // Bar size and window.
  auto parsed = parse_chart_bar_size(request.bar_size);
  if (auto* failure = std::get_if<std::string>(&parsed)) throw AppError(*failure);
  const ChartBarSize bar_size = std::get<ChartBarSize>(parsed);
  const bool intraday = bar_size.intraday;
  // Read once, so that the default window and the cap on the end date share the same instant.
  const zir::UtcDateTime now = sources.now ? sources.now() : std::chrono::system_clock::now();
  zir::UtcDateTime start;
  zir::UtcDateTime end;
  // Both ends are needed; a request with only one of them gets the default window.
  if (request.start && request.end) {
    start = parse_date_string(*request.start);
    end = parse_date_string(*request.end);
    // An intraday end at exactly midnight stands for that whole day: "2024-03-01" becomes
    // 2024-03-02T00:00Z, or now if that is earlier. Without this the last day's bars would fall
    // outside the window.
    if (intraday && end == std::chrono::floor<std::chrono::days>(end)) end = std::min<zir::UtcDateTime>(end + kDay, now);
  } else {
    end = now;
    // The defaults are 7 days for intraday and 1500 days otherwise. Seven days is also the
    // smallest answer of longest_span, so the clamp below never shortens this default.
    start = now - (intraday ? std::chrono::seconds(604'800) : std::chrono::seconds(129'600'000));
  }
  // Must follow the end-of-day extension, as the span is counted back from the final end. It also
  // puts swapped intraday ends in order.
  if (intraday) std::tie(start, end) = clamp_intraday_date_range(bar_size.size, start, end);

  // Brokers, symbol, index.
  const bool tws_connected = sources.tws_connected ? sources.tws_connected() : false;
  // Here "connected" means only that the slot holds a provider, whereas for TWS the connection
  // itself is asked.
  const bool futu_connected = sources.futu && sources.futu() != nullptr;
  const std::string symbol(codec::trim_unicode_white_space(request.symbol.value_or("")));
  if (symbol.empty()) throw AppError("Missing symbol");
  const std::optional<IndexResolution> resolution = resolve_from_local_index(symbol, sources.index_file);
  log::info("Grafyn request: symbol='" + symbol + "' bar_size='" + request.bar_size +
            "' intraday=" + (intraday ? "true" : "false") + " tws_connected=" + (tws_connected ? "true" : "false") +
            " futu_connected=" + (futu_connected ? "true" : "false") + " start=" + instant_text(start) +
            " end=" + instant_text(end));

  // Either sign is enough: the market recorded in the index, compared without regard to case or
  // outer blanks, or the symbol's suffix when the index has no entry.
  const bool hk = (resolution && resolution->futu &&
                   ascii_upper(codec::trim_unicode_white_space(resolution->futu->market)) == "HK") ||
                  ends_in_hk(symbol);
  provider_selection::ProviderAttemptRequest wanted;
  if (request.provider) wanted.requested_provider = *request.provider;
  wanted.intraday = intraday;
  wanted.hk_symbols = hk;
  wanted.tws_available = tws_connected;
  wanted.futu_available = futu_connected;
  auto attempts = provider_selection::provider_attempts(wanted);
  if (auto* failure = std::get_if<std::string>(&attempts)) throw AppError(*failure);

  const JsonValue contract = request.contract.value_or(JsonValue(nullptr));
  std::vector<std::string> errors;
  for (const ProviderChoice choice : std::get<std::vector<ProviderChoice>>(attempts)) {
    const std::string name(provider_selection::debug_name(choice));
    log::info("Grafyn provider attempt: " + name);
    // Only records the failure; the caller must continue afterwards. An empty what keeps the error
    // for the final text but writes no log line.
    auto fail = [&](std::string_view what, const std::string& error) {
      errors.push_back(name + ": " + error);
      if (!what.empty()) log::warn(std::string(what) + name + ": " + error);
    };

    // The provider.
    std::shared_ptr<zir::DataProvider> provider;
    // Only AppError moves on to the next source from here; an exception of another type leaves the
    // whole function.
    try {
      if (choice == ProviderChoice::Vesko) {
        if (!sources.cache_base) throw AppError("no cache folder (home and working directory unknown)");
        provider = sources.vesko(*sources.cache_base / ".quenlor" / "zir_data");
      } else {
        const bool tws = choice == ProviderChoice::Tws;
        const std::optional<Credentials> credentials = sources.credentials ? sources.credentials() : std::nullopt;
        std::shared_ptr<zir::DataProvider> held = tws ? (sources.tws ? sources.tws() : nullptr)
                                                      : (sources.futu ? sources.futu() : nullptr);
        // Checked again although the availability flags were read earlier: the slot may have been
        // emptied since, or the attempt list may name a source that has no provider.
        if (!held) throw AppError(tws ? "TWS provider not initialized" : "Futu provider not initialized");
        provider = wrap_continuous_futures_provider(std::move(held), provider_selection::source_name(choice),
                                                    credentials, sources.cache_base);
      }
    } catch (const AppError& e) {
      fail("Grafyn provider init failed: ", e.what());
      continue;
    }

    // The ticker.
    auto ticker_or = attempt_ticker(choice, symbol, contract, resolution);
    if (auto* failure = std::get_if<std::string>(&ticker_or)) {
      fail("Grafyn ticker build failed: ", *failure);
      continue;
    }
    const zir::Ticker ticker = std::get<zir::Ticker>(std::move(ticker_or));
    const bool futures = ticker.is_futures();
    // Without an explicit choice, futures use all hours and everything else regular hours only.
    const bool rth = request.use_rth.value_or(!futures);
    std::shared_ptr<zir::DataProvider> context_provider = provider;
    // The combined provider serves one case: a stock from TWS with regular hours switched off and
    // overnight explicitly requested. Otherwise the plain provider goes into the context.
    if (choice == ProviderChoice::Tws && !futures && !rth && ticker.is_stock() && request.overnight.value_or(false)) {
      context_provider = std::make_shared<TwsCombinedSessionsProvider>(provider);
    }

    // A new interpreter for each attempt keeps the options and plots of a failed run out of the
    // next one.
    zir::ZirInterpreter interpreter{zir::ZirContext(context_provider)};
    zir::ZirContext& context = interpreter.context();
    // Options and indicator parameters have to be in the context before run_analysis, which
    // executes the script against it.
    context.set_option("__use_rth_override", zir::Value(rth));
    try {
      apply_indicator_params(context, script, instances);
    } catch (const zir::InterpreterError& e) {
      fail("", e.what());
      continue;
    }
    const std::string zone = resolve_chart_timezone(ticker, contract, resolution);
    JsonValue contract_payload = resolved_contract_payload(choice, ticker, resolution);

    zir::AnalysisSettings settings;
    settings.source = script.text;
    settings.ticker = ticker;
    settings.bar_size = bar_size.size;
    settings.start = start;
    settings.end = end;
    // A returned value means failure; an empty result means that the context now holds the dates
    // and plots read below.
    if (auto failed = zir::run_analysis(interpreter, settings)) {
      fail("Grafyn run_analysis failed: ", failed->text());
      continue;
    }

    // The payload of the first source that served.
    std::vector<zir::UtcDateTime> dates;
    try {
      dates = context.data().get_dates();
    } catch (const zir::InterpreterError& e) {
      // Rethrown as AppError rather than collected, because the run has already succeeded and no
      // other source is to be tried.
      throw AppError(e.what());
    }
    ChartPayload payload = chart_payload(context.chart().get_plots(), dates, ChartDateTexts::for_chart(intraday, zone));
    // Changes payload.rows in place, so it must come before the payload is moved into the JSON
    // object. Intraday charts skip it.
    if (!intraday && overlay_payload_rows(symbol, payload.rows)) {
      log::info("Grafyn daily payload completed with the live forming bar: symbol='" + symbol + "'");
    }
    JsonValue out = payload_object(std::move(payload));
    out["provider"] = std::string(provider_selection::source_name(choice));
    out["timezone"] = zone;
    out["contract"] = std::move(contract_payload);
    return codec::to_json_text(out);
  }
  std::string joined;
  for (const auto& error : errors) {
    if (!joined.empty()) joined += " | ";
    joined += error;
  }
  throw AppError("No provider could serve the request. Errors: " + joined);
}

namespace {

// Copies the shared pointer under the lock and lets go of the lock on return. The copy keeps the
// provider alive even if the slot is replaced while the chart is still reading from it.
template <class Provider>
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> slot_copy(AsyncLocked<std::shared_ptr<Provider>>& slot) {
  auto held = co_await slot.lock();
  co_return std::shared_ptr<zir::DataProvider>(*held);
}

// The body runs with the lock held, so it should be short and must not keep the reference it is
// given. False means the slot was empty and the body did not run.
boost::asio::awaitable<bool> with_library(AppState& state, const std::function<void(const zir::Scripts&)>& body) {
  auto held = co_await state.zir_scripts.lock();
  if (!*held) co_return false;
  body(**held);
  co_return true;
}

boost::asio::awaitable<std::optional<Credentials>> credentials_of(std::shared_ptr<AuthManager> auth) {
  if (!auth) co_return std::nullopt;
  try {
    // Awaited inside the try, so that a failure during the sign-in lookup is caught here and
    // becomes "no credentials" instead of ending the chart.
    co_return co_await current_vesko_auth_headers(*auth);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace

bool with_script_library(App& app, AppState& state, const std::function<void(const zir::Scripts&)>& body) {
  // Passing body by reference into the coroutine works because block_on returns only after the
  // coroutine has finished.
  return app.runtime().block_on(with_library(state, body));
}

std::shared_ptr<zir::DataProvider> tws_slot_provider(App& app, AppState& state) {
  return app.runtime().block_on(slot_copy(state.tws_provider));
}

std::shared_ptr<zir::DataProvider> futu_slot_provider(App& app, AppState& state) {
  return app.runtime().block_on(slot_copy(state.futu_provider));
}


// The functions share ownership of state but hold app by reference, so app must outlive the
// returned sources. index_file and now stay unset, which selects the application's index and the
// system clock.
ChartSources application_chart_sources(App& app, const std::shared_ptr<AppState>& state) {
  ChartSources sources;
  sources.with_scripts = [&app, state](const std::function<void(const zir::Scripts&)>& body) {
    return with_script_library(app, *state, body);
  };
  sources.tws = [&app, state] { return tws_slot_provider(app, *state); };
  sources.tws_connected = [&app, state] {
    // The slot helper returns the base type, so the cast recovers the class that knows about
    // connections. An empty slot yields null and counts as not connected.
    const auto tws = std::dynamic_pointer_cast<zir::TWSDataProvider>(tws_slot_provider(app, *state));
    return tws && tws->is_connected();
  };
  sources.futu = [&app, state] { return futu_slot_provider(app, *state); };
  sources.credentials = [&app, state] { return app.runtime().block_on(credentials_of(state->auth)); };
  sources.vesko = [&app, state](const std::filesystem::path& cache) -> std::shared_ptr<zir::DataProvider> {
    // Thrown as AppError so that the attempt loop records it and goes on to the next source.
    if (!state->auth) throw AppError("not authenticated");
    return app.runtime().block_on(build_vesko_data_provider(*state->auth, cache));
  };
  sources.cache_base = home_or_working_directory();
  return sources;
}

boost::asio::awaitable<std::string> get_financial_chart_data(App& app, std::shared_ptr<AppState> state,
                                                             GrafynRequest request) {
  // Worked out before request is moved into the lambda. A provider that is absent or has another
  // name is reported as "server".
  const std::string component = request.provider == "tws" ? "tws" : request.provider == "futu" ? "futu" : "server";
  // Lives in the coroutine's frame, so the activity lasts until the pool's work has returned or
  // thrown.
  ActivityGuard activity(app, component, "chart_data");
  // The lambda owns the request and a share of state, since it runs on another thread while this
  // coroutine is suspended.
  auto work = [&app, state, request = std::move(request)] {
    return financial_chart_data(request, application_chart_sources(app, state));
  };
  co_return co_await app.runtime().blocking().run(std::move(work));
}

}  // namespace quenlor::app::financial
