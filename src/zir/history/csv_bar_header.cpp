/*
 * Turns the fields of a bar file's first record into column indexes, or into the text saying why
 * that record is refused. find_bar_layout first matches each field against the known names, and
 * falls back to fixed positions only when some bar column stays unnamed. The byte-order mark is
 * stripped at each look at the first field rather than from the stored header, so matching, the
 * time check and header_name all have to go through without_byte_order_mark.
 */
#include "zir/history/csv_bar_header.h"

#include <array>

#include "common/ascii_case.h"
#include "zir/history/csv_fields.h"

namespace zir::history {
namespace {

// The values index both kBarColumnNames and the `found` array, so their order must match the
// names. kTime stays first because named_column loops from kOpen on.
enum BarColumn : std::size_t { kTime, kOpen, kHigh, kLow, kClose, kVolume, kBarColumnCount };

constexpr std::array<std::string_view, kBarColumnCount> kBarColumnNames = {"time", "open", "high",
                                                                          "low",  "close", "volume"};
constexpr std::string_view kTimeColumnNames[] = {"time", "date", "datetime", "timestamp"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much of a refused header line an error quotes.
constexpr std::size_t kQuotedHeaderBytes = 120;

// The bar column a header field names, or nothing.
std::optional<BarColumn> named_column(std::string_view name) {
  for (const std::string_view time_name : kTimeColumnNames) {
    if (quenlor::ascii_iequals(name, time_name)) return kTime;
  }
  for (std::size_t column = kOpen; column < kBarColumnCount; ++column) {
    if (quenlor::ascii_iequals(name, kBarColumnNames[column])) return static_cast<BarColumn>(column);
  }
  return std::nullopt;
}

std::string_view without_byte_order_mark(std::string_view name, std::size_t field) {
  if (field == 0 && name.starts_with(kByteOrderMark)) name.remove_prefix(kByteOrderMark.size());
  return name;
}

std::string quoted_header(const std::vector<std::string>& header) {
  std::string line;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) line.push_back(',');
    line.append(header[i]);
    if (line.size() > kQuotedHeaderBytes) break;
  }
  // The joined text is longer than the limit here, so line[cut] is a valid index on the first
  // test.
  if (line.size() > kQuotedHeaderBytes) {
    std::size_t cut = kQuotedHeaderBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    line.resize(cut);
    line.append("...");
  }
  return line;
}

std::string twice_named(BarColumn column, const std::vector<std::string>& header, std::size_t first,
                        std::size_t second) {
  // Field indexes count from 0, the columns in the message from 1: fields 0 and 1 read "columns 1
  // and 2".
  const std::string columns = " (columns " + std::to_string(first + 1) + " and " + std::to_string(second + 1) + ")";
  if (column == kTime) {
    return "two columns name the bar time, \"" + std::string(without_byte_order_mark(header[first], first)) +
           "\" and \"" + header[second] + "\"" + columns;
  }
  return "two columns are named \"" + std::string(kBarColumnNames[column]) + "\"" + columns;
}

}  // namespace

// The view points into `header`, which must outlive it.
std::string_view header_name(const std::vector<std::string>& header, std::size_t field) {
  if (field >= header.size()) return {};
  return without_byte_order_mark(header[field], field);
}

std::optional<BarLayout> find_bar_layout(const std::vector<std::string>& header, std::string& error) {
  std::array<std::optional<std::size_t>, kBarColumnCount> found;
  std::optional<std::string> twice;
  for (std::size_t field = 0; field < header.size(); ++field) {
    const std::optional<BarColumn> column = named_column(without_byte_order_mark(header[field], field));
    if (!column) continue;
    if (found[*column]) {
      // The first field of a name keeps the column and only the first clash is reported:
      // "time,date,open,..." keeps field 0 as the time.
      if (!twice) twice = twice_named(*column, header, *found[*column], field);
      continue;
    }
    found[*column] = field;
  }
  bool all_named = true;
  for (const std::optional<std::size_t>& field : found) all_named = all_named && field.has_value();
  // A clash matters only when names decide the layout; with a column unnamed, positions decide and
  // `twice` is dropped.
  if (all_named) {
    // Which of two columns of one name holds the bars is anybody's guess.
    if (twice) {
      error = std::move(*twice);
      return std::nullopt;
    }
    return BarLayout{BarColumns{*found[kTime], *found[kOpen], *found[kHigh], *found[kLow], *found[kClose],
                                *found[kVolume]},
                     true};
  }
  std::string ignored;
  // Tested before the field count, so a bar line with too few fields is still reported as a bar.
  // Failing to parse is the good case, hence the ignored text.
  if (!header.empty() && parse_bar_time(without_byte_order_mark(header[0], 0), ignored, true)) {
    error = "the first line is a bar, not a header; " + std::string(kBarHeaderRule) + ", but it reads: " +
            quoted_header(header);
    return std::nullopt;
  }
  if (header.size() < kBarColumnCount) {
    error = "the header has " + std::to_string(header.size()) + (header.size() == 1 ? " column" : " columns") +
            ", not the six of a bar; " + kBarHeaderRule + ", but it reads: " + quoted_header(header);
    return std::nullopt;
  }
  return BarLayout{BarColumns{}, false};
}

}  // namespace zir::history
