/*
 * Gives session values their text forms and reads trading dates back from JSON. Names come from
 * tables indexed by enumerator value, so their order must follow the declarations. The codec
 * writes dates through format_trading_date, and its read accepts that same layout, so a valid date
 * in years 0 to 9999 survives a round trip.
 */
#include "zir/replay/session_model.h"

#include <array>

namespace zir {

std::string_view venue_key_name(VenueKey venue) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"Nyse", "Nasdaq", "Hkex", "UnknownUs"};
  return kNames[static_cast<std::size_t>(venue)];
}

std::string_view session_edge_name(SessionEdge edge) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"PreCloseDecision", "AuctionSubmit", "CanonicalClose",
                                                             "OpenReconcile"};
  return kNames[static_cast<std::size_t>(edge)];
}

std::string format_trading_date(TradingDate date) {
  const int year = static_cast<int>(date.year());
  const unsigned month = static_cast<unsigned>(date.month());
  const unsigned day = static_cast<unsigned>(date.day());
  std::string out;
  if (year < 0) out.push_back('-');
  const std::string digits = std::to_string(year < 0 ? -year : year);
  // Pads the year to at least four digits: 33 gives 0033 and -5 gives -0005. The size test keeps
  // the unsigned 4 - size from wrapping on a five-digit year.
  if (digits.size() < 4) out.append(4 - digits.size(), '0');
  out.append(digits);
  out.push_back('-');
  out.push_back(static_cast<char>('0' + month / 10));
  out.push_back(static_cast<char>('0' + month % 10));
  out.push_back('-');
  out.push_back(static_cast<char>('0' + day / 10));
  out.push_back(static_cast<char>('0' + day % 10));
  return out;
}

}  // namespace zir

namespace quenlor::codec {

void ValueCodec<zir::TradingDate>::read(Content& c, zir::TradingDate& out, const ReadContext& ctx) {
  constexpr std::string_view kExpectation = "a date (YYYY-MM-DD)";
  if (c.kind() != Content::Kind::String) throw_invalid_type(ctx, c, kExpectation);
  const std::string& text = c.as_string();
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-';
  // The && short-circuits, so digit never indexes a text whose length failed the test above.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) shaped = shaped && digit(i);
  if (shaped) {
    auto number = [&](std::size_t from, std::size_t count) {
      int value = 0;
      for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
      return value;
    };
    const zir::TradingDate date{std::chrono::year(number(0, 4)),
                                std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                std::chrono::day(static_cast<unsigned>(number(8, 2)))};
    // Digits in the right places can still name an impossible day: 2023-02-29 fails here and falls
    // through to the throw, leaving out untouched.
    if (date.ok()) {
      out = date;
      return;
    }
  }
  throw_invalid_value(ctx, describe_found(c, ctx.source), kExpectation);
}

}  // namespace quenlor::codec
