#pragma once
// Reads files whole, bytes as they are. Only regular files are read: a
// directory, a device (/dev/zero) or a pipe is refused, so that a wrong path
// neither reads as an empty script nor hangs the tool or exhausts its
// memory; scripts are also refused above the script size limit.
#include <cstdint>
#include <optional>
#include <string>

namespace zir_tool {

// The script size limit unless QUENLOR_MAX_SCRIPT_BYTES sets another one.
inline constexpr std::uint64_t kDefaultMaxScriptBytes = 16 * 1024 * 1024;

struct FileText {
  std::optional<std::string> bytes;  // the whole file, when it was read
  std::string error;                 // otherwise why not, e.g. "No such file or directory"
};

// A regular file of at most max_bytes bytes.
FileText read_regular_file(const std::string& path, std::uint64_t max_bytes);

// A script file, up to the script size limit.
FileText read_script_file(const std::string& path);

}  // namespace zir_tool
