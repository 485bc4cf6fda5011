/*
 * Fetches the session calendars over HTTP and turns failures of transport, status or decoding into
 * a null snapshot. A request takes its warning texts from its purpose, borrows the process-wide
 * client, and checks the outcome in that order before it hands back a shared immutable snapshot.
 * The cache-validity path puts a single-entry cache in front of this, and one mutex guards both
 * the entry and the replaceable clock. The test functions take that same mutex, so they may run
 * beside lookups.
 */
#include "zir/instruments/trading_hours.h"

#include <exception>
#include <mutex>

#include "common/http/http_client.h"
#include "common/log/log.h"
#include "zir/instruments/data_service.h"

namespace zir {

namespace {

// A reply of the sessions around the present day is a few kilobytes; the cap
// only keeps a broken or hostile server from filling memory.
constexpr std::size_t kTradingHoursMaxReplyBytes = std::size_t{8} << 20;

// The views refer to string literals, which live as long as the process, so this struct can be
// returned by value; a text built at run time would dangle. The first and last texts end in a
// colon and space because the error message is appended to them, while the status text is logged
// as it stands.
struct TradingHoursTexts {
  std::string_view send_failed;
  std::string_view bad_status;
  std::string_view undecodable;
};

TradingHoursTexts trading_hours_texts(TradingHoursPurpose purpose) {
  switch (purpose) {
    case TradingHoursPurpose::CacheValidity:
      return {"Failed to fetch trading hours snapshot: ", "Trading hours snapshot request returned non-success status",
              "Failed to decode trading hours snapshot: "};
    case TradingHoursPurpose::LatestCompletedSession:
      return {"Failed to fetch replay capability trading hours: ",
              "Replay capability trading-hours request returned non-success status",
              "Failed to decode replay capability trading hours: "};
    case TradingHoursPurpose::LiveSession:
      return {"Failed to fetch swing-live trading hours: ", "Swing-live trading-hours request returned non-success status",
              "Failed to decode swing-live trading hours: "};
    case TradingHoursPurpose::TimedOrderEdge:
      return {"Failed to fetch timed-order trading hours: ",
              "Timed-order trading-hours request returned non-success status",
              "Failed to decode timed-order trading hours: "};
  }
  // Reached only for a value outside the enumerators. With no default label above, a compiler that
  // checks switches can still point out a purpose added without texts.
  return trading_hours_texts(TradingHoursPurpose::CacheValidity);
}

// The one client of every trading-hours request; null when it could not be
// built (reported once).
const quenlor::http::HttpClient* trading_hours_client() {
  // Built by the first caller while concurrent first callers wait, as the language guarantees for
  // local statics. A null result is kept as well, so a failed build is not tried again in this
  // process.
  static const std::unique_ptr<quenlor::http::HttpClient> client = []() -> std::unique_ptr<quenlor::http::HttpClient> {
    try {
      quenlor::http::HttpSettings settings;
      settings.connect_timeout = std::chrono::seconds(2);
      settings.request_timeout = std::chrono::seconds(4);
      settings.max_response_bytes = kTradingHoursMaxReplyBytes;
      settings.use_environment_proxy = false;
      return std::make_unique<quenlor::http::HttpClient>(std::move(settings));
    } catch (const std::exception& error) {
      quenlor::log::error("failed to build trading-hours client", {{"error", std::string_view(error.what())}});
      return nullptr;
    }
  }();
  return client.get();
}

// A null snapshot in an entry records a failed attempt, which differs from having no entry: it is
// answered as it is until its shorter lifetime ends.
struct CachedSnapshot {
  std::string url;
  std::chrono::steady_clock::time_point fetched_at;
  SharedTradingHoursSnapshot snapshot;
};

struct SnapshotCache {
  std::mutex mutex;  // held across the fetch
  std::optional<CachedSnapshot> entry;
  trading_hours_testing::SteadyClock clock;  // empty: the steady clock
};

SnapshotCache& snapshot_cache() {
  static SnapshotCache cache;
  return cache;
}

// Call with the cache mutex held, because the clock can be replaced under it. A test clock must
// not call back into the cache functions, since the mutex is not recursive.
std::chrono::steady_clock::time_point snapshot_now(const SnapshotCache& cache) {
  return cache.clock ? cache.clock() : std::chrono::steady_clock::now();
}

}  // namespace

std::string trading_hours_url() {
  std::string url = trading_hours_base_url();
  url.append(kTradingHoursPath);
  return url;
}

SharedTradingHoursSnapshot request_trading_hours_snapshot(TradingHoursPurpose purpose, std::string_view calendar,
                                                          const std::string& url) {
  const TradingHoursTexts texts = trading_hours_texts(purpose);
  const quenlor::http::HttpClient* client = trading_hours_client();
  if (client == nullptr) return nullptr;

  const quenlor::http::HttpResult result = client->send(quenlor::http::HttpRequest::get(url));
  if (!result) {
    const quenlor::http::HttpError& error = result.error();
    // A body over the cap was received but could not be kept: a body fault.
    const std::string_view prefix =
        error.kind == quenlor::http::HttpErrorKind::too_large ? texts.undecodable : texts.send_failed;
    quenlor::log::warn(std::string(prefix) + error.message, {{"calendar", calendar}});
    return nullptr;
  }
  const quenlor::http::HttpResponse& response = result.value();
  if (!response.success()) {
    quenlor::log::warn(texts.bad_status, {{"calendar", calendar}, {"status", response.status}});
    return nullptr;
  }
  TradingHoursResponse decoded;
  try {
    decoded = decode_trading_hours_response(response.body);
  } catch (const std::exception& error) {
    quenlor::log::warn(std::string(texts.undecodable) + error.what(), {{"calendar", calendar}});
    return nullptr;
  }
  // Testing data as well as success guards the dereference below: a reply can claim success and
  // still carry null.
  if (!decoded.success || !decoded.data) return nullptr;
  return std::make_shared<const TradingHoursSnapshot>(std::move(*decoded.data));
}

SharedTradingHoursSnapshot fetch_trading_hours_snapshot(std::string_view calendar, const std::string& url) {
  return request_trading_hours_snapshot(TradingHoursPurpose::CacheValidity, calendar, url);
}

SharedTradingHoursSnapshot cache_validity_snapshot(std::string_view calendar) {
  const std::string url = trading_hours_url();
  SnapshotCache& cache = snapshot_cache();
  // Locked before the lookup, so a caller that waited for another's fetch finds the entry that
  // fetch stored instead of sending its own request.
  const std::lock_guard lock(cache.mutex);
  if (cache.entry && cache.entry->url == url) {
    // The cast drops fractions of a second: a good snapshot aged 59.9 s counts as 59 and is
    // reused, and at 60.0 s it is fetched again.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(snapshot_now(cache) - cache.entry->fetched_at).count();
    const std::int64_t lifetime = cache.entry->snapshot ? 60 : 5;
    if (elapsed < lifetime) return cache.entry->snapshot;
  }
  SharedTradingHoursSnapshot snapshot = fetch_trading_hours_snapshot(calendar, url);
  // The time is read after the fetch, so a slow request does not use up its own lifetime: a
  // failure that starts at 0 s and ends at 4 s is reused until 9 s, not 5 s. The new entry
  // replaces the old one even after a failure or a change of address.
  cache.entry = CachedSnapshot{url, snapshot_now(cache), snapshot};
  return snapshot;
}

namespace trading_hours_testing {

void set_snapshot_clock(SteadyClock clock) {
  SnapshotCache& cache = snapshot_cache();
  const std::lock_guard lock(cache.mutex);
  cache.clock = std::move(clock);
}

// Drops only the entry and leaves a replaced clock in place; snapshots already handed out stay
// valid through their own references.
void reset_snapshot_cache() {
  SnapshotCache& cache = snapshot_cache();
  const std::lock_guard lock(cache.mutex);
  cache.entry.reset();
}

}  // namespace trading_hours_testing

}  // namespace zir
