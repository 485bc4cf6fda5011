#pragma once
// The launch token of a bridge the application starts: 32 random bytes
// from the kernel, written as 64 lower-case hexadecimal digits, made anew
// for every start. It goes to the bridge on its descriptor 3 (sidecar.h)
// and to the engine's client of that bridge in memory, and nowhere else:
// never into a log, a file, the environment or a command line.
//
// Errors: std::runtime_error when the kernel gives no random bytes.

#include <string>

namespace quenlor::app {

inline constexpr std::size_t kLaunchTokenBytes = 32;

std::string make_launch_token();

}  // namespace quenlor::app
