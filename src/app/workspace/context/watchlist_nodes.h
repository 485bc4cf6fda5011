#pragma once
// Watchlist nodes in a book document's HTML: an empty div whose start tag
// carries data-type="watchlist" (either quote, any ASCII case), as in
//
//   <div data-type="watchlist" data-id="w1" data-title="Tech"></div>
//
// Exactly the matches of the pattern (case-insensitive, Unicode classes)
//   <div\b[^>]*data-type\s*=\s*["']watchlist["'][^>]*>\s*</div>
// found left to right without overlap, by a hand-written scanner that runs
// in time linear in the text (a regular-expression engine that backtracks
// would recurse over long texts). So: the start tag ends at its first ">",
// only white space may stand between it and "</div>", "<divx" is no div,
// and the "s" of watchlist also matches U+017F as the pattern's case
// folding has it.
//
// The attributes of a node's text are the matches, left to right, of
//   ([A-Za-z0-9:_-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')
// names and values exactly as written (no case folding, no character
// references decoded), a later one replacing an earlier one of the same
// name; an unquoted value is not read.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quenlor::app::context {

struct NodeSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the node's "</div>"
  bool operator==(const NodeSpan&) const = default;
};

class WatchlistNodeScanner {
 public:
  explicit WatchlistNodeScanner(std::string_view html) : html_(html) {}
  // The next node after the previous one; nothing once there is none.
  std::optional<NodeSpan> next();

 private:
  std::string_view html_;
  std::size_t cursor_ = 0;
  // What is known of the start tag that ends at `tag_end_` (its first ">"):
  // where the last data-type="watchlist" inside it starts (npos: none
  // after `tag_scanned_from_`), and where "</div>" after it ends (npos: not
  // there).
  std::size_t tag_end_ = std::string_view::npos;
  std::size_t tag_scanned_from_ = 0;
  std::size_t last_marker_ = std::string_view::npos;
  std::size_t close_end_ = std::string_view::npos;
};

std::map<std::string, std::string> read_node_attributes(std::string_view node);

}  // namespace quenlor::app::context
