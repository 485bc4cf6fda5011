#include "zir/market/market_codecs.h"

#include <array>
#include <cmath>
#include <limits>

namespace quenlor::codec {
namespace {

using zir::BarSize;

constexpr std::array<std::string_view, 6> kFutuMarketNames = {"HK", "US", "CNSH", "CNSZ", "SG", "JP"};
constexpr std::array<std::string_view, 11> kBarSizeNames = {"Minute1", "Minute5", "Minute15", "Minute30",
                                                            "Minutes", "Hour1",   "Hour4",    "Hours",
                                                            "Daily",   "Weekly",  "Monthly"};
constexpr std::array<std::string_view, 4> kTickerTags = {"Symbol", "IbContract", "FutuSecurity", "Custom"};

std::size_t find_name(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  return names.size();
}

bool has_count(BarSize::Kind kind) { return kind == BarSize::Kind::Minutes || kind == BarSize::Kind::Hours; }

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

std::optional<std::string> read_optional_text(Content& c, const ReadContext& ctx) {
  if (c.is_null()) return std::nullopt;
  std::string text;
  read_text(c, text, ctx);
  return text;
}

// The fields of one record alternative of a ticker, read by position.
struct FieldReader {
  std::string_view key;
  bool required;
  void (*read)(Content&, void*, const ReadContext&);
};

// Reads a record alternative of the ticker: an object (any order, unknown
// members skipped, each field once, optional fields may be missing or null)
// or an array of exactly all its fields in order.
template <class T, std::size_t N>
void read_ticker_record(Content& c, T& out, const ReadContext& ctx, std::string_view name,
                        const std::array<FieldReader, N>& fields) {
  if (c.kind() == Content::Kind::Object) {
    std::array<bool, N> seen{};
    for (ContentMember& member : c.as_object()) {
      std::size_t index = N;
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key == member.key) index = i;
      }
      if (index == N) continue;
      if (seen[index]) throw_duplicate_field(ctx, fields[index].key);
      seen[index] = true;
      fields[index].read(member.value, &out, ctx);
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && fields[i].required) throw_missing_field(ctx, fields[i].key);
    }
    return;
  }
  if (c.kind() == Content::Kind::Array) {
    Content::Array& elements = c.as_array();
    for (std::size_t i = 0; i < N && i < elements.size(); ++i) fields[i].read(elements[i], &out, ctx);
    if (elements.size() < N) throw_positional_length(ctx, elements.size(), StructName{"Ticker", name}, N);
    if (elements.size() > N) throw_surplus(ctx, elements.size(), N);
    return;
  }
  std::string expected = "struct variant Ticker::";
  expected.append(name);
  throw_invalid_type(ctx, c, expected);
}

template <class T>
T& as(void* p) {
  return *static_cast<T*>(p);
}

constexpr std::array<FieldReader, 6> kIbContractFields = {{
    {"symbol", true, [](Content& c, void* p, const ReadContext& ctx) { read_text(c, as<zir::IbContract>(p).symbol, ctx); }},
    {"contract_id", true,
     [](Content& c, void* p, const ReadContext& ctx) { as<zir::IbContract>(p).contract_id = read_i64(c, ctx); }},
    {"security_type", true,
     [](Content& c, void* p, const ReadContext& ctx) { read_text(c, as<zir::IbContract>(p).security_type, ctx); }},
    {"primary_exchange", true,
     [](Content& c, void* p, const ReadContext& ctx) { read_text(c, as<zir::IbContract>(p).primary_exchange, ctx); }},
    {"currency", true,
     [](Content& c, void* p, const ReadContext& ctx) { read_text(c, as<zir::IbContract>(p).currency, ctx); }},
    {"description", false,
     [](Content& c, void* p, const ReadContext& ctx) { as<zir::IbContract>(p).description = read_optional_text(c, ctx); }},
}};

constexpr std::array<FieldReader, 3> kFutuSecurityFields = {{
    {"market", true,
     [](Content& c, void* p, const ReadContext& ctx) {
       ValueCodec<zir::FutuMarket>::read(c, as<zir::FutuSecurity>(p).market, ctx);
     }},
    {"code", true, [](Content& c, void* p, const ReadContext& ctx) { read_text(c, as<zir::FutuSecurity>(p).code, ctx); }},
    {"name", false,
     [](Content& c, void* p, const ReadContext& ctx) { as<zir::FutuSecurity>(p).name = read_optional_text(c, ctx); }},
}};

double read_price(const Content& c, const ReadContext& ctx) {
  // A price that was not finite was written as null.
  if (c.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return read_f64(c, ctx);
}

constexpr std::string_view kDateTimeExpectation = "an RFC 3339 date-time";

zir::UtcDateTime read_bar_time(const Content& c, const ReadContext& ctx) {
  if (c.kind() != Content::Kind::String) throw_invalid_type(ctx, c, kDateTimeExpectation);
  const std::optional<zir::UtcDateTime> time = zir::parse_rfc3339(c.as_string());
  if (!time) throw_invalid_value(ctx, describe_found(c, ctx.source), kDateTimeExpectation);
  return *time;
}

constexpr std::array<std::string_view, 6> kBarKeys = {"o", "h", "l", "c", "v", "t"};

void read_bar_field(std::size_t index, Content& c, zir::Bar& bar, const ReadContext& ctx) {
  switch (index) {
    case 0: bar.o = read_price(c, ctx); break;
    case 1: bar.h = read_price(c, ctx); break;
    case 2: bar.l = read_price(c, ctx); break;
    case 3: bar.c = read_price(c, ctx); break;
    case 4: bar.v = read_i64(c, ctx); break;
    default: bar.t = read_bar_time(c, ctx); break;
  }
}

}  // namespace

