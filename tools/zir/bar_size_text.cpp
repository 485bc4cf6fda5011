/*
 * Reads a typed bar size in stages: outer spaces are cut, the case-sensitive directory names are
 * tried, then the lower-cased words, and last a count followed by a unit. Each stage sees only
 * what the earlier ones left, so their order is part of the grammar. Text that fits none of them
 * gives an empty optional, and wording an error is left to the caller.
 */
#include "bar_size_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "common/ascii_case.h"

namespace zir_tool {
namespace {

enum class Unit { Minute, Hour, Day, Week, Month };

struct UnitName {
  std::string_view name;
  Unit unit;
};

// The array size has to equal the number of rows. A larger one would add a row with an empty name,
// which would match a count typed without a unit.
constexpr std::array<UnitName, 12> kUnitNames{{
    {"min", Unit::Minute},
    {"mins", Unit::Minute},
    {"minute", Unit::Minute},
    {"minutes", Unit::Minute},
    {"hour", Unit::Hour},
    {"hours", Unit::Hour},
    {"day", Unit::Day},
    {"days", Unit::Day},
    {"week", Unit::Week},
    {"weeks", Unit::Week},
    {"month", Unit::Month},
    {"months", Unit::Month},
}};

using quenlor::ascii_lower;

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<Unit> find_unit(std::string_view name) {
  for (const UnitName& entry : kUnitNames) {
    if (entry.name == name) return entry.unit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<zir::BarSize> parse_bar_size_text(std::string_view raw) {
  using Kind = zir::BarSize::Kind;
  const std::string_view text = trim_spaces(raw);
  // Upper case tells these apart from a minute count.
  if (text == "1W") return zir::BarSize(Kind::Weekly);
  if (text == "1M") return zir::BarSize(Kind::Monthly);

  // Digits and unit are parsed in place in this string, so it has to outlive the pointers and
  // unit_text below.
  const std::string lower = ascii_lower(text);
  if (lower == "daily") return zir::BarSize(Kind::Daily);
  if (lower == "weekly") return zir::BarSize(Kind::Weekly);
  if (lower == "monthly") return zir::BarSize(Kind::Monthly);

  unsigned count = 0;
  const char* const begin = lower.data();
  const char* const end = begin + lower.size();
  const auto [digits_end, error] = std::from_chars(begin, end, count);
  // from_chars takes no sign for an unsigned count and reports overflow as an error. The limit of
  // 255 is what lets the count fit the std::uint8_t below, so "300_mins" is refused rather than
  // wrapped to 44.
  if (error != std::errc() || digits_end == begin || count == 0 || count > 255) return std::nullopt;
  std::string_view unit_text(digits_end, static_cast<std::size_t>(end - digits_end));
  // Only one separator is dropped: "5_mins" leaves "mins", but "5  mins" with two spaces leaves "
  // mins", which is no unit.
  if (!unit_text.empty() && (unit_text.front() == '_' || unit_text.front() == ' ')) unit_text.remove_prefix(1);
  const std::optional<Unit> unit = find_unit(unit_text);
  if (!unit) return std::nullopt;

  const auto n = static_cast<std::uint8_t>(count);
  switch (*unit) {
    case Unit::Minute: return zir::BarSize::minutes(n).canonical();
    case Unit::Hour: return zir::BarSize::hours(n).canonical();
    // Daily, weekly and monthly bars carry no count, so "2_days" is refused instead of being read
    // as one day.
    case Unit::Day: return count == 1 ? std::optional(zir::BarSize(Kind::Daily)) : std::nullopt;
    case Unit::Week: return count == 1 ? std::optional(zir::BarSize(Kind::Weekly)) : std::nullopt;
    case Unit::Month: return count == 1 ? std::optional(zir::BarSize(Kind::Monthly)) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zir_tool
