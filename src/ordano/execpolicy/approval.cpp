#include "ordano/execpolicy/approval.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>

#include "common/codec/json_text_writer.h"
#include "ordano/shell/bash_commands.h"
#include "ordano/shell/command_safety.h"

namespace ordano {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Other spellings of a command, which run the same programs: the program
// named without its path, the commands of a shell's script (one nested in a
// script included) or of eval's words, the command that a program such as
// sudo, env or xargs runs, the commands of find's -exec. They are looked
// for a few levels deep and up to a number of forms; past that the command
// is judged as it is spelled.
constexpr int kMaxSpellingDepth = 16;
constexpr std::size_t kMaxSpellings = 256;

std::string_view program_name(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// POSIX shells the shell reader does not name: their -c runs a script as
// sh's does.
bool is_other_posix_shell(std::string_view name) {
  return name == "dash" || name == "ksh" || name == "mksh" || name == "ash" || name == "yash" || name == "posh";
}

std::optional<std::string> shell_script_of(const CommandWords& command) {
  if (command.empty()) return std::nullopt;
  CommandWords as_read = command;
  if (is_other_posix_shell(program_name(command[0]))) as_read[0] = "sh";
  if (const auto invocation = extract_bash_command(as_read)) return std::string(invocation->script);
  if (const auto invocation = extract_shell_script_among_options(as_read)) return std::string(invocation->script);
  return std::nullopt;
}

// A program that runs the command given after its options: the options
// whose value is the next word (unless attached), the flags with which it
// runs nothing, whether NAME=VALUE words may come before the command, and
// how many operands do (timeout's duration).
struct Wrapper {
  std::string_view name;
  std::string_view short_values;
  std::initializer_list<std::string_view> long_values;
  std::string_view runs_nothing;
  bool assignments;
  int operands;
};

const Wrapper* wrapper_named(std::string_view name) {
  static const Wrapper kWrappers[] = {
      {"sudo",
       "CDghpRrTtUu",
       {"--close-from", "--chdir", "--group", "--host", "--prompt", "--chroot", "--role", "--type", "--command-timeout",
        "--other-user", "--user"},
       "eKlVv",
       true,
       0},
      {"doas", "Cu", {}, "", false, 0},
      {"env", "CPSu", {"--chdir", "--split-string", "--unset"}, "", true, 0},
      {"command", "", {}, "Vv", false, 0},
      {"exec", "a", {}, "", false, 0},
      {"nohup", "", {}, "", false, 0},
      {"nice", "n", {"--adjustment"}, "", false, 0},
      {"time", "fo", {"--format", "--output"}, "", false, 0},
      {"timeout", "ks", {"--kill-after", "--signal"}, "", false, 1},
      {"stdbuf", "eio", {"--error", "--input", "--output"}, "", false, 0},
      {"setsid", "", {}, "", false, 0},
      {"builtin", "", {}, "", false, 0},
      {"busybox", "", {}, "", false, 0},
      {"unbuffer", "", {}, "", false, 0},
      {"watch", "dn", {"--differences", "--interval"}, "", false, 0},
      {"caffeinate", "tw", {}, "", false, 0},
      {"xargs",
       "EILPadns",
       {"--arg-file", "--delimiter", "--eof", "--max-args", "--max-chars", "--max-lines", "--max-procs"},
       "",
       false,
       0},
  };
  for (const auto& w : kWrappers) {
    if (w.name == name) return &w;
  }
  return nullptr;
}

bool is_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (i > 0 && c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

// The command a wrapper runs, or nothing. env's -S string is split into the
// words it stands for, before the rest.
std::optional<CommandWords> wrapped_command(const Wrapper& w, const CommandWords& command) {
  std::size_t i = 1;
  std::optional<std::string> split_string;
  while (i < command.size()) {
    const std::string_view word = command[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word == "-" && w.name == "env") {  // env's old spelling of -i
      ++i;
      continue;
    }
    if (word.size() < 2 || word[0] != '-') break;
    ++i;
    if (word.starts_with("--")) {
      const auto eq = word.find('=');
      const std::string_view name = word.substr(0, eq);
      const bool takes_value = std::find(w.long_values.begin(), w.long_values.end(), name) != w.long_values.end();
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) {
        value = word.substr(eq + 1);
      } else if (takes_value && i < command.size()) {
        value = command[i++];
      }
      if (name == "--split-string" && value) split_string = std::string(*value);
      continue;
    }
    for (std::size_t k = 1; k < word.size(); ++k) {
      const char letter = word[k];
      if (w.runs_nothing.find(letter) != std::string_view::npos) return std::nullopt;
      if (w.short_values.find(letter) == std::string_view::npos) continue;
      std::optional<std::string_view> value;
      if (k + 1 < word.size()) {
        value = word.substr(k + 1);
      } else if (i < command.size()) {
        value = command[i++];
      }
      if (w.name == "env" && letter == 'S' && value) split_string = std::string(*value);
      break;
    }
  }
  while (w.assignments && i < command.size() && is_assignment(command[i])) ++i;
  i += static_cast<std::size_t>(w.operands);
  CommandWords inner;
  if (split_string) {
    auto words = split_shell_words(*split_string);
    if (!words) return std::nullopt;
    // The split words may hold env's own options and assignments still.
    inner.push_back(command[0]);
    inner.insert(inner.end(), words->begin(), words->end());
  }
  if (i < command.size()) inner.insert(inner.end(), command.begin() + static_cast<std::ptrdiff_t>(i), command.end());
  if (inner.empty()) return std::nullopt;
  return inner;
}

void add_other_spellings(const CommandWords& command, int depth, std::set<CommandWords>& seen, CommandList& out) {
  if (depth >= kMaxSpellingDepth || command.empty()) return;
  const auto add = [&](CommandWords form) {
    if (form.empty() || out.size() >= kMaxSpellings || !seen.insert(form).second) return;
    out.push_back(form);
    add_other_spellings(form, depth + 1, seen, out);
  };
  // A program named by its path ([/bin/rm, x], [./rm, x]) is filed under
  // its name.
  if (const auto name = program_name(command[0]); !name.empty() && name.size() != command[0].size()) {
    CommandWords form = command;
    form[0] = std::string(name);
    add(std::move(form));
  }
  const auto add_script = [&](const std::string& script) {
    auto commands = parse_word_only_commands(script);
    for (auto& inner : commands ? *commands : split_script_leniently(script)) add(std::move(inner));
  };
  if (const auto script = shell_script_of(command)) add_script(*script);
  const std::string_view name = program_name(command[0]);
  if (const Wrapper* w = wrapper_named(name)) {
    if (auto inner = wrapped_command(*w, command)) add(std::move(*inner));
  }
  // find's -exec and the like run the words up to ";" or "+".
  if (name == "find") {
    for (std::size_t i = 1; i < command.size(); ++i) {
      const std::string_view word = command[i];
      if (word != "-exec" && word != "-execdir" && word != "-ok" && word != "-okdir") continue;
      CommandWords run;
      for (++i; i < command.size() && command[i] != ";" && command[i] != "+"; ++i) run.push_back(command[i]);
      add(std::move(run));
    }
  }
  if (name == "eval" && command.size() > 1) {
    std::string script;
    for (std::size_t i = 1; i < command.size(); ++i) script += (i > 1 ? " " : "") + command[i];
    add_script(script);
  }
}

}  // namespace

Decision fallback_decision(const std::vector<std::string>& command, AskForApproval approval,
                           const SandboxPolicy& sandbox, bool require_escalated) {
  const bool sandboxed = std::holds_alternative<SandboxPolicy::ReadOnly>(sandbox.value) ||
                         std::holds_alternative<SandboxPolicy::WorkspaceWrite>(sandbox.value);
  // A command that asks to leave the sandbox is asked about, known safe or
  // not: "safe" holds for it inside the sandbox, and outside it even a
  // reading command runs what the files it reads say (a repository's hooks
  // and configuration, written there by an earlier sandboxed command).
  const bool leaves_sandbox = approval == AskForApproval::OnRequest && sandboxed && require_escalated;
  if (leaves_sandbox) return Decision::Prompt;
  if (is_known_safe_command(command)) return Decision::Allow;
  switch (approval) {
    case AskForApproval::UnlessTrusted: return Decision::Prompt;
    case AskForApproval::OnFailure:
    case AskForApproval::Never: return Decision::Allow;
    case AskForApproval::OnRequest: break;
  }
  return command_might_be_dangerous(command) ? Decision::Prompt : Decision::Allow;
}

ExecApprovalRequirement create_exec_approval_requirement_for_command(const Policy& policy, bool exec_policy_feature,
                                                                     const std::vector<std::string>& command,
                                                                     AskForApproval approval,
                                                                     const SandboxPolicy& sandbox,
                                                                     bool require_escalated) {
  // The program is handed each word as a C string, cut at its first NUL
  // byte: [rm\0, x] runs rm. The command that runs is the one judged.
  if (command_holds_nul(command)) {
    std::vector<std::string> as_run;
    as_run.reserve(command.size());
    for (const auto& w : command) as_run.emplace_back(w.substr(0, w.find('\0')));
    return create_exec_approval_requirement_for_command(policy, exec_policy_feature, as_run, approval, sandbox,
                                                        require_escalated);
  }
  const Fallback fallback = [&](const std::vector<std::string>& c) {
    return fallback_decision(c, approval, sandbox, require_escalated);
  };
  std::vector<RuleMatch> matches;
  CommandList judged;  // every command that met the rules
  bool every_command_by_rule = true;
  const auto judge_whole = [&] {
    judged.push_back(command);
    auto found = policy.matches_for_command(command, &fallback);
    if (std::holds_alternative<FallbackMatch>(found.front())) every_command_by_rule = false;
    matches.insert(matches.end(), found.begin(), found.end());
  };
  // The commands of a [shell, -c|-lc, script] script; false when it is not
  // one. A word-only script's commands are judged one by one; a script read
  // only leniently has its pieces meet the rules, and the whole command,
  // which was not understood, meets its own rules (an accepted amendment, a
  // rule on the shell) or else the fallback.
  const auto judge_script = [&](const CommandWords& shell_form) {
    if (auto plain = parse_shell_lc_plain_commands(shell_form)) {
      for (const auto& c : *plain) {
        judged.push_back(c);
        auto found = policy.matches_for_command(c, &fallback);
        if (std::holds_alternative<FallbackMatch>(found.front())) every_command_by_rule = false;
        matches.insert(matches.end(), found.begin(), found.end());
      }
      // A shell named by a path outside the system folders is a program of
      // its own, whatever script it is given: it meets its own rules or
      // the fallback too.
      if (&shell_form == &command && !is_trusted_program_path(command[0])) judge_whole();
      return true;
    }
    auto pieces = parse_shell_lc_lenient_commands(shell_form);
    if (!pieces) return false;
    for (const auto& piece : *pieces) {
      judged.push_back(piece);
      auto found = policy.matches_for_command(piece, nullptr);
      matches.insert(matches.end(), found.begin(), found.end());
    }
    // A script found among the shell's options: its whole command has been
    // judged already.
    if (&shell_form == &command) judge_whole();
    every_command_by_rule = false;
    return true;
  };
  if (!judge_script(command)) {
    judge_whole();
    // A shell given its script among other options or before arguments
    // ([bash, -e, -c, script], [bash, -c, script, name]) runs that script
    // all the same: its commands meet the rules and the fallback as they
    // would in the plain form, so that a rule cannot be passed by the way
    // the shell is called. The whole command is judged as well, above.
    if (const auto invocation = extract_shell_script_among_options(command)) {
      const CommandWords plain_form{std::string(invocation->shell), "-c", std::string(invocation->script)};
      if (judge_script(plain_form)) every_command_by_rule = false;
    }
  }
  // A rule that prompts or forbids catches its program however the command
  // spells it (by its path, in a script inside the script, run by sudo,
  // env or the like). A rule that allows covers only the spelling it names
  // (a program of that name elsewhere on disk is not the one allowed), so
  // other spellings can only make the decision stricter.
  std::set<CommandWords> seen(judged.begin(), judged.end());
  CommandList spellings;
  // A word-only script's shell command was judged by its commands only; a
  // rule on the shell itself still prompts or forbids.
  if (seen.insert(command).second) {
    spellings.push_back(command);
    add_other_spellings(command, 0, seen, spellings);
  }
  for (const auto& c : judged) add_other_spellings(c, 0, seen, spellings);
  for (const auto& form : spellings) {
    for (auto& m : policy.matches_for_command(form, nullptr)) {
      if (decision_of(m) != Decision::Allow) matches.push_back(std::move(m));
    }
  }
  // The same destructive command run by env, nice, timeout, xargs, find's
  // -exec and the like removes the same files: where the fallback asks
  // about dangerous commands, it asks about these just the same. Forms
  // judged on their own already (a script's commands) are not looked at
  // again.
  if (approval == AskForApproval::OnRequest) {
    for (auto& m : matches) {
      auto* f = std::get_if<FallbackMatch>(&m);
      if (f == nullptr || f->decision != Decision::Allow) continue;
      std::set<CommandWords> known(judged.begin(), judged.end());
      known.insert(f->command);
      CommandList forms;
      add_other_spellings(f->command, 0, known, forms);
      if (std::any_of(forms.begin(), forms.end(),
                      [](const CommandWords& c) { return command_might_be_dangerous(c); })) {
        f->decision = Decision::Prompt;
      }
    }
  }
  const Evaluation evaluation = Evaluation::from_matches(std::move(matches));
  bool rule_prompted = false, any_rule = false;
  for (const auto& m : evaluation.rule_matches) {
    if (const auto* p = std::get_if<PrefixMatch>(&m)) {
      any_rule = true;
      rule_prompted = rule_prompted || p->decision == Decision::Prompt;
    }
  }
  const auto first_fallback = [&](Decision d) -> std::optional<ExecPolicyAmendment> {
    for (const auto& m : evaluation.rule_matches) {
      if (const auto* f = std::get_if<FallbackMatch>(&m); f != nullptr && f->decision == d) {
        return ExecPolicyAmendment{f->command};
      }
    }
    return std::nullopt;
  };
  switch (evaluation.decision) {
    case Decision::Forbidden: return Rejected{"execpolicy forbids this command"};
    case Decision::Prompt:
      if (approval == AskForApproval::Never) {
        return Rejected{"execpolicy requires approval for this command, but AskForApproval is set to Never"};
      }
      return NeedsUserApproval{
          rule_prompted ? std::optional<std::string>("execpolicy requires approval for this command") : std::nullopt,
          exec_policy_feature && !rule_prompted ? first_fallback(Decision::Prompt) : std::nullopt};
    case Decision::Allow: break;
  }
  return RunWithoutApproval{any_rule && every_command_by_rule,
                            exec_policy_feature && !any_rule ? first_fallback(Decision::Allow) : std::nullopt};
}

std::filesystem::path default_policy_path(const std::filesystem::path& ordano_home) {
  return ordano_home / "rules" / "default.rules";
}

std::optional<std::string> blocking_append_allow_prefix_rule(const std::filesystem::path& path,
                                                             const std::vector<std::string>& prefix) {
  if (prefix.empty()) return "prefix rule requires at least one token";
  std::string line = "prefix_rule(pattern=[";
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (i > 0) line += ", ";
    quenlor::codec::append_json_string(line, prefix[i]);
  }
  line += "], decision=\"allow\")\n";
  if (!path.has_parent_path()) return "policy path has no parent: " + path.string();
  const auto dir = path.parent_path();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "failed to create policy directory " + dir.string() + ": " + os_error(errno);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return "failed to open policy file " + path.string() + ": " + os_error(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::flock(fd, LOCK_EX) != 0) return "failed to lock policy file " + path.string() + ": " + os_error(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "failed to read metadata for policy file " + path.string() + ": " + os_error(errno);
  if (st.st_size > 0) {
    char last = 0;
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n != 1) return "failed to read policy file " + path.string() + ": " + os_error(n < 0 ? errno : EIO);
    if (last != '\n' && !write_all(fd, "\n")) {
      return "failed to write to policy file " + path.string() + ": " + os_error(errno);
    }
  }
  if (!write_all(fd, line)) return "failed to write to policy file " + path.string() + ": " + os_error(errno);
  return std::nullopt;
}

}  // namespace ordano
