#pragma once
// The registry of one tool set: the tool definitions offered to the model in
// order, each with whether its calls may run beside others
// (ConfiguredToolSpec), and the handler behind every callable name.
// Registering a name twice keeps the second handler and logs the warning
// "overwriting handler for tool NAME".
//
// ToolHandlers: the handler objects of one assembly, one per type, made
// fresh for each tool set by whoever assembles it (the handlers library);
// a type left null is not registered, so its calls answer
// "unsupported call: NAME".

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ordano/model/tool_definitions.h"
#include "ordano/tools/tool_handler.h"

namespace ordano {

struct ConfiguredToolSpec {
  ToolSpec spec;
  bool supports_parallel_tool_calls = false;
  bool operator==(const ConfiguredToolSpec&) const = default;
};

using ToolRegistry = std::unordered_map<std::string, std::shared_ptr<ToolHandler>>;

class ToolRegistryBuilder {
 public:
  void push_spec(ToolSpec spec, bool supports_parallel_tool_calls = false) {
    specs_.push_back({std::move(spec), supports_parallel_tool_calls});
  }
  void register_handler(std::string name, std::shared_ptr<ToolHandler> handler);

  const std::vector<ConfiguredToolSpec>& specs() const noexcept { return specs_; }
  const ToolRegistry& handlers() const noexcept { return handlers_; }
  std::pair<std::vector<ConfiguredToolSpec>, ToolRegistry> build() && {
    return {std::move(specs_), std::move(handlers_)};
  }

 private:
  std::vector<ConfiguredToolSpec> specs_;
  ToolRegistry handlers_;
};

struct ToolHandlers {
  std::shared_ptr<ToolHandler> shell;          // "shell", "container.exec", "local_shell"
  std::shared_ptr<ToolHandler> shell_command;  // "shell_command"
  std::shared_ptr<ToolHandler> unified_exec;   // "exec_command", "write_stdin"
  std::shared_ptr<ToolHandler> mcp_resource;   // the three resource tools
  std::shared_ptr<ToolHandler> plan;           // "update_plan"
  std::shared_ptr<ToolHandler> apply_patch;    // "apply_patch"
  std::shared_ptr<ToolHandler> grep_files;
  std::shared_ptr<ToolHandler> read_file;
  std::shared_ptr<ToolHandler> list_dir;
  std::shared_ptr<ToolHandler> test_sync;
  std::shared_ptr<ToolHandler> web;             // "web_fetch", "web_search"
  std::shared_ptr<ToolHandler> agentic_search;
  std::shared_ptr<ToolHandler> view_image;
  std::shared_ptr<ToolHandler> mcp;             // every tool-server tool
};

}  // namespace ordano
