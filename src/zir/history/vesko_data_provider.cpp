/*
 * Serves bar history and single fundamental values from an HTTP data service, and index and
 * watchlist members from lists loaded in memory. A bar request is answered from the on-disk cache
 * when it can be; a miss downloads parquet, stores it as the series' full history and asks the
 * cache again. A fundamentals request must first pass a filter built on a local symbol index file,
 * then runs on a worker thread the caller waits for. The with_ and load_ calls change members
 * without taking a lock, so they belong before any concurrent use.
 */
#include "zir/history/vesko_data_provider.h"

#include <new>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/vesko_records.h"
#include "zir/instruments/data_file.h"
#include "zir/market/text_rules.h"

namespace zir {

// The reply of the fundamentals endpoint and what the fundamentals check
// reads of the local symbol index.
namespace vesko_wire {

// data and error stay raw JSON because their shape is only examined later: fundamental_from_data
// walks data, and error is just dumped into a message.
struct FundamentalApiResponse {
  bool success = false;
  std::optional<quenlor::codec::JsonValue> data;
  std::optional<quenlor::codec::JsonValue> error;

  QUENLOR_RECORD(FundamentalApiResponse,
                 QUENLOR_FIELD(success, "success"),
                 QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(error, "error"))
};

// get_fundamental_field finds a record by symbol; the other three texts are what
// is_us_common_stock judges it by.
struct SymbolIndexRecord {
  std::string symbol;
  std::string name;
  std::string exchange;
  std::string category;

  QUENLOR_RECORD(SymbolIndexRecord,
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(exchange, "exchange"),
                 QUENLOR_FIELD(category, "category"))
};

struct SymbolSearchIndexFile {
  std::vector<SymbolIndexRecord> symbols;

  QUENLOR_RECORD(SymbolSearchIndexFile, QUENLOR_FIELD(symbols, "symbols"))
};

}  // namespace vesko_wire

namespace {

// Part of the cache key as well as a log field, so changing it leaves series already on disk
// unmatched.
constexpr std::string_view kVeskoProviderId = "vesko";
// Counts the first try too: four requests with at most three waits between them.
constexpr int kVeskoAttempts = 4;

[[noreturn]] void vesko_runtime(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// Folds ASCII letters only, independent of the locale; the bytes of multi-byte characters pass
// through unchanged.
std::string vesko_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The UTC calendar day that contains the instant, with the time of day dropped: 2024-03-05 23:59
// gives "2024-03-05". Flooring, unlike truncation, keeps this right for instants before 1970 too.
std::string vesko_day_text(UtcDateTime t) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(t)};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return buffer;
}

UtcDateTime vesko_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// Integers become doubles. Null, arrays and objects have no FundamentalValue form and count as no
// value rather than as an error.
std::optional<FundamentalValue> fundamental_value_from_json(const quenlor::codec::JsonValue& value) {
  if (value.is_boolean()) return FundamentalValue{value.get<bool>()};
  if (value.is_number()) return FundamentalValue{value.get<double>()};
  if (value.is_string()) return FundamentalValue{value.get<std::string>()};
  return std::nullopt;
}

// The value of a successful reply: data.current[field], else
// data.fields[field].latest.
std::optional<FundamentalValue> fundamental_from_data(const quenlor::codec::JsonValue& data, const std::string& field) {
  if (!data.is_object()) return std::nullopt;
  if (const auto current = data.find("current"); current != data.end() && current->is_object()) {
    // A field present under "current" settles the answer even when its value is null. With
    // {"current":{"pe":null},"fields":{"pe":{"latest":12}}} the result for "pe" is none, not 12;
    // "fields" is consulted only when "current" lacks the key.
    if (const auto value = current->find(field); value != current->end()) return fundamental_value_from_json(*value);
  }
  if (const auto fields = data.find("fields"); fields != data.end() && fields->is_object()) {
    if (const auto entry = fields->find(field); entry != fields->end() && entry->is_object()) {
      if (const auto latest = entry->find("latest"); latest != entry->end()) return fundamental_value_from_json(*latest);
    }
  }
  return std::nullopt;
}

// One fundamentals request; everything it needs is its own copy.
struct FundamentalQuery {
  // The strings and credentials are copies, while the client is shared with the provider, and the
  // shared_ptr keeps it alive for as long as the query exists.
  std::string base_url;
  std::optional<VeskoAuth> auth;
  std::shared_ptr<quenlor::http::HttpClient> client;
  std::string symbol;
  std::string field;

