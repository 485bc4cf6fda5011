#include "zir/instruments/roll_calendar.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/codec/codec_error.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "zir/instruments/data_file.h"
#include "zir/market/text_rules.h"
#include "zir/instruments/warnings.h"

namespace zir {
namespace {

// Roll calendars are a few kilobytes; the caps keep a broken server or file
// from filling memory.
constexpr std::size_t kRollCalendarMaxBytes = std::size_t{16} << 20;
constexpr std::size_t kCombinedRollFileMaxBytes = std::size_t{256} << 20;

constexpr std::string_view kNoCredentialsFailure =
    "no vesko-data credentials (set QUENLOR_ACCESS_TOKEN / QUENLOR_EMAIL or pass with_auth)";

std::atomic<std::uint64_t> roll_calendar_tmp_sequence{0};

quenlor::http::HttpSettings roll_calendar_http_settings() {
  quenlor::http::HttpSettings settings;
  settings.max_response_bytes = kRollCalendarMaxBytes;
  return settings;
}

// The bytes of a regular file of at most `max_bytes`; nothing for anything
// else (a named pipe at the path is refused without waiting on it).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  try {
    return quenlor::files::read_regular_file(path, max_bytes);
  } catch (const quenlor::files::FileError&) {
    return std::nullopt;
  }
}

// The cache file of a root; nothing for a root that cannot name a file of
// the cache folder (empty, "." or "..", or holding a path separator or NUL):
// such a root is never read from or written to the disk, so no root can
// reach a file outside the folder.
std::optional<std::filesystem::path> roll_cache_file(const std::filesystem::path& folder, const std::string& root) {
  const bool names_a_file = !root.empty() && root != "." && root != ".." &&
                            root.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (!names_a_file) return std::nullopt;
  return folder / (root + ".json");
}

}  // namespace

std::filesystem::path default_roll_calendar_cache_dir() {
  std::filesystem::path base = ".";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') base = home;
  return base / ".quenlor" / "zir_data" / "futures" / "roll-calendar";
}

RollCalendarLoader::RollCalendarLoader(std::filesystem::path cache_dir)
    : RollCalendarLoader(std::move(cache_dir), roll_calendar_http_settings()) {}

RollCalendarLoader::RollCalendarLoader(std::filesystem::path cache_dir, const quenlor::http::HttpSettings& http_settings)
    : cache_dir_(std::move(cache_dir)) {
  std::filesystem::create_directories(cache_dir_);
  client_ = std::make_shared<const quenlor::http::HttpClient>(http_settings);
  base_url_ = data_service_base_url();
}

RollCalendarLoader& RollCalendarLoader::with_auth(std::string access_token, std::string email) & {
  stored_credentials_ = DataServiceCredentials{std::move(access_token), std::move(email)};
  return *this;
}

RollCalendarLoader&& RollCalendarLoader::with_auth(std::string access_token, std::string email) && {
  stored_credentials_ = DataServiceCredentials{std::move(access_token), std::move(email)};
  return std::move(*this);
}

std::optional<DataServiceCredentials> RollCalendarLoader::credentials() const {
  if (stored_credentials_) {
    if (std::optional<DataServiceCredentials> stored =
            usable_credentials(stored_credentials_->access_token, stored_credentials_->email)) {
      return stored;
    }
  }
  return environment_data_service_credentials();
}

