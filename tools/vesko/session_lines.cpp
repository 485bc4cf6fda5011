/*
 * Turns one line of session input into exactly one SessionLine alternative, and a queued message's
 * content into the inputs of a turn. A line is tested for blankness, parsed as JSON and then
 * matched against its keys in a fixed order, with helpers for the keys that take options. Bad
 * input becomes a SessionLineError value, so the caller handles it like the other alternatives.
 * The two public functions meet in the content string: a send stores an array as JSON text, and
 * session_turn_inputs later tries to read it back.
 */
#include "session_lines.h"

#include <exception>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace vesko_tool {
namespace {

using quenlor::codec::JsonValue;

constexpr std::string_view kSpace = " \t\r\n";

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  ab " first is 2 and the last kept index is 3, so the length is 3 - 2 + 1 = 2. The
  // second search cannot fail, because the first one found a character.
  return std::string(text.substr(first, text.find_last_not_of(kSpace) - first + 1));
}

SessionLine read_send(const JsonValue& line) {
  // Indexing a const object needs the key to be there, so the caller checks for "send" first.
  const auto& value = line["send"];
  vesko::MessagePriority priority = vesko::MessagePriority::Normal;
  bool priority_ok = true;
  // A null priority counts as left out and stays Normal; another non-string value is an error.
  if (const auto it = line.find("priority"); it != line.end() && !it->is_null()) {
    const auto* text = it->get_ptr<const std::string*>();
    if (text == nullptr) {
      priority_ok = false;
    } else if (*text == "high") {
      priority = vesko::MessagePriority::High;
    } else if (*text == "low") {
      priority = vesko::MessagePriority::Low;
    } else if (*text != "normal") {
      priority_ok = false;
    }
  }
  if (!priority_ok || !(value.is_string() || (value.is_array() && !value.empty()))) {
    return SessionLineError{"\"send\" takes a text or a non-empty array of user inputs, \"priority\" high, normal or low"};
  }
  // The replace handler keeps dump from throwing on invalid UTF-8.
  std::string content = value.is_string() ? value.get<std::string>()
                                          : value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
  return SessionSend{std::move(content), priority};
}

SessionLine read_wait(const JsonValue& line) {
  SessionWait wait{line["wait"].get<std::string>()};
  if (const auto it = line.find("timeout_ms"); it != line.end()) {
    // Negative numbers, fractions and null are refused here, while 0 is accepted.
    if (!it->is_number_unsigned()) return SessionLineError{"\"timeout_ms\" is a whole number of milliseconds"};
    const auto ms = it->get<std::uint64_t>();
    // A longer wait would overflow the clock: it stands for "as long as it takes".
    const auto longest = static_cast<std::uint64_t>(kSessionLongestWait.count());
    // The comparison is made on the unsigned value, before the cast: a number above the signed
    // range would otherwise turn into a negative wait.
    wait.limit = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms < longest ? ms : longest));
  }
  return wait;
}

}  // namespace

SessionLine read_session_line(std::string_view text) {
  if (text.find_first_not_of(kSpace) == std::string_view::npos) return SessionBlank{};
  JsonValue line;
  try {
    line = JsonValue::parse(text);
  } catch (const std::exception& e) {
    return SessionLineError{e.what()};
  }
  if (!line.is_object()) return SessionLineError{"a line is a JSON object"};
  // The order of these tests decides a line with several keys: one with both "send" and
  // "interrupt" is read as a send.
  if (line.contains("send")) return read_send(line);
  if (line.contains("interrupt")) {
    if (line["interrupt"] != true) return SessionLineError{"\"interrupt\" takes true"};
    return SessionInterrupt{};
  }
  // A "steer" that is not a string is passed over here, so unless "op" or "wait" matches, the line
  // ends in the general message below.
  if (line.contains("steer") && line["steer"].is_string()) return SessionSteer{trimmed(line["steer"].get<std::string>())};
  if (line.contains("op")) {
    try {
      // The codec reads text, so the parsed value is written out again before it is read as an
      // operation.
      return SessionOp{quenlor::codec::read_json_text<ordano::Op>(
          line["op"].dump(-1, ' ', false, JsonValue::error_handler_t::replace))};
    } catch (const std::exception& e) {
      return SessionLineError{std::string("\"op\": ") + e.what()};
    }
  }
  if (line.contains("wait") && line["wait"].is_string()) return read_wait(line);
  return SessionLineError{"unknown line: expected send, interrupt, steer, wait or op"};
}

std::vector<ordano::UserInput> session_turn_inputs(const std::string& content) {
  // The content carries no mark of which form was sent, so the attempt to read it decides. A plain
  // text such as "hello" fails to read and falls through to the single text part.
  try {
    auto inputs = quenlor::codec::read_json_text<std::vector<ordano::UserInput>>(content);
    // "[]" sent as a text is that text, not a turn without input.
    if (!inputs.empty()) return inputs;
  } catch (const std::exception&) {
  }
  return {ordano::UserInput{ordano::UserInput::Text{content, std::nullopt}}};
}

}  // namespace vesko_tool
