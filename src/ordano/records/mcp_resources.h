#pragma once
// A tool server's resources and resource templates (the resources/list and
// resources/templates/list exchanges), resource reads (resources/read), the
// per-server collections the listing event carries, and the flat forms the
// resource tools hand to the model: {"server": ..., <the record's members>}.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ordano/records/mcp_annotations.h"
#include "ordano/records/mcp_content.h"
#include "ordano/records/record_rules.h"

namespace ordano::mcp {

struct Resource {
  std::optional<Annotations> annotations;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;  // "mimeType" only
  std::string name;
  std::optional<std::int64_t> size;  // bytes of the raw content; zero and negatives kept
  std::optional<std::string> title;
  std::string uri;

  QUENLOR_RECORD(Resource,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(size, "size"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(uri, "uri"))
  bool operator==(const Resource&) const = default;
};

struct ListResourcesRequestParams {
  std::optional<std::string> cursor;

  QUENLOR_RECORD(ListResourcesRequestParams, QUENLOR_FIELD(cursor, "cursor"))
  bool operator==(const ListResourcesRequestParams&) const = default;
};

struct ListResourcesResult {
  std::optional<std::string> next_cursor;
  std::vector<Resource> resources;

  QUENLOR_RECORD(ListResourcesResult,
                 QUENLOR_FIELD(next_cursor, "nextCursor"),
                 QUENLOR_FIELD(resources, "resources"))
  bool operator==(const ListResourcesResult&) const = default;
};

// Each server's resources, in the order it listed them.
using ResourceMap = std::unordered_map<std::string, std::vector<Resource>>;

// A listed resource for the model, flat after its server's name.
struct ResourceWithServer {
  std::string server;
  Resource resource;

  QUENLOR_RECORD(ResourceWithServer, QUENLOR_FIELD(server, "server"), QUENLOR_FLATTEN(resource))
  bool operator==(const ResourceWithServer&) const = default;
};

struct ResourceTemplate {
  std::optional<Annotations> annotations;
  std::optional<std::string> description;
  std::optional<std::string> mime_type;
  std::string name;
  std::optional<std::string> title;
  std::string uri_template;  // as the server sent it, never expanded here

  QUENLOR_RECORD(ResourceTemplate,
                 QUENLOR_FIELD(annotations, "annotations"),
                 QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(mime_type, "mimeType"),
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(uri_template, "uriTemplate"))
  bool operator==(const ResourceTemplate&) const = default;
};

struct ListResourceTemplatesRequestParams {
  std::optional<std::string> cursor;

  QUENLOR_RECORD(ListResourceTemplatesRequestParams, QUENLOR_FIELD(cursor, "cursor"))
  bool operator==(const ListResourceTemplatesRequestParams&) const = default;
};

struct ListResourceTemplatesResult {
  std::optional<std::string> next_cursor;
  std::vector<ResourceTemplate> resource_templates;

  QUENLOR_RECORD(ListResourceTemplatesResult,
                 QUENLOR_FIELD(next_cursor, "nextCursor"),
                 QUENLOR_FIELD(resource_templates, "resourceTemplates"))
  bool operator==(const ListResourceTemplatesResult&) const = default;
};

// Each server's resource templates, in the order it listed them.
using ResourceTemplateMap = std::unordered_map<std::string, std::vector<ResourceTemplate>>;

// A listed template for the model, flat after its server's name.
struct ResourceTemplateWithServer {
  std::string server;
  ResourceTemplate resource_template;

  QUENLOR_RECORD(ResourceTemplateWithServer, QUENLOR_FIELD(server, "server"), QUENLOR_FLATTEN(resource_template))
  bool operator==(const ResourceTemplateWithServer&) const = default;
};

struct ReadResourceRequestParams {
  std::string uri;

  QUENLOR_RECORD(ReadResourceRequestParams, QUENLOR_FIELD(uri, "uri"))
  bool operator==(const ReadResourceRequestParams&) const = default;
};

// One piece of a read result (ResourceContents under its own name).
struct ReadResourceResultContents {
  ResourceContents value;
  static constexpr auto union_table =
      quenlor::codec::untagged("ReadResourceResultContents", {"TextResourceContents", "BlobResourceContents"});
  bool operator==(const ReadResourceResultContents&) const = default;
};

struct ReadResourceResult {
  std::vector<ReadResourceResultContents> contents;

  QUENLOR_RECORD(ReadResourceResult, QUENLOR_FIELD(contents, "contents"))
  bool operator==(const ReadResourceResult&) const = default;
};

// A read result for the model: {"server", "uri", "contents"}.
struct ReadResourcePayload {
  std::string server;
  std::string uri;
  ReadResourceResult result;

  QUENLOR_RECORD(ReadResourcePayload,
                 QUENLOR_FIELD(server, "server"),
                 QUENLOR_FIELD(uri, "uri"),
                 QUENLOR_FLATTEN(result))
  bool operator==(const ReadResourcePayload&) const = default;
};

}  // namespace ordano::mcp
