/*
 * Keeps an error as a message with its causes, outermost first, and prints them joined by colons
 * or as an indented list.
 */
#include "ordano/mcp/mcp_error.h"

#include <cstdio>

namespace ordano {

// Leaves this error as it is: message "b" with cause "c", given context "a", yields "a" with
// causes "b", "c", so chain() reads "a: b: c".
McpError McpError::context(std::string text) const {
  std::vector<std::string> causes;
  causes.reserve(causes_.size() + 1);
  causes.push_back(message_);
  causes.insert(causes.end(), causes_.begin(), causes_.end());
  return McpError(std::move(text), std::move(causes));
}

std::string McpError::chain() const {
  std::string out = message_;
  for (const auto& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

namespace {

// Each line of `text` after the first gets `indent` in front.
void append_indented(std::string& out, const std::string& text, const char* indent) {
  for (const char c : text) {
    out.push_back(c);
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string McpError::report() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  if (causes_.size() == 1) {
    out += "\n    ";
    append_indented(out, causes_.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) {
    char number[32];
    // The index padded to five columns plus ": " takes seven, matching the indent of continuation
    // lines below.
    std::snprintf(number, sizeof number, "\n%5zu: ", i);
    out += number;
    append_indented(out, causes_[i], "       ");
  }
  return out;
}

}  // namespace ordano
