/*
 * Hands both directions to the codec: events become JSON text, moved-in JSON values become events.
 */
#include "uimcp/models/ag_ui_event.h"

namespace quenlor::uimcp {

std::string ag_ui_event_json(const AgUiEvent& event) { return codec::to_json_text(event); }

AgUiEvent read_ag_ui_event(JsonValue&& value) { return codec::read_json_value<AgUiEvent>(std::move(value)); }

}  // namespace quenlor::uimcp
