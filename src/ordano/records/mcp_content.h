#pragma once
// The content blocks of tool results: text, image and audio media, links to
// a server's resources and resources embedded with their contents. Nothing
// here is interpreted: "type" is a plain text held and written back as read
// (no tag), data stays base64 text, URIs and media types are not checked.
//
// ContentBlock has no tag on the wire: its alternatives are tried in
// declared order, so an object with a string "text" and "type" is a
// TextContent whatever else it holds, and an audio block of the protocol
// reads as an ImageContent whose type is "audio" (AudioContent requires
// what ImageContent requires and is tried after it); written back it keeps
// its three members.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordano/records/mcp_annotations.h"
#include "ordano/records/record_rules.h"

namespace ordano::mcp {

struct TextContent {
  std::optional<Annotations> annotations;
  std::string text;
  std::string type;  // "text" in the protocol

  QUENLOR_RECORD(TextContent,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(text, "text"),
                 QUENLOR_FIELD(type, "type"))
  bool operator==(const TextContent&) const = default;
};

struct ImageContent {
  std::optional<Annotations> annotations;
  std::string data;  // base64, as sent
  std::string mime_type;
  std::string type;  // "image" in the protocol

  QUENLOR_RECORD(ImageContent,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(type, "type"))
  bool operator==(const ImageContent&) const = default;
};

struct AudioContent {
  std::optional<Annotations> annotations;
  std::string data;
  std::string mime_type;
  std::string type;  // "audio" in the protocol

  QUENLOR_RECORD(AudioContent,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(data, "data"),
                 QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(type, "type"))
  bool operator==(const AudioContent&) const = default;
};

// A resource's contents as text. The media type is also read under
// "mime_type" (both keys at once are a repeated field).
struct TextResourceContents {
  std::optional<std::string> mime_type;
  std::string text;
  std::string uri;

  QUENLOR_RECORD(TextResourceContents,
                 QUENLOR_FIELD(mime_type, "mimeType").alias("mime_type"),
                 QUENLOR_FIELD(text, "text"),
                 QUENLOR_FIELD(uri, "uri"))
  bool operator==(const TextResourceContents&) const = default;
};

// A resource's contents as base64 text, never decoded; the blob comes first.
struct BlobResourceContents {
  std::string blob;
  std::optional<std::string> mime_type;
  std::string uri;

  QUENLOR_RECORD(BlobResourceContents,
                 QUENLOR_FIELD(blob, "blob"),
                 QUENLOR_FIELD(mime_type, "mimeType").alias("mime_type"),
                 QUENLOR_FIELD(uri, "uri"))
  bool operator==(const BlobResourceContents&) const = default;
};

// A resource's contents, no tag: text contents when the value reads as them
// (a "blob" beside is dropped), else blob contents. Held by an embedded
// resource and by each piece of a resource read, two unions of their own
// names.
using ResourceContents = std::variant<TextResourceContents, BlobResourceContents>;

struct EmbeddedResourceResource {
  ResourceContents value;
  static constexpr auto union_table =
      quenlor::codec::untagged("EmbeddedResourceResource", {"TextResourceContents", "BlobResourceContents"});
  bool operator==(const EmbeddedResourceResource&) const = default;
};

// A pointer to a resource by its URI, without its contents.
struct ResourceLink {
  std::optional<Annotations> annotations;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;  // "mimeType" only
  std::string name;
  std::optional<std::int64_t> size;  // bytes, as the server states; zero and negatives kept
  std::optional<std::string> title;
  std::string type;  // "resource_link" in the protocol
  std::string uri;

  QUENLOR_RECORD(ResourceLink,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(size, "size"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(type, "type"),
                 QUENLOR_FIELD(uri, "uri"))
  bool operator==(const ResourceLink&) const = default;
};

// A resource with its contents inline.
struct EmbeddedResource {
  std::optional<Annotations> annotations;
  EmbeddedResourceResource resource;
  std::string type;  // "resource" in the protocol

  QUENLOR_RECORD(EmbeddedResource,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(resource, "resource"),
                 QUENLOR_FIELD(type, "type"))
  bool operator==(const EmbeddedResource&) const = default;
};

struct ContentBlock {
  std::variant<TextContent, ImageContent, AudioContent, ResourceLink, EmbeddedResource> value;
  static constexpr auto union_table = quenlor::codec::untagged(
      "ContentBlock", {"TextContent", "ImageContent", "AudioContent", "ResourceLink", "EmbeddedResource"});
  bool operator==(const ContentBlock&) const = default;
};

}  // namespace ordano::mcp
