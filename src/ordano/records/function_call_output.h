#pragma once
// What a tool call hands back to the model: the output as text and, for
// outputs that carry images, as typed parts; and whether the call succeeded
// as its producer saw it (in memory only, never written or read).
//
// Wire form, no tag: a plain string (the text) when there are no parts,
// else the array of parts ("type" first, then "text" or "image_url", then
// "metadata" when present). Reading tries the string, then an array whose
// every element is a part; anything else, one bad part included, fails with
// "data did not match any variant of untagged enum
// FunctionCallOutputPayloadSerde". A part read back from an array sets the
// text to the array's compact JSON text as written here.
//
// Every write of a payload logs "Function call output payload: " and its
// diagnostic text at debug level; the text is built only when debug logging
// is on and is cut after 4 KiB, however large the output.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordano/common/truncate_text.h"
#include "ordano/records/content_items.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/user_input.h"

namespace ordano {

// One part of an output; tagged by "type" (anywhere in an object, written
// first), a JSON integer naming the part by position, no catch-all. The
// positional form is the tag, the text and, optionally, the metadata.
struct FunctionCallOutputContentItem {
  // The same two records as a message's text and image parts (an image's
  // address or data URL is never checked), in a union of their own.
  using InputText = ContentItem::InputText;
  using InputImage = ContentItem::InputImage;

  std::variant<InputText, InputImage> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("FunctionCallOutputContentItem", "type", {"input_text", "input_image"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const FunctionCallOutputContentItem&) const = default;
};

// The payload's wire form.
struct FunctionCallOutputPayloadSerde {
  std::variant<std::string, std::vector<FunctionCallOutputContentItem>> value;
  static constexpr auto union_table =
      quenlor::codec::untagged("FunctionCallOutputPayloadSerde", {"Text", "Items"});
};

struct FunctionCallOutputPayload {
  // The output as text; with parts, a JSON rendering of the output (the
  // tool-server blocks, or the parts as read).
  std::string content;
  // Absent: the output is text only; an empty list is present.
  std::optional<std::vector<FunctionCallOutputContentItem>> content_items;
  std::optional<bool> success;

  // The payload of a tool-server result: its structured content as compact
  // JSON text when it has some (not null), else the blocks' JSON text with
  // parts when every block is text or an image and one at least an image.
  // success is false exactly when the result says it is an error.
  static FunctionCallOutputPayload from(const mcp::CallToolResult& result);

  using wire_type = FunctionCallOutputPayloadSerde;
  wire_type to_wire() const;
  static FunctionCallOutputPayload from_wire(wire_type&& wire);

  // The diagnostic form (the payload itself travels as its wire form).
  QUENLOR_RECORD(FunctionCallOutputPayload,
                 QUENLOR_FIELD(content, "content"),
                 QUENLOR_FIELD(content_items, "content_items"),
                 QUENLOR_FIELD(success, "success"))
  bool operator==(const FunctionCallOutputPayload&) const = default;
};

// The parts of an output cut to one shared budget, the policy's limit as it
// stands (bytes, or tokens counted as truncate_text counts them). Images
// pass unchanged and cost nothing; texts are copied while they fit, the
// first that does not is cut by truncate_text to what is left (keeping its
// metadata; cut to nothing it counts as omitted), and every later text is
// omitted. Omitted texts are announced by one last part
// "[omitted N text items ...]" without metadata.
std::vector<FunctionCallOutputContentItem> truncate_function_output_items_with_policy(
    const std::vector<FunctionCallOutputContentItem>& parts, TruncationPolicy policy);

}  // namespace ordano
