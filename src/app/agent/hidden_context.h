#pragma once
// The context a user message carries that the user did not type: the
// tickers, watchlists and skill configurations the view attached, and the
// state of the application. Each section is a prompt-template reference
// ("@@quenlor-template:<name> {variables}"); the message path appends the
// non-empty ones to the typed prompt, in this order, each after "\n\n":
//
//   agent/ticker_metadata      {"ticker_lines","ticker_total_count","ticker_omitted_count"}
//   agent/watchlist_metadata   {"watchlist_names","watchlist_ids","watchlist_ticker_symbols",
//                               "watchlist_ticker_total_count","watchlist_ticker_omitted_count"}
//   agent/skill_config_context {"skill_config_contexts"}
//   agent/app_state_metadata   {"app_state_lines"}
//
// Hidden items by uriType (exact): "ticker" (content: the instrument as a
// JSON object; not JSON: {"symbol": uriValue, "name": name}), "watchlist"
// (content: {"items": [...]}, an entry the instrument or {"data": it}),
// "skill-config" (content: the configuration text); others are ignored.
// A symbol is taken once across both kinds; 50 tickers get lines (and 50
// symbols are listed), the rest are counted as omitted. A "ticker" item's
// symbol is used as given; a watchlist entry's is trimmed.
//
// The message path sends the application-state section only when the new
// snapshot differs from the conversation's stored one (or none is stored),
// which it then replaces. Capital is written with no decimals and trust with two, both in
// fixed notation ("$25001 allocated", "trust 0.86"), never in exponent form.
// Nothing here fails.

#include <string>
#include <vector>

#include "app/agent/app_state_snapshot.h"
#include "app/agent/view_records.h"
#include "ordano/records/user_input.h"

namespace quenlor::app {

inline constexpr std::size_t kMaxListedTickers = 50;

struct HiddenSections {
  std::string tickers;
  std::string watchlists;
  std::string skill_configs;
};
HiddenSections hidden_sections(const std::vector<HiddenContextItemDto>& items);

// The open document ("doc") and the focused section ("heading"), built
// from the view's answer whether or not it changed.
std::vector<ordano::UriAnnotation> view_annotations(const FrontendStateResponse& frontend);

// The lines of the application-state section joined by "\n\n" (the service
// lines are always there), and the section itself.
std::string app_state_lines(const AppStateSnapshot& snapshot);
std::string app_state_section(const AppStateSnapshot& snapshot);

}  // namespace quenlor::app
