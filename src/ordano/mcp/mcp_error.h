#pragma once
// McpError: the tool-server client's error, a message with the chain of
// causes under it (outermost first). Callers put a context in front with
// context(); the two renderings the agent shows:
//
//   chain()   the messages joined by ": " (resource tools, warnings)
//   report()  the message, then "\n\nCaused by:\n" and the causes: one cause
//             indented by four spaces; two or more numbered "    0: ", each
//             further line of a cause indented by seven spaces (tool calls)
//
// what() is the outermost message alone. The library throws McpError from
// its coroutines (nothing else, apart from std::bad_alloc); operations that
// "never fail" catch and log it.

#include <exception>
#include <string>
#include <vector>

namespace ordano {

class McpError : public std::exception {
 public:
  explicit McpError(std::string message) : message_(std::move(message)) {}
  McpError(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  const std::vector<std::string>& causes() const noexcept { return causes_; }

  // A new error with `text` on top and this one's messages as its causes.
  McpError context(std::string text) const;

  std::string chain() const;
  std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

}  // namespace ordano
