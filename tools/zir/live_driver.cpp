#include "live_driver.h"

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

int line_failure(std::string_view name, std::size_t number, std::string_view message) {
  print_error_line("live " + std::string(name), "line " + std::to_string(number) + ": " + std::string(message));
  return 1;
}

}  // namespace

int run_live_driver(std::string_view name, std::istream& in, std::ostream& out, const LiveDriverHandler& handle) {
  std::string text;
  std::size_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (text.size() > kMaxLineBytes) return line_failure(name, number, "line too long");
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
