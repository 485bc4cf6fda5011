#pragma once
// McpError: a protocol error of the UI-control server, what a tool body or
// a method handler throws and the dispatch turns into the JSON-RPC error
// reply {"code", "message", "data"?}. The server's code is exceptions
// inside, replies at the edge: nothing else leaves the dispatch.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "common/codec/json_value_codec.h"

namespace quenlor::uimcp {

inline constexpr std::int64_t kResourceNotFound = -32002;

class McpError : public std::exception {
 public:
  McpError(std::int64_t code, std::string message, std::optional<codec::JsonValue> data = std::nullopt)
      : code_(code), message_(std::move(message)), data_(std::move(data)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  std::int64_t code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }
  const std::optional<codec::JsonValue>& data() const noexcept { return data_; }

  // {"code":..,"message":..,"data":..} (data only when there is one).
  codec::JsonValue to_json() const;

 private:
  std::int64_t code_;
  std::string message_;
  std::optional<codec::JsonValue> data_;
};

}  // namespace quenlor::uimcp
