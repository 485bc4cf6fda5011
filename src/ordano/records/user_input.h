#pragma once
// The parts of a user turn as the agent core receives them: typed text with
// its interface annotations, an image by URL, an image file on the local
// disk, or a skill named explicitly. A turn is a list of parts, kept in the
// order they reach the model.
//
// Every key and tag is compared exactly; "type" may stand anywhere in an
// object and is written first. The positional form is the tag followed by
// the variant's fields ["text", "hi"], and a JSON integer names the variant
// by position ({"type": 1, "image_url": ...}); a BSON integer never does.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

// One reference the user placed in the prompt: what it points at, the text
// shown for it, its kind and its span. Nothing here checks the offsets
// against the text or each other.
struct UriAnnotation {
  std::string uri;
  std::string display_name;
  std::string uri_type;  // free text chosen by the client
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::optional<std::string> mime_type;

  QUENLOR_RECORD(UriAnnotation,
                 QUENLOR_FIELD(uri, "uri"),
                 QUENLOR_FIELD(display_name, "displayName"),
                 QUENLOR_FIELD(uri_type, "uriType"),
                 QUENLOR_FIELD(start_offset, "startOffset"),
                 QUENLOR_FIELD(end_offset, "endOffset"),
                 QUENLOR_FIELD(mime_type, "mimeType"))
  bool operator==(const UriAnnotation&) const = default;
};

// The interface annotations of one piece of user content. All three absent
// is still metadata, written "{}", and differs from none at all.
struct ContentMetadata {
  std::optional<std::vector<UriAnnotation>> uri_annotations;
  std::optional<std::uint64_t> raw_prompt_length;  // above 2^63 - 1 it cannot be written to BSON
  std::optional<std::string> client_message_id;

  QUENLOR_RECORD(ContentMetadata,
                 QUENLOR_FIELD(uri_annotations, "uriAnnotations"),
                 QUENLOR_FIELD(raw_prompt_length, "rawPromptLength"),
                 QUENLOR_FIELD(client_message_id, "clientMessageId"))
  bool operator==(const ContentMetadata&) const = default;
};

struct UserInput {
  struct Text {
    std::string text;
    std::optional<ContentMetadata> metadata;

    QUENLOR_RECORD(Text, QUENLOR_FIELD(text, "text"), QUENLOR_FIELD(metadata, "metadata"))
    bool operator==(const Text&) const = default;
  };
  struct Image {
    std::string image_url;  // resource images come as base64 data URLs

    QUENLOR_RECORD(Image, QUENLOR_FIELD(image_url, "image_url"))
    bool operator==(const Image&) const = default;
  };
  struct LocalImage {
    std::filesystem::path path;  // written only when it is UTF-8

    QUENLOR_RECORD(LocalImage, QUENLOR_FIELD(path, "path"))
    bool operator==(const LocalImage&) const = default;
  };
  struct Skill {
    std::string name;
    std::filesystem::path path;

    QUENLOR_RECORD(Skill, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(path, "path"))
    bool operator==(const Skill&) const = default;
  };

  std::variant<Text, Image, LocalImage, Skill> value;
  static constexpr auto union_table =
      quenlor::codec::internally_tagged("UserInput", "type", {"text", "image", "local_image", "skill"})
          .with_index_tags()
          .with_struct_variants();
  bool operator==(const UserInput&) const = default;
};

}  // namespace ordano
