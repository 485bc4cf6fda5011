// The kinds of the tool-server protocol's records.
#include <vector>

#include "ordano/records/mcp_annotations.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/mcp_content.h"
#include "ordano/records/mcp_init.h"
#include "ordano/records/mcp_resources.h"
#include "ordano/records/mcp_tools.h"
#include "ordano/records/record_kind_canon.h"

namespace ordano::records {

// Builds a fixed table that ties each listed tool-server record type to a kind name and a label,
// and hands it out as a read-only view. The type argument of record_kind picks the C++ type for a
// row, and the two strings are the texts that go with it. Nothing is registered and no state
// changes, so calls may come in any order or number and all of them see the same rows. The
// using-directive stays inside the function, so short names such as Tool, Role and Resource do not
// spill into ordano::records.
std::span<const RecordKind> mcp_record_kinds() {
  using namespace ordano::mcp;
  // Static storage is what lets the returned span outlive the call; as a plain local the array
  // would be gone on return. Being constexpr, it needs every record_kind call to be a constant
  // expression, so a row that cannot be computed at compile time fails the build. Every kind name
  // starts with "mcp-" and no two rows share one; a new row should keep both. Plain types follow
  // the type's name, so ToolInputSchema gives "mcp-tool-input-schema", while containers describe
  // their shape in the label: std::vector<ContentBlock> is "mcp-content-blocks" with "list of
  // ContentBlock".
  static constexpr RecordKind kKinds[] = {
      record_kind<Tool>("mcp-tool", "Tool"),
      record_kind<ToolInputSchema>("mcp-tool-input-schema", "ToolInputSchema"),
      record_kind<ToolOutputSchema>("mcp-tool-output-schema", "ToolOutputSchema"),
      record_kind<ToolAnnotations>("mcp-tool-annotations", "ToolAnnotations"),
      record_kind<ListToolsRequestParams>("mcp-list-tools-request-params", "ListToolsRequestParams"),
      record_kind<ListToolsResult>("mcp-list-tools-result", "ListToolsResult"),
      record_kind<ToolMap>("mcp-tool-map", "name map of Tool"),
      record_kind<Annotations>("mcp-annotations", "Annotations"),
      record_kind<Role>("mcp-role", "Role"),
      record_kind<ContentBlock>("mcp-content-block", "ContentBlock"),
      record_kind<std::vector<ContentBlock>>("mcp-content-blocks", "list of ContentBlock"),
      record_kind<TextContent>("mcp-text-content", "TextContent"),
      record_kind<ImageContent>("mcp-image-content", "ImageContent"),
      record_kind<AudioContent>("mcp-audio-content", "AudioContent"),
      record_kind<ResourceLink>("mcp-resource-link", "ResourceLink"),
      record_kind<EmbeddedResource>("mcp-embedded-resource", "EmbeddedResource"),
      record_kind<EmbeddedResourceResource>("mcp-embedded-resource-resource", "EmbeddedResourceResource"),
      record_kind<TextResourceContents>("mcp-text-resource-contents", "TextResourceContents"),
      record_kind<BlobResourceContents>("mcp-blob-resource-contents", "BlobResourceContents"),
      record_kind<CallToolRequestParams>("mcp-call-tool-request-params", "CallToolRequestParams"),
      record_kind<CallToolResult>("mcp-call-tool-result", "CallToolResult"),
      record_kind<CallToolOutcome>("mcp-call-tool-outcome", "CallToolOutcome"),
      record_kind<RequestId>("mcp-request-id", "RequestId"),
      record_kind<Implementation>("mcp-implementation", "Implementation"),
      record_kind<ClientCapabilities>("mcp-client-capabilities", "ClientCapabilities"),
      record_kind<ClientCapabilitiesRoots>("mcp-client-capabilities-roots", "ClientCapabilitiesRoots"),
      record_kind<InitializeRequestParams>("mcp-initialize-request-params", "InitializeRequestParams"),
      record_kind<InitializeResult>("mcp-initialize-result", "InitializeResult"),
      record_kind<ServerCapabilities>("mcp-server-capabilities", "ServerCapabilities"),
      record_kind<ServerCapabilitiesTools>("mcp-server-capabilities-tools", "ServerCapabilitiesTools"),
      record_kind<ServerCapabilitiesResources>("mcp-server-capabilities-resources", "ServerCapabilitiesResources"),
      record_kind<ServerCapabilitiesPrompts>("mcp-server-capabilities-prompts", "ServerCapabilitiesPrompts"),
      record_kind<CancelledNotification>("mcp-cancelled-notification", "CancelledNotification"),
      record_kind<Resource>("mcp-resource", "Resource"),
      record_kind<ListResourcesRequestParams>("mcp-list-resources-request-params", "ListResourcesRequestParams"),
      record_kind<ListResourcesResult>("mcp-list-resources-result", "ListResourcesResult"),
      record_kind<ResourceMap>("mcp-resource-map", "name map of list of Resource"),
      record_kind<ResourceWithServer>("mcp-resource-with-server", "ResourceWithServer"),
      record_kind<ResourceTemplate>("mcp-resource-template", "ResourceTemplate"),
      record_kind<ListResourceTemplatesRequestParams>("mcp-list-resource-templates-request-params",
                                                      "ListResourceTemplatesRequestParams"),
      record_kind<ListResourceTemplatesResult>("mcp-list-resource-templates-result", "ListResourceTemplatesResult"),
      record_kind<ResourceTemplateMap>("mcp-resource-template-map", "name map of list of ResourceTemplate"),
      record_kind<ResourceTemplateWithServer>("mcp-resource-template-with-server", "ResourceTemplateWithServer"),
      record_kind<ReadResourceRequestParams>("mcp-read-resource-request-params", "ReadResourceRequestParams"),
      record_kind<ReadResourceResult>("mcp-read-resource-result", "ReadResourceResult"),
      record_kind<ReadResourceResultContents>("mcp-read-resource-result-contents", "ReadResourceResultContents"),
      record_kind<ReadResourcePayload>("mcp-read-resource-payload", "ReadResourcePayload"),
  };
  // The array converts to a span that takes its length from the number of rows, so adding or
  // removing one needs no count changed here. The span owns nothing: callers may keep it or copy
  // it freely, but cannot alter the rows through it.
  return kKinds;
}

}  // namespace ordano::records
