// The state taken before each user message: how the view's reply reads,
// what counts as a change, the live book's halted flag.
#include "app/agent/app_state_snapshot.h"

#include <nlohmann/json.hpp>

#include "common/codec/codec_error.h"
#include "common/codec/json_text_reader.h"

namespace quenlor::app {

bool has_meaningful_changes(const AppStateSnapshot& next, const AppStateSnapshot& previous) {
  const auto& a = next.frontend;
  const auto& b = previous.frontend;
  if (a.vesko_book != b.vesko_book) return true;
  if (a.workbench.active_tab_id != b.workbench.active_tab_id) return true;
  if (a.workbench.active_tab_component != b.workbench.active_tab_component) return true;
  if (next.services != previous.services) return true;
  if (next.live_trading.has_halted_session != previous.live_trading.has_halted_session) return true;
  return next.live_trading.sessions != previous.live_trading.sessions;
}

FrontendStateResponse read_frontend_state(std::string_view json_text) {
  try {
    return codec::read_json_text<FrontendStateResponse>(json_text);
  } catch (const codec::CodecError&) {
    // A reply that is JSON but not the record fails with the record's own
    // reason ("missing field `workbench`"), without where the text stopped;
    // text that is no JSON (or repeats a key) keeps the text reader's.
    codec::JsonValue value = codec::JsonValue::parse(json_text, nullptr, false);
    if (!value.is_discarded()) (void)codec::read_json_value<FrontendStateResponse>(std::move(value));
    throw;
  }
}

LiveTradingState live_trading_state(std::vector<LiveSessionBrief> briefs) {
  LiveTradingState out;
  out.sessions = std::move(briefs);
  for (const auto& brief : out.sessions) {
    if (brief.status == "Error" || brief.status == "Halting" || brief.status == "Halted") out.has_halted_session = true;
  }
  return out;
}

}  // namespace quenlor::app
