/*
 * Turns the text of one Futu bridge payload into k-lines, bars, a server time or trade events. The
 * reply readers parse the JSON, test the envelope and the gateway's result code in a fixed order,
 * and only then convert the content; a failed test ends in reply_error. Live pushes are treated
 * more mildly: one that parses but does not fit gives an empty list. K-line and clock times are
 * cut to whole seconds by truncate_seconds, while trade ticks keep nanoseconds through
 * futu_ticker_event_time. No state is kept between calls, so the readers depend on their arguments
 * alone, apart from the time zone data used for ticks.
 */
#include "zir/bridge/futu/futu_replies.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include <date/tz.h>

#include "common/codec/json_value_codec.h"
#include "common/codec/read_rules.h"
#include "zir/bridge/futu/futu_commands.h"
#include "zir/bridge/payload_values.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/market/text_rules.h"

namespace zir {
QUENLOR_RECORD_OF(FutuJsonEnvelope,
                  QUENLOR_FIELD(type, "type"),
                  QUENLOR_FIELD(req_id, "req_id"),
                  QUENLOR_FIELD(ok, "ok"),
                  QUENLOR_FIELD(error, "error"),
                  QUENLOR_FIELD(data, "data"))
QUENLOR_RECORD_OF(FutuKLine,
                  QUENLOR_FIELD(is_blank, "is_blank").with_default(),
                  QUENLOR_FIELD(open_price, "open_price"),
                  QUENLOR_FIELD(high_price, "high_price"),
                  QUENLOR_FIELD(low_price, "low_price"),
                  QUENLOR_FIELD(close_price, "close_price"),
                  QUENLOR_FIELD(volume, "volume"),
                  QUENLOR_FIELD(timestamp, "timestamp"))

namespace {

using quenlor::codec::CodecError;
using quenlor::codec::Content;
using quenlor::codec::JsonValue;
using quenlor::codec::ReadContext;

// Being noreturn, this lets a caller dereference an optional right after the check that reports it
// empty.
[[noreturn]] void reply_error(std::string message) { throw InterpreterError::runtime(std::move(message)); }

// The bridge writes absent optional values of the gateway's replies as
// null; the k-line reply's message and code read such a null as empty.
void read_text_or_null(Content& c, std::string& out, const ReadContext& ctx) {
  // Null has to be caught before the string codec is asked; clearing out leaves no earlier text
  // behind. A key that is absent altogether is a different case, which this function does not
  // decide.
  if (c.kind() == Content::Kind::Null) {
    out.clear();
    return;
  }
  quenlor::codec::ValueCodec<std::string>::read(c, out, ctx);
}

// The counterpart of read_text_or_null for numbers: null becomes 0, so err_code can stay a plain
// integer and is printed as 0 in the ret_type error.
void read_i32_or_null(Content& c, std::int32_t& out, const ReadContext& ctx) {
  if (c.kind() == Content::Kind::Null) {
    out = 0;
    return;
  }
  quenlor::codec::ValueCodec<std::int32_t>::read(c, out, ctx);
}

// Holds the id alone, so the id can be taken from a reply of any type without its data having to
// fit a record.
struct FutuSyncReqIdRecord {
  std::int32_t req_id = 0;
};

struct FutuGetKlS2c {
  std::vector<FutuKLine> kl_list;
};

// ret_msg and err_code are plain values because their null is folded into "" and 0 on reading. s2c
// stays optional, so that a missing body and an empty k-line list give different errors.
struct FutuGetKlResponse {
  std::int32_t ret_type = 0;
  std::string ret_msg;
  std::int32_t err_code = 0;
  std::optional<FutuGetKlS2c> s2c;
};

// The data is typed here, so a data object that does not fit FutuGetKlResponse fails while the
// JSON is read, before ok or type is looked at.
struct FutuKlEnvelope {
  std::string type;
  std::int32_t req_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<FutuGetKlResponse> data;
};

// time is exchange-local text and is used only when timestamp is absent. The optional fields at
// the end are left out of the resulting trade event when they are missing, not replaced by zero.
struct FutuTicker {
  std::string time;
  std::int64_t sequence = 0;
  std::int32_t dir = 0;
  double price = 0;
  std::int64_t volume = 0;
  double turnover = 0;
  std::optional<double> recv_time;
  std::optional<std::int32_t> type;
  std::optional<std::int32_t> type_sign;
  std::optional<std::int32_t> push_data_type;
  std::optional<double> timestamp;

