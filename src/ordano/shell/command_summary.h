#pragma once
// Short summaries of what a command does, for the views: the file it reads,
// the folder it lists, what it searches for and where; anything else is
// "unknown" with the command's text. Pure; never fails.
#include <string>
#include <string_view>
#include <vector>

#include "ordano/records/exec_events.h"

namespace ordano {

std::vector<ParsedCommand> parse_command(const std::vector<std::string>& command);

// Each word as the shell needs it quoted, joined by blanks;
// "<command included NUL byte>" when a word holds a NUL.
std::string shell_join(const std::vector<std::string>& words);
std::string short_display_path(std::string_view path);
std::string join_paths(std::string_view base, std::string_view path);

}  // namespace ordano
