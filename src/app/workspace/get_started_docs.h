#pragma once
// The get-started documents of the web view: one revision built in, one
// cached in ~/.quenlor/get_started_docs.json, and the one the maker's
// application service publishes.
//
//   get_started_docs_read  -> GetStartedDocs (the newest local revision, after a sync)
//   sync_get_started_docs  -> null
//
// Each command runs one sync bounded by 3 s (the wait for the one sync
// that may run at a time included); past that it answers from what is
// local and warns "get-started-docs refresh timed out; using newest local
// revision", and the abandoned sync writes nothing. A sync sends GET
// <QUENLOR_APP_API_URL>/v1/get-started-docs with "User-Agent: Quenlor/1.0"
// and If-None-Match "<version>:<last_updated>:<count>" of the local revision,
// no credentials; it writes a valid, newer 2xx answer to the cache as
// compact JSON (temporary file created new beside it, then renamed over
// it). 304 and 403 are silent; every other failure is a warning
// "get-started-docs sync ...". A cache that is missing, unreadable or not a
// valid, newer revision is passed over for the built-in one, silently.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/record.h"

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

class CommandRegistry;
struct AppServices;

struct GetStartedDoc {
  std::string key;
  std::string title;
  std::string content_template;
  std::optional<std::string> collection;
  std::vector<std::string> tags;
  QUENLOR_RECORD(GetStartedDoc, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(content_template, "content_template"), QUENLOR_FIELD(collection, "collection"),
                 QUENLOR_FIELD(tags, "tags").omitted_when_empty())
  bool operator==(const GetStartedDoc&) const = default;
};

struct GetStartedDocs {
  std::uint32_t version = 0;
  std::string last_updated;
  std::string entry;
  std::vector<GetStartedDoc> docs;
  QUENLOR_RECORD(GetStartedDocs, QUENLOR_FIELD(version, "version"), QUENLOR_FIELD(last_updated, "last_updated"),
                 QUENLOR_FIELD(entry, "entry"), QUENLOR_FIELD(docs, "docs"))
  bool operator==(const GetStartedDocs&) const = default;
};

// The built-in revision's text (get_started_docs.json, embedded at build time).
extern const std::string_view kBundledGetStartedDocs;

// The built-in revision; std::logic_error "bundled get_started_docs.json
// must be valid" when its text does not read (a fault of the build).
GetStartedDocs bundled_get_started_docs();
GetStartedDocs read_bundled_get_started_docs(std::string_view text);

// Unix nanoseconds of an RFC 3339 time ("Z" or an offset, fractions
// allowed); nothing when it is not one.
std::optional<std::int64_t> parse_rfc3339_nanos(std::string_view text);
bool valid(const GetStartedDocs& docs);
// Whether `candidate` is newer than `local` (version, then instant).
bool is_newer(const GetStartedDocs& candidate, const GetStartedDocs& local);
// `cached` when it is there, valid and newer than `local`; else `local`.
GetStartedDocs newest(GetStartedDocs local, std::optional<GetStartedDocs> cached);
// "\"9:2026-11-16T06:58:21Z:7\"".
std::string revision_tag(const GetStartedDocs& docs);

// ~/.quenlor/get_started_docs.json (./.quenlor/... without a home).
std::filesystem::path get_started_docs_cache_path();

// The newest of the built-in and the cached revision.
boost::asio::awaitable<GetStartedDocs> read_get_started_docs_local(async::BlockingPool& pool);
// One sync with the service (under the process's sync lock).
boost::asio::awaitable<void> sync_get_started_docs_cache(async::BlockingPool& pool);
// The sync bounded by 3 s (or `limit`).
boost::asio::awaitable<void> refresh_get_started_docs(async::BlockingPool& pool,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(3));

// The two commands, and the start-up sync (AppServices::sync_get_started_docs).
void install_get_started_docs(AppServices& services, CommandRegistry& commands);

}  // namespace quenlor::app
