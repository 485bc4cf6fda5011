#include "futulink/engine_tasks.h"

#include <variant>

#include "common/codec/json_value_codec.h"
#include "common/overloaded.h"

namespace futulink {

namespace {

std::string_view action_word(const LiveBracketAction& action) {
  return std::visit(quenlor::Overloaded{[](const LiveBracketAction::Place&) { return std::string_view("place"); },
                                        [](const LiveBracketAction::Modify&) { return std::string_view("amend"); },
                                        [](const LiveBracketAction::Cancel&) { return std::string_view("cancel"); }},
                    action.value);
}

}  // namespace

boost::asio::awaitable<void> drive_bracket_actions(PublishSender publisher, LiveBracketActions actions,
                                                   SharedClientHandle, BracketRegistryHandle) {
  for (const LiveBracketAction& action : actions) {
    publish_json(publisher, kTopicBracket,
                 quenlor::codec::JsonValue{{"ok", false},
                                           {"action", action_word(action)},
                                           {"error", kBracketActionsNotBuilt}});
  }
  co_return;
}

boost::asio::awaitable<void> rehydrate_brackets_from_client(PublishSender, futu_opend::FutuClient,
                                                            BracketRegistryHandle, TimedRegistryHandle) {
  co_return;
}

void spawn_timed_scheduler(const boost::asio::any_io_executor&, PublishSender, TimedRegistryHandle,
                           BracketRegistryHandle, SharedClientHandle) {}

}  // namespace futulink
