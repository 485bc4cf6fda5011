/*
 * Turns the session enumerations, dates and keys into text and hash values, and reads dates back
 * from JSON. Both enumeration lookups search the tables declared in the header, so the texts are
 * kept in one place. The date writer and the date reader mirror each other: a valid date that is
 * written out reads back as the same date. The two must therefore change together.
 */
#include "zir/instruments/session_types.h"

#include <array>
#include <cstdlib>

#include "zir/market/hash_mix.h"

namespace zir {
namespace {

// E{} only selects the enum_table overload; its value is not used. A value outside the table gets
// the last row's text, such as "unknown_us" for a venue or "disabled" for a realization, so the
// order of the rows matters.
template <class E>
std::string_view wire_text(E value) noexcept {
  constexpr auto kTable = enum_table(E{});
  for (const auto& entry : kTable.entries) {
    if (entry.value == value) return entry.wire;
  }
  return kTable.entries.back().wire;
}

template <class E>
std::string_view log_text(E value) noexcept {
  constexpr auto kTable = enum_table(E{});
  for (const auto& entry : kTable.entries) {
    if (entry.value == value) return entry.name;
  }
  return kTable.entries.back().name;
}

// Keeps the two lowest decimal digits: 3 gives "03" and 112 gives "12".
void append_two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string_view to_string(VenueKey venue) noexcept { return wire_text(venue); }
std::string_view to_string(AuctionRealization realization) noexcept { return wire_text(realization); }
std::string_view to_string(SessionEdge edge) noexcept { return wire_text(edge); }
std::string_view to_string(AuctionPhase phase) noexcept { return wire_text(phase); }
std::string_view to_string(SourceBarKind kind) noexcept { return wire_text(kind); }

std::string_view venue_key_name(VenueKey venue) noexcept { return log_text(venue); }
std::string_view session_edge_name(SessionEdge edge) noexcept { return log_text(edge); }

std::string to_string(TradingDate date) {
  const int year = static_cast<int>(date.year());
  std::string out;
  // Years 0 to 9999 carry no sign, because the reader takes exactly four digits when there is
  // none.
  if (year < 0) {
    out.push_back('-');
  } else if (year > 9999) {
    out.push_back('+');
  }
  // The absolute value keeps the minus sign out of the padding count: year -1 becomes "1", is
  // padded with three zeros and ends as "-0001".
  const std::string digits = std::to_string(std::abs(year));
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out.append(digits);
  out.push_back('-');
  append_two_digits(out, static_cast<unsigned>(date.month()));
  out.push_back('-');
  append_two_digits(out, static_cast<unsigned>(date.day()));
  return out;
}

std::size_t SessionKey::hash() const noexcept {
  market_detail::HashMix mix;
  mix.add(static_cast<std::uint64_t>(venue));
  // Days before 1970 have a negative count; the cast wraps them to large unsigned values, which is
  // well defined and still distinct per day.
  mix.add(static_cast<std::uint64_t>(std::chrono::sys_days{trading_date}.time_since_epoch().count()));
  return mix.value();
}

std::size_t SessionTickerKey::hash() const noexcept {
  market_detail::HashMix mix;
  mix.add(session.hash());
  mix.add(ticker.hash());
  return mix.value();
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::TradingDate>::read(Content& c, zir::TradingDate& out, const ReadContext& ctx) {
  constexpr std::string_view kExpectation = "a date (YYYY-MM-DD)";
  if (c.kind() != Content::Kind::String) throw_invalid_type(ctx, c, kExpectation);
  const std::string& text = c.as_string();
  auto is_digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  // [sign] year digits (exactly four without a sign, at least four with one)
  std::size_t at = 0;
  int sign = 1;
  const bool signed_year = !text.empty() && (text[0] == '+' || text[0] == '-');
  if (signed_year) {
    sign = text[0] == '-' ? -1 : 1;
    at = 1;
  }
  std::size_t year_end = at;
  while (year_end < text.size() && is_digit(text[year_end])) ++year_end;
  const std::size_t year_digits = year_end - at;
  // The length test must precede the indexed reads, since && stops there for short text. For
  // "2024-03-08" year_end is 4 and the size must be 10. The five-digit limit also keeps the sum
  // below from overflowing an int.
  bool shaped = (signed_year ? year_digits >= 4 && year_digits <= 5 : year_digits == 4) &&
                text.size() == year_end + 6 && text[year_end] == '-' && text[year_end + 3] == '-' &&
                is_digit(text[year_end + 1]) && is_digit(text[year_end + 2]) && is_digit(text[year_end + 4]) &&
                is_digit(text[year_end + 5]);
  int year = 0;
  if (shaped) {
    for (std::size_t i = at; i < year_end; ++i) year = year * 10 + (text[i] - '0');
    // std::chrono::year holds only -32767 to 32767; a year outside that
    // would be folded into another one rather than refused.
    shaped = year <= static_cast<int>(std::chrono::year::max());
  }
  if (shaped) {
    const unsigned month = static_cast<unsigned>((text[year_end + 1] - '0') * 10 + (text[year_end + 2] - '0'));
    const unsigned day = static_cast<unsigned>((text[year_end + 4] - '0') * 10 + (text[year_end + 5] - '0'));
    const zir::TradingDate date{std::chrono::year(sign * year), std::chrono::month(month), std::chrono::day(day)};
    // The layout test accepts month 13 or 2023-02-29; this check refuses them. The output is
    // assigned only after it passes, so a failed read leaves it untouched.
    if (date.ok()) {
      out = date;
      return;
    }
  }
  throw_invalid_value(ctx, describe_found(c, ctx.source), kExpectation);
}

}  // namespace quenlor::codec
