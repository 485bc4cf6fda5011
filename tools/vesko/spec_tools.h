#pragma once
// The tools of `vesko prompt --tools FILE`: a JSON array of
//   {"name", "description", "parameters"?, and one of "output": TEXT (the call's
//    answer), "echo": true (the arguments text back) or "error": TEXT (the call
//    fails with that text)}
// A definition's description has each "{prompt}" replaced by the text the
// definition is asked for.
//
// Errors: read_spec_tools throws quenlor::codec::CodecError for a file that
// does not read, or a tool without exactly one answer.
#include <memory>
#include <string_view>
#include <vector>

#include "llm/core/tool.h"

namespace vesko_tool {

std::vector<std::unique_ptr<const llm::ToolObject>> read_spec_tools(std::string_view json_text);

}  // namespace vesko_tool
