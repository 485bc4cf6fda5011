// Shell scripts as the command-safety checks read them: any bytes scan and
// split without failing; a script read as word-only has only non-empty
// commands, and the lenient split of it finds exactly those commands (the
// two readings never disagree about what a plain script runs). The bytes
// split at NULs are also a command line whose script, when a shell is given
// one among its options, is one of its words after the shell's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
  std::vector<std::string> words;
  for (std::size_t from = 0; from <= script.size();) {
    const std::size_t nul = script.find('\0', from);
    const std::size_t end = nul == std::string_view::npos ? script.size() : nul;
    words.emplace_back(script.substr(from, end - from));
    from = end + 1;
  }
  if (const auto invocation = ordano::extract_shell_script_among_options(words)) {
    if (invocation->shell.data() != words[0].data()) std::abort();
    bool one_of_the_words = false;
    for (std::size_t i = 2; i < words.size(); ++i) one_of_the_words |= invocation->script.data() == words[i].data();
    if (!one_of_the_words) std::abort();
  }
  return 0;
}