  // Throws on a transport failure, a non-success status, an unparsable body or a reply that
  // reports failure. An empty result means that the service answered but holds no usable value for
  // the field.
  std::optional<FundamentalValue> run() const {
    quenlor::http::HttpRequest request = quenlor::http::HttpRequest::get(
        quenlor::http::url_with_segments(base_url, "/api/v1/symbols/{}/fundamental", {normalize_fundamental_symbol(symbol)}));
    request.param("field", field);
    apply_data_service_auth(request, auth);
    quenlor::http::HttpResult result = client->send(request);
    if (!result) vesko_runtime("Failed to request Vesko fundamentals: " + result.error().message);
    const quenlor::http::HttpResponse& response = result.value();
    if (!response.success()) {
      vesko_runtime("Vesko fundamental API failed with status " + response.status_text() + ": " +
                    response_excerpt(response));
    }
    vesko_wire::FundamentalApiResponse reply;
    try {
      reply = quenlor::codec::read_json_text<vesko_wire::FundamentalApiResponse>(response.body);
    } catch (const std::bad_alloc&) {
      // bad_alloc derives from std::exception, so without this earlier handler running out of
      // memory would be reported as a malformed reply.
      throw;
    } catch (const std::exception& e) {
      vesko_runtime(std::string("Failed to parse Vesko fundamental API response: ") + e.what());
    }
    // A success status alone is not enough; the body carries its own verdict. The message shows
    // the error JSON as "Some(...)", or "None" when the reply has none.
    if (!reply.success) {
      vesko_runtime("Vesko fundamental API returned error: " +
                    (reply.error ? "Some(" + reply.error->dump() + ")" : std::string("None")));
    }
    if (!reply.data) return std::nullopt;
    return fundamental_from_data(*reply.data, field);
  }
};

// A configured path wins. Otherwise the index is looked up under HOME, and an unset or empty HOME
// is an error, since an empty one would turn the path into a relative one.
std::filesystem::path vesko_symbol_index_path(const VeskoProviderSettings& settings) {
  if (!settings.symbol_index_path.empty()) return settings.symbol_index_path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    vesko_runtime("Cannot locate ~/.quenlor/symbol_search_index.json for EDGAR market validation");
  }
  return std::filesystem::path(home) / ".quenlor" / "symbol_search_index.json";
}

}  // namespace

// ---- free functions ---------------------------------------------------------------

std::optional<std::string> vesko_bar_interval(BarSize bar_size) {
  using K = BarSize::Kind;
  // Maps a bar size to the interval name sent as the "bar" parameter; none means the size is
  // refused. Counts are matched exactly and not converted between units: Minutes with count 10
  // gives "10min", but Minutes with count 60 gives none, as does Hours with count 2. Daily and
  // longer sizes also end in none, so callers test is_intraday() first.
  switch (bar_size.kind()) {
    case K::Minute1: return "1min";
    case K::Minute5: return "5min";
    case K::Minute15: return "15min";
    case K::Minute30: return "30min";
    case K::Minutes:
      switch (bar_size.count()) {
        case 1: return "1min";
        case 5: return "5min";
        case 10: return "10min";
        case 15: return "15min";
        case 30: return "30min";
        default: return std::nullopt;
      }
    case K::Hour1: return "1hour";
    case K::Hour4: return "4hour";
    case K::Hours:
      if (bar_size.count() == 1) return "1hour";
      if (bar_size.count() == 4) return "4hour";
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Gives symbols one spelling for both the index lookup and the request URL: "brk.b" and "BRK-B"
// both become "BRK-B". Applying it twice changes nothing, which matters because
// get_fundamental_field and FundamentalQuery::run each apply it.
std::string normalize_fundamental_symbol(std::string_view symbol) {
  std::string out(instruments_text::trim(symbol));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '.') c = '-';
  }
  return out;
}

