#include "zir/toolserver/watchlist_resolver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>
#include <utility>

#include "common/async/blocking_pool.h"
#include "common/jsonrpc/jsonrpc.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/auth_guard.h"
#include "zir/toolserver/data_providers.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"

namespace zir::toolserver {
namespace watchlist_detail {

using quenlor::jsonrpc::Json;

constexpr std::size_t kMaxStoreFileBytes = std::size_t{64} << 20;

bool is_resolver_standard_id(std::string_view name) {
  return name == "sp500" || name == "nasdaq100" || name == "dow30" || name == "russell2000";
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<InplayDirection> direction_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = text_rules::lower_ascii(text_rules::trim(value.get<std::string>()));
  if (text == "long" || text == "bullish") return InplayDirection::Long;
  if (text == "short" || text == "bearish") return InplayDirection::Short;
  return std::nullopt;
}

ResolvedUniverse read_day_trading(std::string_view name, const Json& watchlist, const std::optional<DateRange>& range) {
  const auto items = watchlist.find("items");
  if (items == watchlist.end() || !items->is_array()) {
    throw ToolError("Invalid day-trading watchlist format (expected 'items' array)");
  }
  DayUniverse universe;
  for (const Json& item : *items) {
    const std::optional<std::string> section = string_member(item, "sectionId");
    if (!section) continue;
    const std::optional<CalendarDate> date = parse_calendar_date(*section);
    if (!date) continue;
    if (range && (*date < range->start || *date > range->end)) continue;
    const auto data_member = item.find("data");
    const Json& carrier = data_member != item.end() ? *data_member : item;
    std::optional<std::string> symbol = string_member(carrier, "ticker");
    if (!symbol) symbol = string_member(carrier, "symbol");
    if (!symbol) continue;
    std::string trimmed(text_rules::trim(*symbol));
    if (trimmed.empty()) continue;
    InplayEntry entry;
    entry.symbol = std::move(trimmed);
    if (carrier.is_object()) {
      if (const auto direction = carrier.find("direction"); direction != carrier.end()) {
        entry.direction = direction_of(*direction);
      }
      if (const auto score = carrier.find("in_play_score"); score != carrier.end() && score->is_number()) {
        entry.in_play_score = score->get<double>();
      }
    }
    universe.days[*date].push_back(std::move(entry));
  }
  if (universe.days.empty()) {
    throw ToolError("Day-trading watchlist '" + std::string(name) + "' has no parseable in-play sessions");
  }
  return ResolvedUniverse{std::move(universe)};
}

ResolvedUniverse read_plain(std::string_view name, const Json& watchlist) {
  const auto items = watchlist.find("items");
  if (items == watchlist.end() || !items->is_array()) {
    throw ToolError("Invalid watchlist format (expected 'items' array)");
  }
  std::vector<std::string> symbols;
  for (const Json& item : *items) {
    std::optional<std::string> symbol;
    if (item.is_object()) {
      if (const auto data = item.find("data"); data != item.end()) symbol = string_member(*data, "symbol");
      if (!symbol) symbol = string_member(item, "symbol");
    }
    if (symbol) symbols.push_back(std::move(*symbol));
  }
  if (symbols.empty()) {
    throw ToolError("Watchlist '" + std::string(name) + "' has no symbols (or watchlist schema changed)");
  }
  return ResolvedUniverse{std::move(symbols)};
}

// One request on the blocking pool.
struct SendCall {
  const quenlor::http::HttpClient* client;
  quenlor::http::HttpRequest request;
  quenlor::http::HttpResult operator()() const { return client->send(request); }
};

}  // namespace watchlist_detail

std::optional<CalendarDate> parse_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  const auto day = number(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const CalendarDate date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                          std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string format_calendar_date(const CalendarDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::vector<std::string> DayUniverse::symbols() const {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& [date, entries] : days) {
    for (const InplayEntry& entry : entries) {
      if (seen.insert(entry.symbol).second) out.push_back(entry.symbol);
    }
  }
  return out;
}

std::vector<std::string> ResolvedUniverse::symbols() const {
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return *list;
  return std::get<DayUniverse>(value).symbols();
}

std::optional<std::filesystem::path> application_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "quenlor";
  }
  if (const std::optional<std::filesystem::path> home = home_directory()) {
    return *home / ".local" / "share" / "quenlor";
  }
  return std::nullopt;
}

