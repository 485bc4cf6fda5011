/*
 * Chooses which revision of the get-started documents the program shows and keeps the cached one
 * up to date from the service. A read takes the built-in revision and lets the cache file replace
 * it only if that is valid and newer. A sync reads that same local choice, sends its tag, and puts
 * a downloaded revision through the same two tests before writing it over the cache. Syncs take
 * turns on one process-wide lock. The commands start a sync as a detached job and wait for it only
 * up to a limit, with a shared flag telling the job that its caller has given up.
 */
#include "app/workspace/get_started_docs.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/account/account_settings.h"
#include "app/shell/app.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "common/async/async_mutex.h"
#include "common/async/blocking_pool.h"
#include "common/async/notify.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/log/log.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {
namespace get_started_detail {

using namespace boost::asio::experimental::awaitable_operators;

// The cache holds a few tens of kilobytes; anything far beyond is no cache of ours.
constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{16} << 20;

// A function-local static, so every sync in the process queues on the same mutex, created at first
// use.
async::AsyncMutex& sync_lock() {
  static async::AsyncMutex lock;
  return lock;
}

bool blank(std::string_view text) { return codec::trim_unicode_white_space(text).empty(); }

// Blocks on the file, so it is run on the pool. It only parses; newest() decides whether the
// result is valid and newer.
std::optional<GetStartedDocs> read_cached_now() {
  try {
    const std::string text = files::read_regular_file(get_started_docs_cache_path(), kMaxCacheBytes);
    return codec::read_json_text<GetStartedDocs>(text);
  } catch (const std::exception&) {
    return std::nullopt;  // missing, unreadable or unparsable: the built-in revision serves
  }
}

// The error is redirected and dropped, so a timer cancelled because the other side of the wait
// finished first ends normally instead of throwing.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds limit) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  boost::system::error_code ignored;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// Writes the revision over the cache: a temporary file created new (a
// leftover of a failed rename removed first, a link never written
// through), then renamed.
void write_cache(const GetStartedDocs& docs) {
  const std::filesystem::path path = get_started_docs_cache_path();
  if (!path.has_parent_path()) return;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) {
    log::warn("get-started-docs cache directory failed: " + ec.message());
    return;
  }
  const std::string bytes = codec::to_json_text(docs);
  std::filesystem::path temporary = path;
  // "get_started_docs.json" becomes "get_started_docs.json.tmp" in the same directory, so the
  // rename never crosses file systems.
  temporary.replace_extension("json.tmp");
  std::filesystem::remove(temporary, ec);
  try {
    files::replace_file_through(temporary, path, bytes, 0644);
  } catch (const files::FileError& e) {
    log::warn(std::string("get-started-docs cache write failed: ") + e.what());
  }
}

boost::asio::awaitable<void> sync(async::BlockingPool& pool, std::shared_ptr<std::atomic<bool>> abandoned) {
  // Held until the coroutine ends, so the local read, the request and the write of one sync never
  // interleave with another's.
  auto held = co_await sync_lock().lock();
  // The wait for the lock may have outlasted the caller's limit; then no request is sent.
  if (abandoned->load()) co_return;
  // Read under the lock, so it sees what the previous sync wrote. The tag sent and the comparison
  // below both use this one revision.
  const GetStartedDocs local = co_await read_get_started_docs_local(pool);
  http::HttpRequest request =
      http::HttpRequest::get(AccountSettings::from_environment().app_api_url + "/v1/get-started-docs");
  request.header("User-Agent", "Quenlor/1.0");
  request.header("If-None-Match", revision_tag(local));
  // Captures the shared flag by value, so it stays alive as long as the request may ask for it.
  request.cancelled = [abandoned] { return abandoned->load(); };
  const http::HttpClient client;
  const http::HttpResult result = co_await http::async_send(pool, client, std::move(request));
  if (abandoned->load()) co_return;
  if (!result) {
    log::warn("get-started-docs sync request failed: " + result.error().message);
    co_return;
  }
  const http::HttpResponse& response = result.value();
  // Must come before the success test, which would log these two as failures.
  if (response.status == 304 || response.status == 403) co_return;
  if (!response.success()) {
    log::warn("get-started-docs sync non-success status: " + http::status_code_text(response.status));
    co_return;
  }
  GetStartedDocs remote;
  try {
    remote = codec::read_json_text<GetStartedDocs>(response.body);
  } catch (const codec::CodecError& e) {
    log::warn(std::string("get-started-docs sync invalid JSON: ") + e.what());
    co_return;
  }
  // An invalid revision must not reach the cache: newest() would pass it over on every read, and a
  // good cached one would be lost.
  if (!valid(remote)) {
    log::warn("get-started-docs sync invalid document definition");
    co_return;
  }
  if (!is_newer(remote, local)) co_return;
  // Written on the pool, after the last point at which the sync could be abandoned.
  std::function<void()> write = [remote = std::move(remote)] { write_cache(remote); };
  co_await pool.run(std::move(write));
}

// Shared by the waiting caller and the detached job, so it lives until the later of the two is
// done with it.
struct SyncJob {
  async::Latch done;
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

// Owns its share of the job but only refers to the pool, which must outlive even a job whose
// caller has timed out.
boost::asio::awaitable<void> run_job(async::BlockingPool& pool, std::shared_ptr<SyncJob> job) {
  try {
    co_await sync(pool, job->abandoned);
  } catch (const std::exception& e) {
    log::warn(std::string("get-started-docs sync failed: ") + e.what());
  }
  // Reached after a caught failure too; otherwise the caller would sit out its whole limit.
  job->done.set();
}

}  // namespace get_started_detail

