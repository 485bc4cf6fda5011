#pragma once
// Two fixed judgements of a proposed command (an argument vector):
// known-safe (certainly read-only, so it may run without asking and does not
// count as mutating) and might-be-dangerous (forced removal, discarding git
// work: ask even where a command would otherwise just run). Neither is the
// other's opposite: most commands are neither.
//
// Known-safe is an allow-list and fails closed: a script the word-only
// reader cannot read, or a program or option not on the list, is not safe.
// Dangerous looks through every shape it can: sudo prefixes, rm and git by
// file name, git's global options, and the lenient split of scripts that
// are not word-only.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ordano {

bool is_known_safe_command(const std::vector<std::string>& command);
bool is_safe_to_call_with_exec(const std::vector<std::string>& command);
// "5p" or "1,20p": what sed -n may print without writing.
bool is_valid_sed_n_arg(std::optional<std::string_view> arg);

// A program named by a path is judged by its file name only when it lies in
// a system folder: "./cat" or "/tmp/x/bash" may be a script an earlier
// command wrote, which runs whatever it says. A bare name is looked up.
bool is_trusted_program_path(std::string_view program) noexcept;

// Whether a word of `command` holds a NUL byte. The program is handed each
// word as a C string, cut at its first NUL: such a word is not the word
// that runs ("-delete\0" is -delete to find).
bool command_holds_nul(const std::vector<std::string>& command) noexcept;

// A cluster of rg's one-letter options ("-iz") that holds -z, which runs
// decompression programs; letters after one that takes a value are that
// value ("-ez" searches for "z").
bool is_ripgrep_search_zip_cluster(std::string_view word) noexcept;

bool command_might_be_dangerous(const std::vector<std::string>& command);
bool is_dangerous_to_call_with_exec(const std::vector<std::string>& command);

}  // namespace ordano
