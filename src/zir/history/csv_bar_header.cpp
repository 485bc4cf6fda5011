#include "zir/history/csv_bar_header.h"

#include <array>
#include <string_view>

namespace zir::history {
namespace {

constexpr std::array<std::string_view, 6> kBarColumnNames = {"time", "open", "high", "low", "close", "volume"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How much of a refused header line an error quotes.
constexpr std::size_t kQuotedHeaderBytes = 120;

bool same_name_any_case(std::string_view field, std::string_view lower_name) {
  if (field.size() != lower_name.size()) return false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_name[i]) return false;
  }
  return true;
}

std::string quoted_header(const std::vector<std::string>& header) {
  std::string line;
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) line.push_back(',');
    line.append(header[i]);
    if (line.size() > kQuotedHeaderBytes) break;
  }
  if (line.size() > kQuotedHeaderBytes) {
    std::size_t cut = kQuotedHeaderBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    line.resize(cut);
    line.append("...");
  }
  return line;
}

}  // namespace

std::optional<BarColumns> find_bar_columns(const std::vector<std::string>& header, std::string& error) {
  std::array<std::optional<std::size_t>, kBarColumnNames.size()> found;
  for (std::size_t field = 0; field < header.size(); ++field) {
    std::string_view name = header[field];
    if (field == 0 && name.starts_with(kByteOrderMark)) name.remove_prefix(kByteOrderMark.size());
    for (std::size_t column = 0; column < kBarColumnNames.size(); ++column) {
      if (!same_name_any_case(name, kBarColumnNames[column])) continue;
      if (found[column]) {
        error = "two columns are named \"" + std::string(kBarColumnNames[column]) + "\" (columns " +
                std::to_string(*found[column] + 1) + " and " + std::to_string(field + 1) + ")";
        return std::nullopt;
      }
      found[column] = field;
    }
  }
  for (std::size_t column = 0; column < kBarColumnNames.size(); ++column) {
    if (found[column]) continue;
    error = "no column is named \"" + std::string(kBarColumnNames[column]) + "\"; " + kBarHeaderRule +
            ", but it reads: " + quoted_header(header);
    return std::nullopt;
  }
  return BarColumns{*found[0], *found[1], *found[2], *found[3], *found[4], *found[5]};
}

}  // namespace zir::history
