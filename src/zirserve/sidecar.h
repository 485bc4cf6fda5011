#pragma once
// The zirserve program: the formula tool server as a process that serves one
// client over its standard input and output.
//
//   zirserve [--watchlist-store PATH] [--vesko-cache-dir DIR]
//
// Start-up, in order: diagnostics to standard error (INFO and above, local
// time stamps); the command line; the credential guard from the environment
// (QUENLOR_EMAIL and QUENLOR_ACCESS_TOKEN, read once and then removed from
// the environment and wiped from /proc/PID/environ; QUENLOR_PROFILE_URL); a sign-in check in the background
// that logs its result once; then the request loop on one runtime thread.
//
// Exit status: 0 when standard input ends; 1 when the loop fails (a reply
// cannot be written) or anything else fails ("Error: ..." on standard
// error, out of memory included); 2 for a command-line error.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zir/toolserver/server_config.h"

namespace zirserve {

struct Args {
  std::filesystem::path watchlist_store = "~/.quenlor/watchlists.json";
  std::filesystem::path vesko_cache_dir = "~/.quenlor/zir_data";
};

// What the command line asks for: run with Args, print the usage text
// (--help, -h), or fail with a message.
struct ShowHelp {};
struct UsageError {
  std::string message;
};
using CommandLine = std::variant<Args, ShowHelp, UsageError>;

CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The usage text (ends with a line break).
std::string usage_text();

// Credentials present only when both variables are set, valid UTF-8 and not
// empty (taken as they are, untrimmed). Both variables are removed from the
// environment either way, so no child process and no later reader sees them,
// and their bytes are wiped from the process's initial environment block,
// so /proc/PID/environ no longer shows them either. Call before any other
// thread starts.
std::optional<zir::toolserver::Credentials> take_credentials_from_environment();

// QUENLOR_PROFILE_URL when set and valid UTF-8 (an empty value included).
std::optional<std::string> profile_url_override_from_environment();

// QUENLOR_MAX_OPTIMIZE_COMBINATIONS (a whole number of at least 1; unset or
// blank: 10,000); anything else is a start-up error.
std::size_t max_optimize_combinations_from_environment();

// The server settings of the parsed command line, "~" expanded, and the
// settings of the environment.
zir::toolserver::ServerConfig server_config(const Args& args);

// Routes the process-wide logger to standard error: "<local time> <LEVEL>
// <message>", the time as 2024-03-01T09:30:00.123+08:00, INFO and above.
void install_diagnostics();

// The whole program; returns the exit status.
int run(int argc, char** argv);

}  // namespace zirserve
