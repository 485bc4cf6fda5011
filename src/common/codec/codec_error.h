#pragma once
// The one error of the record codec: a message text and the kind of input it
// came from. Every reader throws it; writers never throw it, except the BSON
// writer for an unsigned integer that BSON cannot hold.

#include <cstdint>
#include <exception>
#include <string>

namespace quenlor::codec {

// Which reader produced the error: JSON (JSON text, JSON values and content
// captured from them) or BSON (content captured from BSON documents).
enum class ErrorOrigin : std::uint8_t { Json, Bson };

class CodecError : public std::exception {
 public:
  CodecError(ErrorOrigin origin, std::string message)
      : origin_(origin), message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  ErrorOrigin origin() const noexcept { return origin_; }

  // The JSON text reader adds where reading stopped.
  void append_to_message(std::string_view suffix) { message_.append(suffix); }

 private:
  ErrorOrigin origin_;
  std::string message_;
};

}  // namespace quenlor::codec
