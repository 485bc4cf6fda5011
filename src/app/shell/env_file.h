#pragma once
// The application's environment file: "~/.quenlor/.env" (the engine home's,
// folders.h), and no other. A ".env" in the working folder is never read,
// so a file planted in a folder the program is started from cannot point
// the base URLs of the hosted services elsewhere.
//
// The file is read only when it is a regular file (a link is not followed)
// of this user that neither group nor others may write, and of at most 64
// KiB. Lines: NAME=value, optionally after "export "; "#" starts a comment
// line; a value in single quotes is taken as it stands, one in double
// quotes with \n, \t, \", \\ read as escapes, an unquoted one without its
// surrounding blanks and a " #" comment after it. A variable already set
// in the environment is never replaced. Lines that do not read are
// skipped; any failure leaves the environment as it was.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace quenlor::app {

// The assignments of an environment file's text, in the rules above.
std::map<std::string, std::string> parse_env_file(std::string_view text);

// Sets the variables of `path` that are not set yet; how many it set. A
// file that does not meet the rules above sets none.
std::size_t load_env_file(const std::filesystem::path& path);

// load_env_file of ".env" in the engine home; 0 without a home.
std::size_t load_application_env_file();

}  // namespace quenlor::app