using namespace get_started_detail;

GetStartedDocs read_bundled_get_started_docs(std::string_view text) {
  try {
    return codec::read_json_text<GetStartedDocs>(text);
  } catch (const codec::CodecError&) {
    throw std::logic_error("bundled get_started_docs.json must be valid");
  }
}

GetStartedDocs bundled_get_started_docs() { return read_bundled_get_started_docs(kBundledGetStartedDocs); }

std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text) {
  const auto at = zir::parse_rfc3339(text);
  if (!at) return std::nullopt;
  return at->time_since_epoch().count();
}

// Requires at least one document, a readable time, non-blank key, title and template in each,
// distinct keys, and an entry equal to one of the keys. With keys "a" and "b", entry "c" fails.
bool valid(const GetStartedDocs& docs) {
  if (docs.docs.empty() || !parse_rfc3339_nanos(docs.last_updated)) return false;
  std::set<std::string_view> keys;
  bool entry_found = false;
  for (const GetStartedDoc& doc : docs.docs) {
    if (blank(doc.key) || blank(doc.title) || blank(doc.content_template)) return false;
    if (!keys.insert(doc.key).second) return false;
    entry_found = entry_found || doc.key == docs.entry;
  }
  return entry_found;
}

bool is_newer(const GetStartedDocs& candidate, const GetStartedDocs& local) {
  // The version outranks the time: 10 beats 9 even with an earlier last_updated.
  if (candidate.version != local.version) return candidate.version > local.version;
  const auto theirs = parse_rfc3339_nanos(candidate.last_updated);
  if (!theirs) return false;
  const auto ours = parse_rfc3339_nanos(local.last_updated);
  // Compares instants, not text: 01:00+01:00 and 00:00Z on one day are equal, so neither is newer.
  // An unreadable local time loses to a readable one.
  return !ours || *theirs > *ours;
}

// On a tie the local revision stays, so a cache left from before a newer built-in revision is
// ignored.
GetStartedDocs newest(GetStartedDocs local, std::optional<GetStartedDocs> cached) {
  if (cached && valid(*cached) && is_newer(*cached, local)) return std::move(*cached);
  return local;
}

std::string revision_tag(const GetStartedDocs& docs) {
  // The quotes belong to the value, since HTTP entity tags are quoted strings.
  std::string tag = "\"";
  tag += std::to_string(docs.version);
  tag += ':';
  tag += docs.last_updated;
  tag += ':';
  tag += std::to_string(docs.docs.size());
  tag += '"';
  return tag;
}

std::filesystem::path get_started_docs_cache_path() {
  std::filesystem::path root;
  if (const auto home = files::home_directory()) {
    root = *home;
  } else {
    std::error_code ec;
    // On failure this yields an empty path, and the result is then relative.
    root = std::filesystem::current_path(ec);
  }
  return root / ".quenlor" / "get_started_docs.json";
}

boost::asio::awaitable<GetStartedDocs> read_get_started_docs_local(async::BlockingPool& pool) {
  GetStartedDocs built_in = bundled_get_started_docs();
  std::function<std::optional<GetStartedDocs>()> read = read_cached_now;
  std::optional<GetStartedDocs> cached = co_await pool.run(std::move(read));
  co_return newest(std::move(built_in), std::move(cached));
}

// Nobody else holds this flag, so the sync is never abandoned; exceptions reach the caller instead
// of being logged as in run_job.
boost::asio::awaitable<void> sync_get_started_docs_cache(async::BlockingPool& pool) {
  co_await sync(pool, std::make_shared<std::atomic<bool>>(false));
}

boost::asio::awaitable<void> refresh_get_started_docs(async::BlockingPool& pool, std::chrono::milliseconds limit) {
  auto job = std::make_shared<SyncJob>();
  // The sync runs on its own so that the time-out never waits for it; an
  // abandoned one stops at its next step and writes nothing.
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, run_job(pool, job), boost::asio::detached);
  // Whichever ends first cancels the other: index 0 is the job's latch, 1 the timer. Only the wait
  // on the latch is cancelled, not the job itself.
  const auto outcome = co_await (job->done.wait() || sleep_for(limit));
  if (outcome.index() == 1) {
    job->abandoned->store(true);
    log::warn("get-started-docs refresh timed out; using newest local revision");
  }
}

void install_get_started_docs(AppServices& services, CommandRegistry& commands) {
  services.sync_get_started_docs = [](App& app) -> boost::asio::awaitable<void> {
    co_await refresh_get_started_docs(app.runtime().blocking());
  };
  commands.bind("get_started_docs_read", [](CommandContext call) -> boost::asio::awaitable<codec::JsonValue> {
    async::BlockingPool& pool = call.app().runtime().blocking();
    // Finishes or times out before the read below, so a revision just cached is the one returned.
    co_await refresh_get_started_docs(pool);
    co_return codec::to_json_value(co_await read_get_started_docs_local(pool));
  });
  commands.bind("sync_get_started_docs", [](CommandContext call) -> boost::asio::awaitable<codec::JsonValue> {
    co_await refresh_get_started_docs(call.app().runtime().blocking());
    // Null also after a failed or timed-out sync, which is only logged.
    co_return nullptr;
  });
}

}  // namespace quenlor::app
