#pragma once
// The field parsers of bar files. Each returns the value, or nothing and an
// explanation in `error` (the text that follows "Failed to parse ...: ").
// Fields are taken as they stand: no trimming.

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "zir/market/utc_time.h"

namespace zir::history {

// "YYYY-MM-DDTHH:MM:SS" followed by a numeric UTC offset, "+HHMM" or
// "+HH:MM" (also "-"), converted to UTC: 2024-03-01T09:30:00-0500 is
// 14:30:00 UTC. No fraction of a second, no "Z". With `bare_dates` (files of
// daily and coarser bars) a date alone, "YYYY-MM-DD", is midnight UTC of
// that day; without it a bare date is refused with a text that says where
// one is read.
std::optional<UtcDateTime> parse_bar_time(std::string_view text, std::string& error, bool bare_dates = false);

// A decimal floating-point number with an optional sign and exponent, or
// inf, infinity, nan (any case).
std::optional<double> parse_decimal_float(std::string_view text, std::string& error);

// A signed 64-bit integer: digits with an optional leading sign.
std::optional<std::int64_t> parse_signed_integer(std::string_view text, std::string& error);

// The same three parsers for the rows of a file, one after another: the same
// values and errors, with shortcuts for the common forms (a time in the month
// and at the offset of the row before, a plain decimal number, plain
// digits), inline so that a loop over rows keeps them at hand.
class BarFieldParser {
 public:
  explicit BarFieldParser(bool bare_dates = false) : bare_dates_(bare_dates) {}

  std::optional<UtcDateTime> time(std::string_view text, std::string& error) {
    std::int64_t utc = 0;
    if (!seconds(text, utc, error)) return std::nullopt;
    return UtcDateTime(std::chrono::seconds(utc));
  }
  static std::optional<double> price(std::string_view text, std::string& error) {
    double value = 0;
    if (!price(text, value, error)) return std::nullopt;
    return value;
  }
  static std::optional<std::int64_t> volume(std::string_view text, std::string& error) {
    std::int64_t value = 0;
    if (!volume(text, value, error)) return std::nullopt;
    return value;
  }

  // The same, for a loop over rows: true and the value, or false and the
  // explanation. seconds() gives the time as whole seconds since 1970-01-01
  // UTC.
  bool seconds(std::string_view text, std::int64_t& utc, std::string& error) {
    return on_known_clock(text, utc) || in_known_month(text, utc) || seconds_in_full(text, utc, error);
  }
  static bool price(std::string_view text, double& value, std::string& error) {
    return plain_price(text, value) || price_in_full(text, value, error);
  }
  static bool volume(std::string_view text, std::int64_t& value, std::string& error) {
    return plain_count(text, value) || volume_in_full(text, value, error);
  }

  // The form of the last price read in a column: its length and where its
  // point stands. A price of 4 to 8 bytes in the same form (nearly every
  // price of a file whose prices keep their magnitude) is read as one word
  // at known places; any other price is read as price() reads it and sets
  // the form for the next one. The values and errors are price()'s.
  class PriceForm {
   public:
    PriceForm() = default;

   private:
    friend class BarFieldParser;
    // At first the form of eight digits without a point.
    std::size_t size_ = 8;
    unsigned shift_ = 0;  // the first four bytes' shift up: the last byte ends the word
    std::uint64_t point_mask_ = 0;
    std::uint64_t point_ = 0;  // the point in its byte, or nothing
    std::uint64_t above_ = ~std::uint64_t{0};  // the bytes above the point, left where they are
    std::uint64_t below_ = 0;                  // the bytes below it, moved up over it
    std::uint64_t zeros_ = 0;                  // '0' in the bytes below the first digit
    double scale_ = 1;                         // ten to the number of decimals
  };
  static bool price(std::string_view text, double& value, std::string& error, PriceForm& form) {
    return price_in_form(text, value, form) || price_taking_form(text, value, error, form);
  }

