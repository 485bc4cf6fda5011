/*
 * Turns the JSON text of bridge messages into tick events for one subscription, and events into
 * the payload sent on. TwsTickFilter scans a message with a SAX handler and yields at most one
 * event; FutuRtFilter parses the document and yields one event per row. Both drop what belongs to
 * another subscription and replace unusable numbers with defaults, so a malformed field seldom
 * costs the tick. Both also carry state from call to call, the first-tick flag and the last
 * volume, so each subscription needs its own filter, fed in arrival order.
 */
#include "app/realtime/tick_events.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "common/float_text.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace tick_events_detail {

using Json = nlohmann::json;

// A decimal read the way a strict number parser reads one: the whole text,
// an optional sign, digits with an optional point and exponent, or inf,
// infinity and nan in any case; nothing else.
std::optional<double> decimal_of(std::string_view text) {
  // from_chars takes a leading minus but no plus, so the plus is removed by hand. A second sign is
  // then refused, or "+-5" would read as -5.
  if (text.empty()) return std::nullopt;
  std::string_view rest = text;
  if (rest.front() == '+') {
    rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '-' || rest.front() == '+') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // The end check refuses trailing text such as "5 " or "5x"; a value out of range, such as
  // "1e999", fails through the error code.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

// The members of a tick-by-tick message that the reader reads, from one
// pass over its text without building the document: the reader sees every
// subscription's ticks and keeps a few.
class TwsTickScan final : public nlohmann::json_sax<Json> {
 public:
  enum class Field : std::uint8_t { None, ReqId, TickType, Time, Price, Size };

  bool root_object = false;
  std::int64_t req_id = -1;
  // Tells whether tick_type holds the member's text. A later value of another kind clears only
  // this flag and leaves the old string behind, so test the flag before reading it; size_is_text
  // guards size likewise.
  bool tick_is_text = false;
  std::string tick_type;
  std::int64_t time = 0;
  double price = 0;
  bool size_is_text = false;
  std::string size;

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  // JSON integers below zero arrive here, the others in number_unsigned, so both must handle the
  // same fields. If a member is repeated, its last value counts.
  bool number_integer(number_integer_t value) override {
    switch (take()) {
      case Field::ReqId: req_id = value; break;
      case Field::Time: time = value; break;
      case Field::Price: price = static_cast<double>(value); break;
      case Field::TickType: tick_is_text = false; break;
      case Field::Size: size_is_text = false; break;
      case Field::None: break;
    }
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    constexpr auto kMax = static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
    switch (take()) {
      // A value above the signed 64-bit maximum would turn negative in the cast, so it becomes the
      // default instead.
      case Field::ReqId: req_id = value <= kMax ? static_cast<std::int64_t>(value) : -1; break;
      case Field::Time: time = value <= kMax ? static_cast<std::int64_t>(value) : 0; break;
      case Field::Price: price = static_cast<double>(value); break;
      case Field::TickType: tick_is_text = false; break;
      case Field::Size: size_is_text = false; break;
      case Field::None: break;
    }
    return true;
  }
  // Only the price may be fractional. A number written with a point or exponent arrives here even
  // when whole, so a time of 1700000000.0 becomes 0 and a reqId of 7.0 becomes -1.
  bool number_float(number_float_t value, const string_t&) override {
    const Field field = take();
    if (field == Field::Price) {
      price = value;
    } else {
      reset(field);
    }
    return true;
  }
  bool string(string_t& value) override {
    switch (take()) {
      case Field::TickType:
        tick_is_text = true;
        // Swapping takes the parser's buffer instead of copying it.
        tick_type.swap(value);
        break;
      case Field::Size:
        size_is_text = true;
        size.swap(value);
        break;
      case Field::ReqId: req_id = -1; break;
      case Field::Time: time = 0; break;
      case Field::Price: price = 0; break;
      case Field::None: break;
    }
    return true;
  }
  bool binary(binary_t&) override { return other(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) root_object = true;
    // An object where a plain value was expected counts as a wrong kind. This must run before the
    // depth grows, because take() yields a field only at depth 1.
    if (depth_ == 1) (void)other();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Only members of the root object count; a "price" inside a nested object is passed over. An
    // unknown name needs no reset, since the value before it already cleared pending_.
    if (depth_ != 1) return true;
    if (name == "reqId") {
      pending_ = Field::ReqId;
    } else if (name == "tickType") {
      pending_ = Field::TickType;
    } else if (name == "time") {
      pending_ = Field::Time;
    } else if (name == "price") {
      pending_ = Field::Price;
    } else if (name == "size") {
      pending_ = Field::Size;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 1) (void)other();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false makes sax_parse return false, so a malformed message is dropped without an
  // exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Hands out the field named by the last key and clears it, so that one key labels one value.
  // Deeper values get None.
  Field take() {
    const Field field = depth_ == 1 ? pending_ : Field::None;
    pending_ = Field::None;
    return field;
  }
  // A value of a kind the member does not take: its default.
  bool other() {
    reset(take());
    return true;
  }
  void reset(Field field) {
    switch (field) {
      case Field::ReqId: req_id = -1; break;
      case Field::TickType: tick_is_text = false; break;
      case Field::Time: time = 0; break;
      case Field::Price: price = 0; break;
      case Field::Size: size_is_text = false; break;
      case Field::None: break;
    }
  }

  // Number of objects and arrays now open: 1 means directly inside the root.
  int depth_ = 0;
  Field pending_ = Field::None;
};

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// The value at data/<s2c spelling>/<name>, the spellings tried in order.
const Json* under_s2c(const Json& message, std::initializer_list<std::pair<const char*, const char*>> paths) {
  // A name missing under one spelling does not end the search; the next pair is tried. The pointer
  // returned points into message and lives no longer than it.
  const Json* data = member(message, "data");
  if (data == nullptr) return nullptr;
  for (const auto& [s2c, name] : paths) {
    if (const Json* holder = member(*data, s2c)) {
      if (const Json* found = member(*holder, name)) return found;
    }
  }
  return nullptr;
}

double number_or_zero(const Json* value) { return value != nullptr && value->is_number() ? value->get<double>() : 0.0; }

// Seconds of a timestamp, cut toward zero; 0 for one no 64-bit count holds.
std::int64_t whole_seconds(double value) {
  if (!std::isfinite(value)) return 0;
  const double cut = std::trunc(value);
  // The bound is 2^63. It does not fit a signed 64-bit integer itself, hence >=, while -2^63 does,
  // hence <. Casting a double outside the range would be undefined.
  if (cut >= 9.2233720368547758e18 || cut < -9.2233720368547758e18) return 0;
  return static_cast<std::int64_t>(cut);
}

// Whether the text has the pattern's shape: digits (the year four, the
// other fields one or two) between its separators. Only such text goes to
// the date library, which reads a seconds field it cannot take as a NaN
// and then converts that NaN, which is undefined.
bool futu_time_shape(std::string_view text) {
  // Five separators stand between six fields, and the sixth must end the text. "2024-3-5 9:30:00"
  // passes; "2024-03-05 09:30" fails for want of a separator after the minutes, and "09:30:00.5"
  // at the end fails on the point.
  const char separators[] = {'-', '-', ' ', ':', ':'};
  std::size_t at = 0;
  for (std::size_t field = 0; field < 6; ++field) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    const std::size_t digits = at - start;
    if (field == 0 ? digits != 4 : (digits < 1 || digits > 2)) return false;
    if (field == 5) return at == text.size();
    if (at >= text.size() || text[at] != separators[field]) return false;
    ++at;
  }
  return false;
}

// JSON has no infinity or NaN, so such a value is written as null. A size can be one, since
// decimal_of accepts "inf" and "nan".
void put_number(codec::JsonValue& out, const char* key, double value) {
  if (std::isfinite(value)) {
    out[key] = value;
  } else {
    out[key] = nullptr;
  }
}

}  // namespace tick_events_detail

