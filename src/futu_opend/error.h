#pragma once
// Error and Result<T>: the one error type of the OpenD client, carried as a
// value. Nothing in src/futu_opend throws to its callers: frame parsing,
// the request path, decoding and the reply check all return a Result.
//
// Variants and their display texts:
//   Io               "IO error: " + the system error's text
//   Encode           "Protobuf encode error: " + the encoder's text
//   Decode           "Protobuf decode error: " + the decoder's description,
//                    which begins "failed to decode Protobuf message: "
//   Api              "Futu API error (retType=" + ret_type + "): " + message
//                    (err_code is kept but not shown)
//   Protocol         "Protocol error: " + text
//   ConnectionClosed "Connection closed by server"
//   Timeout          "Timeout: " + stage ("write request", "await response")
//   Incomplete       "Frame incomplete"
//   InvalidHeader    "Invalid frame header: " + text
// Only Io, Encode and Decode have a cause: the underlying error's text.

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace futu_opend {

enum class ErrorKind { Io, Encode, Decode, Api, Protocol, ConnectionClosed, Timeout, Incomplete, InvalidHeader };

class Error {
 public:
  static Error io(std::error_code code);
  static Error encode(std::string text) { return Error(ErrorKind::Encode, std::move(text)); }
  static Error decode(std::string description) { return Error(ErrorKind::Decode, std::move(description)); }
  static Error api(std::int32_t ret_type, std::optional<std::int32_t> err_code, std::string message);
  static Error protocol(std::string text) { return Error(ErrorKind::Protocol, std::move(text)); }
  static Error connection_closed() { return Error(ErrorKind::ConnectionClosed, {}); }
  static Error timeout(std::string stage) { return Error(ErrorKind::Timeout, std::move(stage)); }
  static Error incomplete() { return Error(ErrorKind::Incomplete, {}); }
  static Error invalid_header(std::string text) { return Error(ErrorKind::InvalidHeader, std::move(text)); }

  ErrorKind kind() const noexcept { return kind_; }
  // The payload text: the stage of a Timeout, the text of Protocol and
  // InvalidHeader, the message of Api, the underlying text of Io, Encode
  // and Decode; empty for ConnectionClosed and Incomplete.
  const std::string& text() const noexcept { return text_; }
  // Io: the system error.
  std::error_code io_code() const noexcept { return io_code_; }
  // Api: the reply's result code and error code.
  std::int32_t ret_type() const noexcept { return ret_type_; }
  std::optional<std::int32_t> err_code() const noexcept { return err_code_; }

  std::string display() const;
  // The underlying error's text (Io, Encode, Decode), else nothing.
  std::optional<std::string> cause() const;
  // The variant and its payload, for diagnostics:
  //   Api { ret_type: -1, err_code: 1003, message: "unknown" }
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::error_code io_code_;
  std::int32_t ret_type_ = 0;
  std::optional<std::int32_t> err_code_;
};

// A value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  // A default value: for the plumbing that needs a result before it has one
  // (co_spawn's result slot).
  Result()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(state_); }
  Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const noexcept { return !error_; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

}  // namespace futu_opend