  // The same for the volume: its number of digits, 4 to 8 of them.
  class VolumeForm {
   public:
    VolumeForm() = default;

   private:
    friend class BarFieldParser;
    // At first the form of eight digits.
    std::size_t size_ = 8;
    unsigned shift_ = 0;
    std::uint64_t zeros_ = 0;
  };
  static bool volume(std::string_view text, std::int64_t& value, std::string& error, VolumeForm& form) {
    return volume_in_form(text, value, form) || volume_taking_form(text, value, error, form);
  }

 private:
  static std::uint64_t load8(const char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }

  // A time that differs from the last one only in its day (a file of daily
  // bars): bytes 0-7 and 10 to the end the same, bytes 8-9 a day of the
  // month.
  bool on_known_clock(std::string_view text, std::int64_t& utc) const noexcept {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    } else {
      if (!known_ || text.size() != size_) return false;
      const char* bytes = text.data();
      if ((load8(bytes) ^ head_) | (load8(bytes + 10) ^ clock_) | (load8(bytes + size_ - 8) ^ clock_end_)) {
        return false;
      }
      const unsigned tens = static_cast<unsigned>(static_cast<unsigned char>(bytes[8])) - unsigned{'0'};
      const unsigned ones = static_cast<unsigned>(static_cast<unsigned char>(bytes[9])) - unsigned{'0'};
      const unsigned day = tens * 10 + ones;
      if (tens > 9 || ones > 9 || day < 1 || day > static_cast<unsigned>(days_in_month_)) return false;
      utc = month_start_ + std::int64_t{day - 1} * 86'400 + time_of_day_;
      return true;
    }
  }

