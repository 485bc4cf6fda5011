#pragma once
// Which program the application starts as a bridge ("twslink",
// "futulink"): the file of that name beside the running program
// (/proc/self/exe's folder), a regular file owned by this user that neither
// its group nor others may write; never a name looked up on the search path,
// nor a file others could have planted. Development builds
// (QUENLOR_DEV_COMMANDS) take the program the override variable names
// (QUENLOR_TWSLINK_PROGRAM, QUENLOR_FUTULINK_PROGRAM) when it is set and
// not empty, for tests that start a fake bridge.
//
// Errors: AppError "{name} not found beside the application in {dir}" or
// "{variable} names {path}, which is not a program this user may run".

#include <filesystem>
#include <string_view>

namespace quenlor::app {

std::filesystem::path resolve_sidecar_program(std::string_view name, std::string_view override_variable);

}  // namespace quenlor::app
