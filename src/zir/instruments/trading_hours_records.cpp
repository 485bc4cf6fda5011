/*
 * Maps the reply's JSON objects onto the snapshot structs and turns the texts of a session into
 * instants, dates and trading segments. Decoding leaves those texts as strings, so a malformed one
 * shows up only when a parser here reads it, as an empty optional. Nothing is shared between
 * calls, and the market lookup returns a pointer into the caller's snapshot, valid only while that
 * snapshot lives.
 */
#include "zir/instruments/trading_hours.h"

// The reply records of the trading-hours service and the readers of their
// session values: no network here, so fuzz targets can take them alone.

#include "common/codec/record.h"

namespace zir {

QUENLOR_RECORD_OF(TradingHoursSession, QUENLOR_FIELD(session_date, "session_date"),
                  QUENLOR_FIELD(open_utc, "open_utc"), QUENLOR_FIELD(break_start_utc, "break_start_utc"),
                  QUENLOR_FIELD(break_end_utc, "break_end_utc"), QUENLOR_FIELD(close_utc, "close_utc"))
QUENLOR_RECORD_OF(TradingHoursMarket, QUENLOR_FIELD(calendar, "calendar"), QUENLOR_FIELD(sessions, "sessions"))
QUENLOR_RECORD_OF(TradingHoursSnapshot, QUENLOR_FIELD(markets, "markets"))
QUENLOR_RECORD_OF(TradingHoursResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(data, "data"))

namespace {

// Refusing empty text matters for input such as "2024--08", whose month part has no characters and
// would otherwise read as 0.
bool session_date_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TradingHoursResponse decode_trading_hours_response(std::string_view body) {
  return quenlor::codec::read_json_text<TradingHoursResponse>(body);
}

const TradingHoursMarket* find_trading_hours_market(const TradingHoursSnapshot& snapshot,
                                                    std::string_view calendar) {
  for (const TradingHoursMarket& market : snapshot.markets) {
    if (market.calendar == calendar) return &market;
  }
  return nullptr;
}

std::optional<UtcDateTime> parse_session_timestamp(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_rfc3339(*text);
}

std::optional<TradingDate> parse_session_date(std::string_view text) {
  // A leading minus is the year's sign, not a separator, so the search skips it: "-5-03-08" splits
  // at positions 2 and 5 into -5, 03 and 08.
  const std::size_t first_dash = text.find('-', text.empty() || text[0] != '-' ? 0 : 1);
  if (first_dash == std::string_view::npos) return std::nullopt;
  const std::size_t second_dash = text.find('-', first_dash + 1);
  if (second_dash == std::string_view::npos) return std::nullopt;
  std::string_view year_text = text.substr(0, first_dash);
  const std::string_view month_text = text.substr(first_dash + 1, second_dash - first_dash - 1);
  // Takes everything after the second dash, so trailing text fails the digit check:
  // "2024-03-08T14" leaves "08T14".
  const std::string_view day_text = text.substr(second_dash + 1);
  bool negative = false;
  if (!year_text.empty() && (year_text[0] == '+' || year_text[0] == '-')) {
    negative = year_text[0] == '-';
    year_text.remove_prefix(1);
  }
  // Five digits at most keep the sum below within int; leading zeros count towards the limit.
  if (!session_date_digits(year_text) || year_text.size() > 5) return std::nullopt;
  if (!session_date_digits(month_text) || month_text.size() > 2) return std::nullopt;
  if (!session_date_digits(day_text) || day_text.size() > 2) return std::nullopt;
  int year = 0;
  for (const char c : year_text) year = year * 10 + (c - '0');
  if (negative) year = -year;
  unsigned month = 0;
  for (const char c : month_text) month = month * 10 + static_cast<unsigned>(c - '0');
  unsigned day = 0;
  for (const char c : day_text) day = day * 10 + static_cast<unsigned>(c - '0');
  // std::chrono::year holds only this range, so the check must come before the date is built;
  // 32768 passes the digit limit and stops here.
  if (year < -32767 || year > 32767) return std::nullopt;
  const TradingDate date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // Catches month 0 or 13 and days the month lacks: 2023-02-29 is refused, 2024-02-29 is kept.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::vector<TradingSegment> trading_segments(UtcDateTime open, std::optional<UtcDateTime> break_start,
                                             std::optional<UtcDateTime> break_end, UtcDateTime close) {
  // Open 01:30, break 04:00 to 05:00 and close 08:00 give 01:30-04:00 and 05:00-08:00. The
  // comparisons are strict, so neither segment of a split is empty; a break starting exactly at
  // the open gives one segment.
  if (break_start && break_end && open < *break_start && *break_start < *break_end && *break_end < close) {
    return {TradingSegment{open, *break_start}, TradingSegment{*break_end, close}};
  }
  return {TradingSegment{open, close}};
}

}  // namespace zir