ResolvedUniverse load_custom_watchlist_from_file(std::string_view name, const std::filesystem::path& file,
                                                 const std::optional<DateRange>& range) {
  using namespace watchlist_detail;
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || static_cast<std::size_t>(size) > kMaxStoreFileBytes) {
      throw ToolError("Failed to read watchlist store at " + file.string(), "the file is larger than 64 MiB");
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!in && !in.eof()) {
    throw ToolError("Failed to read watchlist store at " + file.string(), "the file cannot be opened or read");
  }
  Json document;
  try {
    document = quenlor::jsonrpc::parse_message(text);
  } catch (const quenlor::jsonrpc::MessageParseError& error) {
    throw ToolError("Failed to parse watchlist store JSON at " + file.string(), error.what());
  }
  const Json* watchlists = nullptr;
  if (document.is_object()) {
    if (const auto member = document.find("watchlists"); member != document.end() && member->is_array()) {
      watchlists = &*member;
    }
  } else if (document.is_array()) {
    watchlists = &document;
  }
  if (watchlists == nullptr) {
    throw ToolError("No watchlists found (expected top-level 'watchlists' array or root array)");
  }
  for (const Json& watchlist : *watchlists) {
    const std::optional<std::string> id = string_member(watchlist, "id");
    if (!id || *id != name) continue;
    if (string_member(watchlist, "type") == std::optional<std::string>("day_trading")) {
      return read_day_trading(name, watchlist, range);
    }
    return read_plain(name, watchlist);
  }
  throw ToolError("Watchlist '" + std::string(name) + "' not found");
}

ResolvedUniverse load_custom_watchlist_from_store(std::string_view name, const std::filesystem::path& store_path,
                                                  const std::optional<DateRange>& range) {
  std::vector<std::filesystem::path> candidates{store_path};
  if (const std::optional<std::filesystem::path> home = home_directory()) {
    candidates.push_back(*home / ".quenlor" / "watchlists.zir.json");
  }
  if (const std::optional<std::filesystem::path> data = application_data_dir()) {
    candidates.push_back(*data / "watchlists.zir.json");
  }
  std::vector<std::filesystem::path> unique;
  for (std::filesystem::path& candidate : candidates) {
    if (std::find(unique.begin(), unique.end(), candidate) == unique.end()) unique.push_back(std::move(candidate));
  }
  std::optional<ToolError> last_error;
  for (const std::filesystem::path& candidate : unique) {
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec) || ec) continue;
    try {
      return load_custom_watchlist_from_file(name, candidate, range);
    } catch (const ToolError& error) {
      last_error = error;
    }
  }
  if (last_error) throw *last_error;
  throw ToolError("Failed to locate a watchlist store for '" + std::string(name) + "' starting from " +
                  store_path.string());
}

WatchlistResolver::WatchlistResolver(std::filesystem::path store_path)
    : WatchlistResolver(std::move(store_path), WatchlistResolverSettings{vesko_data_base_url()}) {}

WatchlistResolver::WatchlistResolver(std::filesystem::path store_path, WatchlistResolverSettings settings)
    : store_path_(std::move(store_path)), settings_(std::move(settings)) {
  quenlor::http::HttpSettings http;
  http.connect_timeout = settings_.connect_timeout;
  http.request_timeout = settings_.request_timeout;
  http.max_response_bytes = std::size_t{64} << 20;
  client_ = std::make_unique<quenlor::http::HttpClient>(http);
  pool_ = std::make_shared<quenlor::async::BlockingPool>(2);
  if (settings_.cache_capacity == 0) settings_.cache_capacity = 1;
}

WatchlistResolver::~WatchlistResolver() = default;

void WatchlistResolver::set_auth(std::shared_ptr<AuthGuard> guard) {
  const std::lock_guard lock(auth_mutex_);
  auth_ = std::move(guard);
}

quenlor::http::HttpRequest WatchlistResolver::authed_get(std::string url) const {
  quenlor::http::HttpRequest request = quenlor::http::HttpRequest::get(std::move(url));
  std::optional<std::string> token;
  std::optional<std::string> email;
  {
    const std::lock_guard lock(auth_mutex_);
    if (auth_) {
      if (const std::optional<Credentials> current = auth_->current();
          current && !text_rules::trim(current->access_token).empty()) {
        token = current->access_token;
        email = current->email;
      }
    }
  }
  if (!token) {
    const char* env_token = std::getenv("QUENLOR_ACCESS_TOKEN");
    if (env_token != nullptr && !text_rules::trim(env_token).empty()) {
      token = env_token;
      if (const char* env_email = std::getenv("QUENLOR_EMAIL")) email = env_email;
    }
  }
  if (!token) return request;
  const std::string trimmed(text_rules::trim(*token));
  if (text_rules::lower_ascii(std::string_view(trimmed).substr(0, 7)) == "bearer ") {
    request.header("Authorization", trimmed);
  } else {
    request.header("Authorization", "Bearer " + trimmed);
  }
  if (email && !email->empty()) request.header("X-Quenlor-Email", *email);
  return request;
}

