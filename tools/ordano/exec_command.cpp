// ordano exec: commands run as the agent's shell tools run them.
//
//   ordano exec [FLAGS] -- PROGRAM [ARG...]
//       runs the command under the policy (transform, then the one-shot
//       runner) and prints {"exit_code","stdout","stderr","aggregated_output",
//       "duration_ms","timed_out"}, or {"sandbox_error":"Timeout"|"Denied"|
//       "Signal","signal","output"}; exit 0 either way, 1 when it could not
//       start (or the transform failed).
//   ordano exec plan [FLAGS] -- PROGRAM [ARG...]
//       {"command","arg0","env_added","sandbox_kind"}: what would run, nothing run.
//   ordano exec shell [--path P] [--login|--no-login] SCRIPT
//       {"shell_type","path","args"}: the user's shell (or the one at P) and
//       the arguments that run SCRIPT in it (login by default).
//   ordano exec decode
//       standard input's bytes, decoded as command output is, on standard output.
//
// FLAGS: --cwd DIR (default: the current folder), --sandbox read-only |
// workspace-write | danger-full-access (default read-only), --network and
// --writable-root DIR (workspace-write only), --sandbox-kind none | linux |
// seatbelt (default: linux for read-only and workspace-write, else none),
// --no-helper (no Linux sandbox program is given to the transform),
// --timeout-ms N (default 10,000).
//
// The child's environment is the core variables of this program's own
// (HOME, LOGNAME, PATH, SHELL, USER, USERNAME, TMPDIR, TEMP, TMP), so no
// credential of the caller reaches it.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/utf8.h"
#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/output_decoding.h"
#include "ordano/exec/shell.h"
#include "ordano/sandbox/transform.h"

namespace ordano_tool {
namespace {

int exec_usage() {
  std::fputs(
      "usage: ordano exec [--cwd DIR] [--sandbox read-only|workspace-write|danger-full-access] [--network]\n"
      "                   [--writable-root DIR]... [--sandbox-kind none|linux|seatbelt] [--no-helper]\n"
      "                   [--timeout-ms N] -- PROGRAM [ARG...]\n"
      "       ordano exec plan [same flags] -- PROGRAM [ARG...]\n"
      "       ordano exec shell [--path P] [--login|--no-login] SCRIPT\n"
      "       ordano exec decode    (bytes on stdin)\n",
      stderr);
  return 2;
}

void emit_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

std::string json_text_of(std::string_view text) {
  std::string out;
  quenlor::codec::append_json_string(out, text);
  return out;
}

std::string json_list_of(const std::vector<std::string>& words) {
  std::string out = "[";
  for (const auto& w : words) {
    if (out.size() > 1) out.push_back(',');
    quenlor::codec::append_json_string(out, w);
  }
  return out + "]";
}

struct RunFlags {
  std::filesystem::path cwd;
  std::string sandbox = "read-only";
  bool network = false;
  std::vector<std::string> writable_roots;
  std::optional<std::string> kind;
  bool helper = true;
  std::optional<std::uint64_t> timeout_ms;
  std::vector<std::string> command;
};

// Reads the flags; nothing (after a usage line) when they are wrong.
std::optional<RunFlags> parse_run_flags(const std::vector<std::string>& args, std::size_t from) {
  RunFlags flags;
  std::error_code error;
  flags.cwd = std::filesystem::current_path(error);
  std::size_t i = from;
  const auto value = [&](std::string& out) {
    if (i + 1 >= args.size()) return false;
    out = args[++i];
    return true;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    if (a == "--") {
      flags.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--cwd" && value(v)) {
      flags.cwd = std::filesystem::absolute(v, error);
    } else if (a == "--sandbox" && value(v)) {
      if (v != "read-only" && v != "workspace-write" && v != "danger-full-access") return std::nullopt;
      flags.sandbox = v;
    } else if (a == "--network") {
      flags.network = true;
    } else if (a == "--writable-root" && value(v)) {
      flags.writable_roots.push_back(v);
    } else if (a == "--sandbox-kind" && value(v)) {
      if (v != "none" && v != "linux" && v != "seatbelt") return std::nullopt;
      flags.kind = v;
    } else if (a == "--no-helper") {
      flags.helper = false;
    } else if (a == "--timeout-ms" && value(v)) {
      std::uint64_t ms = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
      flags.timeout_ms = ms;
    } else {
      return std::nullopt;
    }
  }
  if (flags.command.empty()) return std::nullopt;
  if ((flags.network || !flags.writable_roots.empty()) && flags.sandbox != "workspace-write") return std::nullopt;
  return flags;
}

ordano::SandboxPolicy policy_of(const RunFlags& flags) {
  if (flags.sandbox == "danger-full-access") return ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}};
  if (flags.sandbox == "read-only") return ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
  ordano::SandboxPolicy::WorkspaceWrite ww;
  ww.network_access = flags.network;
  const auto base = ordano::AbsolutePathBuf::from_absolute_path(flags.cwd);
  for (const auto& root : flags.writable_roots) {
    ww.writable_roots.push_back(ordano::AbsolutePathBuf::resolve_path_against_base(root, base));
  }
  return ordano::SandboxPolicy{ww};
}

ordano::SandboxKind kind_of(const RunFlags& flags, const ordano::SandboxPolicy& policy) {
  if (!flags.kind) return ordano::platform_sandbox_kind(policy);
  if (*flags.kind == "linux") return ordano::SandboxKind::LinuxSandbox;
  if (*flags.kind == "seatbelt") return ordano::SandboxKind::Seatbelt;
  return ordano::SandboxKind::None;
}

