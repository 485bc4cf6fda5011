#pragma once
// Which zirserve the application starts: only "zirserve" beside the
// running program (/proc/self/exe's folder), a regular file owned by this
// user that nobody else may write. Never a bare name looked up on the search
// path, nor a file in a folder agents or other users write to: a program
// planted there would run with the user's credentials.
//
//   const auto bin = resolve_zirserve_bin(program.parent_path());
//
// Errors: AppError "Failed to spawn zirserve: no zirserve beside the
// application in {dir}".

#include <filesystem>

namespace quenlor::app {

std::filesystem::path resolve_zirserve_bin(const std::filesystem::path& program_dir);

}  // namespace quenlor::app