using namespace tick_events_detail;

codec::JsonValue tick_event_payload(const RealtimeTickEvent& event) {
  codec::JsonValue out = codec::JsonValue::object();
  out["subscriptionId"] = event.subscription_id;
  out["provider"] = event.provider;
  out["time"] = event.time;
  put_number(out, "price", event.price);
  put_number(out, "size", event.size);
  out["tickType"] = event.tick_type;
  return out;
}

// The text names no zone and is counted as if it were UTC: "1970-01-02 00:00:00" gives 86400.
// Failure gives 0, which a caller cannot tell from the epoch itself.
std::int64_t parse_futu_time(std::string_view text) {
  if (!futu_time_shape(text)) return 0;
  std::istringstream in{std::string(text)};
  date::sys_seconds at;
  in >> date::parse("%Y-%m-%d %H:%M:%S", at);
  if (in.fail()) return 0;
  // Anything left unread after the pattern makes the text invalid.
  if (in.peek() != std::char_traits<char>::eof()) return 0;
  return at.time_since_epoch().count();
}

TwsTickFilter::TwsTickFilter(std::string subscription_id, std::int32_t req_id)
    : subscription_id_(std::move(subscription_id)), req_id_(req_id) {}

std::optional<RealtimeTickEvent> TwsTickFilter::accept(std::string_view json_text) {
  TwsTickScan scan;
  // The parser checks the whole text (UTF-8 in strings included) and stops
  // at its first fault.
  if (!Json::sax_parse(json_text.begin(), json_text.end(), &scan)) return std::nullopt;
  // Checked before the first-tick log, so another subscription's message never uses it up.
  if (!scan.root_object || scan.req_id != req_id_) return std::nullopt;
  // A missing tickType, or one that is not text, counts as "Last"; any text but "Last" and
  // "AllLast" drops the message.
  std::string kind = "Last";
  if (scan.tick_is_text) {
    if (scan.tick_type != "Last" && scan.tick_type != "AllLast") return std::nullopt;
    kind = std::move(scan.tick_type);
  }
  // The size is read only from text: "2.5" gives 2.5, while a JSON number 2.5 gives 0.
  const double size = scan.size_is_text ? decimal_of(scan.size).value_or(0.0) : 0.0;
  if (!seen_first_) {
    seen_first_ = true;
    std::string price;
    append_plain_float_text(price, scan.price);
    log::info("TWS tick-by-tick first tick for '" + subscription_id_ + "' (reqId=" + std::to_string(req_id_) +
              ") time=" + std::to_string(scan.time) + " price=" + price);
  }
  return RealtimeTickEvent{subscription_id_, "tws", scan.time, scan.price, size, std::move(kind)};
}

