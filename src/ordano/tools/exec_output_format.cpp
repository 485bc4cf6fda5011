#include "ordano/tools/exec_output_format.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

namespace ordano {
namespace {

std::string shortest(float value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// JSON wants a fraction part on a float: 3 is written 3.0.
std::string shortest_json_float(float value) {
  std::string text = shortest(value);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::string output_content(const ExecToolCallOutput& output) {
  if (!output.timed_out) return output.aggregated_output.text;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(output.duration).count();
  std::string content = "command timed out after " + std::to_string(ms) + " milliseconds\n";
  content += output.aggregated_output.text;
  return content;
}

}  // namespace

float rounded_duration_seconds(std::chrono::nanoseconds duration) noexcept {
  const auto count = duration.count() < 0 ? 0 : duration.count();
  const float seconds =
      static_cast<float>(count / 1'000'000'000) + static_cast<float>(count % 1'000'000'000) / 1e9f;
  return std::round(seconds * 10.0f) / 10.0f;
}

std::string format_exec_output_str(const ExecToolCallOutput& output, TruncationPolicy policy) {
  return formatted_truncate_text(output_content(output), policy);
}

std::string format_exec_output_for_model_freeform(const ExecToolCallOutput& output, TruncationPolicy policy) {
  const std::string content = output_content(output);
  const std::size_t total_lines = count_lines(content);
  const std::string truncated = truncate_text(content, policy);
  std::string out = "Exit code: " + std::to_string(output.exit_code);
  out += "\nWall time: " + shortest(rounded_duration_seconds(output.duration)) + " seconds";
  if (count_lines(truncated) != total_lines) out += "\nTotal output lines: " + std::to_string(total_lines);
  out += "\nOutput:\n";
  out += truncated;
  return out;
}

std::string format_exec_output_for_model_structured(const ExecToolCallOutput& output, TruncationPolicy policy) {
  const ExecMetadata metadata{output.exit_code, rounded_duration_seconds(output.duration)};
  std::string out = "{\"output\":";
  out += nlohmann::json(format_exec_output_str(output, policy)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out += ",\"metadata\":{\"exit_code\":" + std::to_string(metadata.exit_code);
  out += ",\"duration_seconds\":" + shortest_json_float(metadata.duration_seconds) + "}}";
  return out;
}

}  // namespace ordano
