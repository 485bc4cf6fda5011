/*
 * Turns a bridge's short name into the path of a program that may be started, or throws AppError.
 * An override, in builds that have it, is judged first and ends the search either way; otherwise
 * the path is built from the folder of the running executable.
 */
#include "app/bridges/sidecar_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/shell/app_error.h"
#include "common/process/process.h"

namespace quenlor::app {

std::filesystem::path resolve_sidecar_program(std::string_view name, std::string_view override_variable) {
#ifdef QUENLOR_DEV_COMMANDS
  // The view need not end in a null character, so it is copied into a string for getenv.
  if (const char* chosen = std::getenv(std::string(override_variable).c_str()); chosen != nullptr && *chosen != '\0') {
    const std::filesystem::path program(chosen);
    if (!program.is_absolute() || !process::is_executable_file(program)) {
      throw AppError(std::string(override_variable) + " names " + program.string() +
                     ", which is not a program this user may run");
    }
    return program;
  }
#else
  (void)override_variable;
#endif
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path folder = error ? std::filesystem::path() : self.parent_path();
  const std::filesystem::path candidate = folder / std::string(name);
  struct stat info {};
  // The tests run left to right, so an unknown folder fails before stat is called. Mode 0755
  // passes the write test, while 0775 leaves 0020 and fails.
  const bool sound = !folder.empty() && ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                     (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_uid == ::geteuid() &&
                     process::is_executable_file(candidate);
  if (!sound) throw AppError(std::string(name) + " not found beside the application in " + folder.string());
  return candidate;
}

}  // namespace quenlor::app
