#pragma once
// McpResourceHandler: the three resource tools of the session's tool
// servers, each call shown like a tool-server call (begin and end events,
// invocation server "ordano" when all servers are listed).
//
//   "list_mcp_resources" / "list_mcp_resource_templates"  {server?, cursor?}:
//       one page of one server ({"server","resources","nextCursor"?}), or
//       every page of every server ({"resources"}), servers in byte order
//   "read_mcp_resource"  {server, uri}: {"server","uri","contents"}; images
//       in the contents go to the running turn as image inputs and the model
//       reads "Image content injected for URI" in their place
//
// Answers are compact JSON; failures are answers to the model: "failed to
// parse function arguments: ...", "cursor can only be used when a server is
// specified", "server must be provided", "uri must be provided",
// "resources/list failed: ", "resources/templates/list failed: ",
// "resources/read failed: " (each with the error's causes joined by ": "),
// "unable to attach image (no active task)", "unsupported MCP resource tool:
// NAME", "mcp_resource handler received unsupported payload".

#include <optional>
#include <string>
#include <vector>

#include "ordano/records/mcp_calls.h"
#include "ordano/records/mcp_resources.h"
#include "ordano/records/user_input.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

class McpResourceHandler final : public ToolHandler {
 public:
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;
};

// Trimmed of Unicode white space; blank or absent: nothing.
std::optional<std::string> normalize_optional_string(std::optional<std::string> text);
// One text block; isError the negation of `success` (absent with it).
mcp::CallToolResult call_tool_result_from_content(std::string text, std::optional<bool> success);
// The image type base64 data starts like, or nothing.
std::optional<std::string> sniff_base64_image_mime(std::string_view text);
std::optional<std::string> image_data_from_content(const mcp::ReadResourceResultContents& item);
std::vector<UserInput> extract_image_inputs(const std::vector<mcp::ReadResourceResultContents>& contents);
void redact_image_contents(std::vector<mcp::ReadResourceResultContents>& contents);

// The all-server listings, servers in byte order of their names.
std::string resources_payload_of_all_servers(mcp::ResourceMap lists);
std::string resource_templates_payload_of_all_servers(mcp::ResourceTemplateMap lists);

}  // namespace ordano
