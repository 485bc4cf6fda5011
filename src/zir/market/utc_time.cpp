/*
 * Converts between nanosecond instants, whole Unix seconds and RFC 3339 text. Parsing moves one
 * cursor over the text, checks the calendar fields, folds them and the zone offset into whole
 * seconds, and sends these through the same range check that a direct conversion from seconds
 * uses; the fraction is added last. Formatting is left to the shared text helper.
 */
#include "zir/market/utc_time.h"

#include "common/utc_text.h"

#include <limits>

namespace zir {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// The whole seconds whose instants fit in nanoseconds held in 64 bits.
constexpr std::int64_t kMinSeconds = std::numeric_limits<std::int64_t>::min() / kNanosPerSecond;
// One second below the quotient leaves room for the fraction parse_rfc3339 adds:
// 9,223,372,035.999999999 s still fits, while 9,223,372,036.999999999 s would pass the 64-bit
// limit of 9,223,372,036.854775807 s.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;

class Scanner {
 public:
  explicit Scanner(std::string_view text) noexcept : text_(text) {}

  // On failure `out` keeps its old value, but the cursor stays after the digits already read, so a
  // caller must give up rather than try another form.
  bool digits(int count, int& out) noexcept {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') return false;
      value = value * 10 + (text_[pos_++] - '0');
    }
    out = value;
    return true;
  }
  // A mismatch leaves the cursor in place, which lets parse_rfc3339 use this to test for the
  // optional fraction.
  bool literal(char c) noexcept {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool one_of(std::string_view set) noexcept {
    if (pos_ >= text_.size() || set.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }
  char peek() const noexcept { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const noexcept { return pos_ == text_.size(); }
  void advance() noexcept { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::int64_t unix_seconds(UtcDateTime time) noexcept {
  // Floor rather than truncation: half a second before 1970 gives -1, not 0.
  return std::chrono::floor<seconds>(time).time_since_epoch().count();
}

std::optional<UtcDateTime> utc_from_unix_seconds(std::int64_t value) noexcept {
  // Checked before the multiplication, which could otherwise overflow the signed 64-bit count.
  if (value < kMinSeconds || value > kMaxSeconds) return std::nullopt;
  return UtcDateTime(nanoseconds(value * kNanosPerSecond));
}

UtcDateTime make_utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                     std::int64_t nanosecond) {
  const std::chrono::sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return UtcDateTime(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second) +
         nanoseconds(nanosecond);
}

void append_rfc3339_utc(std::string& out, UtcDateTime time) { quenlor::append_rfc3339_utc(out, time); }

std::string format_rfc3339_utc(UtcDateTime time) {
  std::string out;
  append_rfc3339_utc(out, time);
  return out;
}

std::optional<UtcDateTime> parse_rfc3339(std::string_view text) noexcept {
  Scanner s(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!s.digits(4, year) || !s.literal('-') || !s.digits(2, month) || !s.literal('-') || !s.digits(2, day) ||
      !s.one_of("Tt ") || !s.digits(2, hour) || !s.literal(':') || !s.digits(2, minute) || !s.literal(':') ||
      !s.digits(2, second)) {
    return std::nullopt;
  }
  std::int64_t fraction = 0;
  if (s.literal('.')) {
    int count = 0;
    while (s.peek() >= '0' && s.peek() <= '9') {
      if (++count > 9) return std::nullopt;
      fraction = fraction * 10 + (s.peek() - '0');
      s.advance();
    }
    if (count == 0) return std::nullopt;
    // Scales to nanoseconds: ".25" reads as 25 with count 2, and seven more factors of ten make
    // 250,000,000.
    for (; count < 9; ++count) fraction *= 10;
  }
  int offset_minutes = 0;
  if (!s.one_of("Zz")) {
    const char sign = s.peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    s.advance();
    int offset_hours = 0, offset_mins = 0;
    if (!s.digits(2, offset_hours) || !s.literal(':') || !s.digits(2, offset_mins)) return std::nullopt;
    if (offset_hours > 23 || offset_mins > 59) return std::nullopt;
    offset_minutes = (offset_hours * 60 + offset_mins) * (sign == '-' ? -1 : 1);
  }
  if (!s.at_end()) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Second 60 is refused too, so a leap second gives nothing.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 14:30 at +02:00 has offset_minutes 120 and
  // becomes 12:30.
  const std::int64_t whole = std::chrono::sys_days(date).time_since_epoch().count() * 86'400 +
                             hour * 3600 + minute * 60 + second - offset_minutes * 60;
  const std::optional<UtcDateTime> base = utc_from_unix_seconds(whole);
  if (!base) return std::nullopt;
  return *base + nanoseconds(fraction);
}

}  // namespace zir
