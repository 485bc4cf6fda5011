/*
 * Supplies the parts of index loading that the record tables do not cover: readers for three
 * numeric members, the entry point that parses the text, and the choice of the file's path. The
 * record tables call the member readers through read_with while the entry point runs. Lot sizes
 * and offsets are strict and throw on a bad value, whereas a multiplier that cannot be understood
 * just becomes empty. The path functions only build a path and do not check that the file exists.
 */
#include "zir/instruments/symbol_index.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "zir/market/text_rules.h"

namespace zir {

namespace symbol_index_detail {

using quenlor::codec::Content;
using quenlor::codec::ReadContext;

void read_lot_size(Content& c, std::optional<std::uint64_t>& out, const ReadContext& ctx) {
  switch (c.kind()) {
    case Content::Kind::Null: out.reset(); return;
    case Content::Kind::U64: out = c.as_u64(); return;
    case Content::Kind::I64:
    case Content::Kind::I32: {
      const std::int64_t v = c.kind() == Content::Kind::I64 ? c.as_i64() : c.as_i32();
      // Must come before the cast, which would turn -1 into 18446744073709551615.
      if (v < 0) quenlor::codec::throw_invalid_value(ctx, quenlor::codec::describe_found(c, ctx.source), "u64");
      out = static_cast<std::uint64_t>(v);
      return;
    }
    default: quenlor::codec::throw_invalid_type(ctx, c, "u64");
  }
}

void read_offset(Content& c, std::optional<std::uint8_t>& out, const ReadContext& ctx) {
  std::int64_t v = 0;
  switch (c.kind()) {
    case Content::Kind::Null: out.reset(); return;
    case Content::Kind::U64:
      // Values above 255 collapse to 256, which the range check below refuses. Casting first could
      // make a huge value negative; the error still describes the original number.
      v = c.as_u64() > 255 ? 256 : static_cast<std::int64_t>(c.as_u64());
      break;
    case Content::Kind::I64: v = c.as_i64(); break;
    case Content::Kind::I32: v = c.as_i32(); break;
    default: quenlor::codec::throw_invalid_type(ctx, c, "u8");
  }
  if (v < 0 || v > 255) quenlor::codec::throw_invalid_value(ctx, quenlor::codec::describe_found(c, ctx.source), "u8");
  out = static_cast<std::uint8_t>(v);
}

// A decimal number written as text: optional sign, digits, fraction and
// exponent, nothing else (as std::from_chars reads it, plus a leading "+").
// "nan" and "inf", which std::from_chars also reads, are not decimal numbers:
// a point value read from them would make every amount of the contract NaN
// or infinite.
std::optional<double> parse_decimal(std::string_view text) {
  text = instruments_text::trim(text);
  // std::from_chars does not accept a leading plus, so it is removed here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, as in "100x", and the error test refuses values out
  // of range, as in "1e999".
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Throws no error for an unusable value: "50" and 50 both give 50.0, while "abc", null or an
// object leave the member empty.
void read_usable_multiplier(Content& c, std::optional<double>& out, const ReadContext& /*ctx*/) {
  switch (c.kind()) {
    case Content::Kind::U64: out = static_cast<double>(c.as_u64()); return;
    case Content::Kind::I64: out = static_cast<double>(c.as_i64()); return;
    case Content::Kind::I32: out = c.as_i32(); return;
    case Content::Kind::F64: out = c.as_f64(); return;
    case Content::Kind::String: out = parse_decimal(c.as_string()); return;
    default: out.reset(); return;  // any other JSON value is allowed and says nothing
  }
}

}  // namespace symbol_index_detail

LocalSymbolIndex read_local_symbol_index(std::string_view json_text) {
  return quenlor::codec::read_json_text<LocalSymbolIndex>(json_text);
}

namespace {

std::optional<std::filesystem::path> symbol_index_home_directory() { return quenlor::files::home_directory(); }

}  // namespace

std::filesystem::path default_symbol_index_cache_path() {
  std::filesystem::path base;
  if (std::optional<std::filesystem::path> home = symbol_index_home_directory()) {
    base = std::move(*home);
  } else {
    std::error_code error;
    // The error_code overload reports failure instead of throwing, for example when the working
    // directory has been deleted.
    base = std::filesystem::current_path(error);
    if (error || base.empty()) base = ".";
  }
  return base / ".quenlor" / "symbol_search_index.json";
}

std::filesystem::path local_symbol_index_path() {
  const char* setting = std::getenv("QUENLOR_SYMBOL_INDEX_FILE");
  // The null test comes first because a string view cannot be built from a null pointer. A setting
  // that is not valid UTF-8 counts as unset.
  if (setting == nullptr || !quenlor::codec::is_valid_utf8(setting)) return default_symbol_index_cache_path();
  const std::string_view trimmed = instruments_text::trim(setting);
  if (trimmed.empty()) return default_symbol_index_cache_path();
  if (trimmed.starts_with("~/")) {
    if (std::optional<std::filesystem::path> home = symbol_index_home_directory()) {
      // Both characters of "~/" are dropped: joining a path that starts with a slash would replace
      // the home directory. With home /home/u, "~/data/index.json" gives /home/u/data/index.json.
      return *home / std::string(trimmed.substr(2));
    }
  }
  return std::filesystem::path(std::string(trimmed));
}

}  // namespace zir
