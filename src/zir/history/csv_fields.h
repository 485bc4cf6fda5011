#pragma once
// The field parsers of bar files. Each returns the value, or nothing and an
// explanation in `error` (the text that follows "Failed to parse ...: ").
// Fields are taken as they stand: no trimming.

#include <cstdint>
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
// values and errors, with shortcuts for the common forms (a time on the day
// and at the offset of the row before, a plain decimal number).
class BarFieldParser {
 public:
  explicit BarFieldParser(bool bare_dates = false) : bare_dates_(bare_dates) {}

  std::optional<UtcDateTime> time(std::string_view text, std::string& error);
  static std::optional<double> price(std::string_view text, std::string& error);
  static std::optional<std::int64_t> volume(std::string_view text, std::string& error);

 private:
  // The year and month ("YYYY-MM-") and the offset of the last time parsed
  // in full, the UTC seconds of its month's first day at that offset, and
  // the days of that month.
  char month_[8] = {};
  char offset_[6] = {};
  std::size_t offset_size_ = 0;
  bool known_ = false;
  std::int64_t month_start_ = 0;
  int days_in_month_ = 0;
  bool bare_dates_ = false;
};

}  // namespace zir::history
