#pragma once
// WatchlistResolver: turns the universe name a formula tool is given into
// symbols. The four standard index ids ("sp500", "nasdaq100", "dow30",
// "russell2000", exactly) are fetched from the maker's data service
// (GET {base}/api/v1/indices/{id}/constituents[?date=YYYY-MM-DD]); any other
// name is the id of a watchlist the application copied into a watchlist
// store file. A day-trading watchlist resolves to a per-day universe.
//
// Store files searched, in order (the first that yields the watchlist wins;
// when all existing ones fail, the last one's error is reported):
//   1. the configured store path;
//   2. <home>/.quenlor/watchlists.zir.json of the current user;
//   3. <application data folder>/watchlists.zir.json, the folder being
//      $XDG_DATA_HOME/quenlor, else <home>/.local/share/quenlor.
// Nothing outside these is read: no other user's folders.
//
// Results are cached in memory (standard indices 300 s, watchlists 60 s),
// at most `cache_capacity` keys, the least recently used dropped first.
// Data-service requests carry the signed-in user's credentials ("Bearer"
// token and "X-Quenlor-Email") from the shared guard, else from
// QUENLOR_ACCESS_TOKEN / QUENLOR_EMAIL; they time out (4 s to connect, 30 s
// in all) so one stalled reply cannot hold the one-request-at-a-time server.
//
// Errors: ToolError with the texts of the watchlist and index rules, e.g.
// "Watchlist '{name}' not found", "Failed to load standard index '{name}'",
// or the HTTP client's sentence. Failures are not cached.
// This header brings in Boost.Asio.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/http/http_client.h"

namespace quenlor::async {
class BlockingPool;
}

namespace zir::toolserver {

class AuthGuard;

using CalendarDate = std::chrono::year_month_day;

// "YYYY-MM-DD" exactly; nothing for anything else.
std::optional<CalendarDate> parse_calendar_date(std::string_view text);
std::string format_calendar_date(const CalendarDate& date);

enum class InplayDirection { Long, Short };

struct InplayEntry {
  std::string symbol;
  std::optional<InplayDirection> direction;
  std::optional<double> in_play_score;

  bool operator==(const InplayEntry&) const = default;
};

struct DayUniverse {
  std::map<CalendarDate, std::vector<InplayEntry>> days;

  // Every symbol once, at its first occurrence, days in date order.
  std::vector<std::string> symbols() const;
  bool operator==(const DayUniverse&) const = default;
};

struct ResolvedUniverse {
  std::variant<std::vector<std::string>, DayUniverse> value;

  std::vector<std::string> symbols() const;
  bool operator==(const ResolvedUniverse&) const = default;
};

struct DateRange {
  CalendarDate start;
  CalendarDate end;
};

// The application data folder: $XDG_DATA_HOME/quenlor, else
// <home>/.local/share/quenlor; nothing when neither is known.
std::optional<std::filesystem::path> application_data_dir();

// One store file.
ResolvedUniverse load_custom_watchlist_from_file(std::string_view name, const std::filesystem::path& file,
                                                 const std::optional<DateRange>& range);
// The search over the store files above.
ResolvedUniverse load_custom_watchlist_from_store(std::string_view name, const std::filesystem::path& store_path,
                                                  const std::optional<DateRange>& range);

struct WatchlistResolverSettings {
  std::string base_url;  // no trailing "/"
  std::chrono::milliseconds connect_timeout{4'000};
  std::chrono::milliseconds request_timeout{30'000};
  std::chrono::seconds index_ttl{300};
  std::chrono::seconds watchlist_ttl{60};
  std::size_t cache_capacity = 256;
};

class WatchlistResolver {
 public:
  // The base address from vesko_data_base_url().
  explicit WatchlistResolver(std::filesystem::path store_path);
  WatchlistResolver(std::filesystem::path store_path, WatchlistResolverSettings settings);
  ~WatchlistResolver();
  WatchlistResolver(const WatchlistResolver&) = delete;
  WatchlistResolver& operator=(const WatchlistResolver&) = delete;

  // The guard whose credentials the requests carry (read at each request).
  void set_auth(std::shared_ptr<AuthGuard> guard);

  const std::string& base_url() const { return settings_.base_url; }
  const std::filesystem::path& store_path() const { return store_path_; }

  boost::asio::awaitable<ResolvedUniverse> resolve(std::string name, std::optional<CalendarDate> as_of,
                                                   std::optional<DateRange> range);
  boost::asio::awaitable<std::vector<std::string>> resolve_symbols(std::string name,
                                                                   std::optional<CalendarDate> as_of);
  boost::asio::awaitable<std::vector<std::string>> fetch_standard_index(std::string name,
                                                                        std::optional<CalendarDate> as_of);

  // A GET of `url` with the credential headers.
  quenlor::http::HttpRequest authed_get(std::string url) const;
  // Sends a request with the resolver's client, off the calling thread.
  boost::asio::awaitable<quenlor::http::HttpResult> send(quenlor::http::HttpRequest request) const;

 private:
  struct CacheEntry {
    ResolvedUniverse universe;
    std::chrono::steady_clock::time_point fetched_at;
    std::chrono::steady_clock::duration ttl;
    std::uint64_t last_used = 0;
  };

  std::optional<ResolvedUniverse> cache_lookup(const std::string& key);
  void cache_store(const std::string& key, const ResolvedUniverse& universe, std::chrono::steady_clock::duration ttl);

  std::filesystem::path store_path_;
  WatchlistResolverSettings settings_;
  std::unique_ptr<quenlor::http::HttpClient> client_;
  std::shared_ptr<quenlor::async::BlockingPool> pool_;
  std::shared_ptr<AuthGuard> auth_;
  mutable std::mutex auth_mutex_;
  std::mutex cache_mutex_;
  std::unordered_map<std::string, CacheEntry> cache_;
  std::uint64_t use_counter_ = 0;
};

}  // namespace zir::toolserver
