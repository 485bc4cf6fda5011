/*
 * Finds one futures index entry from a root and a selector and describes it as JSON. The coroutine
 * at the end decodes the arguments and hands the process-wide index to run_resolve_future_tool,
 * which first narrows it to the entries of the root and then lets futures::resolve choose among
 * them. The narrowed list holds pointers into the index, so the index must stay in place for the
 * whole call. That same list also feeds the summary of available symbols, which goes into the
 * payload on success and into the error text when the selector matches nothing.
 */
#include "zir/toolserver/tools/resolve_future_tool.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "zir/toolserver/text_rules.h"

namespace zir::toolserver {
namespace resolve_future_detail {

// Works on bytes and ignores the locale: anything outside a to z, including the bytes of UTF-8
// multi-byte characters, passes through unchanged.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// A decimal unsigned number with one optional leading '+', at most `limit`.
std::optional<std::uint64_t> unsigned_number(std::string_view text, std::uint64_t limit) {
  // std::from_chars does not accept a leading plus, so one is removed here. A second one stays and
  // makes the text fail.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12X", and a number too large for 64 bits arrives
  // here as an error code, so both give nothing.
  if (error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
  return value;
}

// Expects a selector already in upper case and without blanks. A text that only begins like an
// offset, such as "CLH26", fails in unsigned_number and gives nothing, which leaves it to the
// later rules of resolve.
std::optional<std::uint64_t> continuous_offset(std::string_view s) {
  if (s.empty() || s == "MAIN" || s == "FRONT" || s == "T" || s == "0" || s == "C0") return 0;
  if (s == "NEXT" || s == "1" || s == "C1" || s == "T+1") return 1;
  if (s == "2" || s == "C2" || s == "T+2") return 2;
  if (s.starts_with("T+")) return unsigned_number(s.substr(2), 255);
  if (s.starts_with("C")) return unsigned_number(s.substr(1), 255);
  return std::nullopt;
}

int month_of_letter(char letter) {
  // The place of a letter in this text is its month less one: F is at 0 and gives 1, H is at 2 and
  // gives 3, Z is at 11 and gives 12. The result 0 means that the letter names no month.
  constexpr std::string_view kLetters = "FGHJKMNQUVXZ";
  const std::size_t at = kLetters.find(letter);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_number(const std::optional<double>& number) {
  // JSON has no number for infinity or NaN, so these become null just like an absent value.
  return number && std::isfinite(*number) ? Json(*number) : Json(nullptr);
}

constexpr std::string_view kContinuousHint =
    "Pass this symbol as a ticker. It is a spliced, back-adjusted series: generate signals on it, but size positions "
    "and account for costs using the multiplier above, and add one roll cost per segment boundary.";
constexpr std::string_view kDatedHint =
    "Pass this symbol as a ticker. This is a single dated contract, so its history stops at last_trade_date \u2014 "
    "use the =C0 continuous series for a long backtest.";

}  // namespace resolve_future_detail

namespace futures {

std::vector<const FuturesIndexEntry*> dated_by_expiry(std::span<const FuturesIndexEntry* const> entries) {
  std::vector<const FuturesIndexEntry*> dated;
  for (const FuturesIndexEntry* entry : entries) {
    if (entry->kind == "dated") dated.push_back(entry);
  }
  // The stable sort keeps index order among entries of the same month, so positions counted by
  // FRONT+n do not vary between calls. Comparing as text follows the calendar for YYYYMM values,
  // as "202603" sorts before "202612".
  std::stable_sort(dated.begin(), dated.end(), [](const FuturesIndexEntry* a, const FuturesIndexEntry* b) {
    return a->contract_month < b->contract_month;  // nothing sorts before any text
  });
  return dated;
}

Json available_summary(std::span<const FuturesIndexEntry* const> entries) {
  Json continuous = Json::array();
  for (const FuturesIndexEntry* entry : entries) {
    if (entry->kind == "continuous") continuous.push_back(entry->symbol);
  }
  Json dated = Json::array();
  for (const FuturesIndexEntry* entry : dated_by_expiry(entries)) dated.push_back(entry->symbol);
  Json summary = Json::object();
  summary["continuous"] = std::move(continuous);
  summary["dated"] = std::move(dated);
  return summary;
}

std::optional<std::string> parse_month(std::string_view normalised_selector) {
  std::string s;
  for (char c : normalised_selector) {
    if (c != '-') s.push_back(c);
  }
  const auto digits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // H26 becomes month 3 and year 2000 + 2 * 10 + 6 = 2026, and so "202603". Two-digit years
  // therefore cover 2000 to 2099. The month is written as two digits because the result is
  // compared with contract_month as text.
  if (s.size() == 3 && digits(s.substr(1))) {
    const int month = resolve_future_detail::month_of_letter(s[0]);
    if (month == 0) return std::nullopt;
    const int year = 2000 + (s[1] - '0') * 10 + (s[2] - '0');
    std::string target = std::to_string(year);
    target += static_cast<char>('0' + month / 10);
    target += static_cast<char>('0' + month % 10);
    return target;
  }
  if (s.size() == 6 && digits(s)) {
    // Six digits are taken only with a real month: "202613" gives 13 and is refused.
    const int month = (s[4] - '0') * 10 + (s[5] - '0');
    if (month >= 1 && month <= 12) return s;
  }
  return std::nullopt;
}

const FuturesIndexEntry* resolve(std::span<const FuturesIndexEntry* const> entries, std::string_view selector) {
  using namespace resolve_future_detail;
  std::string s;
  // Trimming takes the outer white space, and the loop then drops inner spaces, so "2026 03" and
  // "t + 1" reach the rules as "202603" and "T+1".
  for (char c : upper(text_rules::trim(selector))) {
    if (c != ' ') s.push_back(c);
  }
  // A valid offset without a matching continuous entry does not end the search; the selector goes
  // on to the rules below.
  if (const std::optional<std::uint64_t> offset = continuous_offset(s)) {
    for (const FuturesIndexEntry* entry : entries) {
      if (entry->kind == "continuous" && entry->offset && *entry->offset == *offset) return entry;
    }
  }
  // With three dated entries, FRONT+0 to FRONT+2 pick one and FRONT+3 returns null. Entries
  // without a month sort first and so take up the lowest positions. If the part after the plus is
  // no number, the search goes on.
  if (s.starts_with("FRONT+")) {
    if (const std::optional<std::uint64_t> n = unsigned_number(s.substr(6), UINT64_MAX)) {
      const std::vector<const FuturesIndexEntry*> dated = dated_by_expiry(entries);
      return *n < dated.size() ? dated[*n] : nullptr;
    }
  }
  if (const std::optional<std::string> month = parse_month(s)) {
    for (const FuturesIndexEntry* entry : entries) {
      if (entry->kind == "dated" && entry->contract_month == *month) return entry;
    }
    // A selector that reads as a month is final: falling through could return an entry of another
    // month by its symbol.
    return nullptr;
  }
  // Symbols are compared with the trimmed selector and not with s, so blanks inside the selector
  // count here.
  const std::string_view wanted = text_rules::trim(selector);
  for (const FuturesIndexEntry* entry : entries) {
    if (equal_ignoring_ascii_case(entry->symbol, wanted)) return entry;
  }
  return nullptr;
}

}  // namespace futures

Json run_resolve_future_tool(const ResolveFutureArgs& args, std::span<const FuturesIndexEntry> index) {
  using namespace resolve_future_detail;
  const std::string root = upper(text_rules::trim(args.root));
  if (root.empty()) throw ToolError("root is required");
  std::vector<const FuturesIndexEntry*> entries;
  // The loop variable must be a reference, because its address is kept; a copy would leave
  // dangling pointers in entries.
  for (const FuturesIndexEntry& entry : index) {
    if (equal_ignoring_ascii_case(entry.root, root)) entries.push_back(&entry);
  }
  if (entries.empty()) {
    throw ToolError("no futures root '" + root +
                    "' in the symbol index \u2014 the index may predate futures coverage, or the root is not one "
                    "Quenlor hosts");
  }
  const FuturesIndexEntry* chosen = futures::resolve(entries, args.selector);
  if (chosen == nullptr) {
    // The message quotes the selector as the caller wrote it and lists what the root offers, so
    // that the caller can choose again.
    throw ToolError("selector '" + args.selector + "' did not match any " + root +
                    " contract; available: " + futures::available_summary(entries).dump());
  }
  Json payload = Json::object();
  payload["symbol"] = chosen->symbol;
  payload["name"] = chosen->name;
  payload["exchange"] = chosen->exchange;
  payload["root"] = chosen->root;
  payload["kind"] = chosen->kind;
  payload["offset"] = chosen->offset ? Json(static_cast<unsigned>(*chosen->offset)) : Json(nullptr);
  payload["contract_month"] = optional_text(chosen->contract_month);
  payload["last_trade_date"] = optional_text(chosen->last_trade_date);
  payload["current_contract"] = optional_text(chosen->current_contract);
  payload["multiplier"] = optional_number(chosen->multiplier);
  payload["min_tick"] = optional_number(chosen->min_tick);
  payload["currency"] = optional_text(chosen->currency);
  payload["available"] = futures::available_summary(entries);
  // Any kind other than "continuous" gets the hint for dated contracts.
  payload["hint"] = std::string(chosen->kind == "continuous" ? kContinuousHint : kDatedHint);
  return payload;
}

boost::asio::awaitable<Json> run_resolve_future_call(Json arguments, const ToolContext&) {
  // Nothing is awaited here, so the whole lookup runs in one go once the coroutine is started, and
  // a ToolError reaches whoever awaits it.
  const ResolveFutureArgs args = decode_arguments<ResolveFutureArgs>("zir_resolve_future", arguments);
  co_return run_resolve_future_tool(args, futures_index_entries());
}

}  // namespace zir::toolserver
