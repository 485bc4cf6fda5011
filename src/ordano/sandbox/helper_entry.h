#pragma once
// The two roles a program that runs agents' commands takes before anything
// else of it runs: started as "ordano-linux-sandbox" (argument zero) it
// confines itself and becomes the command; with kApplyPatchArg first it is
// the patch writer. Each program's main asks first:
//
//   if (auto code = ordano::run_as_agent_helper(argc, argv, "vesko")) return *code;

#include <optional>
#include <string_view>

namespace ordano {

// The helper's exit code, or none when the program runs as itself.
// `program` names it in the patch writer's usage line.
std::optional<int> run_as_agent_helper(int argc, char** argv, std::string_view program);

}  // namespace ordano
