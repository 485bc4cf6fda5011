/*
 * Turns what the bridge sends back into typed values and sorts the broker's error codes into
 * outcomes. read_hist_reply picks between an error and bars by the topic prefix; the bars pass
 * through the record forms, whose volume and size fields go through the two volume rules. Bar
 * times are converted separately by parse_tws_date, through a per-thread table of zones, the only
 * state kept between calls. Malformed text raises tws_runtime in both, while the plain record
 * readers let the codec's own error through. The classifiers of historical errors search
 * lowercased message text, and the order of their tests decides the outcome.
 */
#include "zir/bridge/tws/tws_replies.h"

#include <charconv>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <date/tz.h>

#include "common/codec/json_value_codec.h"
#include "common/codec/read_rules.h"
#include "common/codec/utf8.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/bridge/text_frames.h"

namespace zir {
namespace {

using quenlor::codec::Content;
using quenlor::codec::ContentSource;
using quenlor::codec::JsonValue;
using quenlor::codec::ReadContext;

// ---- numbers from text, as the bridge's own number readers take them

// A decimal floating-point number (sign, digits, point, exponent, "inf",
// "infinity", "nan" in any case); the reader's error text otherwise.
std::optional<double> parse_f64_text(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse float from empty string";
    return std::nullopt;
  }
  std::string_view body = text;
  bool negative = false;
  // from_chars takes a leading minus but no plus, so the sign is handled here for both.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double value = 0;
  // A second sign is refused before from_chars sees it; otherwise "+-5" would read as -5 and "--5"
  // as 5.
  const bool usable = !body.empty() && body.front() != '+' && body.front() != '-';
  const auto [end, parsed] = usable ? std::from_chars(body.data(), body.data() + body.size(), value)
                                    : std::from_chars_result{body.data(), std::errc::invalid_argument};
  if (parsed == std::errc::result_out_of_range && end == body.data() + body.size()) {
    // Well formed but beyond the finite range: strtod gives the infinity or
    // the zero the text tends to.
    value = std::strtod(std::string(body).c_str(), nullptr);
  } else if (parsed != std::errc() || end != body.data() + body.size() ||
             // from_chars also reads "nan(...)", which is no number here.
             body.find('(') != std::string_view::npos) {
    error = "invalid float literal";
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Casting a double outside the 64-bit range is undefined, so the ends are tested first. The upper
// bound is 2^63, which a double holds exactly while the largest std::int64_t is one less, hence
// >=; -2^63 itself fits, hence <. NaN becomes 0.
std::int64_t saturate(double value) noexcept {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::int64_t round_half_away(double value) noexcept { return saturate(std::round(value)); }
std::int64_t truncate_toward_zero(double value) noexcept { return saturate(std::trunc(value)); }

std::int64_t from_u64(std::uint64_t value) noexcept {
  return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(value);
}

// The volume of a text under a rounding rule; the error text when it is none.
std::optional<std::int64_t> volume_from_text(std::string_view text, std::int64_t (*fraction)(double),
                                             std::string& error) {
  // Whole numbers are tried first because a double is not exact beyond 2^53: 9007199254740993
  // would come out as 9007199254740992. The rounding rule is applied only to text the integer
  // reader refuses.
  if (const std::optional<std::int64_t> whole = parse_decimal_i64(text)) return whole;
  if (const std::optional<double> number = parse_f64_text(text, error)) return fraction(*number);
  return std::nullopt;
}

std::string content_json(const Content& content) {
  Content copy = content;
  return content_to_json_value(copy, true).dump();
}

// Rule A.
void read_volume_a(Content& c, std::int64_t& out, const ReadContext& ctx) {
  // Fractions are cut here, numeric or text, so 12.7 gives 12 where rule B gives 13. Null falls to
  // the default and is refused.
  switch (c.kind()) {
    case Content::Kind::U64: out = from_u64(c.as_u64()); return;
    case Content::Kind::I64: out = c.as_i64(); return;
    case Content::Kind::I32: out = c.as_i32(); return;
    case Content::Kind::F64: out = truncate_toward_zero(c.as_f64()); return;
    case Content::Kind::String: {
      std::string error;
      if (const auto value = volume_from_text(c.as_string(), truncate_toward_zero, error)) {
        out = *value;
        return;
      }
      quenlor::codec::throw_message(ctx, error);
    }
    default: quenlor::codec::throw_untagged(ctx, "Volume");
  }
}

// Rule B; null gives nothing.
std::optional<std::int64_t> volume_b(const Content& c, const ReadContext& ctx) {
  // Null is left to the caller: read_volume_b refuses it, read_optional_volume_b stores an empty
  // value, and parse_json_volume_value turns it into an error text.
  switch (c.kind()) {
    case Content::Kind::Null: return std::nullopt;
    case Content::Kind::U64: return from_u64(c.as_u64());
    case Content::Kind::I64: return c.as_i64();
    case Content::Kind::I32: return c.as_i32();
    case Content::Kind::F64: return round_half_away(c.as_f64());
    case Content::Kind::String: {
      std::string error;
      if (const auto value = volume_from_text(c.as_string(), round_half_away, error)) return value;
      quenlor::codec::throw_message(ctx, error);
    }
    default: quenlor::codec::throw_message(ctx, "invalid volume JSON: " + content_json(c));
  }
}

void read_volume_b(Content& c, std::int64_t& out, const ReadContext& ctx) {
  const std::optional<std::int64_t> value = volume_b(c, ctx);
  if (!value) quenlor::codec::throw_message(ctx, "invalid volume JSON: null");
  out = *value;
}

void read_optional_volume_b(Content& c, std::optional<std::int64_t>& out, const ReadContext& ctx) {
  out = volume_b(c, ctx);
}

void read_trade_size(Content& c, TwsTradeSize& out, const ReadContext& ctx) {
  read_volume_a(c, out.units, ctx);
  switch (c.kind()) {
    case Content::Kind::U64: out.as_read = static_cast<double>(c.as_u64()); return;
    case Content::Kind::I64: out.as_read = static_cast<double>(c.as_i64()); return;
    case Content::Kind::I32: out.as_read = c.as_i32(); return;
    case Content::Kind::F64: out.as_read = c.as_f64(); return;
    default: {
      // A text that is a whole number reads as it; otherwise as a number.
      std::string error;
      const std::string_view text = c.as_string();
      if (const std::optional<std::int64_t> whole = parse_decimal_i64(text)) {
        out.as_read = static_cast<double>(*whole);
      } else {
        out.as_read = parse_f64_text(text, error).value_or(0.0);
      }
      return;
    }
  }
}

}  // namespace

// Record forms (found by argument-dependent lookup from the readers below).
QUENLOR_RECORD_OF(OHLCVItem,
                  QUENLOR_FIELD(date, "Date"),
                  QUENLOR_FIELD(open, "Open"),
                  QUENLOR_FIELD(high, "High"),
                  QUENLOR_FIELD(low, "Low"),
                  QUENLOR_FIELD(close, "Close"),
                  QUENLOR_FIELD(volume, "Volume").read_with(read_volume_b))

QUENLOR_RECORD_OF(TwsRealtimeBarEvent,
                  QUENLOR_FIELD(reqId, "reqId"),
                  QUENLOR_FIELD(time, "time"),
                  QUENLOR_FIELD(open, "open"),
                  QUENLOR_FIELD(high, "high"),
                  QUENLOR_FIELD(low, "low"),
                  QUENLOR_FIELD(close, "close"),
                  QUENLOR_FIELD(volume, "volume").read_with(read_volume_a))

QUENLOR_RECORD_OF(TwsTickByTickEvent,
                  QUENLOR_FIELD(reqId, "reqId"),
                  QUENLOR_FIELD(tickType, "tickType"),
                  QUENLOR_FIELD(time, "time"),
                  QUENLOR_FIELD(price, "price"),
                  QUENLOR_FIELD(size, "size").read_with(read_optional_volume_b))

QUENLOR_RECORD_OF(TwsHistoricalTradeRecord,
                  QUENLOR_FIELD(reqId, "reqId"),
                  QUENLOR_FIELD(time, "time"),
                  QUENLOR_FIELD(price, "price"),
                  QUENLOR_FIELD(size, "size").read_with(read_trade_size),
                  QUENLOR_FIELD(exchange, "exchange"),
                  QUENLOR_FIELD(specialConditions, "specialConditions"),
                  QUENLOR_FIELD(pastLimit, "pastLimit").with_default(),
                  QUENLOR_FIELD(unreported, "unreported").with_default())

QUENLOR_RECORD_OF(TwsHistoricalTradeBatch,
                  QUENLOR_FIELD(reqId, "reqId"),
                  QUENLOR_FIELD(ticks, "ticks"))

VolumeRead parse_json_volume_value(const JsonValue& value) {
  // Applies rule B to a single value and returns a codec failure as text instead of throwing it.
  // The value is copied before capture, so the caller's stays as it was.
  VolumeRead out;
  try {
    Content content = quenlor::codec::capture_json_value(JsonValue(value));
    const ReadContext ctx{ContentSource::Json, true};
    out.value = volume_b(content, ctx);
    if (!out.value) out.error = "invalid volume JSON: null";
  } catch (const quenlor::codec::CodecError& error) {
    out.value.reset();
    out.error = error.message();
  }
  return out;
}

std::vector<OHLCVItem> read_ohlcv_items(std::string_view payload) {
  return quenlor::codec::read_json_text<std::vector<OHLCVItem>>(payload);
}

TwsRealtimeBarEvent read_realtime_bar_event(std::string_view payload) {
  return quenlor::codec::read_json_text<TwsRealtimeBarEvent>(payload);
}

TwsTickByTickEvent read_tick_by_tick_event(std::string_view payload) {
  return quenlor::codec::read_json_text<TwsTickByTickEvent>(payload);
}

TwsHistoricalTradeRecord read_historical_trade_record(JsonValue value) {
  return quenlor::codec::read_json_value<TwsHistoricalTradeRecord>(std::move(value));
}

TwsHistoricalTradeBatch read_historical_trade_batch(JsonValue value) {
  return quenlor::codec::read_json_value<TwsHistoricalTradeBatch>(std::move(value));
}

// ---- bar times

namespace {

bool all_digits(std::string_view text) noexcept {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// Needs text already checked to be digits and short enough for an int; the callers pass at most
// four characters.
int digits_value(std::string_view text) noexcept {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

// "YYYYMMDD HH:MM:SS" as local seconds, or the parser's complaint.
std::optional<date::local_seconds> parse_local_datetime(std::string_view text, std::string& error) {
  // Each d stands for a digit and the rest must match as written. The length is checked at each
  // position, so "20240102 09:30" is reported as ending early, and once the loop ends the fixed
  // offsets below (9 for the hour, 12 for the minute, 15 for the second) are known to lie within
  // the text.
  constexpr std::string_view kShape = "dddddddd dd:dd:dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (i >= text.size()) {
      error = "premature end of input";
      return std::nullopt;
    }
    const char c = text[i];
    const bool ok = kShape[i] == 'd' ? (c >= '0' && c <= '9') : c == kShape[i];
    if (!ok) {
      error = "input contains invalid characters";
      return std::nullopt;
    }
  }
  if (text.size() > kShape.size()) {
    error = "trailing input";
    return std::nullopt;
  }
  const date::year_month_day day{date::year(digits_value(text.substr(0, 4))),
                                 date::month(static_cast<unsigned>(digits_value(text.substr(4, 2)))),
                                 date::day(static_cast<unsigned>(digits_value(text.substr(6, 2))))};
  const int hour = digits_value(text.substr(9, 2));
  const int minute = digits_value(text.substr(12, 2));
  const int second = digits_value(text.substr(15, 2));
  // Years a UtcDateTime can hold in full.
  if (!day.ok() || day.year() < date::year(1678) || day.year() > date::year(2261) || hour > 23 || minute > 59 ||
      second > 60) {
    error = "input is out of range";
    return std::nullopt;
  }
  return date::local_days(day) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second == 60 ? 59 : second);
}

// One thread's zones by name, each with the offset span last used, so that a
// reply's bars convert without a database lookup per bar.
struct ZoneCursor {
  const date::time_zone* zone = nullptr;
  // The UTC instants, begin included and end excluded, over which offset holds; local time is UTC
  // plus offset.
  date::sys_seconds span_begin{};
  date::sys_seconds span_end{};
  std::chrono::seconds offset{0};
  bool has_span = false;
};

// Gives the calling thread's cursor for a zone, or null when the lookup fails. The last name is
// compared first, so a run of bars in one zone neither builds a string nor hashes. The pointer
// stays good while entries are added, as the map's elements do not move, but not past the clearing
// below; use it before the next call.
ZoneCursor* zone_cursor(std::string_view name) {
  thread_local std::unordered_map<std::string, ZoneCursor> cursors;
  thread_local std::string last_name;
  thread_local ZoneCursor* last = nullptr;
  if (last != nullptr && last_name == name) return last;
  auto found = cursors.find(std::string(name));
  if (found == cursors.end()) {
    const date::time_zone* zone = nullptr;
    try {
      zone = date::locate_zone(name);
    } catch (const std::exception&) {
      return nullptr;
    }
    // The zones a bridge names are few; a hostile stream of names cannot
    // grow the table past a small bound.
    if (cursors.size() >= 64) {
      // Clearing destroys the cursor that last points to, so last is reset before the insertion,
      // which may throw.
      cursors.clear();
      last = nullptr;
    }
    found = cursors.emplace(std::string(name), ZoneCursor{zone}).first;
  }
  last_name.assign(name);
  last = &found->second;
  return last;
}

// Converts local time to UTC, reusing the cursor's span when it can and refilling it when it
// cannot. A New York bar at 09:30 in January has an offset of -5 h, so it becomes 14:30 UTC.
UtcDateTime local_to_utc(ZoneCursor& cursor, date::local_seconds local) {
  using namespace std::chrono_literals;
  if (cursor.has_span) {
    const date::sys_seconds guess{local.time_since_epoch() - cursor.offset};
    // No clock change within a day of the guess: the local time is unique.
    if (guess >= cursor.span_begin + 24h && guess < cursor.span_end - 24h) return UtcDateTime(guess);
  }
  const date::local_info info = cursor.zone->get_info(local);
  // The hour skipped when clocks go forward names no instant, so it is refused, and the cursor
  // keeps its old span.
  if (info.result == date::local_info::nonexistent) tws_runtime("Ambiguous timezone conversion");
  // A repeated local time: the earlier instant, of the first span.
  cursor.span_begin = info.first.begin;
  cursor.span_end = info.first.end;
  cursor.offset = info.first.offset;
  // After a repeated hour the span is not reused, so the next bar asks the zone again; only a
  // unique answer serves later bars.
  cursor.has_span = info.result == date::local_info::unique;
  // 01:30 on the night New York clocks go back is taken with the earlier offset of -4 h, giving
  // 05:30 UTC rather than 06:30.
  return UtcDateTime(date::sys_seconds{local.time_since_epoch() - info.first.offset});
}

}  // namespace

// A colon anywhere selects the date-time form, whose last space splits off the zone name, as in
// "20240102 09:30:00 America/New_York". A time without a zone is refused, since its clock part is
// then looked up as the zone. Without a colon the text is a plain date and gives midnight UTC.
UtcDateTime parse_tws_date(std::string_view text) {
  if (text.find(':') != std::string_view::npos) {
    const std::size_t space = text.rfind(' ');
    if (space == std::string_view::npos) tws_runtime("Invalid date format");
    const std::string_view when = text.substr(0, space);
    const std::string_view zone_name = text.substr(space + 1);
    ZoneCursor* cursor = zone_cursor(zone_name);
    if (cursor == nullptr) tws_runtime("Invalid timezone: " + std::string(zone_name));
    std::string error;
    const std::optional<date::local_seconds> local = parse_local_datetime(when, error);
    if (!local) tws_runtime("Failed to parse datetime: " + error);
    return local_to_utc(*cursor, *local);
  }
  // Date form: the first eight characters.
  if (text.size() < 8) tws_runtime("Failed to parse daily date: premature end of input");
  const std::string_view digits = text.substr(0, 8);
  if (!all_digits(digits)) tws_runtime("Failed to parse daily date: input contains invalid characters");
  const date::year_month_day day{date::year(digits_value(digits.substr(0, 4))),
                                 date::month(static_cast<unsigned>(digits_value(digits.substr(4, 2)))),
                                 date::day(static_cast<unsigned>(digits_value(digits.substr(6, 2))))};
  if (!day.ok() || day.year() < date::year(1678) || day.year() > date::year(2261)) {
    tws_runtime("Failed to parse daily date: input is out of range");
  }
  return UtcDateTime(date::sys_days(day));
}

// ---- one historical publication

std::int32_t hist_topic_req_id(std::string_view topic) noexcept {
  // Reads 42 from "ibtws:hist:42" or "ibtws:hist:42:". Another prefix, no number, trailing text or
  // a value outside 32 bits gives -1.
  constexpr std::string_view kPrefix = "ibtws:hist:";
  if (topic.substr(0, kPrefix.size()) != kPrefix) return -1;
  std::string_view rest = topic.substr(kPrefix.size());
  while (!rest.empty() && rest.back() == ':') rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.front() == '+') return -1;
  std::int32_t id = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
  if (error != std::errc() || end != rest.data() + rest.size()) return -1;
  return id;
}

namespace {

// The value of `key` when it is a JSON integer that fits 64 signed bits.
std::optional<std::int64_t> integer_member(const JsonValue& object, std::string_view key) {
  // A number written 5.0 or a quoted "5" counts as missing, as does a member of anything but an
  // object.
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  // Tested first because unsigned values also answer to is_number_integer; without it a value
  // above the signed maximum would wrap to a negative one.
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

// The pointer refers into object and is good only while object lives unchanged; a missing member
// and one that is not a string both give null.
const std::string* string_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

JsonValue parse_json_or_runtime(std::string_view text) {
  try {
    return quenlor::codec::read_json_text<JsonValue>(text);
  } catch (const quenlor::codec::CodecError& error) {
    tws_runtime(error.message());
  }
}

}  // namespace

// Checks the encoding, then lets the topic decide the form. A topic that is neither an error nor a
// numbered history topic is still read as bars, with req_id -1.
TwsHistReply read_hist_reply(std::string_view topic, std::string_view payload) {
  if (!quenlor::codec::is_valid_utf8(payload)) tws_runtime("TWS reply not UTF-8: " + bridge::utf8_error(payload));
  TwsHistReply reply;
  if (topic.substr(0, 11) == "ibtws:error") {
    const JsonValue error = parse_json_or_runtime(payload);
    reply.kind = TwsHistReply::Kind::BridgeError;
    if (const std::optional<std::int64_t> id = integer_member(error, "reqId")) {
      // Keeps the low 32 bits, so an id of 4294967295 becomes -1. Without an integer id, req_id
      // stays at its default.
      reply.req_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*id)));
    }
    // -1 marks a missing or non-integer code; it matches none of the codes
    // classify_tws_historical_error tests, so such an error is classed as a plain failure whatever
    // its text.
    reply.code = integer_member(error, "errorCode").value_or(-1);
    const std::string* message = string_member(error, "error");
    reply.message = message != nullptr ? *message : "unknown TWS error";
    return reply;
  }
  reply.kind = TwsHistReply::Kind::Bars;
  reply.req_id = hist_topic_req_id(topic);
  try {
    reply.bars = read_ohlcv_items(payload);
  } catch (const quenlor::codec::CodecError& error) {
    tws_runtime(error.message());
  }
  return reply;
}

