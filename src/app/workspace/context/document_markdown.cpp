/*
 * Brings the watchlist renderer and the HTML converter together: tokens stand in for the nodes
 * during conversion, so finished tables never pass through the converter.
 */
#include "app/workspace/context/document_markdown.h"

#include "common/codec/utf8.h"
#include "common/html/markdown.h"

namespace quenlor::app::context {

WatchlistsById load_watchlists_by_id(std::vector<StoredWatchlist> watchlists) {
  WatchlistsById out;
  for (StoredWatchlist& watchlist : watchlists) {
    // The key is copied before the record is moved, so the stored watchlist keeps its own id.
    std::string id = watchlist.id;
    out.insert_or_assign(std::move(id), std::move(watchlist));
  }
  return out;
}

std::string export_document_html_as_markdown(std::string_view html, const WatchlistsById& watchlists) {
  TokenizedDocument tokenized = replace_watchlist_nodes_with_tokens(html, watchlists);
  std::string markdown = html::html_to_markdown(tokenized.html);
  for (const auto& [token, block] : tokenized.blocks) {
    // A token is never a part of another: each ends in "PLACEHOLDER", so
    // token 1 is not found inside token 10.
    std::string replaced;
    // End of the last match. Searching goes on in the old text, so an inserted block is not
    // searched for its own token; zero afterwards means no match.
    std::size_t copied = 0;
    for (std::size_t at = markdown.find(token); at != std::string::npos; at = markdown.find(token, copied)) {
      replaced.append(markdown, copied, at - copied);
      replaced += block;
      copied = at + token.size();
    }
    if (copied == 0) continue;
    replaced.append(markdown, copied);
    markdown = std::move(replaced);
  }
  return std::string(codec::trim_unicode_white_space(markdown));
}

}  // namespace quenlor::app::context