  // YYYY-MM-DDTHH:MM:SS then the offset: in the month and at the offset of
  // the last time parsed in full only the day and the time of day are new.
  // The text is read as three 8-byte words (bytes 0, 8 and 16) and one
  // ending at its end, compared with the last time's words where they must
  // be the same and checked for digits where they may differ.
  bool in_known_month(std::string_view text, std::int64_t& utc) noexcept {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    } else {
      if (!known_ || text.size() != size_) return false;
      const char* bytes = text.data();
      const std::uint64_t head = load8(bytes);
      const std::uint64_t middle = load8(bytes + 8);  // DDTHH:MM
      const std::uint64_t tail = load8(bytes + 16);   // :SS and the offset
      const std::uint64_t end = load8(bytes + size_ - 8);
      if ((head ^ head_) | ((middle ^ middle_) & kMiddleFixed) | ((tail ^ tail_) & kTailFixed) |
          ((end ^ end_) & end_fixed_)) {
        return false;
      }
      // Digits where they may differ: bytes 0-1, 3-4 and 6-7 of the middle,
      // 1-2 of the tail. A byte is a digit when its high half is 3 and
      // adding 6 keeps it so.
      constexpr std::uint64_t kMiddleDigits = 0xFFFF00FFFF00FFFFULL;
      constexpr std::uint64_t kTailDigits = 0x0000000000FFFF00ULL;
      constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
      constexpr std::uint64_t kThrees = 0x3030303030303030ULL;
      constexpr std::uint64_t kSixes = 0x0606060606060606ULL;
      const std::uint64_t middle_digits = middle & kMiddleDigits;
      const std::uint64_t tail_digits = tail & kTailDigits;
      if (((middle_digits & kHigh) ^ (kThrees & kMiddleDigits)) |
          (((middle_digits + (kSixes & kMiddleDigits)) & kHigh) ^ (kThrees & kMiddleDigits)) |
          ((tail_digits & kHigh) ^ (kThrees & kTailDigits)) |
          (((tail_digits + (kSixes & kTailDigits)) & kHigh) ^ (kThrees & kTailDigits))) {
        return false;
      }
      const auto two = [](std::uint64_t word, int byte) noexcept {
        return static_cast<int>((word >> (8 * byte)) & 0x0F) * 10 + static_cast<int>((word >> (8 * byte + 8)) & 0x0F);
      };
      const int day = two(middle, 0);
      const int hour = two(middle, 3);
      const int minute = two(middle, 6);
      const int second = two(tail, 1);
      if (day < 1 || day > days_in_month_ || hour > 23 || minute > 59 || second > 59) return false;
      time_of_day_ = hour * 3600 + minute * 60 + second;
      utc = month_start_ + std::int64_t{day - 1} * 86'400 + time_of_day_;
      clock_ = load8(bytes + 10);
      clock_end_ = end;
      return true;
    }
  }

  static std::uint32_t load4(const char* bytes) noexcept {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }

  // The `count` bytes at `bytes` (4 to 8 of them) in the low bytes of a
  // word, from two 4-byte loads inside them; the bytes above are zero.
  static std::uint64_t load_4_to_8(const char* bytes, std::size_t count) noexcept {
    return load4(bytes) | static_cast<std::uint64_t>(load4(bytes + count - 4)) << (8 * (count - 4));
  }

  // Whether the `count` low bytes of `word` (1 to 8) are all digits: a
  // byte is a digit when its high half is 3 and adding 6 keeps it so (a
  // carry out of a byte that is not one spoils only bytes above it).
  static bool all_digits(std::uint64_t word, std::size_t count) noexcept {
    const std::uint64_t used = ~std::uint64_t{0} >> (64 - 8 * count);
    const std::uint64_t threes = 0x3030303030303030ULL & used;
    const std::uint64_t bytes = word & used;
    return (((bytes & 0xF0F0F0F0F0F0F0F0ULL) ^ threes) |
            (((bytes + (0x0606060606060606ULL & used)) & 0xF0F0F0F0F0F0F0F0ULL) ^ threes)) == 0;
  }

  // The value of the `count` digits (1 to 8) in the low bytes of `word`,
  // the first one lowest: eight digits with leading zeros, read in three
  // multiplications of pairs, fours and eights.
  static std::uint64_t digits_value(std::uint64_t word, std::size_t count) noexcept {
    std::uint64_t value = (word & 0x0F0F0F0F0F0F0F0FULL) << (8 * (8 - count));
    value = (value * 10 + (value >> 8)) & 0x00FF00FF00FF00FFULL;
    value = (value * 100 + (value >> 16)) & 0x0000FFFF0000FFFFULL;
    return (value * 10000 + (value >> 32)) & 0xFFFFFFFFULL;
  }

  // At most 15 digits with an optional point and minus: the digits make an
  // integer below 2^53 and the point a power of ten up to 10^15, both exact
  // doubles, so their quotient is the correctly rounded value of the text,
  // the value from_chars gives. Four to eight bytes after the minus are
  // read as one word, shorter and longer ones byte by byte.
  static bool plain_price(std::string_view text, double& value) noexcept {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    const std::size_t length = static_cast<std::size_t>(end - p);
    std::uint64_t mantissa = 0;
    std::size_t decimals = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (length >= 4 && length <= 8) {
        std::uint64_t word = load_4_to_8(p, length);
        std::size_t digits = length;
        // The point, if any: exactly the bytes equal to '.' (those above
        // the text are zero). Its bytes close up over the first one; a
        // second one then fails as a digit.
        const std::uint64_t x = word ^ 0x2E2E2E2E2E2E2E2EULL;
        const std::uint64_t points =
            ~(((x & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | x | 0x7F7F7F7F7F7F7F7FULL);
        if (points != 0) {
          const std::size_t at = static_cast<std::size_t>(std::countr_zero(points)) / 8;
          const std::uint64_t below = (std::uint64_t{1} << (8 * at)) - 1;
          word = (word & below) | ((word >> 8) & ~below);
          digits = length - 1;
          decimals = length - 1 - at;
        }
        if (!all_digits(word, digits)) return false;
        mantissa = digits_value(word, digits);
        const double magnitude = static_cast<double>(mantissa) / kPowers[decimals];
        value = negative ? -magnitude : magnitude;
        return true;
      }
    }
    if (length == 0 || length > 16) return false;
    const char* point = nullptr;
    for (; p != end; ++p) {
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
      if (digit < 10) {
        mantissa = mantissa * 10 + digit;
      } else if (*p == '.' && point == nullptr) {
        point = p;
      } else {
        return false;
      }
    }
    const std::size_t digits = length - (point != nullptr ? 1 : 0);
    if (digits == 0 || digits > 15) return false;
    if (point != nullptr) decimals = static_cast<std::size_t>(end - point - 1);
    const double magnitude = static_cast<double>(mantissa) / kPowers[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
  }

  // A price in the form of the last one: `size` bytes placed so that the
  // last one ends the word (the ones below are zero), the point where the
  // form has it, every other byte a digit. The digits without the point are
  // then an integer below 10^8 and the decimals a power of ten up to 10^7,
  // both exact doubles: their quotient is plain_price()'s value.
  static bool price_in_form(std::string_view text, double& value, const PriceForm& form) noexcept {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    } else {
      if (text.size() != form.size_) return false;
      const char* const bytes = text.data();
      std::uint64_t word = static_cast<std::uint64_t>(load4(bytes)) << form.shift_ |
                           static_cast<std::uint64_t>(load4(bytes + form.size_ - 4)) << 32;
      if ((word & form.point_mask_) != form.point_) return false;
      word = (word & form.above_) | ((word & form.below_) << 8) | form.zeros_;
      std::uint64_t digits = 0;
      if (!eight_digits(word, digits)) return false;
      value = static_cast<double>(static_cast<std::int64_t>(digits)) / form.scale_;
      return true;
    }
  }

  // The value of the eight digits of `word`, the first one lowest, or
  // false when a byte is not a digit.
  static bool eight_digits(std::uint64_t word, std::uint64_t& value) noexcept {
    // A byte is a digit when taking '0' from it leaves its top bit clear
    // and adding 0x46 (which takes it to 0x80 from ':' up) does too. The
    // lowest byte that is not a digit gets no borrow or carry from below,
    // so its top bit shows it whatever it spoils above.
    const std::uint64_t digits_each = word - 0x3030303030303030ULL;
    if (((digits_each | (word + 0x4646464646464646ULL)) & 0x8080808080808080ULL) != 0) return false;
    // Pairs, fours, then all eight: each multiplication adds ten (a
    // hundred, ten thousand) times a group to the group above it, which the
    // shift brings down.
    std::uint64_t digits = (digits_each * (10 * 256 + 1)) >> 8;
    digits = ((digits & 0x00FF00FF00FF00FFULL) * (100 * 65536 + 1)) >> 16;
    value = ((digits & 0x0000FFFF0000FFFFULL) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32;
    return true;
  }

  // A volume in the form of the last one: `size` digits placed as a price
  // in its form is, with '0' in the bytes below.
  static bool volume_in_form(std::string_view text, std::int64_t& value, const VolumeForm& form) noexcept {
    if constexpr (std::endian::native != std::endian::little) {
      return false;
    } else {
      if (text.size() != form.size_) return false;
      const char* const bytes = text.data();
      const std::uint64_t word = static_cast<std::uint64_t>(load4(bytes)) << form.shift_ |
                                 static_cast<std::uint64_t>(load4(bytes + form.size_ - 4)) << 32 | form.zeros_;
      std::uint64_t digits = 0;
      if (!eight_digits(word, digits)) return false;
      value = static_cast<std::int64_t>(digits);
      return true;
    }
  }

  // The form of `text`, a volume plain_count() has read: 4 to 8 digits
  // have one; others leave the form of eight digits.
  static void take_form(std::string_view text, VolumeForm& form) noexcept {
    const std::size_t size = text.size();
    if (std::endian::native != std::endian::little || size < 4 || size > 8 || text[0] == '-') {
      form = VolumeForm();
      return;
    }
    form.size_ = size;
    form.shift_ = static_cast<unsigned>(8 * (8 - size));
    form.zeros_ = size == 8 ? 0 : 0x3030303030303030ULL & ((std::uint64_t{1} << (8 * (8 - size))) - 1);
  }

  // The form of `text`, a price plain_price() has read: 4 to 8 bytes
  // without a minus have one; others leave the form of eight digits.
  static void take_form(std::string_view text, PriceForm& form) noexcept {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    const std::size_t size = text.size();
    if (std::endian::native != std::endian::little || size < 4 || size > 8 || text[0] == '-') {
      form = PriceForm();
      return;
    }
    // The text's byte i stands in byte 8 - size + i of the word.
    const std::size_t first = 8 - size;
    const std::size_t point = text.find('.');
    form.size_ = size;
    form.shift_ = static_cast<unsigned>(8 * first);
    const auto bytes_below = [](std::size_t count) {
      return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    };
    if (point == std::string_view::npos) {
      form.point_mask_ = form.point_ = form.below_ = 0;
      form.above_ = ~std::uint64_t{0};
      form.zeros_ = 0x3030303030303030ULL & bytes_below(first);
      form.scale_ = 1;
    } else {
      const std::size_t at = first + point;
      form.point_mask_ = std::uint64_t{0xFF} << (8 * at);
      form.point_ = std::uint64_t{'.'} << (8 * at);
      form.below_ = bytes_below(at);
      form.above_ = ~bytes_below(at + 1);
      form.zeros_ = 0x3030303030303030ULL & bytes_below(first + 1);
      form.scale_ = kPowers[size - 1 - point];
    }
  }

  // Up to 18 digits after an optional minus: below 10^18, so no overflow.
  // Four to eight digits are read as one word.
  static bool plain_count(std::string_view text, std::int64_t& value) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    const std::size_t length = static_cast<std::size_t>(end - p);
    std::uint64_t count = 0;
    if (std::endian::native == std::endian::little && length >= 4 && length <= 8) {
      const std::uint64_t word = load_4_to_8(p, length);
      if (!all_digits(word, length)) return false;
      count = digits_value(word, length);
    } else {
      if (length == 0 || length > 18) return false;
      for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
        if (digit >= 10) return false;
        count = count * 10 + digit;
      }
    }
    value = negative ? -static_cast<std::int64_t>(count) : static_cast<std::int64_t>(count);
    return true;
  }

  bool seconds_in_full(std::string_view text, std::int64_t& utc, std::string& error);
  static bool price_in_full(std::string_view text, double& value, std::string& error);
  // A price not in `form`: read as price() reads it, and its form taken.
  static bool price_taking_form(std::string_view text, double& value, std::string& error, PriceForm& form);
  static bool volume_in_full(std::string_view text, std::int64_t& value, std::string& error);
  static bool volume_taking_form(std::string_view text, std::int64_t& value, std::string& error, VolumeForm& form);

  // Bytes 2 ('T') and 5 (':') of the middle word, 0 (':') and 3-7 (the
  // offset) of the tail word.
  static constexpr std::uint64_t kMiddleFixed = 0x0000FF0000FF0000ULL;
  static constexpr std::uint64_t kTailFixed = 0xFFFFFFFFFF0000FFULL;

  // The words of the last time parsed in full (its size is 24 or 25 bytes),
  // the UTC seconds of its month's first day at its offset, and the days of
  // that month; known_ only when every time of that month at that offset is
  // in the supported span.
  std::uint64_t head_ = 0;
  std::uint64_t middle_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t end_ = 0;
  std::uint64_t end_fixed_ = 0;  // the bytes of the last word other than the seconds
  // Bytes 10-17 and the last eight of the last time read, and its time of
  // day in seconds.
  std::uint64_t clock_ = 0;
  std::uint64_t clock_end_ = 0;
  int time_of_day_ = 0;
  std::size_t size_ = 0;
  bool known_ = false;
  std::int64_t month_start_ = 0;
  int days_in_month_ = 0;
  bool bare_dates_ = false;
};

}  // namespace zir::history
