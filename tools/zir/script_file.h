#pragma once
// Reads a script (or any text) file whole, bytes as they are. Empty optional
// when the file cannot be opened or read; errno then tells why.
#include <optional>
#include <string>

namespace zir_tool {

std::optional<std::string> read_script_file(const std::string& path);

}  // namespace zir_tool
