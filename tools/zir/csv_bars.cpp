/*
 * Loads price bars from a CSV file into parallel arrays and translates bar sizes to and from their
 * text names. read_csv_bars takes each line through the UTF-8 check, the field splitter and the
 * time and number parsers; the first bad record throws, so a caller gets the whole file or
 * nothing. bar_size_directory and parse_bar_size agree on names such as "5_mins", and a change to
 * one needs the same change in the other.
 */
#include "csv_bars.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zir_tool {
namespace {

// Reads exactly count digits, with no sign or blank allowed. The output may hold a partial value
// after a failure, so it counts only when true is returned. Callers ask for at most four digits,
// which cannot overflow an int.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  if (from + count > s.size()) return false;
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Splits one record into fields: double quotes enclose a field, a doubled
// quote inside stands for one.
bool split_record(std::string_view line, std::vector<std::string>& fields) {
  // For example, a,"b,""c""",d gives the three fields a then b,"c" then d.
  fields.clear();
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // collected.
      field.clear();
    } else {
      field += c;
    }
  }
  // The last field has no comma after it. A line ending in a comma therefore yields a final empty
  // field, and "a," counts as two.
  fields.push_back(std::move(field));
  // A quote still open at the end fails the record. Since the reader works line by line, a quoted
  // field cannot run on to the next line.
  return !quoted;
}

// Takes the number of continuation bytes from the lead byte and checks that they follow. The bytes
// C3 A9 pass as one character of two bytes, while a lone A9 fails because it cannot start one.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    if (c < 0x80)
      extra = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      extra = 1;
    else if ((c & 0xF0) == 0xE0)
      extra = 2;
    else if (c >= 0xF0 && c <= 0xF4)
      extra = 3;
    else
      return false;
    // Stops a character cut off by the end of the text before the loop reads past it. The
    // subtraction cannot wrap, because i is below the size here.
    if (extra > s.size() - i - 1) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The whole text must be a number: blanks around it, a leading plus sign or trailing characters
// throw. from_chars ignores the locale, so the decimal separator is always a point.
double parse_float(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty())
    throw std::runtime_error("Failed to parse float: invalid float literal '" + text + "'");
  return value;
}

// Volume must be a whole number, so "1200.0" throws while "1200" and "+1200" are read. from_chars
// takes no plus sign, hence the one removed by hand, and a second one is refused.
double parse_volume(const std::string& text) {
  std::string_view digits_text = text;
  if (!digits_text.empty() && digits_text.front() == '+') digits_text.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = digits_text.data() + digits_text.size();
  const auto [ptr, ec] = std::from_chars(digits_text.data(), end, value);
  if (ec != std::errc() || ptr != end || digits_text.empty() || digits_text.front() == '+')
    throw std::runtime_error("Failed to parse float: invalid digit found in string '" + text + "'");
  return static_cast<double>(value);
}

}  // namespace

