#pragma once
// A book document's stored HTML as markdown for the agent, each embedded
// watchlist node shown with the watchlist's current content
// (watchlist_markdown.h): nodes become tokens in paragraphs of their own,
// the HTML is converted (common/html/markdown.h, which keeps such a
// paragraph as the token on its own line), then each token gives way to its
// rendering, and the whole is trimmed. Never fails.
//
// The watchlists are the signed-in user's store read as
// StoredWatchlistsPayload and keyed by id, the later of two with one id
// winning (the context commands read it; pure here).

#include <string>
#include <string_view>
#include <vector>

#include "app/workspace/context/watchlist_markdown.h"

namespace quenlor::app::context {

WatchlistsById load_watchlists_by_id(std::vector<StoredWatchlist> watchlists);

std::string export_document_html_as_markdown(std::string_view html, const WatchlistsById& watchlists);

}  // namespace quenlor::app::context
