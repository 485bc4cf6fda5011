// What the agent's context reads from outside as markdown: a book
// document's HTML (before the first NUL) and a JSON text (after it), read
// both as the watchlist store and as dashboard data.
//
// Checked: on short ASCII inputs the node scanner finds exactly the
// matches of the node pattern, and the attribute reader exactly those of
// the attribute pattern, as std::regex finds them (there the two agree on
// \s, \b and case); every node gives one token, found in the tokenized
// HTML in its node's place, the rest untouched; every text made is valid UTF-8 when the input is; a
// table cell holds no line break and no unescaped bar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/context/dashboard_markdown.h"
#include "app/workspace/context/document_markdown.h"
#include "app/workspace/context/markdown_cells.h"
#include "app/workspace/context/watchlist_markdown.h"
#include "app/workspace/context/watchlist_nodes.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace {

namespace context = quenlor::app::context;
using quenlor::codec::JsonValue;

bool ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void require(bool holds) {
  if (!holds) std::abort();
}

std::vector<context::NodeSpan> scanned(std::string_view html) {
  std::vector<context::NodeSpan> out;
  context::WatchlistNodeScanner scanner(html);
  while (auto node = scanner.next()) {
    require(node->begin < node->end && node->end <= html.size());
    require(out.empty() || out.back().end <= node->begin);
    out.push_back(*node);
  }
  return out;
}

void compare_with_patterns(const std::string& html) {
  static const std::regex node(R"re(<div\b[^>]*data-type\s*=\s*["']watchlist["'][^>]*>\s*</div>)re",
                               std::regex::ECMAScript | std::regex::icase);
  static const std::regex attribute(R"re(([A-Za-z0-9:_-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  std::vector<context::NodeSpan> expected;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), node); it != std::sregex_iterator(); ++it) {
    const auto begin = static_cast<std::size_t>(it->position(0));
    expected.push_back({begin, begin + static_cast<std::size_t>(it->length(0))});
  }
  require(scanned(html) == expected);
  std::map<std::string, std::string> attributes;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), attribute); it != std::sregex_iterator(); ++it) {
    attributes[(*it)[1].str()] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
  }
  require(context::read_node_attributes(html) == attributes);
}

void check_cell(const std::string& cell) {
  require(cell.find('\n') == std::string::npos && cell.find('\r') == std::string::npos);
  for (std::size_t at = cell.find('|'); at != std::string::npos; at = cell.find('|', at + 1)) {
    std::size_t backslashes = 0;
    while (backslashes < at && cell[at - 1 - backslashes] == '\\') ++backslashes;
    require(backslashes % 2 == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string html(input.substr(0, split));
  const std::string json(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
  const bool utf8 = quenlor::codec::is_valid_utf8(input);

  if (html.size() <= 512 && ascii(html)) compare_with_patterns(html);

  context::WatchlistsById watchlists;
  std::optional<JsonValue> value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(json);
  } catch (const quenlor::codec::CodecError&) {
  }
  if (value) {
    try {
      watchlists =
          context::load_watchlists_by_id(quenlor::codec::read_json_value<context::StoredWatchlistsPayload>(JsonValue(*value)).watchlists);
    } catch (const quenlor::codec::CodecError&) {
    }
    for (const char* type : {"text", "currency", "percentage", "number", "date"}) check_cell(context::format_watchlist_value(&*value, type));
  }

  const std::vector<context::NodeSpan> nodes = scanned(html);
  const context::TokenizedDocument tokenized = context::replace_watchlist_nodes_with_tokens(html, watchlists);
  require(tokenized.blocks.size() == nodes.size());
  // Each node's place holds its token's paragraph, the rest is untouched.
  std::string expected;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    expected.append(html, copied, nodes[i].begin - copied);
    require(tokenized.blocks[i].first == context::watchlist_token(i));
    expected += "<p>" + tokenized.blocks[i].first + "</p>";
    copied = nodes[i].end;
  }
  expected.append(html, copied);
  require(tokenized.html == expected);

  const std::string markdown = context::export_document_html_as_markdown(html, watchlists);
  const std::string dashboard = context::format_zir_data_as_markdown(json, "strategy", "x");
  require(dashboard.ends_with("```\n"));
  if (utf8) {
    require(quenlor::codec::is_valid_utf8(markdown));
    require(quenlor::codec::is_valid_utf8(dashboard));
    for (const auto& [token, block] : tokenized.blocks) require(quenlor::codec::is_valid_utf8(block));
  }
  return 0;
}
