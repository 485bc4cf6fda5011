/*
 * Formats calendar dates as text.
 */
#include "zir/toolserver/robustness/run_records.h"

#include <cstdio>

namespace zir::robustness {

std::string format_date(Date date) {
  char buffer[32];
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day = static_cast<unsigned>(date.day());
  // Pads the year to four characters, so year 33 gives "0033". The longest possible result fits
  // the buffer, so length never exceeds it.
  const int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year, month, day);
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace zir::robustness
