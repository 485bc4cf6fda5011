#include "ordano/mcp/mcp_error.h"

#include <cstdio>

namespace ordano::mcp {

namespace {

// `text` with `indent` before every line but the first.
void append_indented(std::string& out, const std::string& text, const std::string& indent) {
  for (const char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string McpError::chain() const {
  std::string out;
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) out += ": ";
    out += messages_[i];
  }
  return out;
}

std::string McpError::report() const {
  std::string out = messages_.front();
  if (messages_.size() == 1) return out;
  out += "\n\nCaused by:";
  if (messages_.size() == 2) {
    out += "\n    ";
    append_indented(out, messages_[1], "    ");
    return out;
  }
  for (std::size_t i = 1; i < messages_.size(); ++i) {
    char index[32];
    std::snprintf(index, sizeof index, "%5zu: ", i - 1);
    out += '\n';
    out += index;
    append_indented(out, messages_[i], "       ");
  }
  return out;
}

}  // namespace ordano::mcp
