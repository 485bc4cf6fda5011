/*
 * Turns a turn's config into a filled ToolRegistryBuilder. Two things go in side by side: a spec,
 * which offers a tool to the model, and a handler registered under a name, which is what a call to
 * that name runs. The two are independent, so a name can have a handler without being offered, and
 * a spec can stand without a handler. The order of the push_spec calls is the order of the offered
 * list, so moving a block changes what the model sees. External and MCP definitions need their
 * schemas converted first, and one that fails is logged and skipped while the rest go on.
 */
#include "ordano/tools/tool_set.h"

#include <algorithm>

#include "common/codec/debug_writer.h"
#include "common/log/log.h"
#include "ordano/tools/builtin_tools.h"
#include "ordano/tools/external_tools.h"

namespace ordano {

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A null handler registers nothing, and the spec pushed beside it stays offered. That lets a
// caller fill just the ToolHandlers members it has.
void register_if(ToolRegistryBuilder& builder, const char* name, const std::shared_ptr<ToolHandler>& handler) {
  if (handler) builder.register_handler(name, handler);
}

// The error's debug form, as the conversion failure line shows it.
std::string error_debug(std::string_view message) {
  std::string out = "Error(";
  quenlor::codec::append_debug_text(out, message);
  out += ')';
  return out;
}

}  // namespace

ToolRegistryBuilder build_specs(const ToolsConfig& config, const mcp::ToolMap* mcp_tools, const ToolHandlers& h) {
  ToolRegistryBuilder builder;
  // The case picks the one shell form the model is offered. The two terminal tools also get their
  // handlers here, because no other form answers to those names.
  switch (config.shell_type) {
    case ConfigShellToolType::Default: builder.push_spec(create_shell_tool()); break;
    case ConfigShellToolType::Local: builder.push_spec(create_local_shell_tool()); break;
    case ConfigShellToolType::UnifiedExec:
      builder.push_spec(create_exec_command_tool());
      builder.push_spec(create_write_stdin_tool());
      register_if(builder, "exec_command", h.unified_exec);
      register_if(builder, "write_stdin", h.unified_exec);
      break;
    case ConfigShellToolType::ShellCommand: builder.push_spec(create_shell_command_tool()); break;
    case ConfigShellToolType::Disabled: break;
  }
  // All four names are registered whichever form was offered, so a call that uses another form's
  // name still finds a handler. With ShellCommand, for example, "local_shell" is not offered but
  // runs h.shell.
  if (config.shell_type != ConfigShellToolType::Disabled) {
    register_if(builder, "shell", h.shell);
    register_if(builder, "container.exec", h.shell);
    register_if(builder, "local_shell", h.shell);
    register_if(builder, "shell_command", h.shell_command);
  }

  // The second argument is the parallel flag. Calls without it, such as the plan and shell ones,
  // take push_spec's default.
  builder.push_spec(create_list_mcp_resources_tool(), true);
  builder.push_spec(create_list_mcp_resource_templates_tool(), true);
  builder.push_spec(create_read_mcp_resource_tool(), true);
  register_if(builder, "list_mcp_resources", h.mcp_resource);
  register_if(builder, "list_mcp_resource_templates", h.mcp_resource);
  register_if(builder, "read_mcp_resource", h.mcp_resource);

  builder.push_spec(plan_tool());
  register_if(builder, "update_plan", h.plan);

  if (config.apply_patch_tool_type) {
    builder.push_spec(*config.apply_patch_tool_type == ApplyPatchToolType::Freeform
                          ? create_apply_patch_freeform_tool()
                          : create_apply_patch_json_tool());
    register_if(builder, "apply_patch", h.apply_patch);
  }

  // A listed name outside the four tested here adds nothing.
  const auto& experimental = config.experimental_supported_tools;
  if (listed(experimental, "grep_files")) {
    builder.push_spec(create_grep_files_tool(), true);
    register_if(builder, "grep_files", h.grep_files);
  }
  if (listed(experimental, "read_file")) {
    builder.push_spec(create_read_file_tool(), true);
    register_if(builder, "read_file", h.read_file);
  }
  if (listed(experimental, "list_dir")) {
    builder.push_spec(create_list_dir_tool(), true);
    register_if(builder, "list_dir", h.list_dir);
  }
  if (listed(experimental, "test_sync_tool")) {
    builder.push_spec(create_test_sync_tool(), true);
    register_if(builder, "test_sync_tool", h.test_sync);
  }

  // The provider's own search gives way to the web_search function, so the two are not offered
  // together. No handler is registered for it here.
  if (config.web_search_request && !config.web_search_tool) builder.push_spec(create_web_search_request_tool());
  if (config.web_fetch_tool) {
    builder.push_spec(create_web_fetch_tool(), true);
    register_if(builder, "web_fetch", h.web);
  }
  if (config.web_search_tool) {
    builder.push_spec(create_web_search_tool(), true);
    register_if(builder, "web_search", h.web);
  }
  if (config.agentic_search_tool) {
    builder.push_spec(create_agentic_search_tool(), true);
    register_if(builder, "agentic_search", h.agentic_search);
  }

  if (!config.external_tool_names.empty()) {
    for (auto& definition : resolve_external_tools(config.external_tool_names)) {
      // The result holds either the converted schema or, as a string, the reason it failed. The
      // string has to be ruled out before the schema is taken.
      auto parameters = read_external_parameters(definition.parameters);
      if (auto* failure = std::get_if<std::string>(&parameters)) {
        quenlor::log::error("external tool '" + definition.name + "' has an unsupported parameters schema: " + *failure);
        continue;
      }
      ToolSpec spec;
      spec.parameters = std::move(std::get<JsonSchema>(parameters));
      spec.kind = ToolSpec::Kind::Function;
      spec.name = definition.name;
      spec.description = definition.description;
      spec.strict = false;
      builder.push_spec(std::move(spec), definition.supports_parallel_tool_calls);
      // The adapter was just made and cannot be null, so this goes past register_if.
      builder.register_handler(definition.name, std::make_shared<ExternalToolAdapter>(definition.handler));
    }
  }

  if (config.view_image_tool) {
    builder.push_spec(create_view_image_tool(), true);
    register_if(builder, "view_image", h.view_image);
  }

  if (mcp_tools) {
    std::vector<const mcp::ToolMap::value_type*> entries;
    entries.reserve(mcp_tools->size());
    for (const auto& entry : *mcp_tools) entries.push_back(&entry);
    // Sorting pointers leaves the map alone and copies no tool. The order does not depend on how
    // the map iterates, and it is by byte: "srv__Zip" comes before "srv__add", since 'Z' is 90 and
    // 'a' is 97.
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      auto converted = mcp_tool_to_spec(entry->first, entry->second);
      if (auto* failure = std::get_if<std::string>(&converted)) {
        std::string name;
        quenlor::codec::append_debug_text(name, entry->first);
        quenlor::log::error("Failed to convert " + name + " MCP tool to ZazeRO tool: " + error_debug(*failure));
        continue;
      }
      builder.push_spec(std::move(std::get<ToolSpec>(converted)));
      // One handler object stands behind every MCP name, unlike the external tools, which get an
      // adapter apiece.
      register_if(builder, entry->first.c_str(), h.mcp);
    }
  }
  return builder;
}

}  // namespace ordano