FutuRtFilter::FutuRtFilter(std::string subscription_id, std::string code)
    : subscription_id_(std::move(subscription_id)), code_(std::move(code)) {}

std::vector<RealtimeTickEvent> FutuRtFilter::accept(std::string_view json_text) {
  std::vector<RealtimeTickEvent> events;
  // The last argument turns exceptions off: malformed text gives a discarded value, tested next.
  const Json message = Json::parse(json_text.begin(), json_text.end(), nullptr, false);
  if (message.is_discarded()) return events;
  const Json* ok = member(message, "ok");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) return events;
  const Json* rows =
      under_s2c(message, {{"s2c", "rtList"}, {"s_2c", "rtList"}, {"s2c", "rt_list"}, {"s_2c", "rt_list"}});
  // The security is optional. Without one the rows are taken as they are; with one, its code must
  // equal this filter's, and a missing or non-text code compares as empty.
  if (const Json* security = under_s2c(message, {{"s2c", "security"}, {"s_2c", "security"}})) {
    const Json* code = member(*security, "code");
    const std::string_view text = code != nullptr && code->is_string()
                                      ? std::string_view(code->get_ref<const std::string&>())
                                      : std::string_view();
    if (text != code_) return events;
  }
  if (rows == nullptr || !rows->is_array() || rows->empty()) return events;
  events.reserve(rows->size());
  for (const Json& row : *rows) {
    const double price = number_or_zero(member(row, "price"));
    const double volume = number_or_zero(member(row, "volume"));
    std::int64_t time = 0;
    // A numeric timestamp wins over the text time, even when it cuts to 0.
    if (const Json* stamp = member(row, "timestamp"); stamp != nullptr && stamp->is_number()) {
      time = whole_seconds(stamp->get<double>());
    } else {
      const Json* text = member(row, "time");
      time =
          parse_futu_time(text != nullptr && text->is_string() ? std::string_view(text->get_ref<const std::string&>())
                                                               : std::string_view());
    }
    // The volume is treated as a running total and the size is its growth since the previous row,
    // also across messages. Volumes 100, 150, 120, 130 give sizes 0, 50, 0, 10: the first has
    // nothing to compare with, and a fall, as when a total restarts, gives 0 and becomes the new
    // base.
    const double size = last_volume_ && volume >= *last_volume_ ? volume - *last_volume_ : 0.0;
    last_volume_ = volume;
    events.push_back({subscription_id_, "futu", time, price, size, "RT"});
  }
  return events;
}

}  // namespace quenlor::app
