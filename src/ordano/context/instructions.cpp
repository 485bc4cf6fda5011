/*
 * Wraps instruction texts into single-part messages and assembles the items that open a
 * conversation. The wrapping and the recognisers belong together: a message is identified later
 * purely by how its only text part begins, so the opening words written here must keep matching
 * the prefix constants.
 */
#include "ordano/context/instructions.h"

#include "common/codec/utf8.h"
#include "ordano/context/environment_context.h"

namespace ordano {

namespace {

ResponseItem single_text_message(std::string role, std::string text) {
  ResponseItem::Message message;
  message.role = std::move(role);
  message.content.push_back(ContentItem{ContentItem::InputText{std::move(text), std::nullopt}});
  return ResponseItem{std::move(message)};
}

// The text of the only part when the content is exactly one input_text part.
const std::string* only_input_text(const std::vector<ContentItem>& content) {
  // A message with a second part is not recognised, even if its first part begins with a known
  // prefix.
  if (content.size() != 1) return nullptr;
  const auto* part = std::get_if<ContentItem::InputText>(&content.front().value);
  // The pointer refers into `content` and is valid only while that vector is left unchanged.
  return part ? &part->text : nullptr;
}

}  // namespace

ResponseItem DeveloperInstructions::to_response_item() const { return single_text_message("developer", text); }

std::string UserInstructions::wrapped_text() const {
  std::string out;
  out.reserve(kUserInstructionsPrefix.size() + directory.size() + text.size() + 32);
  // Must stay first in the text, since is_user_instructions looks at nothing but the beginning.
  out += kUserInstructionsPrefix;
  out += directory;
  out += "\n\n<INSTRUCTIONS>\n";
  out += text;
  out += "\n</INSTRUCTIONS>";
  return out;
}

ResponseItem UserInstructions::to_response_item() const { return single_text_message("user", wrapped_text()); }

bool UserInstructions::is_user_instructions(const std::vector<ContentItem>& content) {
  const std::string* text = only_input_text(content);
  return text && (text->starts_with(kUserInstructionsPrefix) || text->starts_with(kUserInstructionsOldPrefix));
}

std::string SkillInstructions::wrapped_text() const {
  std::string out;
  // The fixed tags and line feeds take 45 bytes, so 48 leaves room for them and the string is
  // allocated once.
  out.reserve(name.size() + path.size() + contents.size() + 48);
  // The opening tag is spelled out here rather than taken from kSkillInstructionsPrefix; changing
  // either one alone would stop is_skill_instructions from finding new messages.
  out += "<skill>\n<name>";
  out += name;
  out += "</name>\n<path>";
  out += path;
  out += "</path>\n";
  out += contents;
  out += "\n</skill>";
  return out;
}

ResponseItem SkillInstructions::to_response_item() const { return single_text_message("user", wrapped_text()); }

bool SkillInstructions::is_skill_instructions(const std::vector<ContentItem>& content) {
  const std::string* text = only_input_text(content);
  return text && text->starts_with(kSkillInstructionsPrefix);
}

std::vector<ResponseItem> build_initial_context(const TurnContextItem& turn,
                                                const std::optional<std::string>& developer_instructions,
                                                const std::optional<std::string>& user_instructions,
                                                const Shell& shell) {
  std::vector<ResponseItem> items;
  // Tests presence, not content: an empty string that was given still produces a message.
  if (developer_instructions) items.push_back(DeveloperInstructions{*developer_instructions}.to_response_item());
  if (user_instructions) {
    items.push_back(
        UserInstructions{quenlor::codec::lossy_utf8(turn.cwd.native()), *user_instructions}.to_response_item());
  }
  // Added without a condition, so the result holds at least this item.
  items.push_back(EnvironmentContext::from_turn_context(turn, shell).to_response_item());
  return items;
}

}  // namespace ordano
