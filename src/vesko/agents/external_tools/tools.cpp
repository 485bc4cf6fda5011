/*
 * Answers two agent tool calls: one aligns tickers against a symbol index, the other passes on a
 * candidate list fetched for a market and day. Both handlers decode and check their JSON arguments
 * before any download starts. Alignment gets its index from symbol_map, which tries the cached
 * map, then the local file, then a GET; the candidates are fetched anew on each call. Both take
 * their request headers from delegate_headers and send through fetch on one shared pool. Failures
 * met on the way travel as plain text and become an ExternalToolFailure in the handler.
 */
#include "vesko/agents/external_tools/tools.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/ascii_case.h"
#include "common/async/blocking_pool.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/http/http_async.h"
#include "common/http/url.h"
#include "ordano/common/white_space.h"
#include "ordano/model/providers.h"
#include "ordano/model/request_headers.h"
#include "vesko/agents/external_tools/symbol_alignment.h"

namespace vesko::external_tools {

namespace {

using ordano::ExternalToolAnswer;
using ordano::ExternalToolFailure;

// Read by the model, so the result fields and status words named here must match what
// align_symbols_with_map returns. The dash is written as its UTF-8 bytes, and the space after \x94
// has to stay: a hex escape takes in every hex digit that follows, so "\x94drop" would swallow the
// "d".
constexpr std::string_view kAlignDescription =
    "Align free-form ticker spellings to the canonical Yahoo Finance symbols in the Quenlor unified symbol index. "
    "Use this whenever tickers come from a screener, news, or search results before putting them in a watchlist "
    "output \xE2\x80\x94 spellings like '09880.HK' (HKEX 5-digit padding), 'HKEX:700', bare codes ('700'), or "
    "'BRK.B' resolve to the canonical form ('9880.HK', '0700.HK', 'BRK-B'). Returns per ticker: { input, symbol, "
    "name, status: exact|normalized|unresolved, suggestions }. Unresolved tickers have no data-provider routing "
    "\xE2\x80\x94 drop them or pick from suggestions.";

// The "date" behaviour promised here rests on the service: call() only checks the date's form and
// forwards it. The space after \x94 ends the escape here too, before the "f" of "filter".
constexpr std::string_view kCandidatesDescription =
    "Fetch the latest shared day-trading candidate universe collected by the global scheduled pre-open tasks (one "
    "per market, refreshed each trading day). Returns { status: loaded|missing, market, source_run_id, "
    "scheduled_for, payload }, where payload.trading_days[].stocks is the broad candidate list with authoritative "
    "screener numbers and catalyst fields. Call this FIRST when asked for today's in-play stocks or a day-trading "
    "watchlist refresh: apply the user's filters (gap %, RVOL, price, avg volume, tiers, catalysts, direction, max "
    "results) to these candidates instead of re-running screener/news collection. Fall back to full collection "
    "only when status is 'missing' or the universe's trading date is not the current session. This payload is "
    "internal shared data \xE2\x80\x94 filter it before surfacing results to the user. For past trading days pass "
    "`date`: the universe as of the end of that day is returned (check payload.trading_days[].date matches the day "
    "you asked for; if it doesn't, no universe was collected that day).";

// Sent with each successful alignment; it names the "symbol" and "suggestions" members, so
// renaming those means changing this text.
constexpr std::string_view kAlignHint =
    "Use each result's 'symbol' (canonical Yahoo format) downstream. Drop unresolved inputs or pick from their "
    "suggestions.";

// Given to both HTTP clients as their request timeout.
constexpr std::chrono::seconds kDownloadTimeout{60};

// An empty list is turned away by AlignTickersTool::call, not by this type.
struct AlignTickersInput {
  std::vector<std::string> tickers;
  QUENLOR_RECORD(AlignTickersInput, QUENLOR_FIELD(tickers, "tickers"))
};

// Both may be absent: call() turns a missing or blank market into "america" and leaves a missing
// or blank date out of the URL.
struct SharedCandidatesInput {
  std::optional<std::string> market;
  std::optional<std::string> date;
  QUENLOR_RECORD(SharedCandidatesInput, QUENLOR_FIELD(market, "market"), QUENLOR_FIELD(date, "date"))
};

ExternalToolFailure failure(std::string text) { return ExternalToolFailure{std::move(text)}; }

std::string trimmed_text(std::string_view text) { return std::string(ordano::trim_white_space(text)); }

// Keeps "unset" apart from "set to nothing"; the callers here treat a blank value like an unset
// one. The value is copied because a later change of the environment may invalidate getenv's
// pointer.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The delegate's headers without the base-URL pseudo-header; none without
// a delegate.
std::optional<std::map<std::string, std::string>> delegate_headers(const std::optional<std::string>& conversation_id) {
  // With an id the lookup goes by conversation; the process-wide delegate is asked directly only
  // when no id was given.
  const auto delegate = conversation_id ? ordano::api::get_registered_request_auth_delegate(*conversation_id)
                                        : ordano::get_global_request_auth_delegate();
  if (!delegate) return std::nullopt;
  std::map<std::string, std::string> headers = delegate->headers();
  // Header names are case-insensitive but the map's keys are not, so each entry is compared, which
  // removes every spelling of the name. Only this local map is changed.
  std::erase_if(headers, [](const auto& entry) { return quenlor::ascii_iequals(entry.first, "x-quenlor-base-url"); });
  return headers;
}

// Built on first use and shared by the HTTP sends, the local file read and the decoding of the
// index, so these compete for the same workers.
quenlor::async::BlockingPool& download_pool() {
  static quenlor::async::BlockingPool pool(2);
  return pool;
}

// The two clients differ only in their user agent and live as long as the process, so the returned
// reference stays valid. An agent text other than the first one gets the candidates client: a
// third tool would need its own client and its own case here.
const quenlor::http::HttpClient& download_client(std::string_view user_agent) {
  const auto make = [](std::string_view agent) {
    quenlor::http::HttpSettings settings;
    settings.request_timeout = kDownloadTimeout;
    settings.user_agent = std::string(agent);
    return std::make_unique<quenlor::http::HttpClient>(settings);
  };
  static const auto align = make("vesko-align-tickers/0.1");
  static const auto candidates = make("vesko-shared-candidates/0.1");
  return user_agent == "vesko-align-tickers/0.1" ? *align : *candidates;
}

// Callers test body, not error: a 2xx answer with an empty body still sets body and is a success.
struct Fetched {
  std::optional<std::string> body;
  std::string error;
};

// GET `url` with `headers`; the 2xx body, or the failure's text after
// `what` ("symbol index").
boost::asio::awaitable<Fetched> fetch(std::string url, const std::map<std::string, std::string>& headers,
                                      std::string_view user_agent, std::string_view what) {
  // The coroutine owns url, which the error text below still needs, but only borrows headers,
  // user_agent and what. A caller must keep those alive until its co_await ends; the callers here
  // pass a local map and string literals.
  auto request = quenlor::http::HttpRequest::get(url);
  for (const auto& [name, value] : headers) request.header(name, value);
  // Named first and then moved into co_await, so that no temporary lives in the awaited
  // expression.
  auto sending = quenlor::http::async_send(download_pool(), download_client(user_agent), std::move(request));
  quenlor::http::HttpResult result = co_await std::move(sending);
  Fetched out;
  if (!result) {
    // A body cut short or over the cap is a failed read; anything else a failed send.
    const auto kind = result.error().kind;
    // Decides the wording only: a connection dropped midway gives "symbol index read failed: ...",
    // other kinds such as a refused connection give "symbol index fetch failed: ...".
    const bool reading = kind == quenlor::http::HttpErrorKind::too_large ||
                         kind == quenlor::http::HttpErrorKind::connection_dropped;
    out.error = std::string(what) + (reading ? " read failed: " : " fetch failed: ") + result.error().message;
    co_return out;
  }
  const auto& response = result.value();
  if (!response.success()) {
    // For a 404 this reads "symbol index HTTP 404 from URL: " and the start of the body. The
    // excerpt is cut at 300 characters, not bytes, so an error page neither floods the answer nor
    // ends inside a UTF-8 sequence.
    out.error = std::string(what) + " HTTP " + std::to_string(response.status) + " from " + url + ": " +
                std::string(quenlor::codec::utf8_first_characters(response.body, 300));
    co_return out;
  }
  out.body = response.body;
  co_return out;
}

// The mutex guards the pointer only. The map behind it is const, so a reader that has copied the
// shared_ptr can go on using it without the lock, even after a later load has replaced the
// pointer.
struct IndexCache {
  std::mutex mutex;
  std::shared_ptr<const SymbolMap> map;
};

// One cache serves all conversations, whichever conversation's headers were used to load it.
IndexCache& index_cache() {
  static IndexCache cache;
  return cache;
}

// The map, or the failure's text.
using MapOrError = std::variant<std::shared_ptr<const SymbolMap>, std::string>;

// The map of an index's text, or the decoder's failure after `context`
// ("at PATH", "from URL").
MapOrError map_of_text(const std::string& text, const std::string& context) {
  SymbolIndexPartial index;
  try {
    index = quenlor::codec::read_json_text<SymbolIndexPartial>(text);
  } catch (const quenlor::codec::CodecError& error) {
    return "invalid symbol index JSON " + context + ": " + error.message();
  }
  // An index with no symbols still gives a map, which counts as loaded; only text that can't be
  // decoded gives the error alternative.
  return std::make_shared<const SymbolMap>(build_map(std::move(index.symbols)));
}

// The local file's map or failure; none when there is no readable file.
std::optional<MapOrError> local_map(const std::filesystem::path& path) {
  // Built ahead of the try block because both the size check and the handler return it. With the
  // cap of 128 << 20 it ends in "larger than 134217728 bytes".
  const std::string too_large =
      "symbol index file " + path.string() + " is larger than " + std::to_string(kMaxSymbolIndexBytes) + " bytes";
  std::string text;
  try {
    const auto file = quenlor::files::ReadableFile::open(path);
    // Checked before reading, so an oversized file is never loaded; read_all gets the same cap
    // because the file can grow between the two calls.
    if (file.size() > kMaxSymbolIndexBytes) return too_large;
    text = file.read_all(kMaxSymbolIndexBytes);
  } catch (const quenlor::files::FileError& error) {
    if (!error.opening() && error.code() == 0) return too_large;  // it grew past the cap while read
    // Other open and read errors count as "no file" and send symbol_map on to the download. A file
    // that is too large or can't be decoded returns its error text instead, and then no download
    // is tried.
    return std::nullopt;
  }
  return map_of_text(text, "at " + path.string());
}

// The file, the decoding and the map all run on the pool: an index of a
// hundred megabytes must not hold up the runtime's threads.
boost::asio::awaitable<MapOrError> symbol_map(const std::optional<std::string>& conversation_id) {
  {
    // The block ends the lock before the first co_await: a coroutine may resume on another thread,
    // and a std::mutex must be unlocked by the thread that locked it. Two calls that both find the
    // cache empty therefore both load, and the later one to finish sets the map.
    std::lock_guard held(index_cache().mutex);
    if (index_cache().map) co_return index_cache().map;
  }
  const std::filesystem::path path = local_symbol_index_path();
  auto read_local = [path] { return local_map(path); };
  std::optional<MapOrError> loaded = co_await download_pool().run(std::move(read_local));
  if (!loaded) {
    // Looked up only after the local file was ruled out, so a machine with its own index file
    // needs no delegate.
    const auto headers = delegate_headers(conversation_id);
    if (!headers) {
      co_return std::string(
          "zir_align_tickers: no local symbol index file and no Quenlor auth delegate registered for remote download");
    }
    const std::string url = symbol_index_url();
    auto fetching = fetch(url, *headers, "vesko-align-tickers/0.1", "symbol index");
    Fetched fetched = co_await std::move(fetching);
    if (!fetched.body) co_return std::move(fetched.error);
    // The body is moved into the closure, which spares a copy of a text that may be very large,
    // and the closure owns all it uses on the pool's thread.
    auto decode = [body = std::move(*fetched.body), context = "from " + url] { return map_of_text(body, context); };
    loaded = co_await download_pool().run(std::move(decode));
  }
  // Only a map is stored. An error text leaves the cache as it was, so while it is empty the next
  // call tries the whole load again. The pointer is copied here because loaded is moved out below.
  if (const auto* built = std::get_if<std::shared_ptr<const SymbolMap>>(&*loaded)) {
    std::lock_guard held(index_cache().mutex);
    index_cache().map = *built;
  }
  co_return std::move(*loaded);
}

// Accepts exactly YYYY-MM-DD for a day that exists. What passes holds only digits and dashes, so
// the caller can append it to a URL without escaping.
bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // The eight places besides the dashes must be digits; std::stoi alone would let signs and blanks
  // through and throw on letters.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const int month = std::stoi(std::string(text.substr(5, 2)));
  const int day = std::stoi(std::string(text.substr(8, 2)));
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // 2024-02-29 passes, since 2024 divides by 4 and not by 100, so the limit is 28 + 1. 1900-02-29
  // fails, since 1900 divides by 100 but not by 400 and the limit stays 28.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::filesystem::path expand_tilde(std::string_view path) {
  if (path.starts_with("~/")) {
    // Both characters of "~/" are dropped because joining with a path that starts with "/" would
    // discard the home. Without a known home the text is kept as it stands, "~" included.
    if (const auto home = quenlor::files::home_directory()) return *home / std::string(path.substr(2));
  }
  return std::filesystem::path(std::string(path));
}

std::filesystem::path local_symbol_index_path() {
  const auto setting = environment("QUENLOR_SYMBOL_INDEX_FILE");
  // The trim only decides whether the setting is blank; the path itself is used as written.
  if (setting && !trimmed_text(*setting).empty()) return expand_tilde(*setting);
  return expand_tilde("~/.quenlor/symbol_search_index.json");
}

std::string symbol_index_url() {
  // A full URL, used without adding a path, and it wins over the base URL setting below.
  if (const auto url = environment("QUENLOR_SYMBOL_INDEX_URL"); url && !trimmed_text(*url).empty()) return trimmed_text(*url);
  return quenlor::http::base_url_setting("QUENLOR_DATA_BASE_URL", kDefaultDataBaseUrl) + "/api/v1/symbols/index.json";
}

std::string shared_candidates_base_url() {
  return quenlor::http::base_url_setting("QUENLOR_CRON_BASE_URL", kDefaultCronBaseUrl);
}

// Tickers that can't be matched are not a failure of the call: they are counted in "unresolved"
// and stay in "results". The call fails only for bad arguments, an empty list or an index that
// can't be loaded.
boost::asio::awaitable<ExternalToolAnswer> AlignTickersTool::call(std::string arguments,
                                                                  std::optional<std::string> conversation_id) {
  AlignTickersInput input;
  try {
    input = quenlor::codec::read_json_text<AlignTickersInput>(arguments);
  } catch (const quenlor::codec::CodecError& error) {
    co_return failure("failed to parse zir_align_tickers arguments: " + error.message());
  }
  if (input.tickers.empty()) co_return failure("'tickers' must not be empty");
  auto loading = symbol_map(conversation_id);
  auto loaded = co_await std::move(loading);
  if (auto* error = std::get_if<std::string>(&loaded)) co_return failure(std::move(*error));
  // A reference into loaded, whose shared_ptr keeps the map alive here even if another call
  // replaces the cached one.
  const auto& map = std::get<std::shared_ptr<const SymbolMap>>(loaded);
  std::vector<Json> results = align_symbols_with_map(input.tickers, *map);
  std::size_t unresolved = 0;
  for (const Json& result : results) {
    // contains comes first because operator[] on a const Json must not be given a missing key.
    if (!result.contains("symbol") || result["symbol"].is_null()) ++unresolved;
  }
  // Json keeps insertion order, so the members appear in the order they are set here. The
  // unresolved count is taken above, before results is moved away.
  Json answer = Json::object();
  answer["count"] = input.tickers.size();
  answer["unresolved"] = unresolved;
  answer["results"] = std::move(results);
  answer["hint"] = kAlignHint;
  co_return answer.dump(2);
}

boost::asio::awaitable<ExternalToolAnswer> SharedCandidatesTool::call(std::string arguments,
                                                                      std::optional<std::string> conversation_id) {
  SharedCandidatesInput input;
  try {
    input = quenlor::codec::read_json_text<SharedCandidatesInput>(arguments);
  } catch (const quenlor::codec::CodecError& error) {
    co_return failure("failed to parse day_trading_shared_candidates arguments: " + error.message());
  }
  // " HongKong " becomes "hongkong". The market goes into the URL's path, and the check below lets
  // only the two known words get that far.
  std::string market = quenlor::ascii_lower(trimmed_text(input.market.value_or("")));
  if (market.empty()) market = "america";
  if (market != "america" && market != "hongkong") {
    co_return failure("unknown market '" + market + "' (expected america or hongkong)");
  }
  // Comes before the date check, so a call with neither a delegate nor a valid date reports the
  // missing delegate.
  const auto headers = delegate_headers(conversation_id);
  if (!headers) {
    co_return failure("day_trading_shared_candidates requires Quenlor auth, but no auth delegate is registered");
  }
  std::string url = shared_candidates_base_url() + "/api/v1/shared-candidates/" + market;
  if (input.date) {
    const std::string date = trimmed_text(*input.date);
    // A blank date is treated like a missing one, and the service is asked without a "date" query.
    if (!date.empty()) {
      if (!is_calendar_date(date)) co_return failure("invalid date '" + date + "' (expected YYYY-MM-DD)");
      url += "?date=" + date;
    }
  }
  auto fetching = fetch(url, *headers, "vesko-shared-candidates/0.1", "shared candidates");
  Fetched fetched = co_await std::move(fetching);
  if (!fetched.body) co_return failure(std::move(fetched.error));
  // Handed on undecoded, so a "status" of "missing" inside the body is a successful answer here
  // and is left for the model to act on.
  co_return std::move(*fetched.body);
}

ordano::ExternalToolDefinition align_tickers_definition() {
  // Mirrors AlignTickersInput by hand: a member added or renamed there must be changed here as
  // well. The schema does not say that the list must hold a ticker; call() enforces that.
  ordano::ToolJson schema = ordano::ToolJson::object();
  schema["type"] = "object";
  ordano::ToolJson tickers = ordano::ToolJson::object();
  tickers["type"] = "array";
  tickers["items"] = {{"type", "string"}};
  tickers["description"] = "Free-form ticker spellings to align (e.g. ['09880.HK', 'HKEX:700', 'BRK.B']).";
  schema["properties"] = {{"tickers", std::move(tickers)}};
  schema["required"] = ordano::ToolJson::array({"tickers"});
  schema["additionalProperties"] = false;
  // One handler object serves all calls, also parallel ones, which works because it has no members
  // and the index cache has its own lock.
  return {std::string(kAlignTickersTool), std::string(kAlignDescription), std::move(schema),
          std::make_shared<AlignTickersTool>(), true};
}

ordano::ExternalToolDefinition shared_candidates_definition() {
  ordano::ToolJson schema = ordano::ToolJson::object();
  schema["type"] = "object";
  ordano::ToolJson market = ordano::ToolJson::object();
  market["type"] = "string";
  market["description"] = "Target market: 'america' (US) or 'hongkong' (HK).";
  // Only informs the model; call() sets the same default itself, and the two must agree.
  market["default"] = "america";
  ordano::ToolJson date = ordano::ToolJson::object();
  date["type"] = "string";
  date["description"] =
      "Optional trading day (YYYY-MM-DD). Returns the shared universe as of the end of that day instead of the "
      "latest. Omit for today's/latest universe.";
  ordano::ToolJson properties = ordano::ToolJson::object();
  properties["market"] = std::move(market);
  properties["date"] = std::move(date);
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return {std::string(kSharedCandidatesTool), std::string(kCandidatesDescription), std::move(schema),
          std::make_shared<SharedCandidatesTool>(), true};
}

// Callers that arrive during the first registration wait until it is done. If it throws, the flag
// stays unset and the next call tries again.
void register_zir_align_tickers_tool() {
  static std::once_flag once;
  std::call_once(once, [] { ordano::register_external_tool(align_tickers_definition()); });
}

// Has its own flag, so registering one tool does not hold back the other.
void register_shared_candidates_tool() {
  static std::once_flag once;
  std::call_once(once, [] { ordano::register_external_tool(shared_candidates_definition()); });
}

}  // namespace vesko::external_tools
