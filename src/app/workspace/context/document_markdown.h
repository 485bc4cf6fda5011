#pragma once
// A book document's stored HTML as markdown for the agent, each embedded
// watchlist node shown with the watchlist's current content
// (watchlist_markdown.h): nodes become tokens in paragraphs of their own,
// the HTML is converted (common/html/markdown.h, which keeps such a
// paragraph as the token on its own line), then each token gives way to its
// rendering, and the whole is trimmed. Never fails.
//
// The watchlists come from the signed-in user's store, read as
// StoredWatchlistsPayload and keyed by id (the later of two with one id
// wins); no user, no store, a store that does not read or does not decode
// as those records: no watchlists, so every node shows as unavailable.

#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/context/watchlist_markdown.h"

namespace quenlor::app {
class App;
}

namespace quenlor::app::context {

WatchlistsById load_watchlists_by_id(std::vector<StoredWatchlist> watchlists);

// The user's store read and decoded (blocks: the store's lock and a file).
WatchlistsById read_stored_watchlists(const App& app);

std::string export_document_html_as_markdown(std::string_view html, const WatchlistsById& watchlists);

}  // namespace quenlor::app::context
