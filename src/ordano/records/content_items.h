#pragma once
// The content parts of a message in a conversation with the model: text
// from the user's side, an image by its address (or a data URL), and text
// the model wrote. "type" names the part, may stand anywhere in an object
// and is written first; a JSON integer names it by position; there is no
// catch-all part.

#include <optional>
#include <string>
#include <variant>

#include "ordano/records/record_rules.h"
#include "ordano/records/user_input.h"

namespace ordano {

struct ContentItem {
  struct InputText {
    std::string text;
    std::optional<ContentMetadata> metadata;

    QUENLOR_RECORD(InputText, QUENLOR_FIELD(text, "text"), QUENLOR_FIELD(metadata, "metadata"))
    bool operator==(const InputText&) const = default;
  };
  struct InputImage {
    std::string image_url;
    std::optional<ContentMetadata> metadata;

    QUENLOR_RECORD(InputImage, QUENLOR_FIELD(image_url, "image_url"), QUENLOR_FIELD(metadata, "metadata"))
    bool operator==(const InputImage&) const = default;
  };
  // No metadata: a "metadata" member is skipped like any unknown key.
  struct OutputText {
    std::string text;

    QUENLOR_RECORD(OutputText, QUENLOR_FIELD(text, "text"))
    bool operator==(const OutputText&) const = default;
  };

  std::variant<InputText, InputImage, OutputText> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("ContentItem", "type", {"input_text", "input_image", "output_text"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const ContentItem&) const = default;
};

}  // namespace ordano
