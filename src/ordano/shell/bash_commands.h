#pragma once
// Shell invocations among the commands the model proposes: a bash, zsh or sh
// run of a script ("-c" or "-lc"), a PowerShell run of one, and the plain
// commands such a script runs.
//
// The word-only reading is deliberately stricter than the shell: a script is
// read only when it is commands of plain words ('...' strings, non-empty
// "..." strings without $, backquote or backslash, and unquoted words with
// no expansion, glob, redirection or assignment) joined by "&&", "||", ";",
// "|" and line feeds. Anything else gives nothing, so that nothing the
// reader does not fully understand can be judged by its parts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

using CommandWords = std::vector<std::string>;
using CommandList = std::vector<CommandWords>;

struct ShellInvocation {
  std::string_view shell;   // into the caller's vector
  std::string_view script;
};

// [shell, "-c" | "-lc", script] with a zsh, bash or sh shell.
std::optional<ShellInvocation> extract_bash_command(const CommandWords& command);

// A zsh, bash or sh run with a script given by -c among other options, or
// followed by arguments ([bash, -e, -c, script], [bash, -c, script, name,
// args...], [sh, -ec, script]): the shell and the script. Options that take
// a value (-o, +o, -O, +O, --rcfile, --init-file) are passed over with it;
// anything else is nothing (a script file, no -c, nothing after the
// options).
std::optional<ShellInvocation> extract_shell_script_among_options(const CommandWords& command);

// [pwsh | powershell, flags..., "-Command" | "-c", script, ...] where the
// flags are -NoLogo and -NoProfile (any letter case).
std::optional<ShellInvocation> extract_powershell_command(const CommandWords& command);

// The commands of a word-only script in source order; [] for a script of
// blanks; nothing for any other script.
std::optional<CommandList> parse_word_only_commands(std::string_view script);

// The words of a text split as a POSIX shell splits them (blanks, quotes,
// backslashes); nothing for an unterminated quote.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// extract_bash_command, then parse_word_only_commands.
std::optional<CommandList> parse_shell_lc_plain_commands(const CommandWords& command);

// The commands any script would run as far as they can be told: split at
// every operator, parenthesis and substitution (whose scripts are split in
// turn), without redirections and their targets, leading assignments and
// reserved words; words unquoted. Used to find rules and dangers in scripts
// that are not word-only, never to call one safe.
CommandList split_script_leniently(std::string_view script);

// For a bash-style invocation whose script is not word-only: its lenient
// split. Nothing otherwise.
std::optional<CommandList> parse_shell_lc_lenient_commands(const CommandWords& command);

}  // namespace ordano
