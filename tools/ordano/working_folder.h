#pragma once
// The working folder a --cwd flag names, for the commands that run things
// there: refused, with one error line, when it is no folder, so that nothing
// starts in a place every command would fail in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error_line.h"

namespace ordano_tool {

// `text` made absolute; nothing, after "ordano COMMAND: --cwd TEXT: not a
// folder", when it names no folder.
inline std::optional<std::filesystem::path> working_folder(std::string_view command, const std::string& text) {
  std::error_code error;
  auto path = std::filesystem::absolute(text, error);
  if (error || text.empty() || !std::filesystem::is_directory(path, error)) {
    print_error_line(command, "--cwd " + text + ": not a folder");
    return std::nullopt;
  }
  return path;
}

}  // namespace ordano_tool