boost::asio::awaitable<quenlor::http::HttpResult> WatchlistResolver::send(quenlor::http::HttpRequest request) const {
  watchlist_detail::SendCall call{client_.get(), std::move(request)};
  co_return co_await pool_->run(std::move(call));
}

std::optional<ResolvedUniverse> WatchlistResolver::cache_lookup(const std::string& key) {
  const std::lock_guard lock(cache_mutex_);
  const auto found = cache_.find(key);
  if (found == cache_.end()) return std::nullopt;
  if (std::chrono::steady_clock::now() - found->second.fetched_at > found->second.ttl) return std::nullopt;
  found->second.last_used = ++use_counter_;
  return found->second.universe;
}

void WatchlistResolver::cache_store(const std::string& key, const ResolvedUniverse& universe,
                                    std::chrono::steady_clock::duration ttl) {
  const std::lock_guard lock(cache_mutex_);
  CacheEntry& entry = cache_[key];
  entry.universe = universe;
  entry.fetched_at = std::chrono::steady_clock::now();
  entry.ttl = ttl;
  entry.last_used = ++use_counter_;
  while (cache_.size() > settings_.cache_capacity) {
    auto oldest = cache_.begin();
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->second.last_used < oldest->second.last_used) oldest = it;
    }
    cache_.erase(oldest);
  }
}

boost::asio::awaitable<ResolvedUniverse> WatchlistResolver::resolve(std::string name,
                                                                    std::optional<CalendarDate> as_of,
                                                                    std::optional<DateRange> range) {
  std::string key = name + ":" + (as_of ? format_calendar_date(*as_of) : std::string()) + ":" +
                    (range ? format_calendar_date(range->start) + ".." + format_calendar_date(range->end)
                           : std::string());
  if (std::optional<ResolvedUniverse> cached = cache_lookup(key)) co_return std::move(*cached);
  ResolvedUniverse universe;
  std::chrono::steady_clock::duration ttl;
  if (watchlist_detail::is_resolver_standard_id(name)) {
    universe.value = co_await fetch_standard_index(name, as_of);
    ttl = settings_.index_ttl;
  } else {
    universe = load_custom_watchlist_from_store(name, store_path_, range);
    ttl = settings_.watchlist_ttl;
  }
  cache_store(key, universe, ttl);
  co_return universe;
}

boost::asio::awaitable<std::vector<std::string>> WatchlistResolver::resolve_symbols(
    std::string name, std::optional<CalendarDate> as_of) {
  const ResolvedUniverse universe = co_await resolve(std::move(name), as_of, std::nullopt);
  co_return universe.symbols();
}

boost::asio::awaitable<std::vector<std::string>> WatchlistResolver::fetch_standard_index(
    std::string name, std::optional<CalendarDate> as_of) {
  using watchlist_detail::Json;
  // Only the four ids come here, so the name is a plain path segment.
  quenlor::http::HttpRequest request = authed_get(settings_.base_url + "/api/v1/indices/" + name + "/constituents");
  if (as_of) request.param("date", format_calendar_date(*as_of));
  const quenlor::http::HttpResult result = co_await send(std::move(request));
  if (!result) throw ToolError(result.error().message);
  if (!result.value().success()) throw ToolError(quenlor::http::status_error(result.value()).message);
  Json reply;
  try {
    reply = quenlor::jsonrpc::parse_message(result.value().body);
  } catch (const quenlor::jsonrpc::MessageParseError& error) {
    throw ToolError(std::string("error decoding response body: ") + error.what());
  }
  const auto success = reply.is_object() ? reply.find("success") : reply.end();
  if (!reply.is_object() || success == reply.end() || !success->is_boolean()) {
    throw ToolError("error decoding response body: expected an object with a boolean \"success\"");
  }
  if (!success->get<bool>()) throw ToolError("Failed to load standard index '" + name + "'");
  const auto data = reply.find("data");
  if (data == reply.end() || data->is_null()) throw ToolError("No data returned for standard index '" + name + "'");
  const auto constituents = data->is_object() ? data->find("constituents") : data->end();
  if (!data->is_object() || constituents == data->end() || !constituents->is_array()) {
    throw ToolError("error decoding response body: expected \"data\".\"constituents\" as an array");
  }
  std::vector<std::string> symbols;
  symbols.reserve(constituents->size());
  for (const Json& constituent : *constituents) {
    const auto symbol = constituent.is_object() ? constituent.find("symbol") : constituent.end();
    if (!constituent.is_object() || symbol == constituent.end() || !symbol->is_string()) {
      throw ToolError("error decoding response body: a constituent without a string \"symbol\"");
    }
    symbols.push_back(symbol->get<std::string>());
  }
  co_return symbols;
}

}  // namespace zir::toolserver
