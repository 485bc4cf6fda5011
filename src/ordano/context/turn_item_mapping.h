#pragma once
// What the user interface shows of a history item: parse_turn_item maps a
// ResponseItem to the TurnItem it stands for, or to none for what is
// internal (instructions, the environment context, records of the user's
// own shell commands, tool calls and outputs, snapshots, compactions).
//
//   message "user"      UserMessage under a fresh id, unless it is context
//                       the session wrote: the user instructions, a skill's
//                       instructions, or any text part that is an
//                       environment context or a user shell command record.
//                       Image parts keep their URL only; output-text parts
//                       are logged ("Output text in user message: T") and
//                       dropped.
//   message "assistant" AgentMessage of its output-text parts, under the
//                       message's id or a fresh one; other parts are logged
//                       ("Unexpected content item in agent message: P").
//   other roles         none (roles compare exactly)
//   reasoning           Reasoning: the summary texts, the content texts
//   web_search_call     WebSearch for a search (empty id and query when
//                       absent), none for other actions
//
// Nothing here fails.

#include <optional>
#include <string_view>
#include <vector>

#include "ordano/records/response_item.h"
#include "ordano/records/turn_items.h"

namespace ordano {

inline constexpr std::string_view kSessionPrefix = "<environment_context>";
inline constexpr std::string_view kUserShellCommandOpenTag = "<user_shell_command>";

// The text, its leading Unicode white space dropped and ASCII letters
// folded, begins with "<environment_context>".
bool is_session_prefix(std::string_view text);
// The same test for "<user_shell_command>".
bool is_user_shell_command_text(std::string_view text);

std::optional<TurnItem> parse_user_message(const std::vector<ContentItem>& content);
TurnItem parse_agent_message(const std::optional<std::string>& id, const std::vector<ContentItem>& content);
std::optional<TurnItem> parse_turn_item(const ResponseItem& item);

}  // namespace ordano