  // Equals the number of leading fields that are not optional, time to turnover; the five after
  // them may be missing. Adding a required field, or moving an optional one forward, means
  // changing this count too.
  static constexpr std::size_t positional_minimum = 6;
};

struct FutuGetTickerS2c {
  std::vector<FutuTicker> ticker_list;
};

// Unlike the k-line record, ret_msg and err_code stay optional here, so the error text can say
// "unknown" where the gateway gave none.
struct FutuGetTickerResponse {
  std::int32_t ret_type = 0;
  std::optional<std::string> ret_msg;
  std::optional<std::int32_t> err_code;
  std::optional<FutuGetTickerS2c> s2c;
};

struct FutuTickerEnvelope {
  std::string type;
  std::int32_t req_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<FutuGetTickerResponse> data;
};


// Field order matters as well as the keys, since k-line records can be read by position. The
// ticker records name the camel case key first and take snake case as an alias; the k-line records
// know snake case only.
QUENLOR_RECORD_OF(FutuSyncReqIdRecord, QUENLOR_FIELD(req_id, "req_id"))
QUENLOR_RECORD_OF(FutuGetKlS2c, QUENLOR_FIELD(kl_list, "kl_list").with_default())
QUENLOR_RECORD_OF(FutuGetKlResponse,
                  QUENLOR_FIELD(ret_type, "ret_type"),
                  QUENLOR_FIELD(ret_msg, "ret_msg").read_with(read_text_or_null),
                  QUENLOR_FIELD(err_code, "err_code").read_with(read_i32_or_null),
                  QUENLOR_FIELD(s2c, "s2c"))
QUENLOR_RECORD_OF(FutuKlEnvelope,
                  QUENLOR_FIELD(type, "type"),
                  QUENLOR_FIELD(req_id, "req_id"),
                  QUENLOR_FIELD(ok, "ok"),
                  QUENLOR_FIELD(error, "error"),
                  QUENLOR_FIELD(data, "data"))
QUENLOR_RECORD_OF(FutuTicker,
                  QUENLOR_FIELD(time, "time"),
                  QUENLOR_FIELD(sequence, "sequence"),
                  QUENLOR_FIELD(dir, "dir"),
                  QUENLOR_FIELD(price, "price"),
                  QUENLOR_FIELD(volume, "volume"),
                  QUENLOR_FIELD(turnover, "turnover"),
                  QUENLOR_FIELD(recv_time, "recvTime").alias("recv_time"),
                  QUENLOR_FIELD(type, "type"),
                  QUENLOR_FIELD(type_sign, "typeSign").alias("type_sign"),
                  QUENLOR_FIELD(push_data_type, "pushDataType").alias("push_data_type"),
                  QUENLOR_FIELD(timestamp, "timestamp"))
QUENLOR_RECORD_OF(FutuGetTickerS2c, QUENLOR_FIELD(ticker_list, "tickerList").alias("ticker_list").with_default())
QUENLOR_RECORD_OF(FutuGetTickerResponse,
                  QUENLOR_FIELD(ret_type, "retType").alias("ret_type"),
                  QUENLOR_FIELD(ret_msg, "retMsg").alias("ret_msg"),
                  QUENLOR_FIELD(err_code, "errCode").alias("err_code"),
                  QUENLOR_FIELD(s2c, "s2c").alias("s_2c"))
QUENLOR_RECORD_OF(FutuTickerEnvelope,
                  QUENLOR_FIELD(type, "type"),
                  QUENLOR_FIELD(req_id, "req_id"),
                  QUENLOR_FIELD(ok, "ok"),
                  QUENLOR_FIELD(error, "error"),
                  QUENLOR_FIELD(data, "data"))

}  // namespace

namespace {

// Cuts toward zero, so 12.9 gives 12 and -12.9 gives -12. NaN gives 0 and values past the 64-bit
// range stick to its ends, because casting those directly is undefined behaviour. It also serves
// for volumes, not only for times.
std::int64_t truncate_seconds(double value) noexcept {
  if (std::isnan(value)) return 0;
  // The literal has no exact double and rounds up to 2^63, so >= also stops 2^63 itself, the first
  // value the cast could not take.
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

// to_chars writes the fewest digits that read back to the same double, so 0.1 appears as "0.1" in
// an error text; to_string is only the fallback.
std::string shortest(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

std::string bits_hex(double value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return buffer;
}

// An envelope with a typed data record, read from the text.
template <class Envelope>
Envelope read_envelope(std::string_view payload, const char* lead) {
  try {
    return quenlor::codec::read_json_text<Envelope>(payload);
  } catch (const CodecError& error) {
    // lead must carry its own colon and space, as the codec's text is joined straight onto it.
    reply_error(std::string(lead) + error.message());
  }
}

}  // namespace

// ---- the envelope

std::optional<std::int32_t> futu_sync_req_id(std::string_view payload) {
  // Any read failure, including an id that is missing or does not fit 32 bits, becomes nullopt, so
  // a caller can pass over such a payload without handling exceptions.
  try {
    return quenlor::codec::read_json_text<FutuSyncReqIdRecord>(payload).req_id;
  } catch (const CodecError&) {
    return std::nullopt;
  }
}

FutuJsonEnvelope read_futu_json_envelope(std::string_view payload) {
  // The CodecError is passed on as it is; callers that want an InterpreterError go through
  // read_envelope.
  return quenlor::codec::read_json_text<FutuJsonEnvelope>(payload);
}

std::string futu_sync_error_message(const std::optional<std::string>& error, const std::optional<JsonValue>& data) {
  // A blank error counts as none: with error " " and a retMsg of "no quota" in data, the result is
  // "no quota".
  if (error && !instruments_text::is_blank(*error)) return *error;
  if (data) {
    if (const std::optional<std::string> message = json_string(*data, {"retMsg", "ret_msg"});
        message && !instruments_text::is_blank(*message)) {
      return *message;
    }
  }
  return "unknown error";
}

// ---- k-line history

std::vector<FutuKLine> read_futu_kl_reply(std::string_view payload, const Ticker& ticker) {
  // ok is tested before type, so a failed reply reports its own error whatever type it names. The
  // later tests rely on the earlier ones: data must be present before ret_type is read, and s2c
  // before its list.
  FutuKlEnvelope envelope = read_envelope<FutuKlEnvelope>(payload, "Invalid futu response json: ");
  if (!envelope.ok) reply_error("Futu GetKl failed: " + envelope.error.value_or("unknown error"));
  if (envelope.type != "GetKl") reply_error("Unexpected futu response type: " + envelope.type);
  if (!envelope.data) reply_error("Futu GetKl missing data field");
  FutuGetKlResponse& data = *envelope.data;
  if (data.ret_type != 0) {
    reply_error("Futu API ret_type=" + std::to_string(data.ret_type) + " err_code=" + std::to_string(data.err_code) +
         " msg=" + data.ret_msg);
  }
  if (!data.s2c) reply_error("Futu GetKl missing s2c field");
  // is_futu_empty_history recognises this case by the words "No kline data returned", so a change
  // of wording must be made in both places.
  if (data.s2c->kl_list.empty()) reply_error("No kline data returned for " + ticker.to_string());
  // The list is a member of a local, which a plain return would copy; the move hands over its
  // storage, and the envelope is not used afterwards.
  return std::move(data.s2c->kl_list);
}

std::vector<CachedBar> futu_history_bars(const std::vector<FutuKLine>& klines) {
  std::vector<CachedBar> bars;
  bars.reserve(klines.size());
  for (const FutuKLine& kline : klines) {
    if (kline.is_blank) continue;
    const std::int64_t seconds = truncate_seconds(kline.timestamp);
    // Since truncate_seconds maps NaN to 0, this drops a NaN timestamp along with zero, negative
    // ones and fractions such as 0.9.
    if (seconds < 1) continue;
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(seconds);
    // A second count beyond what an instant holds, including one clamped by truncate_seconds,
    // loses that k-line only; the rest of the reply is kept.
    if (!time) continue;
    CachedBar bar;
    bar.time = *time;
    bar.open = kline.open_price;
    bar.high = kline.high_price;
    bar.low = kline.low_price;
    bar.close = kline.close_price;
    bar.volume = kline.volume;
    bars.push_back(bar);
  }
  return bars;
}

// Compares text, not an error code, and finds the phrase anywhere in the message, so a prefix
// added on the way does not hide it.
bool is_futu_empty_history(const InterpreterError& error) {
  return error.text().find("No kline data returned") != std::string::npos;
}

// floor goes to the earlier midnight before 1970 too, where a cast would cut toward zero: one
// second before the epoch gives 1969-12-31, not 1970-01-01.
UtcDateTime day_floor_utc(UtcDateTime time) { return std::chrono::floor<date::days>(time); }

std::vector<ReplayProbeBar> probe_bars_from_minute_bars(const std::vector<Bar>& bars, UtcDateTime start,
                                                        UtcDateTime end) {
  std::vector<ReplayProbeBar> out;
  for (const Bar& bar : bars) {
    const UtcDateTime bar_end = bar.t + std::chrono::seconds(60);
    // The high needs no positivity test of its own, as it is at least the low and the low is above
    // zero.
    const bool prices = std::isfinite(bar.o) && std::isfinite(bar.h) && std::isfinite(bar.l) &&
                        std::isfinite(bar.c) && bar.c > 0 && bar.l <= bar.h && bar.l > 0 && bar.o > 0;
    // Both ranges are half-open, so touching is not overlapping. The 10:00 bar ends at 10:01: a
    // start of 10:00:30 keeps it, a start of 10:01 drops it, and an end of 10:00 drops it as well.
    if (!prices || !(start < bar_end && bar.t < end)) continue;
    // The values are passed by position with the low before the high, whereas the Bar built in
    // parse_futu_kl_bars takes the high first.
    out.push_back(ReplayProbeBar{bar.o, bar.l, bar.h, bar.c, bar.t, bar_end});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ReplayProbeBar& a, const ReplayProbeBar& b) { return a.start_time < b.start_time; });
  return out;
}

// ---- live pushes

std::vector<Bar> parse_futu_kl_bars(std::string_view payload, const Ticker& ticker,
                                    std::optional<std::uint8_t> sub_type) {
  // Read as a loose JSON value and not as a record, so that both key spellings are accepted and
  // one bad element costs only itself. Only text that is not JSON throws; every other mismatch
  // returns or skips.
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(payload);
  } catch (const CodecError& error) {
    reply_error("Futu KL JSON parse failed: " + error.message());
  }
  const auto ok = value.is_object() ? value.find("ok") : value.end();
  // A missing ok, or one that is not a boolean, counts as false.
  if (ok == value.end() || !ok->is_boolean() || !ok->get<bool>()) return {};
  if (!futu_payload_matches_ticker(value, ticker)) return {};
  // Without a subscription type these stricter tests are left out. With one, a push that names no
  // security is refused, but one whose s2c gives no readable k-line type still passes.
  if (sub_type) {
    if (json_first_at(value, {"/data/s2c/security", "/data/s_2c/security"}) == nullptr) return {};
    if (const JsonValue* s2c = json_first_at(value, {"/data/s2c", "/data/s_2c"})) {
      if (const std::optional<std::int64_t> kl_type = json_i64(*s2c, {"klType", "kl_type"})) {
        if (futu_kl_type_of_sub_type(*sub_type) != kl_type) return {};
      }
    }
  }
  const JsonValue* list = json_first_at(value, {"/data/s2c/klList", "/data/s_2c/klList", "/data/s2c/kl_list", "/data/s_2c/kl_list"});
  if (list == nullptr || !list->is_array()) return {};
  std::vector<Bar> bars;
  bars.reserve(list->size());
  for (const JsonValue& element : *list) {
    if (!element.is_object()) continue;
    const auto blank_camel = element.find("isBlank");
    // The camel case key decides as soon as it exists: isBlank false next to is_blank true keeps
    // the element. A value that is not a boolean counts as not blank.
    const auto blank = blank_camel != element.end() ? blank_camel : element.find("is_blank");
    if (blank != element.end() && blank->is_boolean() && blank->get<bool>()) continue;
    const auto stamp = element.find("timestamp");
    if (stamp == element.end()) continue;
    const std::optional<double> seconds = json_number_value(*stamp);
    if (!seconds) continue;
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(truncate_seconds(*seconds));
    if (!time) continue;
    const std::optional<double> open = json_f64_keys(element, {"openPrice", "open_price"});
    const std::optional<double> high = json_f64_keys(element, {"highPrice", "high_price"});
    const std::optional<double> low = json_f64_keys(element, {"lowPrice", "low_price"});
    const std::optional<double> close = json_f64_keys(element, {"closePrice", "close_price"});
    // Prices have no default, as a zero would look like a real price; a missing volume does fall
    // back to 0 below.
    if (!open || !high || !low || !close) continue;
    const std::optional<double> volume = json_f64_keys(element, {"volume"});
    bars.push_back(Bar{*open, *high, *low, *close, volume ? truncate_seconds(*volume) : 0, *time});
  }
  return bars;
}

// ---- the gateway's clock

UtcDateTime parse_futu_global_state_time(std::string_view payload) {
  // The data stays untyped JSON here, because the time may lie at several places and be a number
  // or a text.
  FutuJsonEnvelope envelope = read_envelope<FutuJsonEnvelope>(payload, "Invalid futu GetGlobalState response json: ");
  if (!envelope.ok) reply_error("Futu GetGlobalState failed: " + futu_sync_error_message(envelope.error, envelope.data));
  if (envelope.type != "GetGlobalState") reply_error("Unexpected futu response type: " + envelope.type);
  if (!envelope.data) reply_error("Futu GetGlobalState missing data field");
  const JsonValue& data = *envelope.data;
  if (data.is_object()) {
    // The camel case key wins whenever it is present, even if its value is null. find is used on
    // objects only, hence the is_object test around this block.
    auto first_key = [&](const char* camel, const char* snake) {
      const auto found = data.find(camel);
      return found != data.end() ? found : data.find(snake);
    };
    const auto code = first_key("retType", "ret_type");
    std::optional<std::int64_t> number;
    // Unsigned values are handled apart so that one above the signed 64-bit maximum is not cast
    // into a negative code.
    if (code != data.end() && code->is_number_unsigned()) {
      if (code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        number = static_cast<std::int64_t>(code->get<std::uint64_t>());
      }
    } else if (code != data.end() && code->is_number_integer()) {
      number = code->get<std::int64_t>();
    }
    if (number && *number != 0) {
      const auto message = first_key("retMsg", "ret_msg");
      const std::string text = message != data.end() && message->is_string() ? message->get<std::string>() : "unknown";
      reply_error("Futu GetGlobalState ret_type=" + std::to_string(*number) + " msg=" + text);
    }
  }
  const JsonValue* time = json_first_at(data, {"/s2c/time", "/s_2c/time", "/time", "/timestamp"});
  std::optional<double> seconds;
  if (time != nullptr) {
    if (time->is_number()) {
      seconds = time->get<double>();
    } else if (time->is_string()) {
      seconds = json_number_value(*time);
    }
  }
  // A time that is neither a number nor a numeric text, such as true, ends here just like an
  // absent one; the data goes into the message to show what did arrive.
  if (!seconds) reply_error("Futu GetGlobalState missing provider time in payload: " + compact_json(data));
  const std::int64_t whole = truncate_seconds(*seconds);
  const std::optional<UtcDateTime> instant = utc_from_unix_seconds(whole);
  if (!instant) reply_error("invalid Futu provider time " + std::to_string(whole));
  return *instant;
}

// ---- recent trade ticks

namespace {

// The US market alone does not tell the exchange, hence UnknownUs. A ticker without a Futu
// security, or one of another market, gets no venue, which is not an error.
std::optional<VenueKey> ticker_venue(const Ticker& ticker) {
  const FutuSecurity* security = ticker.if_futu_security();
  if (security == nullptr) return std::nullopt;
  if (security->market == FutuMarket::HK) return VenueKey::Hkex;
  if (security->market == FutuMarket::US) return VenueKey::UnknownUs;
  return std::nullopt;
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of any length after a
// point (digits past nanoseconds are cut).
// A local time in whole seconds and the nanoseconds past them: kept apart so
// that a date far outside what an instant holds cannot overflow.
struct LocalTimeText {
  date::local_seconds seconds;
  std::int64_t nanos = 0;
};

// The instant of whole seconds since 1970 and nanoseconds past them (0 to
// 999,999,999), when it can be held. The room left is measured from the
// latest instant down, which cannot overflow for a time before 1970 as the
// distance up to the latest would.
std::optional<UtcDateTime> utc_at(std::int64_t seconds, std::int64_t nanos) {
  const std::optional<UtcDateTime> whole = utc_from_unix_seconds(seconds);
  const std::chrono::nanoseconds past(nanos);
  // If the latest instant is 9223372036.854775807 s, second 9223372036 can still take 854,775,807
  // ns but not 900,000,000. Adding first and comparing afterwards would overflow in the second
  // case.
  if (!whole || *whole > UtcDateTime::max() - past) return std::nullopt;
  return *whole + past;
}

// The year needs four digits, the other parts one or two, so "2024-3-5 9:05:07" is accepted. The
// whole text must be used up; trailing spaces or a zone suffix give nullopt.
std::optional<LocalTimeText> parse_local_time_text(std::string_view text) {
  std::size_t at = 0;
  // Stops after max_digits, so the int cannot overflow; a surplus digit is left for the next
  // literal to fail on, as in "2024-123-01". The position moves even on failure, which does no
  // harm because the caller then gives up.
  auto number = [&](std::size_t min_digits, std::size_t max_digits, int& out) {
    const std::size_t start = at;
    out = 0;
    while (at < text.size() && at - start < max_digits && text[at] >= '0' && text[at] <= '9') {
      out = out * 10 + (text[at] - '0');
      ++at;
    }
    return at - start >= min_digits;
  };
  auto literal = [&](char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!number(4, 4, year) || !literal('-') || !number(1, 2, month) || !literal('-') || !number(1, 2, day) ||
      !literal(' ') || !number(1, 2, hour) || !literal(':') || !number(1, 2, minute) || !literal(':') ||
      !number(1, 2, second)) {
    return std::nullopt;
  }
  std::int64_t nanos = 0;
  if (at < text.size()) {
    // A point must be followed by at least one digit, so "09:30:00." is refused.
    if (!literal('.') || at >= text.size()) return std::nullopt;
    std::size_t digits = 0;
    while (at < text.size()) {
      if (text[at] < '0' || text[at] > '9') return std::nullopt;
      // Digits after the ninth are still checked but no longer counted in, which keeps nanos below
      // one billion however long the fraction is.
      if (digits < 9) nanos = nanos * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and multiplied by ten eight
    // times, giving 500,000,000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  // Must come before the conversion to local_days, whose result is meaningful only for a real
  // date. 2024-02-30 and a leap second written as :60 are both refused.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return LocalTimeText{date::local_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                           std::chrono::seconds(second),
                       nanos};
}

}  // namespace

// A timestamp, once present, decides alone: a bad one throws and does not fall back to the time
// text.
UtcDateTime futu_ticker_event_time(std::optional<double> timestamp, std::string_view time, const Ticker& ticker) {
  if (timestamp) {
    const double value = *timestamp;
    if (!std::isfinite(value)) reply_error("Futu GetTicker returned invalid timestamp " + shortest(value));
    // Rounding down keeps the fraction non-negative, as utc_at requires: -1.25 becomes second -2
    // plus 750,000,000 ns.
    const double floor = std::floor(value);
    // The lower bound is itself a valid 64-bit value while 2^63 is not, hence < on one side and >=
    // on the other; the cast below is undefined outside this range.
    if (floor < -9223372036854775808.0 || floor >= 9223372036854775808.0) {
      reply_error("Futu GetTicker returned out-of-range timestamp " + shortest(value));
    }
    std::int64_t seconds = static_cast<std::int64_t>(floor);
    std::int64_t nanos = static_cast<std::int64_t>(std::round((value - floor) * 1e9));
    // Rounding can fill up the whole second: 1.9999999999 gives 1,000,000,000 ns, which is carried
    // to second 2 with 0 ns.
    if (nanos >= 1'000'000'000) {
      if (seconds < std::numeric_limits<std::int64_t>::max()) ++seconds;
      nanos = 0;
    }
    const std::optional<UtcDateTime> instant = utc_at(seconds, nanos);
    if (!instant) reply_error("Futu GetTicker returned out-of-range timestamp " + shortest(value));
    return *instant;
  }
  const std::optional<std::string> zone_name = get_contract_timezone(ticker);
  if (!zone_name) reply_error("Futu GetTicker cannot resolve timezone for " + ticker.to_string());
  const date::time_zone* zone = nullptr;
  // locate_zone throws for a name the time zone database does not have; here that becomes the
  // reader's own error type.
  try {
    zone = date::locate_zone(*zone_name);
  } catch (const std::exception& error) {
    reply_error("Futu GetTicker invalid timezone " + *zone_name + ": " + error.what());
  }
  const std::optional<LocalTimeText> local = parse_local_time_text(time);
  if (!local) reply_error("Futu GetTicker returned invalid local time " + quoted_literal(time));
  const date::local_info info = zone->get_info(local->seconds);
  // When clocks go back a local time occurs twice, and when they go forward some never occur.
  // Neither has a single instant, so the tick is refused instead of guessed. For a unique time
  // info.first holds the offset subtracted below: 09:30 at +8 hours is 01:30 UTC.
  if (info.result != date::local_info::unique) {
    reply_error("Futu GetTicker local time " + quoted_literal(time) + " is ambiguous or nonexistent in " + *zone_name);
  }
  // A date no instant can hold (the text allows years up to 9999) is no
  // time of a trade either.
  const std::optional<UtcDateTime> instant =
      utc_at((local->seconds - info.first.offset).time_since_epoch().count(), local->nanos);
  if (!instant) reply_error("Futu GetTicker returned invalid local time " + quoted_literal(time));
  return *instant;
}

std::vector<TradeEvent> parse_futu_get_ticker_trades(std::string_view payload, const Ticker& ticker) {
  JsonValue value;
  FutuTickerEnvelope envelope;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(payload);
    // The record is read from a copy, because the raw value is needed again for
    // futu_payload_matches_ticker.
    envelope = quenlor::codec::read_json_value<FutuTickerEnvelope>(JsonValue(value));
  } catch (const CodecError& error) {
    reply_error("Invalid futu GetTicker response json: " + error.message());
  }
  // Tested before ok, the reverse of the k-line and clock readers, so a failed reply of another
  // type is reported as an unexpected type.
  if (envelope.type != "GetTicker") reply_error("Unexpected futu response type: " + envelope.type);
  if (!envelope.ok) {
    std::string text = "unknown error";
    if (envelope.error && !instruments_text::is_blank(*envelope.error)) {
      text = *envelope.error;
    } else if (envelope.data && envelope.data->ret_msg) {
      text = *envelope.data->ret_msg;
    }
    reply_error("Futu GetTicker failed: " + text);
  }
  if (!futu_payload_matches_ticker(value, ticker)) {
    reply_error("Futu GetTicker response security does not match " + ticker.to_string());
  }
  if (!envelope.data) reply_error("Futu GetTicker missing data field");
  const FutuGetTickerResponse& data = *envelope.data;
  if (data.ret_type != 0) {
    reply_error("Futu GetTicker ret_type=" + std::to_string(data.ret_type) +
         " err_code=" + (data.err_code ? std::to_string(*data.err_code) : std::string("unknown")) +
         " msg=" + data.ret_msg.value_or("unknown"));
  }
  // Keyed by sequence to find repeated ticks, whatever their order in the reply.
  std::map<std::int64_t, TradeEvent> by_sequence;
  // A reply without s2c gives an empty result, not an error as in read_futu_kl_reply.
  if (data.s2c) {
    for (const FutuTicker& tick : data.s2c->ticker_list) {
      const std::string sequence = std::to_string(tick.sequence);
      // Needed before the cast to the unsigned provider_sequence, where a negative number would
      // turn into a huge one. As with the tests below, one bad tick fails the whole reply.
      if (tick.sequence < 0) reply_error("Futu GetTicker returned negative sequence " + sequence);
      if (!std::isfinite(tick.price) || tick.price <= 0) {
        reply_error("Futu GetTicker sequence " + sequence + " returned invalid price " + shortest(tick.price));
      }
      if (tick.volume <= 0) {
        reply_error("Futu GetTicker sequence " + sequence + " returned invalid volume " + std::to_string(tick.volume));
      }
      TradeEvent event;
      event.ticker = ticker;
      event.event_time = futu_ticker_event_time(tick.timestamp, tick.time, ticker);
      event.provider_sequence = static_cast<std::uint64_t>(tick.sequence);
      event.price = tick.price;
      event.size = tick.volume;
      if (tick.type) event.conditions.push_back("futu_ticker_type:" + std::to_string(*tick.type));
      if (tick.type_sign) event.conditions.push_back("futu_type_sign:" + std::to_string(*tick.type_sign));
      event.source.provider = ReplayProvider::Futu;
      event.source.source_type = ReplaySourceType::RecentTrades;
      event.source.venue = ticker_venue(ticker);
      event.source.label = "Futu GetTicker recent cache";
      event.flags.push_back("futu_direction:" + std::to_string(tick.dir));
      event.flags.push_back("futu_turnover_bits:" + bits_hex(tick.turnover));
      if (tick.push_data_type) event.flags.push_back("futu_push_data_type:" + std::to_string(*tick.push_data_type));
      if (tick.recv_time) event.flags.push_back("futu_recv_time_bits:" + bits_hex(*tick.recv_time));
      // event is passed as an lvalue and so copied, which leaves it intact for the comparison when
      // the sequence is already taken.
      const auto [slot, inserted] = by_sequence.try_emplace(tick.sequence, event);
      if (!inserted) {
        if (!(slot->second == event)) reply_error("Futu GetTicker returned conflicting records for sequence " + sequence);
        slot->second = std::move(event);
      }
    }
  }
  std::vector<TradeEvent> events;
  events.reserve(by_sequence.size());
  for (auto& [sequence, event] : by_sequence) events.push_back(std::move(event));
  // The map yields sequence order, which need not be time order, so the events are sorted again by
  // time, with the sequence deciding between equal times.
  std::stable_sort(events.begin(), events.end(), [](const TradeEvent& a, const TradeEvent& b) {
    if (a.event_time != b.event_time) return a.event_time < b.event_time;
    if (a.provider_sequence != b.provider_sequence) return a.provider_sequence < b.provider_sequence;
    // Turns a double into an integer that sorts the same way and gives a total order. A negative
    // value gets all bits but the sign flipped, since its raw bits grow as the value falls; -0.0
    // becomes -1, just below 0.0 at 0.
    const auto order = [](double x) {
      const auto bits = std::bit_cast<std::int64_t>(x);
      return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    if (order(a.price) != order(b.price)) return order(a.price) < order(b.price);
    return a.size < b.size;
  });
  // Ordinals start at 0 and must be given after the sort, as they record the final place.
  for (std::size_t i = 0; i < events.size(); ++i) events[i].source_ordinal = i;
  return events;
}

}  // namespace zir
