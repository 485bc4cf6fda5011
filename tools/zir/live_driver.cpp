#include "live_driver.h"

#include <istream>
#include <streambuf>
#include <string>

#include "common/codec/codec_error.h"
#include "error_line.h"
#include "zir/error/interpreter_error.h"

namespace zir_tool {
namespace {

// Longest operation line read; a longer one is refused rather than held.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

std::string error_message(const zir::InterpreterError& error) {
  if (const auto* runtime = error.get_if<zir::InterpreterError::Runtime>()) return runtime->message;
  return error.text();
}

void write_line(std::ostream& out, const quenlor::codec::JsonValue& value) {
  std::string text;
  quenlor::codec::JsonTextWriter writer(text);
  writer.json_value(value);
  text.push_back('\n');
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

// The next line of `in` without its line break, read no further than one
// byte past the longest line taken (`too_long` is then set and the rest of
// the line left unread); false at the end of the input. A whole line read
// first grew without bound, and one larger than memory failed the stream,
// which then read as the end of the input.
bool next_line(std::istream& in, std::string& text, bool& too_long) {
  text.clear();
  too_long = false;
  std::streambuf* const buffer = in.rdbuf();
  bool any = false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (c == '\n') return true;
    if (text.size() == kMaxLineBytes) {
      too_long = true;
      return true;
    }
    text.push_back(static_cast<char>(c));
  }
}

int line_failure(std::string_view name, std::size_t number, std::string_view message) {
  print_error_line("live " + std::string(name), "line " + std::to_string(number) + ": " + std::string(message));
  return 1;
}

}  // namespace

int run_live_driver(std::string_view name, std::istream& in, std::ostream& out, const LiveDriverHandler& handle) {
  std::string text;
  std::size_t number = 0;
  bool too_long = false;
  while (next_line(in, text, too_long)) {
    ++number;
    if (too_long) return line_failure(name, number, "line too long");
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    quenlor::codec::JsonValue line;
    try {
      line = quenlor::codec::read_json_text<quenlor::codec::JsonValue>(text);
    } catch (const quenlor::codec::CodecError& error) {
      return line_failure(name, number, "not JSON: " + error.message());
    }
    const auto op = line.is_object() ? line.find("op") : line.end();
    if (!line.is_object() || op == line.end() || !op->is_string()) {
      return line_failure(name, number, "expected an object with a text \"op\"");
    }
    const std::string op_name = op->get<std::string>();
    quenlor::codec::JsonValue result;
    try {
      std::optional<quenlor::codec::JsonValue> answer = handle(op_name, line);
      if (!answer) return line_failure(name, number, "unknown op `" + op_name + "`");
      result = std::move(*answer);
    } catch (const zir::InterpreterError& error) {
      result = quenlor::codec::JsonValue::object({{"error", error_message(error)}});
    } catch (const quenlor::codec::CodecError& error) {
      result = quenlor::codec::JsonValue::object({{"error", error.message()}});
    }
    write_line(out, result);
  }
  return 0;
}

}  // namespace zir_tool
