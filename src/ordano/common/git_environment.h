#pragma once
// The environment of a git the agent starts outside the sandbox, in a
// folder whose repository configuration a sandboxed command may have
// written (a repository it made, a submodule, a folder below the
// workspace):
//
//   auto env = ordano::git_environment_without_repository_programs(ordano::own_environment());
//
// git is then told, through GIT_CONFIG_COUNT/KEY/VALUE (after any pairs the
// environment holds already), to run none of the programs a repository's
// configuration can name (the file-system monitor, hooks, commit signing)
// and not to recurse into submodules; an empty GIT_ALLOW_PROTOCOL allows no
// transport, so nothing is fetched from a remote whatever the
// configuration says; PATH loses its entries in folders a sandboxed
// command may write (ordano/common/trusted_programs.h). The settings go in the environment, where git's own
// children find them too. Never fails.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ordano {

using GitSettings = std::vector<std::pair<std::string, std::string>>;

// The agent's own environment as name -> value.
std::map<std::string, std::string> own_environment();

// `env` with the settings above, then `extra` (later ones win in git).
std::map<std::string, std::string> git_environment_without_repository_programs(std::map<std::string, std::string> env,
                                                                               const GitSettings& extra = {});

}  // namespace ordano
