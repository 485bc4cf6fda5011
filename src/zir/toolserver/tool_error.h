#pragma once
// ToolError: the failure of a formula tool, a chain of messages. The client
// of the tool server sees only the outermost message (the JSON-RPC error
// reply carries it alone); the causes beneath it stay for diagnostics.
//
//   throw ToolError("Invalid arguments for zir_doctor", "missing field `script`");
//   error.what()     -> "Invalid arguments for zir_doctor"
//   error.causes()   -> {"missing field `script`"}
//   error.chain()    -> "Invalid arguments for zir_doctor: missing field `script`"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zir::toolserver {

class ToolError : public std::runtime_error {
 public:
  explicit ToolError(const std::string& message) : std::runtime_error(message) {}
  ToolError(const std::string& message, std::string cause) : std::runtime_error(message) {
    causes_.push_back(std::move(cause));
  }
  // `inner` becomes the first cause, its own causes follow.
  ToolError(const std::string& message, const ToolError& inner) : std::runtime_error(message) {
    causes_.push_back(inner.what());
    causes_.insert(causes_.end(), inner.causes_.begin(), inner.causes_.end());
  }

  // The messages beneath the outermost one, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }

  // Every message, joined by ": ".
  std::string chain() const {
    std::string out = what();
    for (const std::string& cause : causes_) out += ": " + cause;
    return out;
  }

 private:
  std::vector<std::string> causes_;
};

}  // namespace zir::toolserver
