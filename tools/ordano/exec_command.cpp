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
//   ordano exec env [--cwd DIR]
//       the environment a command gets, as one JSON object, keys sorted.
//   ordano exec snapshot
//       {"path","text"}: a snapshot of the user's login shell taken as a
//       conversation takes it (under the agent home's shell_snapshots),
//       deleted again when the program ends.
//   ordano exec decode
//       standard input's bytes, decoded as command output is, on standard output.
//
// FLAGS: --cwd DIR (default: the current folder), --sandbox read-only |
// workspace-write | danger-full-access (default: the configured policy,
// read-only unless the configuration says otherwise), --network and
// --writable-root DIR (workspace-write only), --sandbox-kind none | linux |
// seatbelt (default: linux for read-only and workspace-write, else none),
// --no-helper (no Linux sandbox program is given to the transform),
// --timeout-ms N (at least 1; default 10,000), --events (each chunk of output is first
// printed as it arrives, as a driver event line {"id":"exec","msg":
// {"type":"exec_command_output_delta","call_id":"exec","stream",
// "chunk"}}).
//
// The configuration is the agent home's (QUENLOR_HOME, else ~/.quenlor),
// read for the working folder. The child's environment comes from this
// program's own through its shell environment policy (by default
// everything but names holding KEY, SECRET or TOKEN), never with the
// agent's own credentials.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/exec/exec.h"
#include "ordano/exec/exec_env.h"
#include "ordano/exec/output_decoding.h"
#include "ordano/exec/shell.h"
#include "ordano/exec/shell_snapshot.h"
#include "ordano/records/exec_events.h"
#include "ordano/sandbox/transform.h"
#include "working_folder.h"

