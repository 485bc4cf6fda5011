#pragma once
// One failure, one line on stderr: "ordano COMMAND: message". Line breaks
// inside the message (a record's text can carry one into a reader's
// message) become spaces, so a caller reading stderr line by line sees the
// whole message.
#include <cstdio>
#include <string>
#include <string_view>

namespace ordano_tool {

inline void print_error_line(std::string_view command, std::string_view message) {
  std::string line = "ordano ";
  line.append(command);
  line.append(": ");
  for (const char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace ordano_tool
