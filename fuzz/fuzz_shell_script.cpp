// Shell scripts as the command-safety checks read them: any bytes scan and
// split without failing; a script read as word-only has only non-empty
// commands, and the lenient split of it finds exactly those commands (the
// two readings never disagree about what a plain script runs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ordano/shell/bash_commands.h"
#include "ordano/shell/shell_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  const auto scan = ordano::scan_shell_script(script);
  for (const auto& token : scan.tokens) {
    if (token.begin > token.end || token.end > script.size()) std::abort();
  }
  for (const auto& body : scan.heredocs) {
    if (body.begin > body.end || body.end > script.size()) std::abort();
  }
  const auto lenient = ordano::split_script_leniently(script);
  const auto plain = ordano::parse_word_only_commands(script);
  if (plain) {
    for (const auto& command : *plain) {
      if (command.empty()) std::abort();
    }
    if (lenient != *plain) std::abort();
  }
  return 0;
}
