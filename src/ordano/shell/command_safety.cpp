/*
 * Judges an argument vector in two ways: against an allow-list of commands that only read, and
 * against a short list of destructive rm and git forms. For the first, the words go to the
 * PowerShell check, then to the per-program rules, and last a shell script is read into its
 * commands, each of which must pass those rules by itself. For the second, one match among the
 * script's commands is enough, and a looser split steps in where the strict reader gives up. No
 * state is kept between calls.
 */
#include "ordano/shell/command_safety.h"

#include <algorithm>
#include <span>

#include "common/codec/utf8.h"
#include "ordano/shell/bash_commands.h"
#include "ordano/shell/powershell.h"

namespace ordano {
namespace {

using Words = std::span<const std::string>;

std::string_view file_name_of(std::string_view program) noexcept {
  const auto slash = program.rfind('/');
  return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

bool any_of_words(Words words, auto&& pred) { return std::any_of(words.begin(), words.end(), pred); }

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) noexcept {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// uniq's operands are its input and then its output, a file it writes: at
// most the input is safe. Options that take a value in the next word are
// skipped with it.
bool is_safe_uniq(Words args) {
  // "uniq -f 1 in" counts one operand and passes, since -f takes the 1 with it; "uniq in out"
  // counts two and is refused. A lone "-" is an operand too, and after "--" so is a word with a
  // dash.
  std::size_t operands = 0;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (options && w == "--") {
      options = false;
    } else if (options && w.size() > 1 && w[0] == '-') {
      if (is_one_of(w, {"-f", "-s", "-w", "--skip-fields", "--skip-chars", "--check-chars"})) ++i;
    } else {
      ++operands;
    }
  }
  return operands <= 1;
}

// base64's option that writes a file: -o alone or among one-letter options
// (up to -b or -i, which take the rest of the word as their value), and
// --output, which getopt also takes shortened to any prefix ("--out=x").
bool is_base64_output_option(std::string_view word) noexcept {
  if (word.starts_with("--")) {
    // The value is cut off before the prefix test: in "--out=x" the "=" is at 5, so 3 letters are
    // kept and "out" starts "output". A bare "--" leaves an empty name, which is a prefix of any
    // text and so has to be ruled out separately.
    const std::string_view name =
        word.substr(2, word.find('=') == std::string_view::npos ? std::string_view::npos : word.find('=') - 2);
    return !name.empty() && std::string_view("output").starts_with(name);
  }
  if (word.size() < 2 || word[0] != '-') return false;
  for (const char letter : word.substr(1)) {
    if (letter == 'o') return true;
    if (letter == 'b' || letter == 'i') return false;
  }
  return false;
}

// Options of git diff, log and show that write files or run programs.
bool is_git_output_option(std::string_view word) noexcept {
  return word == "--output" || word.starts_with("--output=") || word == "--ext-diff" || word == "--textconv";
}

// The subcommand has to be the first word: in "git -C dir status" that word is "-C", which matches
// no case, so the command is refused. Global options are passed over only in
// is_dangerous_to_call_with_exec.
bool is_safe_git(Words args) {
  if (args.empty()) return false;
  const std::string_view sub = args[0];
  const Words rest = args.subspan(1);
  if (sub == "status") return true;
  if (sub == "branch") {
    // Listing only: anything else may create, rename or delete branches.
    return std::all_of(rest.begin(), rest.end(), [](const std::string& w) {
      return is_one_of(w, {"--list", "-a", "--all", "-r", "--remotes", "-v", "-vv", "--verbose", "--show-current"});
    });
  }
  if (sub == "log" || sub == "diff" || sub == "show") {
    return !any_of_words(rest, [](const std::string& w) { return is_git_output_option(w); });
  }
  return false;
}

}  // namespace

bool command_holds_nul(const std::vector<std::string>& command) noexcept {
  return std::any_of(command.begin(), command.end(),
                     [](const std::string& w) { return w.find('\0') != std::string::npos; });
}

bool is_trusted_program_path(std::string_view program) noexcept {
  const auto slash = program.rfind('/');
  if (slash == std::string_view::npos) return true;
  // The folder is compared whole, with no ".." resolved: "/usr/bin/../x/cat" gives "/usr/bin/../x"
  // and fails, and "/cat" gives an empty folder and fails too.
  const std::string_view folder = program.substr(0, slash);
  return folder == "/bin" || folder == "/usr/bin" || folder == "/sbin" || folder == "/usr/sbin" ||
         folder == "/usr/local/bin";
}

bool is_ripgrep_search_zip_cluster(std::string_view word) noexcept {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  // rg's one-letter options that take a value.
  constexpr std::string_view kTakesValue = "ABCEMTdefgjmrt";
  for (const char letter : word.substr(1)) {
    if (letter == 'z' || letter == 'Z') return true;
    if (kTakesValue.find(letter) != std::string_view::npos) return false;
  }
  return false;
}

bool is_valid_sed_n_arg(std::optional<std::string_view> arg) {
  if (!arg || arg->empty() || arg->back() != 'p') return false;
  const std::string_view range = arg->substr(0, arg->size() - 1);
  // The empty test matters because all_of holds for no characters: without it ",5p" and a lone "p"
  // would pass. "1,2,3p" fails because the part after the first comma, "2,3", still holds a comma.
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto comma = range.find(',');
  if (comma == std::string_view::npos) return digits(range);
  return digits(range.substr(0, comma)) && digits(range.substr(comma + 1));
}

// Judges one program run directly; the commands of a script come here one at a time. Names in
// kAnyArguments pass whatever their arguments are, so an addition there must have no option that
// writes a file or starts a program. Other names need a rule of their own below, and a name
// without one is refused at the end.
bool is_safe_to_call_with_exec(const std::vector<std::string>& command) {
  if (command.empty() || command_holds_nul(command)) return false;
  if (!is_trusted_program_path(command[0])) return false;
  const std::string_view program = file_name_of(command[0]);
  if (program.empty() || !quenlor::codec::is_valid_utf8(program)) return false;
  static constexpr std::string_view kAnyArguments[] = {"cat",  "cd", "cut",  "echo",  "expr", "false", "grep",  "head",
                                                       "id",   "ls", "nl",   "paste", "pwd",  "rev",   "seq",   "stat",
                                                       "tail", "tr", "true", "uname", "wc",   "which", "whoami"};
  if (std::find(std::begin(kAnyArguments), std::end(kAnyArguments), program) != std::end(kAnyArguments)) return true;
  const Words args = Words(command).subspan(1);
  if (program == "uniq") return is_safe_uniq(args);
  if (program == "base64") return !any_of_words(args, [](const std::string& w) { return is_base64_output_option(w); });
  if (program == "find") {
    return !any_of_words(args, [](const std::string& w) {
      return is_one_of(w, {"-exec", "-execdir", "-ok", "-okdir", "-delete", "-fls", "-fprint", "-fprint0", "-fprintf"});
    });
  }
  if (program == "rg") {
    return !any_of_words(args, [](const std::string& w) {
      return w == "--search-zip" || is_ripgrep_search_zip_cluster(w) || w == "--pre" || w == "--hostname-bin" ||
             w.starts_with("--pre=") || w.starts_with("--hostname-bin=");
    });
  }
  if (program == "git") return is_safe_git(args);
  if (program == "sed") {
    // The fourth word is the file read: an option there ("-e w file")
    // would make "1p" a file name and run a script of its own.
    return (command.size() == 3 || (command.size() == 4 && !command[3].starts_with("-"))) && command[1] == "-n" &&
           is_valid_sed_n_arg(std::string_view(command[2]));
  }
  return false;
}

bool is_known_safe_command(const std::vector<std::string>& command) {
  // The shell's own path is tested before its script is looked at; otherwise "/tmp/x/bash -lc ls"
  // could pass on the strength of its "ls" alone.
  if (command.empty() || command_holds_nul(command) || !is_trusted_program_path(command[0])) return false;
  std::vector<std::string> copy = command;
  for (auto& word : copy) {
    if (word == "zsh") word = "bash";
  }
  if (is_safe_powershell_invocation(copy)) return true;
  if (is_safe_to_call_with_exec(copy)) return true;
  const auto commands = parse_shell_lc_plain_commands(copy);
  // A script of blanks reads as an empty list, and all_of holds for an empty list, so emptiness
  // has to be refused separately.
  return commands && !commands->empty() &&
         std::all_of(commands->begin(), commands->end(), [](const auto& c) { return is_safe_to_call_with_exec(c); });
}

bool is_dangerous_to_call_with_exec(const std::vector<std::string>& command) {
  std::size_t at = 0;
  while (at < command.size() && command[at] == "sudo") ++at;
  if (at >= command.size()) return false;
  const Words words = Words(command).subspan(at);
  const std::string_view program = words[0];
  if (program.ends_with("git")) {
    // The subcommand is the first word that is no global option or value.
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view w = words[i];
      if (is_one_of(w, {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--config-env", "--super-prefix",
                        "--attr-source"})) {
        // In "git -C dir reset" this passes over "dir" along with "-C", so "reset" is the word
        // tested; without it "dir" would be taken for the subcommand. An option joined to its
        // value by "=" falls to the dash test below.
        ++i;
        continue;
      }
      if (w.starts_with("-")) continue;
      return w == "reset" || w == "rm";
    }
    return false;
  }
  if (file_name_of(program) == "rm") {
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string_view w = words[i];
      if (w == "--") break;
      // --force, or any start of it: rm's long options may be shortened.
      if (w.size() > 2 && std::string_view("--force").starts_with(w)) return true;
      if (w.size() >= 2 && w[0] == '-' && w[1] != '-' && w.find('f') != std::string_view::npos) return true;
    }
    return false;
  }
  return false;
}

bool command_might_be_dangerous(const std::vector<std::string>& command) {
  if (is_dangerous_to_call_with_exec(command)) return true;
  // The lenient split is used only when the strict reader gives nothing, as for "rm -rf $DIR",
  // whose "$" it does not accept. A script it can read, even one without commands, is judged by
  // the strict words alone.
  auto commands = parse_shell_lc_plain_commands(command);
  if (!commands) commands = parse_shell_lc_lenient_commands(command);
  return commands &&
         std::any_of(commands->begin(), commands->end(), [](const auto& c) { return is_dangerous_to_call_with_exec(c); });
}

}  // namespace ordano
