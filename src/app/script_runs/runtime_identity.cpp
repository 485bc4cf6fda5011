/*
 * Derives repeatable ids for script runs by hashing the script and its normalised settings with
 * SHA-256. runtime_identity brings spellings of the same setting to one form, and feed_identity
 * lays the fields out in a fixed order for either a hasher or a byte string. Both sinks receive
 * the same bytes, so hashing the output of runtime_id_stream with runtime_id_of_stream gives what
 * compute_runtime_id gives directly. backtest_margin_runtime_id derives a further id from an
 * existing one and the request's saved arguments.
 */
#include "app/script_runs/runtime_identity.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <sodium.h>

#include "app/script_runs/run_settings.h"
#include "app/script_runs/tool_arguments.h"
#include "app/secure/secure_storage.h"
#include "common/ascii_case.h"
#include "common/codec/json_numbers.h"
#include "common/codec/utf8.h"
#include "common/float_text.h"
#include "zir/market/futures_symbols.h"
#include "zir/records/calendar_text.h"
#include "zir/toolserver/argument_helpers.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Feeds fields into a SHA-256 state or into a byte string alike.
class Hasher {
 public:
  Hasher() { crypto_hash_sha256_init(&state_); }
  void bare(std::string_view bytes) {
    crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  // The length in front keeps field boundaries in the hash: "ab" then "c" differs from "a" then
  // "bc".
  void field(std::string_view bytes) {
    const auto prefix = length_prefix(bytes.size());
    bare({prefix.data(), prefix.size()});
    bare(bytes);
  }
  // Finalising uses up the state, so a Hasher yields one id and must not be fed or finished again.
  std::string finish() {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state_, digest.data());
    return "rt-" + lower_hex(digest);
  }
  // `n` as 8 bytes, big-endian.
  static std::array<char, 8> length_prefix(std::uint64_t n) {
    std::array<char, 8> bytes{};
    // Filled from the last byte backwards: 258 ends in the bytes 1 and 2, with six zero bytes
    // before them.
    for (int i = 7; i >= 0; --i) {
      bytes[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xff);
      n >>= 8;
    }
    return bytes;
  }

 private:
  crypto_hash_sha256_state state_{};
};

// Must frame fields exactly as Hasher does, or the stored stream would no longer hash to the run's
// id.
class StreamWriter {
 public:
  void bare(std::string_view bytes) { out.append(bytes); }
  void field(std::string_view bytes) {
    const auto prefix = Hasher::length_prefix(bytes.size());
    out.append(prefix.data(), prefix.size());
    out.append(bytes);
  }
  std::string out;
};

// The order and framing of these fields are part of the id; changing either changes the ids of
// existing runs.
template <class Sink>
void feed_identity(Sink& sink, std::string_view script, const RuntimeIdentity& identity) {
  sink.bare(kRuntimeIdDomain);
  sink.field(kExecutionSemanticsTag);
  // The extra tag goes in when at least one ticker is a futures symbol, so runs without futures
  // hash without it.
  if (std::any_of(identity.tickers.begin(), identity.tickers.end(),
                  [](const std::string& t) { return zir::is_futures_display_symbol(t); })) {
    sink.field(kFuturesCollateralTag);
  }
  sink.field(script);
  sink.field(identity.provider);
  sink.field(identity.timeframe);
  sink.field(identity.start);
  sink.field(identity.end);
  const auto count = Hasher::length_prefix(identity.tickers.size());
  // The count is a field of its own, eight length bytes and then eight count bytes, and tells
  // where the ticker list ends and the capital begins.
  sink.field({count.data(), count.size()});
  for (const auto& ticker : identity.tickers) sink.field(ticker);
  sink.field(identity.initial_capital);
}

std::string lower_trimmed(std::string_view text) { return ascii_lower(codec::trim_unicode_white_space(text)); }