// Returns seconds since the Unix epoch in UTC, or nothing for another layout, including a trailing
// Z or fractional seconds. For example, 2024-01-02T09:30:00-05:00 is 14:30 UTC and gives
// 1704205800.
std::optional<std::int64_t> parse_bar_time(std::string_view s) {
  int y, mo, d, h, mi, se, oh, om;
  // The shortest form has 19 characters of date and time, a sign and four offset digits, 24 in
  // all. Testing the size first makes the fixed positions below valid to read.
  if (s.size() < 24 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  const char sign = s[19];
  if (sign != '+' && sign != '-') return std::nullopt;
  std::string_view offset = s.substr(20);
  if (offset.size() == 5 && offset[2] == ':') {
    if (!digits(offset, 0, 2, oh) || !digits(offset, 3, 2, om)) return std::nullopt;
  } else if (offset.size() == 4) {
    if (!digits(offset, 0, 2, oh) || !digits(offset, 2, 2, om)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  namespace chr = std::chrono;
  const chr::year_month_day date{chr::year{y}, chr::month{static_cast<unsigned>(mo)},
                                 chr::day{static_cast<unsigned>(d)}};
  // date.ok() refuses days such as 30 February. A second of 60 is let through and counts as the
  // first second of the next minute.
  if (!date.ok() || h > 23 || mi > 59 || se > 60 || om > 59) return std::nullopt;
  const std::int64_t days = chr::sys_days{date}.time_since_epoch().count();
  const std::int64_t local = days * 86400 + h * 3600 + mi * 60 + se;
  // A positive offset is ahead of UTC and is subtracted; for -05:00 the shift is -18000, so
  // subtracting it adds five hours.
  const std::int64_t shift = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  return local - shift;
}

CsvBars read_csv_bars(const std::filesystem::path& file) {
  // Binary mode keeps line endings as they are in the file, and the carriage return is removed
  // below, so files read the same on each platform.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("Failed to open CSV file: " + std::string(std::strerror(errno)) +
                             " (" + file.string() + ")");
  }
  CsvBars bars;
  std::string line;
  std::vector<std::string> fields;
  std::size_t header_fields = 0;
  bool header = true;
  std::size_t line_number = 0;
  while (std::getline(in, line)) {
    // Counted before blank lines are skipped, so that error messages give the line's real position
    // in the file.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(line_number);
    if (!valid_utf8(line)) throw std::runtime_error("Failed to read CSV record: invalid UTF-8 on " + where);
    if (!split_record(line, fields))
      throw std::runtime_error("Failed to read CSV record: unterminated quote on " + where);
    if (header) {
      // The first line that is not blank is taken as the header. Its names are not checked;
      // columns are read by position, and only their number matters later.
      header = false;
      header_fields = fields.size();
      continue;
    }
    if (fields.size() != header_fields) {
      throw std::runtime_error("Failed to read CSV record: " + where + " has " +
                               std::to_string(fields.size()) + " fields, the header " +
                               std::to_string(header_fields));
    }
    // The field count already matches the header's, so this skips either all rows or none: a file
    // with five columns gives empty bars and no error.
    if (fields.size() < 6) continue;  // no bar without six columns
    const std::optional<std::int64_t> time = parse_bar_time(fields[0]);
    if (!time) throw std::runtime_error("Failed to parse date: '" + fields[0] + "' on " + where);
    // The six arrays grow together, so an index refers to the same bar in each. Rows keep the
    // file's order, without sorting or removal of duplicates.
    bars.time.push_back(*time);
    bars.open.push_back(parse_float(fields[1]));
    bars.high.push_back(parse_float(fields[2]));
    bars.low.push_back(parse_float(fields[3]));
    bars.close.push_back(parse_float(fields[4]));
    bars.volume.push_back(parse_volume(fields[5]));
  }
  return bars;
}

std::string bar_size_directory(zir::ta::BarSize size) {
  using zir::ta::BarUnit;
  // Sizes with a fixed unit carry a count of 0, and an unset count in Minutes or Hours is read as
  // 1.
  const unsigned count = size.count == 0 ? 1 : size.count;
  switch (size.unit) {
    case BarUnit::Minute1: return "1_min";
    case BarUnit::Minute5: return "5_mins";
    case BarUnit::Minute15: return "15_mins";
    case BarUnit::Minute30: return "30_mins";
    case BarUnit::Minutes: return count == 1 ? "1_min" : std::to_string(count) + "_mins";
    case BarUnit::Hour1: return "1_hour";
    case BarUnit::Hour4: return "4_hours";
    case BarUnit::Hours: return count == 1 ? "1_hour" : std::to_string(count) + "_hours";
    case BarUnit::Daily: return "1_day";
    case BarUnit::Weekly: return "1W";
    case BarUnit::Monthly: return "1M";
  }
  return "1_day";
}

// Common sizes get their own unit with count 0, others a general unit with the count: "5_mins"
// gives Minute5, "10_mins" gives Minutes with 10.
std::optional<zir::ta::BarSize> parse_bar_size(std::string_view text) {
  using zir::ta::BarSize;
  using zir::ta::BarUnit;
  if (text == "1_day" || text == "daily") return BarSize{BarUnit::Daily, 0};
  if (text == "1W" || text == "weekly") return BarSize{BarUnit::Weekly, 0};
  if (text == "1M" || text == "monthly") return BarSize{BarUnit::Monthly, 0};
  const std::size_t underscore = text.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  unsigned count = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + underscore, count);
  // The count is stored in eight bits below, so values above 255 are refused before the cast could
  // cut them.
  if (ec != std::errc() || ptr != text.data() + underscore || count == 0 || count > 255)
    return std::nullopt;
  const std::string_view unit = text.substr(underscore + 1);
  const auto n = static_cast<std::uint8_t>(count);
  // The singular goes with 1 alone, so "1_mins" and "5_min" are both refused.
  if (unit == (count == 1 ? "min" : "mins")) {
    if (count == 1) return BarSize{BarUnit::Minute1, 0};
    if (count == 5) return BarSize{BarUnit::Minute5, 0};
    if (count == 15) return BarSize{BarUnit::Minute15, 0};
    if (count == 30) return BarSize{BarUnit::Minute30, 0};
    return BarSize{BarUnit::Minutes, n};
  }
  if (unit == (count == 1 ? "hour" : "hours")) {
    if (count == 1) return BarSize{BarUnit::Hour1, 0};
    if (count == 4) return BarSize{BarUnit::Hour4, 0};
    return BarSize{BarUnit::Hours, n};
  }
  return std::nullopt;
}

// Refuses an empty symbol and the parts that would change a path built from it: either slash, two
// dots in a row, or a NUL, which ends a C string early. A single dot is allowed, so "A.B" passes.
bool is_safe_symbol(std::string_view symbol) {
  return !symbol.empty() && symbol.find('/') == std::string_view::npos &&
         symbol.find('\\') == std::string_view::npos &&
         symbol.find("..") == std::string_view::npos &&
         symbol.find('\0') == std::string_view::npos;
}

}  // namespace zir_tool
