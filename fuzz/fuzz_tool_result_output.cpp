// A tool server's call result as the agent takes it in: read from JSON
// text, turned into a function call output, recorded as a session line
// (whole, and fitted to a small line limit chosen by the first byte), and
// read back as a resume reads it. The conversion never fails; its parts are
// present only for text and image blocks with one image at least; the whole
// line reads back to the same parts (or text); a fitted line is within its
// limit, or empty, and reads back to a function call output with the same
// call id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "common/log/log_setup.h"
#include "ordano/records/function_call_output.h"
#include "ordano/records/rollout.h"

namespace {

const ordano::ResponseItem::FunctionCallOutput& output_of(const ordano::RolloutLine& line) {
  const auto* item = std::get_if<ordano::ResponseItem>(&line.item.value);
  if (item == nullptr) std::abort();
  const auto* output = std::get_if<ordano::ResponseItem::FunctionCallOutput>(&item->value);
  if (output == nullptr) std::abort();
  return *output;
}

bool parts_expected(const ordano::mcp::CallToolResult& result) {
  if (result.structured_content && !result.structured_content->is_null()) return false;
  bool image = false;
  for (const auto& block : result.content) {
    if (std::holds_alternative<ordano::mcp::TextContent>(block.value)) continue;
    const auto* picture = std::get_if<ordano::mcp::ImageContent>(&block.value);
    if (picture == nullptr || picture->type == "audio") return false;
    image = true;
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quenlor::log::set_level(quenlor::log::Level::off);
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::size_t limit = 256 + std::size_t{data[0]} * 16;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ordano::mcp::CallToolResult result;
  try {
    result = quenlor::codec::read_json_text<ordano::mcp::CallToolResult>(text);
  } catch (const quenlor::codec::CodecError&) {
    return 0;
  }
  const ordano::FunctionCallOutputPayload payload = ordano::FunctionCallOutputPayload::from(result);
  // Unset only by a producer; false for an error result (and for a result
  // whose blocks cannot be rendered as JSON text).
  if (!payload.success.has_value() || (*payload.success && result.is_error && *result.is_error)) std::abort();
  if (payload.content_items.has_value() && !parts_expected(result)) std::abort();

  const ordano::RolloutLine line{
      "2025-03-05T14:07:09.005Z",
      ordano::RolloutItem{ordano::ResponseItem{ordano::ResponseItem::FunctionCallOutput{"call_1", payload}}}};
  std::string whole;
  try {
    ordano::append_rollout_line(whole, line);
  } catch (const quenlor::codec::CodecError&) {
    return 0;  // a text that is not UTF-8 cannot be recorded
  }
  whole.pop_back();
  const ordano::FunctionCallOutputPayload back = output_of(ordano::read_rollout_line(whole)).output;
  if (back.content_items != payload.content_items) std::abort();
  if (!payload.content_items && back.content != payload.content) std::abort();
  if (back.success.has_value()) std::abort();

  ordano::FittedRolloutLine fitted = ordano::fit_rollout_line(line, limit);
  if (fitted.full_bytes != whole.size()) std::abort();
  if (fitted.text.empty()) return 0;
  if (fitted.text.back() != '\n' || fitted.text.size() - 1 > limit) std::abort();
  if (fitted.full_bytes <= limit && fitted.text != whole + "\n") std::abort();
  fitted.text.pop_back();
  if (output_of(ordano::read_rollout_line(fitted.text)).call_id != "call_1") std::abort();
  return 0;
}
