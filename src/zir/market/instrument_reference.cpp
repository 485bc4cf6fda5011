/*
 * Parses futures symbols from text and turns a ticker into an ordered list of string keys, under
 * which lot sizes, tick rules and futures terms are searched. The parsers answer with an empty
 * optional for text outside their grammar. The lookups pass their keys to one shared search that
 * stops at the first hit, so key order is priority. That search compares exact strings, so a table
 * must spell its keys with the same prefixes and the same trimmed, upper-cased text as the key
 * builders here.
 */
#include "zir/market/instrument_reference.h"

#include <cmath>

namespace zir {
namespace {

// Length of the Unicode white-space character at the start of `text`, or 0.
std::size_t leading_space_length(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  if (text.size() >= 2 && b0 == 0xc2) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 == 0x85 || b1 == 0xa0) return 2;  // U+0085, U+00A0
  }
  if (text.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;  // U+205F
    if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode white-space character at the end of `text`, or 0.
std::size_t trailing_space_length(std::string_view text) noexcept {
  // Tries the last one, two and three bytes, and accepts only a space that fills the whole slice.
  // For text ending in U+00A0 (bytes c2 a0), n = 1 sees a lone a0 and fails, then n = 2 matches.
  // Without the "== n" test, a slice such as " x" would count as trailing space.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (leading_space_length(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

// Returns a view into the caller's text, so it must not outlive that text. Each pass strips one
// character, and text made only of spaces ends up empty.
std::string_view trim(std::string_view text) noexcept {
  while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

// Changes only the bytes a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through intact.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The text before a trailing market suffix ".HK", ".SG", ".JP" or ".CN" (any
// case), and the upper-cased suffix; the whole text and nothing otherwise.
struct SuffixSplit {
  std::string_view base;
  std::optional<std::string> suffix;
};
SuffixSplit split_market_suffix(std::string_view text) {
  // Only the last dot counts, and exactly two characters must follow it: "HSImain.hk" splits into
  // "HSImain" and "HK", while "ES.US" stays whole.
  const std::size_t dot = text.rfind('.');
  if (dot != std::string_view::npos && text.size() - dot - 1 == 2) {
    const std::string code = ascii_upper(text.substr(dot + 1));
    if (code == "HK" || code == "SG" || code == "JP" || code == "CN") return {text.substr(0, dot), code};
  }
  return {text, std::nullopt};
}

// The prefixes keep the key families apart: a symbol text "123" and a contract id 123 give
// "symbol:123" and "ib-conid:123", which cannot collide in one table.
std::string symbol_key(std::string_view text) { return "symbol:" + ascii_upper(trim(text)); }
std::string ib_symbol_key(std::string_view text) { return "ib-symbol:" + ascii_upper(trim(text)); }
std::string ib_conid_key(std::int64_t id) { return "ib-conid:" + std::to_string(id); }
std::string futu_key(std::string_view market, std::string_view code) {
  return "futu:" + ascii_upper(trim(market)) + ":" + ascii_upper(trim(code));
}

// The result points into the table, so callers copy from it before the entry could be erased or
// the table destroyed.
template <class Table>
const typename Table::mapped_type* first_match(const std::vector<std::string>& keys, const Table& table) {
  if (table.empty()) return nullptr;
  for (const std::string& key : keys) {
    if (const auto found = table.find(key); found != table.end()) return &found->second;
  }
  return nullptr;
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
  // The market suffix has to come off first, because both forms below are recognised by how the
  // remaining text ends.
  auto [base, suffix] = split_market_suffix(trimmed);

  // Requiring more than four characters leaves at least one for the root. Text ending in "main" is
  // settled in this branch: "ES=main" fails because "ES=" is no valid root, and the "=" form is
  // not tried.
  if (base.size() > 4 && equals_ignoring_ascii_case(base.substr(base.size() - 4), "main")) {
    std::optional<std::string> root = valid_root(base.substr(0, base.size() - 4));
    if (!root) return std::nullopt;
    return ContinuousSymbol{std::move(*root), std::move(suffix), 0};
  }

  const std::size_t equals = base.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::optional<std::string> root = valid_root(base.substr(0, equals));
  if (!root) return std::nullopt;
  // Spaces around "=" are tolerated, since the root and this remainder are trimmed separately: "ES
  // = C1" reads like "ES=C1".
  const std::string_view rest = trim(base.substr(equals + 1));
  if (rest.empty()) return std::nullopt;
  if (rest == "F" || rest == "f") return ContinuousSymbol{std::move(*root), std::move(suffix), 0};
  if ((rest[0] != 'C' && rest[0] != 'c') || rest.size() < 2) return std::nullopt;
  unsigned offset = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    offset = offset * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the sum far from overflow however long the text is, and
    // makes the narrowing to eight bits below lossless. "C255" passes, "C256" does not.
    if (offset > 255) return std::nullopt;
  }
  return ContinuousSymbol{std::move(*root), std::move(suffix), static_cast<std::uint8_t>(offset)};
}

std::optional<DatedFuture> parse_dated_future(std::string_view text) {
  std::string_view body = trim(text);
  const std::size_t dot = body.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < body.size()) {
    const std::string code = ascii_upper(body.substr(dot + 1));
    // The suffix is dropped, not kept as in a continuous symbol: "HSI=H25.HK" and "HSI=H25" give
    // equal results.
    if (code == "HK" || code == "SG" || code == "JP" || code == "CN") body = body.substr(0, dot);
  }
  const std::size_t equals = body.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string root = ascii_upper(trim(body.substr(0, equals)));
  if (root.empty()) return std::nullopt;
  for (const char c : root) {
    if (!is_ascii_alnum(c)) return std::nullopt;
  }
  const std::string rest = ascii_upper(trim(body.substr(equals + 1)));
  if (rest.empty()) return std::nullopt;
  static constexpr std::string_view kMonthCodes = "FGHJKMNQUVXZ";
  // The position in the list is the month minus one. For "ES=H25", H is at position 2, so the
  // month is 3, and the digits 2 and 5 give the year 2025.
  const std::size_t month = kMonthCodes.find(rest[0]);
  if (month == std::string_view::npos) return std::nullopt;
  if (rest.size() != 3 || rest[1] < '0' || rest[1] > '9' || rest[2] < '0' || rest[2] > '9') return std::nullopt;
  const int year = 2000 + (rest[1] - '0') * 10 + (rest[2] - '0');
  return DatedFuture{root, static_cast<std::uint32_t>(month + 1), year};
}

// No text fits both grammars: C is not a month code, and a lone F lacks the two year digits.
bool is_futures_display_symbol(std::string_view text) {
  return ContinuousSymbol::parse(text).has_value() || parse_dated_future(text).has_value();
}

// A function-local static is initialised once even when threads race on the first call, and the
// reference stays valid until program exit. The three accessors below work the same way.
const LotSizeTable& local_symbol_index_lot_sizes() {
  static const LotSizeTable table;
  return table;
}

const TickRuleTable& local_symbol_index_tick_rules() {
  static const TickRuleTable table;
  return table;
}

const FuturesMetaTable& local_symbol_index_futures() {
  static const FuturesMetaTable table;
  return table;
}

const std::vector<FuturesIndexEntry>& futures_index_entries() {
  static const std::vector<FuturesIndexEntry> entries;
  return entries;
}

std::vector<std::string> lot_size_lookup_keys(const Ticker& ticker) {
  std::vector<std::string> keys;
  if (const std::string* text = ticker.plain_text()) {
    if (!trim(*text).empty()) keys.push_back(symbol_key(*text));
    return keys;
  }
  if (const IbContract* contract = ticker.if_ib_contract()) {
    keys.push_back(ib_conid_key(contract->contract_id));
    keys.push_back(ib_symbol_key(contract->symbol));
    if (!trim(contract->symbol).empty()) keys.push_back(symbol_key(contract->symbol));
    return keys;
  }
  // Dereferenced without a check, because the earlier branches have returned for plain text and
  // for IB contracts, which leaves only the Futu alternative.
  const FutuSecurity& security = *ticker.if_futu_security();
  const std::string_view market = futu_market_name(security.market);
  keys.push_back(futu_key(market, security.code));
  if (security.market == FutuMarket::HK) {
    // "00700" yields "futu:HK:00700", then "futu:HK:700", and last "symbol:00700.HK" with its
    // zeros kept. A code of zeros only gets no shortened key, and one without leading zeros merely
    // repeats its first key.
    const std::size_t first = security.code.find_first_not_of('0');
    if (first != std::string::npos) keys.push_back(futu_key("HK", std::string_view(security.code).substr(first)));
  }
  std::string listed = security.code;
  listed.push_back('.');
  listed.append(market);
  keys.push_back(symbol_key(listed));
  return keys;
}

// For an IB contract the plain symbol key comes first here, whereas lot sizes and tick rules try
// the contract id first. Where a table holds both entries, the order decides which terms apply.
std::vector<std::string> futures_meta_lookup_keys(const Ticker& ticker) {
  if (const IbContract* contract = ticker.if_ib_contract()) {
    return {symbol_key(contract->symbol), ib_conid_key(contract->contract_id), ib_symbol_key(contract->symbol)};
  }
  return lot_size_lookup_keys(ticker);
}

std::uint64_t lot_size_from(const Ticker& ticker, const LotSizeTable& table) {
  // An empty table is answered before any key strings are built.
  if (table.empty()) return 1;
  const std::uint64_t* found = first_match(lot_size_lookup_keys(ticker), table);
  return found != nullptr ? *found : 1;
}

std::shared_ptr<const TickRule> tick_rule_from(const Ticker& ticker, const TickRuleTable& table) {
  if (table.empty()) return nullptr;
  const std::shared_ptr<const TickRule>* found = first_match(lot_size_lookup_keys(ticker), table);
  // The caller shares ownership, so the rule outlives its table entry. A null pointer stored in
  // the table looks the same as a miss.
  return found != nullptr ? *found : nullptr;
}

// A hit returns a copy whose multiplier and minimum tick may each still be absent, so callers must
// test the fields as well as the result.
std::optional<FuturesMeta> futures_meta_from(const Ticker& ticker, const FuturesMetaTable& table) {
  if (table.empty()) return std::nullopt;
  const FuturesMeta* found = first_match(futures_meta_lookup_keys(ticker), table);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<FuturesMeta> futures_meta(const Ticker& ticker) {
  return futures_meta_from(ticker, local_symbol_index_futures());
}

std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker,
                                                    const std::vector<FuturesIndexEntry>& entries) {
  const std::string* text = ticker.plain_text();
  if (const IbContract* contract = ticker.if_ib_contract()) text = &contract->symbol;
  if (text == nullptr) return std::nullopt;  // a Futu security
  const std::optional<DatedFuture> dated = parse_dated_future(*text);
  if (!dated) return std::nullopt;
  // Month and year play no part in the match: "ES=H25" and "ES=M26" get the same terms. With
  // several entries for one root, the earliest wins.
  for (const FuturesIndexEntry& entry : entries) {
    if (equals_ignoring_ascii_case(entry.root, dated->root)) return FuturesMeta{entry.multiplier, entry.min_tick};
  }
  return std::nullopt;
}

std::optional<FuturesMeta> synthesized_futures_meta(const Ticker& ticker) {
  return synthesized_futures_meta(ticker, futures_index_entries());
}

std::optional<double> tick_increment_at(const TickRule& rule, double price) {
  if (!std::isfinite(price) || price <= 0) return std::nullopt;
  if (rule.increments.empty()) return std::nullopt;
  // Preselecting the first band covers a price below every low edge. The scan relies on bands
  // listed by rising low edge, since nothing is sorted here: with edges 0 and 10 and increments
  // 0.01 and 0.05, a price of 12 gives 0.05 and 9.99 gives 0.01.
  const TickBand* chosen = &rule.increments.front();
  for (auto band = rule.increments.rbegin(); band != rule.increments.rend(); ++band) {
    if (band->low_edge <= price) {
      chosen = &*band;
      break;
    }
  }
  if (!std::isfinite(chosen->increment) || chosen->increment <= 0) return std::nullopt;
  return chosen->increment;
}

}  // namespace zir
