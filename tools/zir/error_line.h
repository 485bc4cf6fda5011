#pragma once
// One failure, one line on stderr: "zir COMMAND: message". Line breaks inside
// the message (a quoted CSV field can carry one into a parser's text) become
// spaces, so a caller reading stderr line by line sees the whole message.
#include <cstdio>
#include <string>
#include <string_view>

namespace zir_tool {

inline void print_error_line(std::string_view command, std::string_view message) {
  std::string line = "zir ";
  line.append(command);
  line.append(": ");
  for (const char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace zir_tool
