#pragma once
// McpError: the error of the MCP client's libraries, a message with the
// chain of its causes (outermost first). A caller that adds what it was
// doing wraps the error: McpError::wrap("failed to read X", std::move(e)).
//
// Renderings:
//   message()   the outermost message alone (start-up failures, statuses);
//   chain()     every message joined by ": " (warnings, resource tools);
//   report()    the outermost message, then, when there are causes, a blank
//               line, "Caused by:" and the causes: with one cause each of its
//               lines indented by four spaces; with more, each cause's first
//               line led by its index (from 0) right-aligned in five columns
//               and ": ", its further lines indented by seven spaces.
//
// `not_found` marks errors of the not-found kind (a missing home folder).

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ordano::mcp {

class McpError : public std::exception {
 public:
  explicit McpError(std::string message, bool not_found = false)
      : messages_{std::move(message)}, not_found_(not_found) {}

  // `context` in front of `cause`.
  static McpError wrap(std::string context, McpError cause) {
    cause.messages_.insert(cause.messages_.begin(), std::move(context));
    return cause;
  }
  // `context` in front of a cause known only by its text.
  static McpError wrap(std::string context, std::string cause_text) {
    return wrap(std::move(context), McpError(std::move(cause_text)));
  }

  const char* what() const noexcept override { return messages_.front().c_str(); }
  const std::string& message() const noexcept { return messages_.front(); }
  const std::vector<std::string>& messages() const noexcept { return messages_; }
  bool not_found() const noexcept { return not_found_; }

  std::string chain() const;
  std::string report() const;

 private:
  std::vector<std::string> messages_;
  bool not_found_ = false;
};

}  // namespace ordano::mcp