void ValueCodec<zir::FutuMarket>::read(Content& c, zir::FutuMarket& out, const ReadContext& ctx) {
  // A generic JSON tree may also carry the market as its index.
  if (ctx.source == ContentSource::JsonValue && c.kind() == Content::Kind::U64) {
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
    const std::size_t index = find_name(c.as_string(), kBarSizeNames);
    if (index == kBarSizeNames.size()) throw_unknown_variant(ctx, c.as_string(), kBarSizeNames);
    const auto kind = static_cast<BarSize::Kind>(index);
    if (has_count(kind)) throw_message(ctx, "invalid type: unit variant, expected newtype variant");
    out = kind;
    return;
  }
  if (c.kind() == Content::Kind::Object) {
    Content::Object& members = c.as_object();
    if (members.size() != 1) throw_invalid_value(ctx, "map", "map with a single key");
    const std::size_t index = find_name(members[0].key, kBarSizeNames);
    if (index == kBarSizeNames.size()) throw_unknown_variant(ctx, members[0].key, kBarSizeNames);
    const auto kind = static_cast<BarSize::Kind>(index);
    const Content& value = members[0].value;
    if (kind == BarSize::Kind::Minutes) {
      out = BarSize::minutes(read_count(value, ctx));
    } else if (kind == BarSize::Kind::Hours) {
      out = BarSize::hours(read_count(value, ctx));
    } else {
      if (!value.is_null()) throw_invalid_type(ctx, value, "unit");
      out = kind;
    }
    return;
  }
  throw_invalid_type(ctx, c, "string or map");
}

void ValueCodec<zir::Ticker>::read(Content& c, zir::Ticker& out, const ReadContext& ctx) {
  const ExternalCase found = read_external_case(c, ctx, kTickerTags);
  Content& payload = *found.payload;
  switch (found.index) {
    case 0:
    case 3: {
      std::string text;
      read_text(payload, text, ctx);
      out = found.index == 0 ? zir::Ticker::symbol(std::move(text)) : zir::Ticker::custom(std::move(text));
      return;
    }
    case 1: {
      zir::IbContract contract;
      read_ticker_record(payload, contract, ctx, "IbContract", kIbContractFields);
      out = zir::Ticker(std::move(contract));
      return;
    }
    default: {
      zir::FutuSecurity security;
      read_ticker_record(payload, security, ctx, "FutuSecurity", kFutuSecurityFields);
      out = zir::Ticker(std::move(security));
      return;
    }
  }
}

void ValueCodec<zir::Bar>::read(Content& c, zir::Bar& out, const ReadContext& ctx) {
  constexpr std::size_t kFields = kBarKeys.size();
  zir::Bar bar;
  if (c.kind() == Content::Kind::Object) {
    std::array<bool, kFields> seen{};
    for (ContentMember& member : c.as_object()) {
      const std::size_t index = find_name(member.key, kBarKeys);
      if (index == kFields) continue;
      if (seen[index]) throw_duplicate_field(ctx, kBarKeys[index]);
      seen[index] = true;
      read_bar_field(index, member.value, bar, ctx);
    }
    for (std::size_t i = 0; i < kFields; ++i) {
      if (!seen[i]) throw_missing_field(ctx, kBarKeys[i]);
    }
  } else if (c.kind() == Content::Kind::Array) {
    Content::Array& elements = c.as_array();
    for (std::size_t i = 0; i < kFields && i < elements.size(); ++i) read_bar_field(i, elements[i], bar, ctx);
    if (elements.size() < kFields) throw_positional_length(ctx, elements.size(), StructName{{}, "Bar"}, kFields);
    if (elements.size() > kFields) throw_surplus(ctx, elements.size(), kFields);
  } else {
    throw_invalid_type_struct(ctx, c, "Bar");
  }
  out = bar;
}

void ValueCodec<zir::Bar>::debug(DebugWriter& d, const zir::Bar& bar) {
  d.begin_record("Bar");
  d.field("o");
  d.float64(bar.o);
  d.field("h");
  d.float64(bar.h);
  d.field("l");
  d.float64(bar.l);
  d.field("c");
  d.float64(bar.c);
  d.field("v");
  d.int64(bar.v);
  d.field("t");
  d.raw(zir::format_rfc3339_utc(bar.t));
  d.end_record();
}

}  // namespace quenlor::codec

namespace zir {

std::string ticker_json_key(const Ticker& ticker) { return quenlor::codec::to_json_text(ticker); }

Ticker read_ticker_json(std::string_view text) { return quenlor::codec::read_json_text<Ticker>(text); }

}  // namespace zir
