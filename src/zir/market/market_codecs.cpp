/*
 * Reads market values from parsed content, accepting the alternative shapes some of them have and
 * throwing through the read context for the rest. Names are looked up in fixed lists and their
 * positions cast straight to enum values, so list order and enum order must agree. A ticker is
 * first read as its tagged union and then rebuilt through its own constructors.
 */
#include "zir/market/market_codecs.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

namespace quenlor::codec {
namespace {

using zir::BarSize;

// Each position must equal the numeric value of its enumerator; a reordering would silently turn
// one market into another. The message for an index out of range spells out the count 6, so it has
// to change along with this list.
constexpr std::array<std::string_view, 6> kFutuMarketNames = {"HK", "US", "CNSH", "CNSZ", "SG", "JP"};
constexpr std::array<std::string_view, 11> kBarSizeNames = {"Minute1", "Minute5", "Minute15", "Minute30",
                                                            "Minutes", "Hour1",   "Hour4",    "Hours",
                                                            "Daily",   "Weekly",  "Monthly"};

// The size of the list serves as the "not found" result, so callers compare against it before
// using the index.
std::size_t index_in_names(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return names.size();
}

bool has_count(BarSize::Kind kind) { return kind == BarSize::Kind::Minutes || kind == BarSize::Kind::Hours; }

// The range is checked before the narrowing cast; otherwise 256 would wrap to 0. Zero passes, and
// content other than these three integer kinds is a type error.
std::uint8_t read_count(const Content& c, const ReadContext& ctx) {
  switch (c.kind()) {
    case Content::Kind::U64:
      if (c.as_u64() > 255) throw_invalid_value(ctx, describe_found(c, ctx.source), "u8");
      return static_cast<std::uint8_t>(c.as_u64());
    case Content::Kind::I64:
    case Content::Kind::I32: {
      const std::int64_t v = c.kind() == Content::Kind::I64 ? c.as_i64() : c.as_i32();
      if (v < 0 || v > 255) throw_invalid_value(ctx, describe_found(c, ctx.source), "u8");
      return static_cast<std::uint8_t>(v);
    }
    default: throw_invalid_type(ctx, c, "u8");
  }
}

}  // namespace

void ValueCodec<zir::FutuMarket>::read(Content& c, zir::FutuMarket& out, const ReadContext& ctx) {
  // A generic JSON tree may also carry the market as its index.
  if (ctx.source == ContentSource::JsonValue && c.kind() == Content::Kind::U64) {
    // The bound must hold before the cast below, which would accept a number that names no market.
    if (c.as_u64() >= kFutuMarketNames.size()) {
      throw_invalid_value(ctx, describe_found(c, ctx.source), "variant index 0 <= i < 6");
    }
    out = static_cast<zir::FutuMarket>(c.as_u64());
    return;
  }
  out = static_cast<zir::FutuMarket>(read_enum_index(c, ctx, kFutuMarketNames));
}

void ValueCodec<zir::BarSize>::read(Content& c, zir::BarSize& out, const ReadContext& ctx) {
  if (c.kind() == Content::Kind::String) {
    const std::size_t index = index_in_names(c.as_string(), kBarSizeNames);
    if (index == kBarSizeNames.size()) throw_unknown_variant(ctx, c.as_string(), kBarSizeNames);
    const auto kind = static_cast<BarSize::Kind>(index);
    // A bare "Minutes" or "Hours" is refused because the count is missing; those two need the
    // object form, such as {"Minutes":3}.
    if (has_count(kind)) throw_message(ctx, "invalid type: unit variant, expected newtype variant");
    out = kind;
    return;
  }
  if (c.kind() == Content::Kind::Object) {
    Content::Object& members = c.as_object();
    // This also rejects an empty object, which makes the accesses to the first member below valid.
    if (members.size() != 1) throw_invalid_value(ctx, "map", "map with a single key");
    const std::size_t index = index_in_names(members[0].key, kBarSizeNames);
    if (index == kBarSizeNames.size()) throw_unknown_variant(ctx, members[0].key, kBarSizeNames);
    const auto kind = static_cast<BarSize::Kind>(index);
    const Content& value = members[0].value;
    if (kind == BarSize::Kind::Minutes) {
      out = BarSize::minutes(read_count(value, ctx));
    } else if (kind == BarSize::Kind::Hours) {
      out = BarSize::hours(read_count(value, ctx));
    } else {
      // Kinds without a count accept only null here, so {"Daily":null} equals "Daily" while
      // {"Daily":1} is an error.
      if (!value.is_null()) throw_invalid_type(ctx, value, "unit");
      out = kind;
    }
    return;
  }
  throw_invalid_type(ctx, c, "string or map");
}

void ValueCodec<zir::UtcDateTime>::read(Content& c, zir::UtcDateTime& out, const ReadContext& ctx) {
  constexpr std::string_view kExpectation = "an RFC 3339 date-time";
  if (c.kind() != Content::Kind::String) throw_invalid_type(ctx, c, kExpectation);
  // Content that is not a string is a type error, while a string that does not parse is a value
  // error; the output is assigned only after both checks.
  const std::optional<zir::UtcDateTime> time = zir::parse_rfc3339(c.as_string());
  if (!time) throw_invalid_value(ctx, describe_found(c, ctx.source), kExpectation);
  out = *time;
}

void ValueCodec<zir::Ticker>::read(Content& c, zir::Ticker& out, const ReadContext& ctx) {
  // Ticker keeps its variant to itself: read the wire form, then build it.
  zir::Ticker::Value value;
  Codec::read(c, value, ctx);
  // The case numbers follow the order of alternatives in Ticker::Value, which must also be the
  // order of names in TickerUnion. Symbol and Custom go through named factories, which keeps the
  // two text forms distinct.
  switch (value.index()) {
    case 0: out = zir::Ticker::symbol(std::move(std::get<0>(value))); break;
    case 1: out = zir::Ticker(std::move(std::get<1>(value))); break;
    case 2: out = zir::Ticker(std::move(std::get<2>(value))); break;
    default: out = zir::Ticker::custom(std::move(std::get<3>(value))); break;
  }
}

}  // namespace quenlor::codec

namespace zir {

// Null is tested first because it stands for a price that was not finite. NaN never compares equal
// to itself, so a bar read this way needs an explicit NaN test.
void read_nullable_price(quenlor::codec::Content& c, double& out, const quenlor::codec::ReadContext& ctx) {
  out = c.is_null() ? std::numeric_limits<double>::quiet_NaN() : quenlor::codec::read_f64(c, ctx);
}

// Every written member is part of the identity: two IB contracts that differ only in their
// description get different keys. Renaming or reordering the record's fields would stop keys
// already stored from matching.
std::string ticker_json_key(const Ticker& ticker) { return quenlor::codec::to_json_text(ticker); }

Ticker read_ticker_json(std::string_view text) { return quenlor::codec::read_json_text<Ticker>(text); }

}  // namespace zir
