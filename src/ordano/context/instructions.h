#pragma once
// The instruction texts that reach the model as conversation items: the
// developer instructions (a "developer" message, the text unchanged), the
// user instructions and the text of a skill the user invoked (both "user"
// messages, wrapped so that they are recognised again):
//
//   # AGENTS.md instructions for DIR\n\n<INSTRUCTIONS>\nTEXT\n</INSTRUCTIONS>
//   <skill>\n<name>NAME</name>\n<path>PATH</path>\nCONTENTS\n</skill>
//
// Each item is a message without id holding exactly one input_text part.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/exec/shell.h"
#include "ordano/records/content_items.h"
#include "ordano/records/response_item.h"
#include "ordano/records/turn_context.h"

namespace ordano {

inline constexpr std::string_view kUserInstructionsPrefix = "# AGENTS.md instructions for ";
inline constexpr std::string_view kUserInstructionsOldPrefix = "<user_instructions>";
inline constexpr std::string_view kSkillInstructionsPrefix = "<skill";

struct DeveloperInstructions {
  std::string text;
  ResponseItem to_response_item() const;
};

struct UserInstructions {
  std::string directory;
  std::string text;
  std::string wrapped_text() const;
  ResponseItem to_response_item() const;
  // One input_text part beginning with either user-instructions prefix
  // (the older "<user_instructions>" is still recognised, never written).
  static bool is_user_instructions(const std::vector<ContentItem>& content);
};

struct SkillInstructions {
  std::string name;
  std::string path;
  std::string contents;
  std::string wrapped_text() const;
  ResponseItem to_response_item() const;
  // One input_text part beginning with "<skill", whatever follows.
  static bool is_skill_instructions(const std::vector<ContentItem>& content);
};

// The items that open every conversation, in this order: the developer
// instructions (when given), the user instructions wrapped with the turn's
// working directory (when given), then the turn's full environment context.
std::vector<ResponseItem> build_initial_context(const TurnContextItem& turn,
                                                const std::optional<std::string>& developer_instructions,
                                                const std::optional<std::string>& user_instructions,
                                                const Shell& shell);

}  // namespace ordano