// The core variables of this program's environment.
std::map<std::string, std::string> child_environment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"HOME", "LOGNAME", "PATH", "SHELL", "USER", "USERNAME", "TMPDIR", "TEMP", "TMP"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

// The transform of the flags' command; prints the failure and gives nothing.
std::optional<ordano::ExecEnv> transformed(const char* command, const RunFlags& flags,
                                           const ordano::SandboxPolicy& policy,
                                           const std::map<std::string, std::string>& env) {
  ordano::CommandSpec spec;
  spec.program = flags.command.front();
  spec.args.assign(flags.command.begin() + 1, flags.command.end());
  spec.cwd = flags.cwd;
  spec.env = env;
  spec.expiration = ordano::ExecExpiration::from_timeout_ms(flags.timeout_ms);
  auto result = ordano::SandboxManager::transform(std::move(spec), policy, kind_of(flags, policy), flags.cwd,
                                                  flags.helper ? running_executable() : std::nullopt);
  if (auto* failure = std::get_if<ordano::SandboxTransformError>(&result)) {
    print_error_line(command, failure->message());
    return std::nullopt;
  }
  return std::get<ordano::ExecEnv>(std::move(result));
}

std::string output_json(const ordano::ExecToolCallOutput& out) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(out.duration).count();
  return "{\"exit_code\":" + std::to_string(out.exit_code) + ",\"stdout\":" + json_text_of(out.stdout_output.text) +
         ",\"stderr\":" + json_text_of(out.stderr_output.text) +
         ",\"aggregated_output\":" + json_text_of(out.aggregated_output.text) + ",\"duration_ms\":" + std::to_string(ms) +
         ",\"timed_out\":" + (out.timed_out ? "true" : "false") + "}";
}

std::string sandbox_error_json(const ordano::SandboxErr& err) {
  const char* names[] = {"Denied", "Timeout", "Signal", "LandlockRestrict"};
  const bool has_output = err.kind == ordano::SandboxErr::Kind::Denied || err.kind == ordano::SandboxErr::Kind::Timeout;
  return std::string("{\"sandbox_error\":\"") + names[static_cast<int>(err.kind)] + "\",\"signal\":" +
         (err.kind == ordano::SandboxErr::Kind::Signal ? std::to_string(err.signal) : "null") +
         ",\"output\":" + (has_output ? output_json(err.output) : "null") + "}";
}

int run_command(const std::vector<std::string>& args) {
  const auto flags = parse_run_flags(args, 0);
  if (!flags) return exec_usage();
  const ordano::SandboxPolicy policy = policy_of(*flags);
  const auto env = transformed("exec", *flags, policy, child_environment());
  if (!env) return 1;
  const ordano::ExecResult result = ordano::execute_exec_env(*env, policy, nullptr);
  if (const auto* out = std::get_if<ordano::ExecToolCallOutput>(&result)) {
    emit_line(output_json(*out));
    return 0;
  }
  if (const auto* err = std::get_if<ordano::SandboxErr>(&result)) {
    emit_line(sandbox_error_json(*err));
    return 0;
  }
  print_error_line("exec", std::get<ordano::ExecIoError>(result).message);
  return 1;
}

int plan_command(const std::vector<std::string>& args) {
  const auto flags = parse_run_flags(args, 1);
  if (!flags) return exec_usage();
  const ordano::SandboxPolicy policy = policy_of(*flags);
  const auto input = child_environment();
  const auto env = transformed("exec plan", *flags, policy, input);
  if (!env) return 1;
  std::string added = "{";
  for (const auto& [name, value] : env->params.env) {
    const auto before = input.find(name);
    if (before != input.end() && before->second == value) continue;
    if (added.size() > 1) added.push_back(',');
    added += json_text_of(name) + ":" + json_text_of(value);
  }
  added += "}";
  emit_line("{\"command\":" + json_list_of(env->params.command) +
             ",\"arg0\":" + (env->params.arg0 ? json_text_of(*env->params.arg0) : "null") + ",\"env_added\":" + added +
             ",\"sandbox_kind\":" + json_text_of(ordano::sandbox_kind_name(env->sandbox)) + "}");
  return 0;
}

int shell_command(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> path;
  bool login = true;
  std::optional<std::string> script;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--path" && i + 1 < args.size()) {
      path = args[++i];
    } else if (args[i] == "--login") {
      login = true;
    } else if (args[i] == "--no-login") {
      login = false;
    } else if (!script) {
      script = args[i];
    } else {
      return exec_usage();
    }
  }
  if (!script) return exec_usage();
  const ordano::Shell shell = path ? ordano::get_shell_by_model_provided_path(*path) : ordano::default_user_shell();
  emit_line("{\"shell_type\":" + json_text_of(ordano::shell_type_debug_name(shell.shell_type)) +
             ",\"path\":" + json_text_of(quenlor::codec::lossy_utf8(shell.shell_path.native())) +
             ",\"args\":" + json_list_of(shell.derive_exec_args(*script, login)) + "}");
  return 0;
}

int decode_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return exec_usage();
  constexpr std::size_t kMaxInput = 256u << 20;
  std::string bytes;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > kMaxInput) {
      print_error_line("exec decode", "input over " + std::to_string(kMaxInput) + " bytes");
      return 1;
    }
  }
  const std::string text = ordano::bytes_to_string_smart(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int run_exec_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    if (args[0] == "plan") return plan_command(args);
    if (args[0] == "shell") return shell_command(args);
    if (args[0] == "decode") return decode_command(args);
  }
  return run_command(args);
}

}  // namespace ordano_tool