namespace ordano_tool {
namespace {

int exec_usage() {
  std::fputs(
      "usage: ordano exec [--cwd DIR] [--sandbox read-only|workspace-write|danger-full-access] [--network]\n"
      "                   [--writable-root DIR]... [--sandbox-kind none|linux|seatbelt] [--no-helper]\n"
      "                   [--timeout-ms N] [--events] -- PROGRAM [ARG...]\n"
      "       ordano exec plan [same flags] -- PROGRAM [ARG...]\n"
      "       ordano exec env [--cwd DIR]\n"
      "       ordano exec shell [--path P] [--login|--no-login] SCRIPT\n"
      "       ordano exec snapshot\n"
      "       ordano exec decode    (bytes on stdin)\n",
      stderr);
  return 2;
}

void emit_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

// Text for JSON: bytes that are not UTF-8 (an environment value, a path)
// shown with replacement characters.
std::string json_text_of(std::string_view text) {
  std::string out;
  quenlor::codec::append_json_string(out, quenlor::codec::lossy_utf8(text));
  return out;
}

std::string json_list_of(const std::vector<std::string>& words) {
  std::string out = "[";
  for (const auto& w : words) {
    if (out.size() > 1) out.push_back(',');
    out += json_text_of(w);
  }
  return out + "]";
}

constexpr const char* kWideningNeedsWorkspaceWrite = "--network and --writable-root need a workspace-write sandbox";

struct RunFlags {
  std::filesystem::path cwd;
  std::optional<std::string> sandbox;  // absent: the configured policy
  bool network = false;
  std::vector<std::string> writable_roots;
  std::optional<std::string> kind;
  bool helper = true;
  std::optional<std::uint64_t> timeout_ms;
  bool events = false;
  std::vector<std::string> command;
};

// Reads the flags; nothing (after a usage line) when they are wrong.
std::optional<RunFlags> parse_run_flags(const std::vector<std::string>& args, std::size_t from) {
  RunFlags flags;
  std::set<std::string> seen;
  std::error_code error;
  flags.cwd = std::filesystem::current_path(error);
  std::size_t i = from;
  // Each refusal names its reason on the first line, before the usage.
  const auto refused = [](const std::string& why) -> std::optional<RunFlags> {
    print_error_line("exec", why);
    return std::nullopt;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      flags.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--network") {
      flags.network = true;
      continue;
    }
    if (a == "--no-helper") {
      flags.helper = false;
      continue;
    }
    if (a == "--events") {
      flags.events = true;
      continue;
    }
    if (a != "--cwd" && a != "--sandbox" && a != "--writable-root" && a != "--sandbox-kind" && a != "--timeout-ms") {
      return refused("unknown flag '" + a + "' (the command comes after --)");
    }
    if (i + 1 >= args.size()) return refused(a + " needs a value");
    if (a != "--writable-root" && !first_time("exec", seen, a)) return std::nullopt;
    const std::string& v = args[++i];
    if (a == "--cwd") {
      flags.cwd = std::filesystem::absolute(v, error);
    } else if (a == "--sandbox") {
      if (v != "read-only" && v != "workspace-write" && v != "danger-full-access") {
        return refused("--sandbox: '" + v + "' is not read-only, workspace-write or danger-full-access");
      }
      flags.sandbox = v;
    } else if (a == "--writable-root") {
      flags.writable_roots.push_back(v);
    } else if (a == "--sandbox-kind") {
      if (v != "none" && v != "linux" && v != "seatbelt") {
        return refused("--sandbox-kind: '" + v + "' is not none, linux or seatbelt");
      }
      flags.kind = v;
    } else {
      std::uint64_t ms = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (ec != std::errc() || end != v.data() + v.size()) {
        return refused("--timeout-ms: '" + v + "' is not a whole number of milliseconds");
      }
      // A zero limit would stop every command before it ran, reported as a
      // time-out with exit code 0.
      if (ms == 0) return refused("--timeout-ms must be at least 1");
      flags.timeout_ms = ms;
    }
  }
  if (flags.command.empty()) return refused("no command after --");
  if ((flags.network || !flags.writable_roots.empty()) && flags.sandbox && *flags.sandbox != "workspace-write") {
    return refused(kWideningNeedsWorkspaceWrite);
  }
  return flags;
}

// The flags' policy, else the configured one; --network and
// --writable-root widen a workspace-write policy and are refused (nothing
// given) with any other.
std::optional<ordano::SandboxPolicy> policy_of(const RunFlags& flags, const ordano::Config& config) {
  ordano::SandboxPolicy policy = config.sandbox_policy;
  if (flags.sandbox == "danger-full-access") policy = ordano::SandboxPolicy{ordano::SandboxPolicy::DangerFullAccess{}};
  if (flags.sandbox == "read-only") policy = ordano::SandboxPolicy{ordano::SandboxPolicy::ReadOnly{}};
  if (flags.sandbox == "workspace-write") policy = ordano::SandboxPolicy{ordano::SandboxPolicy::WorkspaceWrite{}};
  auto* ww = std::get_if<ordano::SandboxPolicy::WorkspaceWrite>(&policy.value);
  if (ww == nullptr) {
    if (flags.network || !flags.writable_roots.empty()) return std::nullopt;
    return policy;
  }
  ww->network_access = ww->network_access || flags.network;
  const auto base = ordano::AbsolutePathBuf::from_absolute_path(flags.cwd);
  for (const auto& root : flags.writable_roots) {
    ww->writable_roots.push_back(ordano::AbsolutePathBuf::resolve_path_against_base(root, base));
  }
  return policy;
}

ordano::SandboxKind kind_of(const RunFlags& flags, const ordano::SandboxPolicy& policy) {
  if (!flags.kind) return ordano::platform_sandbox_kind(policy);
  if (*flags.kind == "linux") return ordano::SandboxKind::LinuxSandbox;
  if (*flags.kind == "seatbelt") return ordano::SandboxKind::Seatbelt;
  return ordano::SandboxKind::None;
}

// The configuration of commands run in `cwd` (the agent home's layered
// config.toml); nothing, after its error line, when it cannot be read.
std::optional<ordano::Config> configuration_for(const char* command, const std::filesystem::path& cwd) {
  ordano::ConfigOverrides overrides;
  overrides.cwd = cwd;
  try {
    return ordano::ConfigBuilder().harness_overrides(std::move(overrides)).build();
  } catch (const ordano::ConfigError& e) {
    print_error_line(command, e.what());
    return std::nullopt;
  }
}

// What a command gets of this program's environment: the configured
// policy, and never the credentials the configuration names.
std::map<std::string, std::string> child_environment(const ordano::Config& config) {
  return ordano::create_env(config.shell_environment_policy, ordano::configured_credential_variables(config));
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
                                           const std::map<std::string, std::string>& env,
                                           const std::filesystem::path& agent_home) {
  ordano::CommandSpec spec;
  spec.program = flags.command.front();
  spec.args.assign(flags.command.begin() + 1, flags.command.end());
  spec.cwd = flags.cwd;
  spec.env = env;
  spec.expiration = ordano::ExecExpiration::from_timeout_ms(flags.timeout_ms);
  auto result = ordano::SandboxManager::transform(std::move(spec), policy, kind_of(flags, policy), flags.cwd,
                                                  flags.helper ? running_executable() : std::nullopt, agent_home);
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

// Prints each chunk of live output as a driver event line at once.
void print_delta(const ordano::StdoutStream& stream, bool is_stderr, std::span<const char> chunk) {
  const ordano::ExecCommandOutputDeltaEvent event{
      stream.call_id, is_stderr ? ordano::ExecOutputStream::Stderr : ordano::ExecOutputStream::Stdout,
      {std::string(chunk.data(), chunk.size())}};
  // The record's own text after the event's tag.
  const std::string fields = quenlor::codec::to_json_text(event);
  emit_line("{\"id\":" + json_text_of(stream.sub_id) + ",\"msg\":{\"type\":\"exec_command_output_delta\"," +
            fields.substr(1) + "}");
  std::fflush(stdout);
}

int run_command(const std::vector<std::string>& args) {
  const auto flags = parse_run_flags(args, 0);
  if (!flags) return exec_usage();
  if (!working_folder("exec", flags->cwd.string())) return 1;
  const auto config = configuration_for("exec", flags->cwd);
  if (!config) return 1;
  const auto chosen = policy_of(*flags, *config);
  if (!chosen) {
    print_error_line("exec", kWideningNeedsWorkspaceWrite);
    return exec_usage();
  }
  const ordano::SandboxPolicy& policy = *chosen;
  const auto env = transformed("exec", *flags, policy, child_environment(*config), config->ordano_home);
  if (!env) return 1;
  const ordano::StdoutStream stream{"exec", "exec", print_delta};
  const ordano::ExecResult result = ordano::execute_exec_env(*env, policy, flags->events ? &stream : nullptr);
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
  const auto config = configuration_for("exec plan", flags->cwd);
  if (!config) return 1;
  const auto chosen = policy_of(*flags, *config);
  if (!chosen) {
    print_error_line("exec", kWideningNeedsWorkspaceWrite);
    return exec_usage();
  }
  const ordano::SandboxPolicy& policy = *chosen;
  const auto input = child_environment(*config);
  const auto env = transformed("exec plan", *flags, policy, input, config->ordano_home);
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
    if (args[i] == "--path") {
      // Without its value the flag is a mistake, not the script.
      if (i + 1 >= args.size()) return exec_usage();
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

int env_command(const std::vector<std::string>& args) {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--cwd" && i + 1 < args.size()) {
      cwd = std::filesystem::absolute(args[++i], error);
    } else {
      return exec_usage();
    }
  }
  const auto config = configuration_for("exec env", cwd);
  if (!config) return 1;
  std::string out = "{";
  for (const auto& [name, value] : child_environment(*config)) {
    if (out.size() > 1) out.push_back(',');
    out += json_text_of(name) + ":" + json_text_of(value);
  }
  emit_line(out + "}");
  return 0;
}

int snapshot_command(const std::vector<std::string>& args) {
  if (args.size() != 1) return exec_usage();
  std::error_code error;
  const auto config = configuration_for("exec snapshot", std::filesystem::current_path(error));
  if (!config) return 1;
  const ordano::Shell shell = ordano::default_user_shell();
  const auto snapshot = ordano::ShellSnapshot::try_new(config->ordano_home, shell, child_environment(*config));
  if (!snapshot) {
    print_error_line("exec snapshot", "no snapshot of " + std::string(shell.name()) + " (the warning above says why)");
    return 1;
  }
  std::ifstream in(snapshot->path(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  emit_line("{\"path\":" + json_text_of(snapshot->path().native()) + ",\"text\":" + json_text_of(text) + "}");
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
    if (args[0] == "env") return env_command(args);
    if (args[0] == "shell") return shell_command(args);
    if (args[0] == "snapshot") return snapshot_command(args);
    if (args[0] == "decode") return decode_command(args);
  }
  return run_command(args);
}

}  // namespace ordano_tool
