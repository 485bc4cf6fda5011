#pragma once
// The programs the agent itself runs outside every sandbox (git, ripgrep,
// the shells it looks for, the PowerShell that parses scripts, the
// notifier, tmux, tool servers named without a folder) are found on its
// PATH with every folder a sandboxed command may write left out, and
// everything below those folders: the writable roots of the policies in
// use and the working folders, distrusted as each is first used. A
// program a command planted in a PATH entry inside the workspace (an
// activated .venv/bin) is then never the one the agent runs; relative and
// empty entries (the current folder) never count either.
//
//   ordano::distrust_folders({cwd, root, ...});        // before any command runs there
//   const auto git = ordano::trusted_program("git");    // "/usr/bin/git", or ProgramNotFound
//   env["PATH"] = ordano::trusted_path_value(env["PATH"]);  // for the program's own children
//
// A name is looked up once per PATH value and kept while it is there;
// distrusting a folder later forgets what was found below it. A program found through a link is
// taken where the link leads: one leading into a distrusted folder does not
// count. Names with a "/" are taken as they are.
//
// Errors: trusted_program throws ProgramNotFound, whose text names the
// program: "git was not found on PATH outside the folders sandboxed
// commands may write". Threads: any (one lock).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

class ProgramNotFound : public std::runtime_error {
 public:
  explicit ProgramNotFound(std::string_view program);
};

// Adds folders (each with everything below it) that no program the agent
// runs may come from. Relative folders are taken against the current
// directory; each is taken where it really leads, links followed.
void distrust_folders(const std::vector<std::filesystem::path>& folders);

// `program` looked up on `path_value` (nothing: the agent's own PATH, else
// "/usr/local/bin:/usr/bin:/bin") without the distrusted folders.
std::optional<std::filesystem::path> find_trusted_program(std::string_view program,
                                                          const std::optional<std::string>& path_value = std::nullopt);
std::filesystem::path trusted_program(std::string_view program,
                                      const std::optional<std::string>& path_value = std::nullopt);

// `path_value` (nothing: the agent's own PATH) without its relative entries
// and those inside a distrusted folder, for the environment of a program
// the agent runs, so that what it starts in turn comes from the same
// places.
std::string trusted_path_value(const std::optional<std::string>& path_value = std::nullopt);

}  // namespace ordano
