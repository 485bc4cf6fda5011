/*
 * Turns stored history items into what the interface displays, and gives none for those it should
 * not show. parse_turn_item chooses by the item's kind and, for messages, by the role, then hands
 * the content to one of the two message parsers. Text written by the session is recognised by its
 * opening tag, through one folding comparison that both predicates share. No state is kept between
 * calls.
 */
#include "ordano/context/turn_item_mapping.h"

#include <string>

#include "common/codec/record.h"
#include "common/log/log.h"
#include "ordano/common/unicode_text.h"
#include "ordano/context/instructions.h"

namespace ordano {

namespace {

// `tag` must be given in lower case, because only the text's letters are folded. A text of two
// spaces and "<Environment_Context>" matches the tag "<environment_context>".
bool starts_with_tag_folded(std::string_view text, std::string_view tag) {
  // Only the leading side is trimmed: what follows the tag is the record.
  std::string_view rest = trim_unicode_white_space(text);
  // Relies on the trimmed view pointing into `text`: the distance between the two starts is the
  // number of leading bytes to drop.
  const std::size_t dropped = static_cast<std::size_t>(rest.data() - text.data());
  rest = text.substr(dropped);
  if (rest.size() < tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    char c = rest[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tag[i]) return false;
  }
  return true;
}

// A fresh random (version 4) UUID, made the way user messages get theirs.
std::string fresh_uuid_v4() { return UserMessageItem::make({}).id; }

}  // namespace

bool is_session_prefix(std::string_view text) { return starts_with_tag_folded(text, kSessionPrefix); }

bool is_user_shell_command_text(std::string_view text) {
  return starts_with_tag_folded(text, kUserShellCommandOpenTag);
}

std::optional<TurnItem> parse_user_message(const std::vector<ContentItem>& content) {
  std::vector<UserInput> parts;
  for (const auto& part : content) {
    if (const auto* text = std::get_if<ContentItem::InputText>(&part.value)) {
      // One such part hides the whole message, along with the parts already collected.
      if (is_session_prefix(text->text) || is_user_shell_command_text(text->text)) return std::nullopt;
      parts.push_back(UserInput{UserInput::Text{text->text, text->metadata}});
    } else if (const auto* image = std::get_if<ContentItem::InputImage>(&part.value)) {
      parts.push_back(UserInput{UserInput::Image{image->image_url}});
    } else if (const auto* output = std::get_if<ContentItem::OutputText>(&part.value)) {
      if (is_session_prefix(output->text)) return std::nullopt;
      quenlor::log::warn("Output text in user message: " + output->text);
    }
  }
  // A message with no parts, or whose parts were all dropped, still gives an item, just an empty
  // one.
  return TurnItem{UserMessageItem::make(std::move(parts))};
}

TurnItem parse_agent_message(const std::optional<std::string>& id, const std::vector<ContentItem>& content) {
  AgentMessageItem item;
  for (const auto& part : content) {
    if (const auto* output = std::get_if<ContentItem::OutputText>(&part.value)) {
      item.content.push_back(AgentMessageContent{AgentMessageContent::Text{output->text}});
    } else {
      quenlor::log::warn("Unexpected content item in agent message: " + quenlor::codec::to_json_text(part));
    }
  }
  item.id = id ? *id : fresh_uuid_v4();
  return TurnItem{std::move(item)};
}

std::optional<TurnItem> parse_turn_item(const ResponseItem& item) {
  if (const auto* message = std::get_if<ResponseItem::Message>(&item.value)) {
    if (message->role == "user") {
      // Both tests have to come before the parsing, which knows only its two tags and would
      // otherwise show these instructions as the user's words.
      if (UserInstructions::is_user_instructions(message->content)) return std::nullopt;
      if (SkillInstructions::is_skill_instructions(message->content)) return std::nullopt;
      return parse_user_message(message->content);
    }
    if (message->role == "assistant") return parse_agent_message(message->id, message->content);
    return std::nullopt;
  }
  if (const auto* reasoning = std::get_if<ResponseItem::Reasoning>(&item.value)) {
    ReasoningItem out;
    out.id = reasoning->id;
    for (const auto& part : reasoning->summary)
      out.summary_text.push_back(std::get<ReasoningItemReasoningSummary::SummaryText>(part.value).text);
    // The content is optional; without it raw_content stays empty and the summary is still shown.
    if (reasoning->content)
      for (const auto& part : *reasoning->content) out.raw_content.push_back(part.text());
    return TurnItem{std::move(out)};
  }
  if (const auto* search = std::get_if<ResponseItem::WebSearchCall>(&item.value)) {
    const auto* action = std::get_if<WebSearchAction::Search>(&search->action.value);
    if (action == nullptr) return std::nullopt;
    return TurnItem{WebSearchItem{search->id.value_or(""), action->query.value_or("")}};
  }
  // The remaining kinds end here, so a kind added to ResponseItem stays hidden until it gets a
  // branch of its own.
  return std::nullopt;
}

}  // namespace ordano