// Takes values below 100; 7 becomes "07".
void append_two(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// Keys of every object in byte order, at every depth.
JsonValue with_sorted_keys(const JsonValue& value) {
  if (value.is_array()) {
    JsonValue out = JsonValue::array();
    // Elements keep their places; just the objects inside them are reordered.
    for (const auto& element : value) out.push_back(with_sorted_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::string_view> keys;
  keys.reserve(value.size());
  // The views point at keys owned by `value`, which is not changed here.
  for (auto it = value.begin(); it != value.end(); ++it) keys.emplace_back(it.key());
  std::sort(keys.begin(), keys.end());
  JsonValue out = JsonValue::object();
  for (const auto key : keys) out[std::string(key)] = with_sorted_keys(*value.find(key));
  return out;
}

}  // namespace

std::string canonical_runtime_date(std::string_view text, std::optional<zir::BarSize> bar_size) {
  const std::string_view trimmed = codec::trim_unicode_white_space(text);
  std::optional<zir::UtcDateTime> at = zir::parse_rfc3339(trimmed);
  if (!at) {
    const YmdRead read = read_ymd_date(trimmed);
    if (read.date) at = zir::utc_from_unix_seconds(zir::days_from_civil(*read.date) * 86400);
  }
  // A text that is no date is kept, trimmed, so an id can still be computed from it.
  if (!at) return std::string(trimmed);
  const auto since = at->time_since_epoch();
  // Rounds down, not towards zero: one second before 1970 belongs to day -1, leaving a time of day
  // of 23:59:59.
  const std::int64_t days = std::chrono::floor<std::chrono::days>(since).count();
  const zir::CivilDate date = zir::civil_from_days(days);
  std::string out;
  out.reserve(24);
  const std::string year = std::to_string(date.year);
  out.append(year.size() < 4 ? std::string(4 - year.size(), '0') : std::string());
  out.append(year);
  out.push_back('-');
  append_two(out, date.month);
  out.push_back('-');
  append_two(out, date.day);
  // Without an intraday bar size the time is dropped, after conversion to UTC:
  // "2024-03-05T23:30:00-05:00" becomes "2024-03-06", or "2024-03-06T04:30:00.000Z" when intraday.
  if (!bar_size || !bar_size->is_intraday()) return out;
  const auto in_day = since - std::chrono::days(days);
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(in_day).count();
  out.push_back('T');
  append_two(out, static_cast<unsigned>(ms / 3600000));
  out.push_back(':');
  append_two(out, static_cast<unsigned>(ms / 60000 % 60));
  out.push_back(':');
  append_two(out, static_cast<unsigned>(ms / 1000 % 60));
  out.push_back('.');
  const auto millis = static_cast<unsigned>(ms % 1000);
  // Three digits in two steps: 45 gives "0" and then "45".
  out.push_back(static_cast<char>('0' + millis / 100));
  append_two(out, millis % 100);
  out.push_back('Z');
  return out;
}

std::string canonical_capital_text(double capital) {
  std::string out;
  append_plain_float_text(out, capital);
  return out;
}

std::vector<std::string> canonical_runtime_tickers(const std::vector<std::string>& tickers) {
  std::vector<std::string> out;
  out.reserve(tickers.size());
  for (const auto& ticker : tickers) {
    std::string_view t = codec::trim_unicode_white_space(ticker);
    while (!t.empty() && t.front() == '$') t.remove_prefix(1);
    if (!t.empty()) out.push_back(ascii_upper(t));
  }
  std::stable_sort(out.begin(), out.end());
  // std::unique removes neighbouring repeats, so the sort must come first. "$spy", "QQQ" and " SPY
  // " end as "QQQ" and "SPY", whatever order they came in.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

RuntimeIdentity runtime_identity(std::string_view provider, std::string_view timeframe, std::string_view start,
                                 std::string_view end, double initial_capital,
                                 const std::vector<std::string>& tickers) {
  std::optional<zir::BarSize> bar_size;
  try {
    bar_size = zir::toolserver::parse_bar_size(timeframe);
  } catch (const std::exception&) {
  }
  RuntimeIdentity identity;
  identity.provider = lower_trimmed(provider);
  identity.timeframe = bar_size ? bar_size->to_string() : lower_trimmed(timeframe);
  identity.start = canonical_runtime_date(start, bar_size);
  identity.end = canonical_runtime_date(end, bar_size);
  identity.tickers = canonical_runtime_tickers(tickers);
  identity.initial_capital = canonical_capital_text(initial_capital);
  return identity;
}

std::string runtime_id_stream(std::string_view script, const RuntimeIdentity& identity) {
  StreamWriter writer;
  feed_identity(writer, script, identity);
  // A member is not moved out implicitly on return, so the move avoids copying the whole script
  // text.
  return std::move(writer.out);
}

std::string runtime_id_of_stream(std::string_view bytes) {
  Hasher hasher;
  // Added without a length, since the stream already carries its own framing.
  hasher.bare(bytes);
  return hasher.finish();
}

std::string compute_runtime_id(std::string_view script, std::string_view provider, std::string_view timeframe,
                               std::string_view start, std::string_view end, double initial_capital,
                               const std::vector<std::string>& tickers) {
  const RuntimeIdentity identity = runtime_identity(provider, timeframe, start, end, initial_capital, tickers);
  Hasher hasher;
  feed_identity(hasher, script, identity);
  return hasher.finish();
}

std::string backtest_margin_runtime_id(std::string runtime_id, const JsonValue& request) {
  JsonValue args = saved_backtest_arguments(request);
  if (request.is_object()) {
    for (const char* key : {"backtest_arguments", "report_id", "report_scope"}) {
      // A key of the request replaces one of the same name among the saved arguments.
      if (const auto found = request.find(key); found != request.end()) args[key] = *found;
    }
  }
  // With nothing to add, the run keeps the id it came with.
  if (args.empty()) return runtime_id;
  codec::canonicalize_json_numbers(args);
  // Keys are sorted before the text is made, so requests that differ just in key order get the
  // same id.
  const std::string text = codec::to_json_text(with_sorted_keys(args));
  Hasher hasher;
  hasher.bare(kMarginRuntimeIdDomain);
  // The incoming id is hashed too, so different runs with equal arguments stay apart.
  hasher.field(runtime_id);
  hasher.field(text);
  return hasher.finish();
}

}  // namespace quenlor::app