// ---- broker errors of historical requests

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Three answers: nothing when the message is no such notice, false for a disconnect, true for a
// connection. Test the optional itself before its value, as a disconnect is a present false.
std::optional<bool> tws_hmds_connection_notice(std::int64_t code, std::string_view message) {
  if (code != 165) return std::nullopt;
  const std::string lower = ascii_lower(message);
  if (contains(lower, "permission") || contains(lower, "not subscribed")) return std::nullopt;
  if (contains(lower, "hmds server disconnect occurred")) return false;
  if (contains(lower, "hmds server connection was successful")) return true;
  return std::nullopt;
}

// The first matching test decides, so their order is part of the result: refusals, connection
// notices, informational codes, empty answers, then the transient kinds, and a plain failure for
// the rest. Code 162 shows why the text matters: "pacing violation" gives Pacing, "hmds query
// returned no data" gives NoData, and unknown text a plain failure.
TwsHistErrorClass classify_tws_historical_error(std::int64_t code, std::string_view message) {
  const std::string lower = ascii_lower(message);
  const std::string text =
      "TWS historical request failed: " + std::string(message) + " (error " + std::to_string(code) + ")";
  auto failed = [&](std::optional<TransientDataErrorKind> transient) {
    TwsHistErrorClass out;
    out.kind = TwsHistErrorClass::Kind::Failed;
    if (transient) {
      out.error = InterpreterError(InterpreterError::TransientData{*transient, text});
    } else {
      out.error = InterpreterError::runtime(text);
    }
    return out;
  };
  // Goes first so that a permission message stays a plain failure even under a code handled as
  // transient below, such as 420.
  if (code == 200 || code == 203 || code == 300 || code == 321 || code == 354 || code == 10197 ||
      contains(lower, "permission") || contains(lower, "not subscribed")) {
    return failed(std::nullopt);
  }
  if (const std::optional<bool> notice = tws_hmds_connection_notice(code, message)) {
    TwsHistErrorClass out;
    out.kind = TwsHistErrorClass::Kind::HmdsNotice;
    out.connected = *notice;
    return out;
  }
  if (code >= 2000 && code <= 2999) return TwsHistErrorClass{TwsHistErrorClass::Kind::Informational, {}, false};
  // An empty window is an outcome of its own and not a failure, so no error is built for it.
  if ((code == 162 || code == 165) && contains(lower, "hmds query returned no data")) {
    return TwsHistErrorClass{TwsHistErrorClass::Kind::NoData, {}, false};
  }
  if (code == 100 || code == 420) return failed(TransientDataErrorKind::Pacing);
  if (code == 162 && contains(lower, "pacing violation")) return failed(TransientDataErrorKind::Pacing);
  if (code == 162 && (contains(lower, "service unavailable") || contains(lower, "temporarily unavailable"))) {
    return failed(TransientDataErrorKind::Upstream);
  }
  if (code == 502 || code == 504) return failed(TransientDataErrorKind::Connection);
  if (code == 1100) return failed(TransientDataErrorKind::Upstream);
  return failed(std::nullopt);
}

