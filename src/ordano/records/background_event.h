#pragma once
// A note for the views about work going on in the background
// ("background_event"), such as a terminal command still running. The
// conversation's event set defines it beside its other payloads; until that
// set is in the tree, the record is defined here.

#if __has_include("ordano/records/conversation_events.h")
#include "ordano/records/conversation_events.h"
#else
#include <string>
#include <string_view>

#include "ordano/records/record_rules.h"

namespace ordano {

struct BackgroundEventEvent {
  static constexpr std::string_view event_tag = "background_event";
  std::string message;
  QUENLOR_RECORD(BackgroundEventEvent, QUENLOR_FIELD(message, "message"))
  bool operator==(const BackgroundEventEvent&) const = default;
};

}  // namespace ordano
#endif
