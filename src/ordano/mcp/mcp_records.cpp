/*
 * Settles which tools of a server pass its allow and deny lists, and under which key each tool is
 * kept. The lists are matched against the name the server gave, not the joined "mcp__" name, which
 * comes into play when a list is turned into a map. Turning the sandbox record into JSON is
 * independent of both.
 */
#include "ordano/mcp/mcp_records.h"

#include <openssl/evp.h>

#include <unordered_set>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "ordano/mcp/mcp_error.h"

namespace ordano {

ToolFilter ToolFilter::from_config(const McpServerConfig& config) {
  ToolFilter filter;
  // A list that is present but empty still sets `enabled`, and then no tool is allowed; an absent
  // list leaves the deny-list alone to decide.
  if (config.enabled_tools) filter.enabled.emplace(config.enabled_tools->begin(), config.enabled_tools->end());
  if (config.disabled_tools) filter.disabled.insert(config.disabled_tools->begin(), config.disabled_tools->end());
  return filter;
}

bool ToolFilter::allows(const std::string& tool_name) const {
  if (enabled && !enabled->contains(tool_name)) return false;
  return !disabled.contains(tool_name);
}

std::vector<ToolInfo> filter_tools(std::vector<ToolInfo> tools, const ToolFilter& filter) {
  std::erase_if(tools, [&](const ToolInfo& info) { return !filter.allows(info.tool_name); });
  return tools;
}

quenlor::codec::JsonData SandboxState::to_json() const {
  const auto path_text = [](const std::filesystem::path& path) {
    // Checked before the path enters the JSON; the lossy form serves the error message alone.
    if (!quenlor::codec::is_valid_utf8(path.native())) {
      throw McpError("path is not valid UTF-8: " + quenlor::codec::lossy_utf8(path.native()));
    }
    return path.native();
  };
  quenlor::codec::JsonValue value = quenlor::codec::JsonValue::object();
  value["sandboxPolicy"] = quenlor::codec::to_json_value(sandbox_policy);
  value["ordanoLinuxSandboxExe"] =
      ordano_linux_sandbox_exe ? quenlor::codec::JsonValue(path_text(*ordano_linux_sandbox_exe)) : nullptr;
  value["sandboxCwd"] = path_text(sandbox_cwd);
  return quenlor::codec::JsonData(std::move(value));
}

std::string sha1_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string qualified_tool_name(const std::string& server_name, const std::string& tool_name) {
  std::string joined = "mcp__" + server_name + "__" + tool_name;
  if (joined.size() <= kMaxQualifiedToolNameBytes) return joined;
  // Hashed before the cut, so long names that share their first 24 bytes still end in different
  // digits.
  const std::string digest = sha1_hex(joined);
  // Cut at the start of a character, so the name stays valid UTF-8.
  joined.resize(quenlor::codec::utf8_prefix(joined, kMaxQualifiedToolNameBytes - digest.size()).size());
  return joined + digest;
}

std::unordered_map<std::string, ToolInfo> qualify_tools(const std::vector<ToolInfo>& tools) {
  std::unordered_map<std::string, ToolInfo> out;
  for (const auto& info : tools) {
    std::string name = qualified_tool_name(info.server_name, info.tool_name);
    // Different pairs can join to one name: server "a__b" with tool "c" and server "a" with tool
    // "b__c" both give "mcp__a__b__c". The earlier one in `tools` stays.
    if (out.contains(name)) {
      quenlor::log::warn("skipping duplicated tool " + name);
      continue;
    }
    out.emplace(std::move(name), info);
  }
  return out;
}

}  // namespace ordano
