#pragma once
// ConfigError: how loading the configuration fails, as an I/O-style error:
// a kind and one line of text that names the file or key
// ("Failed to read user config file /h/config.toml: Permission denied (os
// error 13)"). Reader failures of the merged file are invalid data with the
// reader's two-line text (the problem, then "in `a.b`").

#include <stdexcept>
#include <string>
#include <string_view>

namespace ordano {

class ConfigError : public std::exception {
 public:
  enum class Kind { NotFound, PermissionDenied, InvalidData, InvalidInput, Other };

  ConfigError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  // The kind of an errno value (ENOENT: not found, EACCES/EPERM: permission
  // denied, else other) with the system's text and "(os error N)".
  static ConfigError from_errno(int code);

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  Kind kind() const noexcept { return kind_; }
  int os_code() const noexcept { return os_code_; }
  // "not found", "permission denied", "invalid data", "invalid input", "other".
  std::string_view kind_text() const noexcept;

  // The same kind and code with another text.
  ConfigError with_message(std::string message) const;

 private:
  Kind kind_;
  std::string message_;
  int os_code_ = 0;
};

}  // namespace ordano
