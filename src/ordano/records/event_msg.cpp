// The event set's codec, its older forms and the turn items' operations.
#include "ordano/records/event_msg.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <utility>

#include "common/codec/event_sink.h"

namespace quenlor::codec {

using EventCodec = UnionCodec<decltype(ordano::EventMsg::value), ordano::EventMsg>;

void ValueCodec<ordano::EventMsg>::write(JsonTextWriter& w, const ordano::EventMsg& event) {
  EventCodec::write(w, event.value);
}
void ValueCodec<ordano::EventMsg>::write(EventSink& w, const ordano::EventMsg& event) {
  EventCodec::write(w, event.value);
}
void ValueCodec<ordano::EventMsg>::read(Content& c, ordano::EventMsg& out, const ReadContext& ctx) {
  EventCodec::read(c, out.value, ctx);
}
void ValueCodec<ordano::EventMsg>::debug(DebugWriter& d, const ordano::EventMsg& event) {
  EventCodec::debug(d, event.value);
}

}  // namespace quenlor::codec

namespace ordano {

bool SessionConfiguredEvent::operator==(const SessionConfiguredEvent& other) const {
  return session_id == other.session_id && model == other.model && model_provider_id == other.model_provider_id &&
         approval_policy == other.approval_policy && sandbox_policy == other.sandbox_policy && cwd == other.cwd &&
         reasoning_effort == other.reasoning_effort && history_log_id == other.history_log_id &&
         history_entry_count == other.history_entry_count && initial_messages == other.initial_messages &&
         rollout_path == other.rollout_path;
}

void read_http_status_code(quenlor::codec::Content& content, std::optional<std::int32_t>& out,
                           const quenlor::codec::ReadContext& ctx) {
  if (content.is_null()) {
    out.reset();
    return;
  }
  out = static_cast<std::int32_t>(quenlor::codec::read_unsigned(content, ctx, 65535, "u16"));
}

UserMessageItem UserMessageItem::make(std::vector<UserInput> parts) {
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 9562 variant
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = bytes[i];
  return UserMessageItem{ConversationId(id).to_string(), std::move(parts)};
}

std::string UserMessageItem::message() const {
  std::string out;
  for (const UserInput& part : content) {
    if (const auto* text = std::get_if<UserInput::Text>(&part.value)) out += text->text;
  }
  return out;
}

std::vector<std::string> UserMessageItem::image_urls() const {
  std::vector<std::string> out;
  for (const UserInput& part : content) {
    if (const auto* image = std::get_if<UserInput::Image>(&part.value)) out.push_back(image->image_url);
  }
  return out;
}

std::string TurnItem::id() const {
  return std::visit([](const auto& item) { return item.id; }, value);
}

UserMessageEvent as_legacy_event(const UserMessageItem& item) {
  UserMessageEvent event{item.message(), item.image_urls(), std::nullopt};
  for (const UserInput& part : item.content) {
    const auto* text = std::get_if<UserInput::Text>(&part.value);
    if (text == nullptr || !text->metadata) continue;
    // The first part that has a field gives it; later parts never replace it.
    ContentMetadata& merged = event.metadata ? *event.metadata : event.metadata.emplace();
    if (!merged.uri_annotations) merged.uri_annotations = text->metadata->uri_annotations;
    if (!merged.raw_prompt_length) merged.raw_prompt_length = text->metadata->raw_prompt_length;
    if (!merged.client_message_id) merged.client_message_id = text->metadata->client_message_id;
  }
  return event;
}

std::vector<EventMsg> as_legacy_events(const AgentMessageItem& item) {
  std::vector<EventMsg> out;
  out.reserve(item.content.size());
  for (const AgentMessageContent& part : item.content) {
    out.push_back(EventMsg{AgentMessageEvent{std::get<AgentMessageContent::Text>(part.value).text}});
  }
  return out;
}

std::vector<EventMsg> as_legacy_events(const ReasoningItem& item, bool show_raw_agent_reasoning) {
  std::vector<EventMsg> out;
  for (const std::string& text : item.summary_text) out.push_back(EventMsg{AgentReasoningEvent{text}});
  if (show_raw_agent_reasoning) {
    for (const std::string& text : item.raw_content) out.push_back(EventMsg{AgentReasoningRawContentEvent{text}});
  }
  return out;
}

std::vector<EventMsg> as_legacy_events(const TurnItem& item, bool show_raw_agent_reasoning) {
  if (const auto* user = std::get_if<UserMessageItem>(&item.value)) return {EventMsg{as_legacy_event(*user)}};
  if (const auto* agent = std::get_if<AgentMessageItem>(&item.value)) return as_legacy_events(*agent);
  if (const auto* reasoning = std::get_if<ReasoningItem>(&item.value)) {
    return as_legacy_events(*reasoning, show_raw_agent_reasoning);
  }
  const auto& search = std::get<WebSearchItem>(item.value);
  return {EventMsg{WebSearchEndEvent{search.id, search.query}}};
}

std::vector<EventMsg> as_legacy_events(const EventMsg& event, bool show_raw_agent_reasoning) {
  if (const auto* completed = std::get_if<ItemCompletedEvent>(&event.value)) {
    return as_legacy_events(completed->item, show_raw_agent_reasoning);
  }
  if (const auto* delta = std::get_if<AgentMessageContentDeltaEvent>(&event.value)) {
    return {EventMsg{AgentMessageDeltaEvent{delta->delta}}};
  }
  if (const auto* delta = std::get_if<ReasoningContentDeltaEvent>(&event.value)) {
    return {EventMsg{AgentReasoningDeltaEvent{delta->delta}}};
  }
  // Raw deltas pass on whatever the flag says: the older raw delta event is
  // the one its readers have always been sent.
  if (const auto* delta = std::get_if<ReasoningRawContentDeltaEvent>(&event.value)) {
    return {EventMsg{AgentReasoningRawContentDeltaEvent{delta->delta}}};
  }
  return {};
}

UpdatePlanArgs parse_update_plan_arguments(std::string_view text) {
  return quenlor::codec::read_json_text_in_one_pass<UpdatePlanArgs>(text);
}

}  // namespace ordano
