/*
 * Stores a model catalogue as a JSON file together with its etag and the time it was fetched, and
 * reads it back. Saving turns the time into RFC 3339 text, builds the JSON and replaces the file;
 * loading runs the same path backwards and checks the time text after the JSON. Failures to read,
 * parse or write are thrown as OrdanoErr, except that a missing file simply gives no cache.
 * Loading does not look at age, so a caller has to ask is_fresh itself.
 */
#include "ordano/model/models_cache.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "common/codec/codec_error.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/record.h"
#include "common/file_io.h"
#include "ordano/common/ordano_err.h"

namespace ordano {

namespace {

// The shape of the file on disk, kept apart from ModelsCache because the time is text here. The
// quoted names are the JSON keys, so changing one affects files already written.
struct ModelsCacheFile {
  std::string fetched_at;
  std::optional<std::string> etag;
  std::vector<ModelInfo> models;

  static constexpr bool stream_style = true;
  QUENLOR_RECORD(ModelsCacheFile, QUENLOR_FIELD(fetched_at, "fetched_at"), QUENLOR_FIELD(etag, "etag"),
                 QUENLOR_FIELD(models, "models"))
};

// The catalogue of a service is a few hundred kilobytes; more is not a cache.
constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{64} << 20;

// The code is 0 because bad content has no errno behind it.
OrdanoErr invalid_data(std::string message) { return OrdanoErr::io(ExecIoError{"invalid data", std::move(message), 0}); }

// Reads exactly `count` ASCII digits, refusing signs and spaces, and leaves `out` alone on
// failure. It checks the bounds itself, so callers may pass a position near or past the end.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string format_rfc3339(UtcTime time) {
  using namespace std::chrono;
  // floor rounds toward the past, so the time within the day is not negative before 1970 either:
  // one nanosecond before the epoch becomes 1969-12-31, 23:59:59 and 999999999 ns.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const auto in_day = time - day;
  const auto secs = floor<seconds>(in_day);
  const auto nanos = (in_day - secs).count();
  const long long s = secs.count();
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), s / 3600, (s / 60) % 60,
                        s % 60);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // Writes the shortest of 3, 6 or 9 digits that loses nothing: 500000000 ns gives \".500\",
    // 1500000 gives \".001500\" and 1500 gives \".000001500\".
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09lld", static_cast<long long>(nanos));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += 'Z';
  return out;
}

std::optional<UtcTime> parse_rfc3339(std::string_view t) {
  using namespace std::chrono;
  int y, mo, d, h, mi, s;
  // The length test must come before the first index into the text; 19 is the length of the part
  // up to the seconds, \"YYYY-MM-DDTHH:MM:SS\".
  if (!digits(t, 0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, mo) || t[7] != '-' ||
      !digits(t, 8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2, h) || t[13] != ':' ||
      !digits(t, 14, 2, mi) || t[16] != ':' || !digits(t, 17, 2, s)) {
    return std::nullopt;
  }
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ok() refuses dates such as 30 February. Second 60 is accepted for leap seconds and counted as
  // 59 below.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::size_t at = 19;
  long long nanos = 0;
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t start = at;
    // Weight of the next digit in nanoseconds, so \".5\" adds 500000000. After nine digits it
    // reaches 0, and further digits are accepted but dropped.
    long long scale = 100'000'000;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      nanos += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  if (at >= t.size()) return std::nullopt;
  long long offset_minutes = 0;
  if (t[at] == 'Z' || t[at] == 'z') {
    ++at;
  } else if (t[at] == '+' || t[at] == '-') {
    int oh, om;
    if (!digits(t, at + 1, 2, oh) || at + 3 >= t.size() || t[at + 3] != ':' || !digits(t, at + 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    // The offset is later subtracted to reach UTC: 12:00 at +02:00 gives 120 minutes and becomes
    // 10:00.
    offset_minutes = (oh * 60 + om) * (t[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  // Only instants a count of nanoseconds since 1970 holds (1677 to 2262).
  const long long epoch_seconds = static_cast<long long>(sys_days{ymd}.time_since_epoch().count()) * 86'400 +
                                  h * 3600LL + mi * 60LL + (s > 59 ? 59 : s) - offset_minutes * 60;
  // The spare second leaves room for the fraction added below, so the sum still fits in 64 bits.
  constexpr long long kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (epoch_seconds < -kLimit || epoch_seconds > kLimit) return std::nullopt;
  return UtcTime{seconds{epoch_seconds}} + nanoseconds{nanos};
}

bool ModelsCache::is_fresh(std::chrono::nanoseconds ttl, UtcTime now) const noexcept {
  using namespace std::chrono;
  // A zero or negative ttl turns the cache off, even for one fetched at this very instant.
  // Otherwise an age equal to the ttl still counts as fresh.
  if (ttl <= nanoseconds::zero()) return false;
  return now - fetched_at <= ttl;
}

bool ModelsCache::is_fresh(std::chrono::nanoseconds ttl) const {
  return is_fresh(ttl, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::string models_cache_text(const ModelsCache& cache) {
  ModelsCacheFile file{format_rfc3339(cache.fetched_at), cache.etag, cache.models};
  std::string out;
  quenlor::codec::write_json_text_pretty(out, file);
  return out;
}

ModelsCache read_models_cache_text(std::string_view text) {
  ModelsCacheFile file;
  try {
    file = quenlor::codec::read_json_text<ModelsCacheFile>(text);
  } catch (const quenlor::codec::CodecError& error) {
    throw invalid_data(error.what());
  }
  const auto at = parse_rfc3339(file.fetched_at);
  if (!at) throw invalid_data("invalid RFC 3339 date-time in `fetched_at`: \"" + file.fetched_at + "\"");
  return ModelsCache{*at, std::move(file.etag), std::move(file.models)};
}

std::optional<ModelsCache> load_cache(const std::filesystem::path& path) {
  std::string text;
  try {
    text = quenlor::files::read_regular_file(path, kMaxCacheBytes);
  } catch (const quenlor::files::FileError& error) {
    // Just a failed open with ENOENT means \"no cache yet\". Other errors are thrown, and so is
    // unreadable content, so callers must be ready for both outcomes.
    if (error.opening() && error.code() == ENOENT) return std::nullopt;
    throw OrdanoErr::io(ExecIoError{"other", error.what(), error.code()});
  }
  return read_models_cache_text(text);
}

void save_cache(const std::filesystem::path& path, const ModelsCache& cache) {
  std::error_code ec;
  // A bare file name has no parent to create. Directories that already exist are not an error.
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw OrdanoErr::io(ExecIoError{"other", ec.message(), ec.value()});
  }
  // The whole text is built before the file is touched, so a failure here leaves an existing cache
  // as it was.
  const std::string text = models_cache_text(cache);
  try {
    quenlor::files::replace_file_atomically(path, text, 0644);
  } catch (const quenlor::files::FileError& error) {
    throw OrdanoErr::io(ExecIoError{"other", error.what(), error.code()});
  }
}

}  // namespace ordano