RollCalendar RollCalendarLoader::load_with(std::string_view root, bool allow_cache) const {
  const std::string normalized = normalize_roll_root(root);
  const std::optional<std::filesystem::path> path = roll_cache_file(cache_dir_, normalized);
  if (allow_cache && path && is_fresh(*path, max_age_)) {
    if (std::optional<RollCalendar> cached = read_calendar(*path, normalized)) return std::move(*cached);
  }

  FetchOutcome fetched = fetch(normalized);
  if (fetched.body) {
    RollCalendar calendar = parse_calendar(*fetched.body, normalized);
    if (path) write_atomic(*path, *fetched.body);
    return calendar;
  }

  const std::string prefix = "roll calendar for " + normalized + ": data API unreachable (" + fetched.failure + "); ";
  if (std::optional<RollCalendar> cached = path ? read_calendar(*path, normalized) : std::nullopt) {
    warn_instruments(prefix + "using cached copy");
    return std::move(*cached);
  }
  if (std::optional<RollCalendar> local = from_combined_local(normalized)) {
    warn_instruments(prefix + "using local ETL file");
    return std::move(*local);
  }
  // The not-found error names no cause; the log keeps the fetch's own
  // failure, which is what a user needs (a refused credential, a time-out).
  warn_instruments(prefix + "no cached copy or local file");
  throw RollCalendarError::not_found(normalized);
}

RollCalendarLoader::FetchOutcome RollCalendarLoader::fetch(const std::string& normalized_root) const {
  const std::optional<DataServiceCredentials> pair = credentials();
  if (!pair) return FetchOutcome{std::nullopt, std::string(kNoCredentialsFailure)};
  quenlor::http::HttpRequest request = quenlor::http::HttpRequest::get(
      quenlor::http::url_with_segments(base_url_, "/api/v1/futures/{}/roll-calendar", {normalized_root}));
  add_data_service_credentials(request, *pair);
  quenlor::http::HttpResult result = client_->send(request);
  if (!result) return FetchOutcome{std::nullopt, result.error().message};
  quenlor::http::HttpResponse& response = result.value();
  if (!response.success()) return FetchOutcome{std::nullopt, "HTTP " + response.status_text()};
  return FetchOutcome{std::move(response.body), {}};
}

std::optional<RollCalendar> RollCalendarLoader::read_calendar(const std::filesystem::path& path,
                                                              const std::string& normalized_root) {
  DataFileRead read = read_data_file(path, kRollCalendarMaxBytes);
  if (read.status != DataFileRead::Status::Read) return std::nullopt;
  return parse_calendar(read.text, normalized_root);
}

RollCalendar RollCalendarLoader::parse_calendar(std::string_view bytes, const std::string& normalized_root) {
  try {
    return decode_roll_calendar(bytes);
  } catch (const quenlor::codec::CodecError& error) {
    throw RollCalendarError::malformed(normalized_root, error.message());
  }
}

bool RollCalendarLoader::is_fresh(const std::filesystem::path& path, std::chrono::seconds max_age) {
  std::error_code error;
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, error);
  if (error) return false;
  const auto modified_at = std::chrono::file_clock::to_sys(modified);
  const auto now = std::chrono::system_clock::now();
  if (modified_at > now) return false;
  return now - modified_at < max_age;
}

void RollCalendarLoader::write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // Each writer has a temporary name of its own, so two loads of one root
  // never interleave their bytes before the rename.
  std::filesystem::path temporary = path;
  temporary.replace_extension("json.tmp." + std::to_string(::getpid()) + "." +
                              std::to_string(roll_calendar_tmp_sequence.fetch_add(1) + 1));
  {
    // A new file only: nothing already at the name (a link) is written through.
    const int fd = quenlor::files::create_new_file(temporary, 0666);
    if (fd < 0) return;
    bool ok = true;
    while (ok && !bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) std::filesystem::remove(temporary, error);
}

std::optional<RollCalendar> RollCalendarLoader::from_combined_local(const std::string& normalized_root) {
  const char* setting = std::getenv("QUENLOR_FUTURES_ROLL_CALENDAR");
  if (setting == nullptr || *setting == '\0' || !quenlor::codec::is_valid_utf8(setting)) return std::nullopt;
  const std::optional<std::string> text = read_whole_file(setting, kCombinedRollFileMaxBytes);
  if (!text) return std::nullopt;
  RollCalendarFile file;
  try {
    file = decode_roll_calendar_file(*text);
  } catch (const quenlor::codec::CodecError& error) {
    throw RollCalendarError::malformed(normalized_root, error.message());
  }
  return extract_from_combined(file, normalized_root);
}

}  // namespace zir