// ---- synchronous replies

std::vector<std::string> parse_managed_accounts(std::string_view reply) {
  // Text that is not JSON raises, but JSON without an "accounts" array gives an empty list, so
  // empty may mean either no accounts or an unexpected shape. Elements that are not strings are
  // skipped.
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(reply);
  } catch (const quenlor::codec::CodecError& error) {
    tws_runtime("TWS accounts JSON parse failed: " + error.message());
  }
  std::vector<std::string> accounts;
  if (!value.is_object()) return accounts;
  const auto found = value.find("accounts");
  if (found == value.end() || !found->is_array()) return accounts;
  for (const JsonValue& element : *found) {
    if (element.is_string()) accounts.push_back(element.get<std::string>());
  }
  return accounts;
}

UtcDateTime parse_tws_current_time(std::string_view reply) {
  const std::string_view trimmed = bridge::trim_unicode_space(reply);
  if (const std::optional<UtcDateTime> time = parse_rfc3339(trimmed)) return *time;
  const char* reason = trimmed.empty() ? "premature end of input" : "input is not an RFC 3339 date-time";
  tws_runtime("TWS current time parse failed for " + quoted_literal(trimmed) + ": " + reason);
}

// Tells whether a payload answers some other request than the expected one, judged by its shape
// alone. The doubtful cases lean differently: broken JSON is not foreign to a time request but is
// foreign to a contract request.
bool is_foreign_sync_reply(TwsSyncReply expected, std::string_view payload) {
  const std::string_view trimmed = bridge::trim_unicode_space(payload);
  switch (expected) {
    case TwsSyncReply::Any: return false;
    case TwsSyncReply::CurrentTime: {
      if (trimmed.empty() || (trimmed.front() != '{' && trimmed.front() != '[')) return false;
      try {
        const JsonValue value = quenlor::codec::read_json_text<JsonValue>(trimmed);
        return value.is_object() || value.is_array();
      } catch (const quenlor::codec::CodecError&) {
        return false;
      }
    }
    case TwsSyncReply::Accounts: return parse_rfc3339(trimmed).has_value();
    case TwsSyncReply::ContractDetails: {
      // Here the default is turned round: only a well-formed JSON array counts as the reply, so
      // empty text is foreign.
      if (trimmed.empty() || trimmed.front() != '[') return true;
      try {
        return !quenlor::codec::read_json_text<JsonValue>(trimmed).is_array();
      } catch (const quenlor::codec::CodecError&) {
        return true;
      }
    }
  }
  return false;
}

// ---- errors of live requests

std::optional<std::string> live_request_rejection(const JsonValue& payload, std::int32_t req_id) {
  // Gives a message only for an error event that carries this request's id and a code outside 2000
  // to 2999; an error with another id, or none, gives nothing.
  const std::string* event = string_member(payload, "event");
  if (event == nullptr || *event != "error") return std::nullopt;
  const std::optional<std::int64_t> id = integer_member(payload, "reqId");
  if (!id || *id != req_id) return std::nullopt;
  const std::optional<std::int64_t> code = integer_member(payload, "errorCode");
  // The same range classify_tws_historical_error treats as informational; an error without an
  // integer code is passed over too.
  if (!code || (*code >= 2000 && *code <= 2999)) return std::nullopt;
  const std::string* message = string_member(payload, "error");
  return "TWS live request " + std::to_string(req_id) + " rejected: " +
         (message != nullptr ? *message : std::string("unknown broker error")) + " (error " + std::to_string(*code) +
         ")";
}


}  // namespace zir
