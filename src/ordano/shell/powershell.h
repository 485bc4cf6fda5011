#pragma once
// PowerShell commands judged read-only. A PowerShell script cannot be split
// by simple rules, so PowerShell itself parses it: the executable the command
// names runs a fixed parser script that reads the script to judge from
// "ORDANO_POWERSHELL_PAYLOAD" and prints {"status":..,"commands":[[words]..]}.
//
// The parser run gets the core variables of this process's environment and
// the payload, no standard input, and 10 s: then its process group is killed
// and the answer is no commands. Every failure only makes a command not safe.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

bool is_safe_powershell_invocation(const std::vector<std::string>& command);
bool is_safe_powershell_command(const std::vector<std::string>& words);
bool is_safe_ripgrep(const std::vector<std::string>& words);
bool is_safe_git_command(const std::vector<std::string>& words);

// The script an invocation hands to PowerShell; nothing when it hands none
// that may be judged (an encoded command, a file, a policy flag, ...).
std::optional<std::string> powershell_invocation_script(const std::vector<std::string>& command);

inline constexpr std::chrono::milliseconds kPowerShellParserTimeLimit{10'000};

std::optional<std::vector<std::vector<std::string>>> parse_powershell_script(
    const std::string& executable, std::string_view script,
    std::chrono::milliseconds time_limit = kPowerShellParserTimeLimit);

// UTF-16 little-endian code units in standard Base64 with padding, as
// -EncodedCommand takes them.
std::string encode_powershell_base64(std::string_view text);

// The reply of the parser script; nothing when it is not exactly one JSON
// object of "status" and, with "ok", a non-empty "commands" list of
// non-empty commands of non-empty words.
std::optional<std::vector<std::vector<std::string>>> read_powershell_parser_output(std::string_view json);

// The parser script's text.
std::string_view powershell_parser_script();

}  // namespace ordano
