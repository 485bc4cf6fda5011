/*
 * Builds the two kinds of Error that carry more than a text, and turns an Error of any kind into
 * strings. The factories set kind and text through the private constructor, then fill the extra
 * fields, which keep their defaults for other kinds. display() puts a fixed prefix before the
 * text, cause() returns that text bare, and debug() shows the kind with its payload.
 */
#include "futu_opend/error.h"

namespace futu_opend {

namespace {

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; line breaks and other control bytes
// pass through unchanged.
void append_quoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io: return "Io";
    case ErrorKind::Encode: return "Encode";
    case ErrorKind::Decode: return "Decode";
    case ErrorKind::Api: return "Api";
    case ErrorKind::Protocol: return "Protocol";
    case ErrorKind::ConnectionClosed: return "ConnectionClosed";
    case ErrorKind::Timeout: return "Timeout";
    case ErrorKind::Incomplete: return "Incomplete";
    case ErrorKind::InvalidHeader: return "InvalidHeader";
  }
  // With no default case above, a compiler that checks enum switches can point out a new kind that
  // has no name here.
  return "Unknown";
}

}  // namespace

Error Error::io(std::error_code code) {
  Error error(ErrorKind::Io, code.message());
  // Kept beside the text because debug() prints its number and operator== compares it.
  error.io_code_ = code;
  return error;
}

Error Error::api(std::int32_t ret_type, std::optional<std::int32_t> err_code, std::string message) {
  Error error(ErrorKind::Api, std::move(message));
  error.ret_type_ = ret_type;
  error.err_code_ = err_code;
  return error;
}

std::string Error::display() const {
  switch (kind_) {
    case ErrorKind::Io: return "IO error: " + text_;
    case ErrorKind::Encode: return "Protobuf encode error: " + text_;
    case ErrorKind::Decode: return "Protobuf decode error: " + text_;
    case ErrorKind::Api: return "Futu API error (retType=" + std::to_string(ret_type_) + "): " + text_;
    case ErrorKind::Protocol: return "Protocol error: " + text_;
    case ErrorKind::ConnectionClosed: return "Connection closed by server";
    case ErrorKind::Timeout: return "Timeout: " + text_;
    case ErrorKind::Incomplete: return "Frame incomplete";
    case ErrorKind::InvalidHeader: return "Invalid frame header: " + text_;
  }
  return text_;
}

std::optional<std::string> Error::cause() const {
  if (kind_ == ErrorKind::Io || kind_ == ErrorKind::Encode || kind_ == ErrorKind::Decode) return text_;
  return std::nullopt;
}

std::string Error::debug() const {
  std::string out = kind_name(kind_);
  switch (kind_) {
    case ErrorKind::ConnectionClosed:
    case ErrorKind::Incomplete:
      return out;
    case ErrorKind::Api:
      out += " { ret_type: ";
      out += std::to_string(ret_type_);
      out += ", err_code: ";
      // An absent code prints as none, which keeps it apart from a code of 0.
      out += err_code_ ? std::to_string(*err_code_) : std::string("none");
      out += ", message: ";
      append_quoted(out, text_);
      out += " }";
      return out;
    case ErrorKind::Io:
      out += '(';
      out += std::to_string(io_code_.value());
      out += ", ";
      append_quoted(out, text_);
      out += ")";
      return out;
    // Kinds with a text alone, e.g. Timeout("await response").
    default:
      out += '(';
      append_quoted(out, text_);
      out += ")";
      return out;
  }
}

}  // namespace futu_opend