// Drops everything but ASCII letters and digits and uppercases the rest, so "NYSE Arca" becomes
// "NYSEARCA" and matches. The comparison is with the whole code, not a prefix, and an empty
// exchange is not a US one.
bool is_us_exchange(std::string_view exchange) {
  std::string code;
  for (const char c : exchange) {
    if (instruments_text::is_ascii_alnum(c)) code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  static constexpr std::array<std::string_view, 7> kUs = {"NYSE", "AMEX", "ARCA", "BATS", "NASDAQ", "NYSEARCA", "NYSEAMERICAN"};
  return std::find(kUs.begin(), kUs.end(), code) != kUs.end();
}

// All three texts have to agree: the category is stock, the exchange is a US one and the name
// describes common or ordinary shares. A name with none of the accepted phrases is refused, so a
// bare company name does not pass.
bool is_us_common_stock(std::string_view category, std::string_view exchange, std::string_view name) {
  const std::string kind = vesko_lowered(category);
  if (kind != "stock" && kind != "stocks") return false;
  if (!is_us_exchange(exchange)) return false;
  const std::string lowered = vesko_lowered(name);
  static constexpr std::array<std::string_view, 12> kExcluding = {
      "american depositary", "depositary share", "depositary shares", "warrant", "right", "unit",
      "preferred",           "preference",       "note",              "notes",   "bond",  "debenture"};
  // Exclusions run before the accepted phrases, because a name can contain both: "Warrant to
  // purchase common stock" is refused here although it would match below.
  for (const std::string_view word : kExcluding) {
    if (lowered.find(word) != std::string::npos) return false;
  }
  static constexpr std::array<std::string_view, 4> kCommon = {"common stock", "common share", "common shares",
                                                              "ordinary share"};
  return std::any_of(kCommon.begin(), kCommon.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

// ---- provider ---------------------------------------------------------------------

namespace {

// Lets the directory be created inside the constructor's initializer list, before the cache is
// built on it. The error_code overload turns a failure into this provider's own error; a directory
// that already exists is no failure.
std::filesystem::path vesko_created_cache_dir(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) vesko_runtime("Failed to create cache directory: " + ec.message());
  return cache_dir;
}

}  // namespace

// Members are initialised in their declaration order, so settings_ has to stay declared ahead of
// base_url_ and client_, which read it. An empty base URL in the settings selects the shared
// data-service address.
VeskoDataProvider::VeskoDataProvider(const std::filesystem::path& cache_dir, VeskoProviderSettings settings)
    : settings_(std::move(settings)),
      base_url_(settings_.base_url.empty() ? data_service_base_url() : settings_.base_url),
      cache_(vesko_created_cache_dir(cache_dir)),
      client_(std::make_shared<quenlor::http::HttpClient>(settings_.http)) {
  // Fills in absent callbacks once, so that the later calls need no check; calling an empty
  // std::function would throw.
  if (!settings_.valid_until) settings_.valid_until = builtin_cache_valid_until;
  if (!settings_.sleep) settings_.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

// Replaces the credentials as a whole, so the last of with_auth and with_api_key wins.
VeskoDataProvider& VeskoDataProvider::with_auth(std::string access_token, std::string email) {
  auth_ = VeskoAuth{std::move(access_token), std::move(email)};
  return *this;
}

// Uses the same credential slot as an access token but without an email, dropping one set earlier.
VeskoDataProvider& VeskoDataProvider::with_api_key(std::string key) {
  auth_ = VeskoAuth{std::move(key), std::nullopt};
  return *this;
}

// Loading an index again replaces its list instead of adding to it. The order and any duplicates
// of the input are kept.
void VeskoDataProvider::load_index(const MarketIndex& index, const std::vector<std::string>& symbols) {
  std::vector<Ticker> tickers;
  tickers.reserve(symbols.size());
  for (const std::string& symbol : symbols) tickers.push_back(Ticker::symbol(symbol));
  indices_.insert_or_assign(index, std::move(tickers));
}

void VeskoDataProvider::load_watchlist(const std::string& name, const std::vector<std::string>& symbols) {
  std::vector<Ticker> tickers;
  tickers.reserve(symbols.size());
  for (const std::string& symbol : symbols) tickers.push_back(Ticker::symbol(symbol));
  watchlists_.insert_or_assign(name, std::move(tickers));
}

// Returns the raw parquet bytes of one download. Each attempt ends in a returned body, a throw or
// a wait before the next attempt, and one deadline spans all attempts and waits together.
std::string VeskoDataProvider::fetch_symbol_data_single_parquet(const std::string& symbol, std::string_view timeframe,
                                                                const std::optional<std::string>& interval,
                                                                UtcDateTime start, UtcDateTime end) const {
  using quenlor::http::HttpErrorKind;
  const std::string url = quenlor::http::url_with_segments(base_url_, "/api/v1/symbols/{}/{}", {symbol, timeframe});
  using Clock = std::chrono::steady_clock;
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const Clock::time_point deadline = Clock::now() + settings_.bar_deadline;
  // Always throws, through vesko_runtime, so the loop does not continue past a call to it. The
  // limit is printed in seconds without trailing zeros: 1500 ms reads "1.5" and 90000 ms reads
  // "90".
  const auto past_deadline = [&](std::string message) {
    const long long ms = settings_.bar_deadline.count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(ms) / 1000.0);
    vesko_runtime(std::move(message) + " (gave up after " + seconds + " s, the deadline of one download)");
  };
  for (int attempt = 1;; ++attempt) {
    // Measured anew for each attempt, so later attempts get only what remains of the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    quenlor::http::HttpRequest request = quenlor::http::HttpRequest::get(url);
    request.param("start_date", vesko_day_text(start));
    request.param("end_date", vesko_day_text(end));
    request.param("format", "parquet");
    // get_ticker_data has already refused intraday sizes without an interval name, so the "1min"
    // default does not come into play for its requests.
    if (timeframe == "intraday") request.param("bar", interval.value_or("1min"));
    // The smaller of the per-request limit and the time left: with a 30 s limit and 12 s left, the
    // request gets 12 s. The 1 ms floor keeps the timeout positive should the deadline pass just
    // before this line.
    request.timeout = std::max(std::chrono::milliseconds(1), std::min(settings_.bar_timeout, left));
    request.stall_timeout = settings_.bar_stall_timeout;
    request.max_response_bytes = settings_.max_bar_bytes;
    apply_data_service_auth(request, auth_);

    quenlor::http::HttpResult result = client_->send(request);
    std::string message;
    bool transient = false;
    if (!result) {
      const quenlor::http::HttpError& error = result.error();
      // Final at once: asking again for the same range would run into the same size cap.
      if (error.kind == HttpErrorKind::too_large) vesko_runtime("Failed to read parquet response: " + error.message);
      message = "Failed to send single parquet request: " + error.message;
      // Retrying cannot make a refused request (bad address, credentials
      // over plain http) acceptable.
      transient = error.kind != HttpErrorKind::invalid_request && error.kind != HttpErrorKind::insecure_credentials;
    } else if (!result.value().success()) {
      const quenlor::http::HttpResponse& response = result.value();
      message = "API request failed with status " + response.status_text() + ": " + response_excerpt(response);
      // Only throttling (429) and gateway or availability errors (502, 503, 504) are worth
      // repeating; other statuses, 404 and 500 among them, fail on the first reply.
      transient = response.status == 429 || response.status == 502 || response.status == 503 || response.status == 504;
    } else {
      return std::move(result.value().body);
    }
    if (!transient || attempt >= kVeskoAttempts) vesko_runtime(std::move(message));
    // Doubles after each failure: a retry_delay of 500 ms gives waits of 500, 1000 and 2000 ms.
    const std::chrono::milliseconds wait = settings_.retry_delay * (1 << (attempt - 1));
    // Gives up now if the wait alone would use up the deadline, instead of sleeping first and
    // failing afterwards. message is moved from only on paths that throw, so the log line below
    // still has its text.
    if (Clock::now() + wait >= deadline) past_deadline(std::move(message));
    quenlor::log::warn("transient data fetch failure, retrying: " + message,
                       {{"provider", kVeskoProviderId},
                        {"symbol", symbol},
                        {"attempt", attempt},
                        {"delay_ms", static_cast<std::int64_t>(wait.count())}});
    settings_.sleep(wait);
  }
}

// Turns one download into ticker data: fetch, decode into price records, adjust the prices, then
// build the series. Nothing is cached here; get_ticker_data decides about storing.
SharedTickerData VeskoDataProvider::download(const DataRequest& request, const std::string& symbol, bool intraday,
                                             const std::optional<std::string>& interval, UtcDateTime start) const {
  const std::string body = fetch_symbol_data_single_parquet(symbol, intraday ? "intraday" : "daily", interval, start,
                                                            request.end_date);
  // A view into body, which therefore has to stay alive until the records have been decoded.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  std::vector<PriceRecord> records = records_from_single_parquet(symbol, bytes, intraday);
  records = apply_adjustment_to_prices(std::move(records), request.adjust_type);
  return ticker_data_from_records(records, request.bar_size, request.adjust_type);
}

// Tries the cache, then a full download that is stored and read back, and last a download of just
// the requested window. Tickers that are not plain symbols and unsupported intraday sizes are
// refused before any cache or network access.
SharedTickerData VeskoDataProvider::get_ticker_data(const DataRequest& request) const {
  const std::string* symbol_text = request.ticker.if_symbol();
  if (symbol_text == nullptr) vesko_runtime("Unsupported ticker type for Vesko provider");
  const std::string symbol = *symbol_text;
  const bool intraday = request.bar_size.is_intraday();
  std::optional<std::string> interval;
  if (intraday) {
    interval = vesko_bar_interval(request.bar_size);
    if (!interval) vesko_runtime("Vesko provider does not host " + request.bar_size.diagnostic() + " bars");
  }

  // Within this provider only the symbol, bar size and adjustment vary; generation and session are
  // fixed. The adjustment belongs in the key because prices are stored after being adjusted.
  CacheSeries series;
  series.provider = std::string(kVeskoProviderId);
  series.symbol_id = symbol;
  series.symbol_display = symbol;
  series.cache_generation = 0;
  series.bar_size = request.bar_size;
  series.use_rth = true;
  series.adjust_type = request.adjust_type;
  if (auto hit = cache_.load_series(series, request)) {
    return ticker_data_from_bars(hit->first, request.bar_size, request.adjust_type);
  }

  // Starts at the epoch, sent as 1970-01-01, rather than at the request's start, so that later
  // requests reaching further back can be served from the same download.
  const SharedTickerData data = download(request, symbol, intraday, interval, UtcDateTime{});
  std::vector<std::int64_t> dates;
  try {
    dates = data->dates.to_i64_vector();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    vesko_runtime(std::string("Failed to read Vesko cache dates: ") + e.what());
  }
  // Takes the last date as the newest bar, which relies on ascending dates. An empty download and
  // a last date that cannot be converted both end in the "No data available" error.
  const std::optional<UtcDateTime> last = dates.empty() ? std::nullopt : utc_from_unix_seconds(dates.back());
  if (!last) vesko_runtime("No data available for symbol: " + symbol);
  const UtcDateTime valid_until = settings_.valid_until(request.ticker, request.timezone, *last, request.bar_size);
  // The result is ignored on purpose: if the cut-off left nothing to store, the lookup below
  // simply misses and the final download takes over.
  cache_.store_ticker_data_covering(series, *data, valid_until, HistoryScope::FullHistory, std::nullopt);

  // Reading back trims the history to the requested window; returning data directly would hand the
  // caller bars from 1970 onwards.
  if (auto hit = cache_.load_series(series, request)) {
    return ticker_data_from_bars(hit->first, request.bar_size, request.adjust_type);
  }
  // Reached when the stored span does not cover the request, for example because it extends into
  // the current day, whose bars the store drops. This second download is limited to the requested
  // window and is not stored.
  return download(request, symbol, intraday, interval, request.start_date);
}

// An index that was not loaded is an error, while one loaded with no symbols yields an empty list.
// The caller gets a copy.
std::vector<Ticker> VeskoDataProvider::get_index_tickers(const MarketIndex& index) const {
  const auto found = indices_.find(index);
  if (found == indices_.end()) vesko_runtime("Index not found: " + index.diagnostic());
  return found->second;
}

std::vector<Ticker> VeskoDataProvider::get_watchlist_tickers(const std::string& name) const {
  const auto found = watchlists_.find(name);
  if (found == watchlists_.end()) vesko_runtime("Watchlist not found: " + name);
  return found->second;
}

// A fixed range, whatever the ticker: the 157,680,000 seconds are 1825 days of 86,400 s, counted
// back from now. Neither the cache nor the service is consulted.
std::pair<UtcDateTime, UtcDateTime> VeskoDataProvider::get_ticker_date_range(const Ticker& /*ticker*/) const {
  const UtcDateTime start = vesko_now() - std::chrono::seconds(157'680'000);
  return {start, vesko_now()};
}

// Judges only the kind of ticker and the bar size, without looking anything up, so true does not
// promise that the service knows the symbol.
bool VeskoDataProvider::has_ticker_data(const Ticker& ticker, BarSize bar_size) const {
  if (ticker.if_symbol() == nullptr) return false;
  return !bar_size.is_intraday() || vesko_bar_interval(bar_size).has_value();
}

std::vector<MarketIndex> VeskoDataProvider::get_available_indices() const noexcept {
  std::vector<MarketIndex> out;
  out.reserve(indices_.size());
  for (const auto& [index, tickers] : indices_) out.push_back(index);
  return out;
}

std::vector<std::string> VeskoDataProvider::get_available_watchlists() const noexcept {
  std::vector<std::string> out;
  out.reserve(watchlists_.size());
  for (const auto& [name, tickers] : watchlists_) out.push_back(name);
  return out;
}

// An empty result covers an instrument that does not qualify, a symbol absent from the index and a
// field without a value. An index file that cannot be read or parsed is an error instead, even if
// the service could have answered.
std::optional<FundamentalValue> VeskoDataProvider::get_fundamental_field(const Ticker& ticker,
                                                                         const std::string& field) const {
  std::string symbol;
  if (const std::string* plain = ticker.if_symbol()) {
    symbol = *plain;
  } else if (const IbContract* contract = ticker.if_ib_contract()) {
    // A contract names its own security type and exchange, so unsuitable ones are turned away
    // before the file is read. A plain symbol has neither and is judged by its index record alone.
    if (!instruments_text::equals_ignoring_ascii_case(contract->security_type, "stk") ||
        !is_us_exchange(contract->primary_exchange)) {
      return std::nullopt;
    }
    symbol = contract->symbol;
  } else {
    return std::nullopt;
  }
  const std::string trimmed_field(instruments_text::trim(field));

  const std::filesystem::path path = vesko_symbol_index_path(settings_);
  // Read and parsed on each call that gets this far, so a replaced index file takes effect without
  // a restart.
  const DataFileRead file = read_data_file(path);
  if (file.status != DataFileRead::Status::Read) {
    vesko_runtime("Failed to read local symbol index " + path.string() + ": " + file.reason);
  }
  vesko_wire::SymbolSearchIndexFile index;
  try {
    index = quenlor::codec::read_json_text<vesko_wire::SymbolSearchIndexFile>(file.text);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    vesko_runtime("Failed to parse local symbol index " + path.string() + ": " + e.what());
  }
  const std::string wanted = normalize_fundamental_symbol(symbol);
  // Both sides are normalised, so "BRK.B" in the index matches a request for "brk-b". The first
  // match decides; a later duplicate is not tried if the first one fails the stock test.
  const auto record = std::find_if(index.symbols.begin(), index.symbols.end(), [&](const vesko_wire::SymbolIndexRecord& r) {
    return normalize_fundamental_symbol(r.symbol) == wanted;
  });
  if (record == index.symbols.end()) return std::nullopt;
  if (!is_us_common_stock(record->category, record->exchange, record->name)) return std::nullopt;
  return fetch_fundamental_field_sync(symbol, trimmed_field);
}

// Blocks until the worker finishes. An exception leaving a thread's function would terminate the
// process, so the worker records its outcome in the locals here and the caller raises it after the
// join.
std::optional<FundamentalValue> VeskoDataProvider::fetch_fundamental_field_sync(const std::string& symbol,
                                                                                const std::string& field) const {
  const FundamentalQuery query{base_url_, auth_, client_, symbol, field};
  std::optional<FundamentalValue> value;
  std::exception_ptr failure;
  bool panicked = false;
  try {
    // Capturing locals by reference holds because join() runs before they go out of scope, and it
    // also makes the worker's writes visible to this thread without a lock.
    std::thread worker([&query, &value, &failure, &panicked] {
      try {
        value = query.run();
      } catch (const InterpreterError&) {
        failure = std::current_exception();
      } catch (const std::bad_alloc&) {
        // Kept apart from the catch-all so that running out of memory reaches the caller as
        // bad_alloc and not as the general "panicked" error.
        failure = std::current_exception();
      } catch (...) {
        panicked = true;
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be started; in that case the query has
    // not run.
    vesko_runtime(std::string("Failed to start the Vesko fundamental API worker thread: ") + e.what());
  }
  if (panicked) vesko_runtime("Vesko fundamental API worker thread panicked");
  if (failure) std::rethrow_exception(failure);
  return value;
}

}  // namespace zir
