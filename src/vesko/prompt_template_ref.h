#pragma once
// Prompt template references: the application never holds the text of its
// own agent prompts. A prompt sent to the maker's model service names a
// template and carries the values to fill into it; the service expands it.
//
//   prompt_template_ref("agent/workspace_system", vars)
//     -> @@quenlor-template:agent/workspace_system {"workspace_id":"w",...}
//
// This is the one place that knows the syntax: every caller that needs a
// prompt goes through it. The name is put in verbatim (no quoting, no
// checks); the variables are written as compact JSON, members in the order
// the caller inserted them, strings quoted by the JSON writer in the usual
// way. A model named by alias is kModelRefPrefix + alias.
//
// Never fails: variables that cannot be written as JSON text (a string or
// key that is not valid UTF-8) are sent as the two characters "{}".

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesko {

inline constexpr std::string_view kTemplateRefPrefix = "@@quenlor-template:";
inline constexpr std::string_view kModelRefPrefix = "@@quenlor-model:";

// kTemplateRefPrefix + name + one blank + the compact JSON text of `vars`.
std::string prompt_template_ref(std::string_view name, nlohmann::ordered_json vars);

}  // namespace vesko
