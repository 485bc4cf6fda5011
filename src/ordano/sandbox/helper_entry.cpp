#include "ordano/sandbox/helper_entry.h"

#include <cstdio>

#include "ordano/patch/patch_writer.h"
#include "ordano/sandbox/linux_sandbox.h"

namespace ordano {

std::optional<int> run_as_agent_helper(int argc, char** argv, std::string_view program) {
  // Run as the patch writer, it writes the patch and nothing else.
  if (argc > 1 && argv[1] == kApplyPatchArg) {
    if (argc > 3) {
      std::fprintf(stderr, "usage: %.*s %s PATCH | -\n", static_cast<int>(program.size()), program.data(), argv[1]);
      return 2;
    }
    return run_apply_patch_writer(argc == 3 ? std::string_view(argv[2]) : std::string_view("-"));
  }
  // Under its sandbox name the program confines itself and becomes the
  // command.
  if (argc > 0) {
    const std::string_view zero = argv[0];
    const auto slash = zero.rfind('/');
    if (zero.substr(slash == std::string_view::npos ? 0 : slash + 1) == kLinuxSandboxProgramName) {
      return run_linux_sandbox(argc, argv);
    }
  }
  return std::nullopt;
}

}  // namespace ordano
