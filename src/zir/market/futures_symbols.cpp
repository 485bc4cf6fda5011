/*
 * Parses futures symbols into their parts and writes continuous ones back in a single form. Both
 * parsers trim the text, split off a known market suffix, and then read a root and what follows
 * it; any mismatch ends in an empty result. The continuous parser is also the basis for reading a
 * ticker's symbol and for extracting a root, while the display check accepts what either parser
 * accepts.
 */
#include "zir/market/futures_symbols.h"

#include "zir/market/text_rules.h"

namespace zir {
namespace {

using instruments_text::ascii_upper;
using instruments_text::equals_ignoring_ascii_case;
using instruments_text::is_ascii_alnum;
using instruments_text::trim;

// Expects upper-case input; callers convert the candidate first.
bool is_market_suffix(std::string_view upper) noexcept {
  return upper == "HK" || upper == "SG" || upper == "JP" || upper == "CN";
}

}  // namespace

std::optional<std::string> valid_root(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty() || trimmed.size() > 16) return std::nullopt;
  for (const char c : trimmed) {
    if (!is_ascii_alnum(c)) return std::nullopt;
  }
  return ascii_upper(trimmed);
}

std::optional<ContinuousSymbol> ContinuousSymbol::parse(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;

  std::string_view base = trimmed;
  std::optional<std::string> suffix;
  // Looks for exactly two characters after the last dot: in "HSI=C1.HK" the size is 9 and the dot
  // is at 6, leaving 2. An unknown code stays in the base, where "ES=C1.US" later fails on the dot
  // among the digits.
  if (const std::size_t dot = trimmed.rfind('.'); dot != std::string_view::npos && trimmed.size() - dot - 1 == 2) {
    std::string code = ascii_upper(trimmed.substr(dot + 1));
    if (is_market_suffix(code)) {
      suffix = std::move(code);
      base = trimmed.substr(0, dot);
    }
  }

  // "main" is compared byte by byte, so a multi-byte character among the last
  // four bytes never matches.
  if (base.size() > 4 && equals_ignoring_ascii_case(base.substr(base.size() - 4), "main")) {
    std::optional<std::string> root = valid_root(base.substr(0, base.size() - 4));
    // No second try with "=": "ES=main" has the root text "ES=", which is invalid, and ends here.
    if (!root) return std::nullopt;
    return ContinuousSymbol{std::move(*root), std::move(suffix), 0};
  }

  const std::size_t equals = base.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::optional<std::string> root = valid_root(base.substr(0, equals));
  if (!root) return std::nullopt;
  const std::string_view rest = trim(base.substr(equals + 1));
  if (rest.empty()) return std::nullopt;
  // A lone F is the front contract. "ES=F25" is refused by this parser and read as January 2025 by
  // parse_dated_future, where F is a month code.
  if (rest == "F" || rest == "f") return ContinuousSymbol{std::move(*root), std::move(suffix), 0};
  // A bare "C" is refused because it carries no offset.
  if ((rest[0] != 'C' && rest[0] != 'c') || rest.size() < 2) return std::nullopt;
  unsigned offset = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    offset = offset * 10 + static_cast<unsigned>(c - '0');
    // The limit is what fits in the 8-bit offset field: "C256" grows 2, 25, 256 and is refused at
    // the last digit.
    if (offset > 255) return std::nullopt;  // checked per digit, so long digit runs cannot overflow
  }
  return ContinuousSymbol{std::move(*root), std::move(suffix), static_cast<std::uint8_t>(offset)};
}

// Writes the offset even when it is 0, so both "ES=F" and "ESmain" come out as "ES=C0", which
// parses back to an equal value.
std::string ContinuousSymbol::to_string() const {
  std::string out = root;
  out.append("=C").append(std::to_string(offset));
  if (suffix) out.append(".").append(*suffix);
  return out;
}

std::string to_string(const ContinuousSymbol& symbol) { return symbol.to_string(); }

std::optional<ContinuousSymbol> continuous_symbol_of(const Ticker& ticker) {
  if (const std::string* text = ticker.plain_text()) return ContinuousSymbol::parse(*text);
  if (const IbContract* contract = ticker.if_ib_contract()) return ContinuousSymbol::parse(contract->symbol);
  return ContinuousSymbol::parse(ticker.if_futu_security()->code);
}

std::optional<DatedFuture> parse_dated_future(std::string_view text) {
  std::string_view body = trim(text);
  if (const std::size_t dot = body.rfind('.'); dot != std::string_view::npos && dot + 1 < body.size()) {
    // The suffix is dropped, not stored, so "HSI=H25.HK" and "HSI=H25" give equal results.
    if (is_market_suffix(ascii_upper(body.substr(dot + 1)))) body = body.substr(0, dot);
  }
  const std::size_t equals = body.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string root = ascii_upper(trim(body.substr(0, equals)));
  if (root.empty()) return std::nullopt;
  // The same character rule as valid_root, but without its limit of 16 characters.
  for (const char c : root) {
    if (!is_ascii_alnum(c)) return std::nullopt;
  }
  const std::string rest = ascii_upper(trim(body.substr(equals + 1)));
  if (rest.empty()) return std::nullopt;
  static constexpr std::string_view kMonthCodes = "FGHJKMNQUVXZ";
  const std::size_t month = kMonthCodes.find(rest[0]);
  if (month == std::string_view::npos) return std::nullopt;
  if (rest.size() != 3 || rest[1] < '0' || rest[1] > '9' || rest[2] < '0' || rest[2] > '9') return std::nullopt;
  // For "H25", H is at index 2, which gives month 3, and the digits give 2000 + 20 + 5 = 2025.
  const int year = 2000 + (rest[1] - '0') * 10 + (rest[2] - '0');
  return DatedFuture{std::move(root), static_cast<std::uint32_t>(month + 1), year};
}

bool is_futures_display_symbol(std::string_view text) {
  return ContinuousSymbol::parse(text).has_value() || parse_dated_future(text).has_value();
}

std::string futures_symbol_root(std::string_view text) {
  if (std::optional<ContinuousSymbol> continuous = ContinuousSymbol::parse(text)) return std::move(continuous->root);
  return std::string(trim(text));
}

}  // namespace zir
