/*
 * Captures the state of a login shell as a script file and ties that file to the lifetime of an
 * object. ShellSnapshot::try_new picks a random name and calls write_shell_snapshot, which finds a
 * shell of the kind, runs the matching capture script through run_shell_script, cuts off what was
 * printed ahead of the marker and writes the rest. Errors travel up as exceptions to try_new,
 * which turns them into a log line and a null pointer. The object is created only after the file
 * has been written, and its destructor removes the file.
 */
#include "ordano/exec/shell_snapshot.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/file_io.h"
#include "common/log/log.h"
#include "common/codec/utf8.h"
#include "common/process/capture.h"

namespace ordano {

namespace {

// The exports leave out PWD and OLDPWD: they name the folder the capture
// happened to run in, and a command sourcing the snapshot elsewhere would
// otherwise see that folder as its $PWD.
constexpr std::string_view kZshCapture = R"script(print '# Snapshot file'
print '# Unset all aliases to avoid conflicts with functions'
print 'unalias -a 2>/dev/null || true'
print '# Functions'
functions
print ''
setopt_count=$(setopt | wc -l | tr -d ' ')
print "# setopts $setopt_count"
setopt | sed 's/^/setopt /'
print ''
alias_count=$(alias -L | wc -l | tr -d ' ')
print "# aliases $alias_count"
alias -L
print ''
not_cwd='/^(declare|export|typeset)( -[a-zA-Z]+)* (OLD)?PWD(=|$)/d'
export_count=$(export -p | sed -E "$not_cwd" | wc -l | tr -d ' ')
print "# exports $export_count"
export -p | sed -E "$not_cwd"
)script";

// The option list is expanded without quotes on purpose of splitting: printf repeats its format
// for each word, so "braceexpand hashall" becomes two "set -o" lines. For an empty list printf
// still writes one blank line, which the sed filter removes so that the count is 0.
constexpr std::string_view kBashCapture = R"script(echo '# Snapshot file'
echo '# Unset all aliases to avoid conflicts with functions'
unalias -a 2>/dev/null || true
echo '# Functions'
declare -f
echo ''
bash_opts=$(set -o | awk '$2=="on"{print $1}')
bash_opt_count=$(printf '%s\n' "$bash_opts" | sed '/^$/d' | wc -l | tr -d ' ')
echo "# setopts $bash_opt_count"
if [ -n "$bash_opts" ]; then
  printf 'set -o %s\n' $bash_opts
fi
echo ''
alias_count=$(alias -p | wc -l | tr -d ' ')
echo "# aliases $alias_count"
alias -p
echo ''
not_cwd='/^(declare|export|typeset)( -[a-zA-Z]+)* (OLD)?PWD(=|$)/d'
export_count=$(export -p | sed -E "$not_cwd" | wc -l | tr -d ' ')
echo "# exports $export_count"
export -p | sed -E "$not_cwd"
)script";

// A plain sh may lack typeset, declare or an option, alias or export listing, so each is probed
// before use. Without "export -p" the exports are rebuilt from env: read splits at the first
// equals sign, so A=b=c gives the key A and the value b=c. A single quote in a value closes the
// quoting, adds a double-quoted quote and opens it again: it's becomes 'it'"'"'s'.
constexpr std::string_view kShCapture = R"script(echo '# Snapshot file'
echo '# Unset all aliases to avoid conflicts with functions'
unalias -a 2>/dev/null || true
echo '# Functions'
if command -v typeset >/dev/null 2>&1; then
  typeset -f
elif command -v declare >/dev/null 2>&1; then
  declare -f
fi
echo ''
if set -o >/dev/null 2>&1; then
  sh_opts=$(set -o | awk '$2=="on"{print $1}')
  sh_opt_count=$(printf '%s\n' "$sh_opts" | sed '/^$/d' | wc -l | tr -d ' ')
  echo "# setopts $sh_opt_count"
  if [ -n "$sh_opts" ]; then
    printf 'set -o %s\n' $sh_opts
  fi
else
  echo '# setopts 0'
fi
echo ''
if alias >/dev/null 2>&1; then
  alias_count=$(alias | wc -l | tr -d ' ')
  echo "# aliases $alias_count"
  alias
  echo ''
else
  echo '# aliases 0'
fi
not_cwd='/^(declare|export|typeset)( -[a-zA-Z]+)* (OLD)?PWD(=|$)/d'
if export -p >/dev/null 2>&1; then
  export_count=$(export -p | sed -E "$not_cwd" | wc -l | tr -d ' ')
  echo "# exports $export_count"
  export -p | sed -E "$not_cwd"
else
  export_count=$(env | sed -E '/^(OLD)?PWD=/d' | wc -l | tr -d ' ')
  echo "# exports $export_count"
  env | sed -E '/^(OLD)?PWD=/d' | sort | while IFS='=' read -r key value; do
    escaped=$(printf "%s" "$value" | sed "s/'/'\"'\"'/g")
    printf "export %s='%s'\n" "$key" "$escaped"
  done
fi
)script";

std::string new_uuid_v4() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on until all 16 are there.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SnapshotError("no random bytes for a snapshot name: " + quenlor::files::error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  // The top four bits of byte 6 carry the version, 4, and the top two bits of byte 8 the variant,
  // binary 10. A random 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // 32 hexadecimal digits, 4 hyphens and the terminating zero.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string status_text(int status) {
  if (const int sig = quenlor::process::terminating_signal(status)) return "signal " + std::to_string(sig);
  return std::to_string(quenlor::process::exit_code_of(status));
}

// The folder, created with its ancestors; the snapshot folder itself is
// closed to other users whatever the umask.
void create_parent(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Creating an existing folder is no error and leaves its mode alone, so the mode is set on every
  // call. Only the last folder is changed, not its ancestors.
  if (!error && ::chmod(folder.c_str(), 0700) != 0) error = std::error_code(errno, std::generic_category());
  if (error) throw SnapshotError("Failed to create snapshot parent " + folder.string() + ": " + error.message());
}

}  // namespace

std::string_view snapshot_capture_script(ShellType type) {
  switch (type) {
    case ShellType::Zsh:
      return kZshCapture;
    case ShellType::Bash:
      return kBashCapture;
    // PowerShell and Cmd would land here too, but write_shell_snapshot refuses them before it asks
    // for a script.
    default:
      return kShCapture;
  }
}

ShellSnapshot::~ShellSnapshot() {
  std::error_code error;
  // remove gives false without an error when the file is already gone; that is turned into an
  // error so the warning below covers it as well. The overload with an error code is used because
  // a destructor must not let an exception out.
  if (!std::filesystem::remove(path_, error) && !error) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error) {
    quenlor::log::warn("Failed to delete shell snapshot at " + path_.string() + ": " + error.message());
  }
}

std::shared_ptr<const ShellSnapshot> ShellSnapshot::try_new(const std::filesystem::path& agent_home, const Shell& shell,
                                                            const std::map<std::string, std::string>& env) {
  try {
    // Inside the try block because new_uuid_v4 can throw too.
    const auto path = agent_home / "shell_snapshots" / (new_uuid_v4() + ".sh");
    write_shell_snapshot(shell.shell_type, path, env);
    quenlor::log::info("Shell snapshot successfully created: " + path.string());
    return std::make_shared<const ShellSnapshot>(path);
  } catch (const std::exception& e) {
    quenlor::log::warn("Failed to create shell snapshot for " + std::string(shell.name()) + ": " + e.what());
    return nullptr;
  }
}

void write_shell_snapshot(ShellType type, const std::filesystem::path& path,
                          const std::map<std::string, std::string>& env) {
  if (type == ShellType::PowerShell || type == ShellType::Cmd) {
    throw SnapshotError("Shell snapshot not supported yet for " + std::string(shell_type_debug_name(type)));
  }
  // With no path provided, the search starts at the user's login shell if it is of this kind and
  // goes on to the program name after that.
  const auto shell = get_shell(type, std::nullopt);
  if (!shell) throw SnapshotError("No available shell for " + std::string(shell_type_debug_name(type)));
  const std::string output = run_shell_script(*shell, snapshot_capture_script(type), env);
  const std::string text = strip_snapshot_preamble(output);
  // The folder is made only once the text is complete, so a failed capture leaves nothing new on
  // disk.
  create_parent(path.parent_path());
  try {
    quenlor::files::replace_file_atomically(path, text, 0600);
  } catch (const quenlor::files::FileError& e) {
    throw SnapshotError("Failed to write snapshot to " + path.string() + ": " + e.what());
  }
}

std::string run_shell_script(const Shell& shell, std::string_view script, const std::map<std::string, std::string>& env) {
  auto args = shell.derive_exec_args(script, true);
  quenlor::process::SpawnRequest request;
  request.program = args.front();
  request.args.assign(args.begin() + 1, args.end());
  request.env = env;
  // A startup file that reads standard input meets its end at once instead of holding the capture
  // up until the timeout.
  request.stdin_stream = quenlor::process::Stdio::null();
  quenlor::process::Captured run;
  try {
    run = quenlor::process::run_and_capture(std::move(request), {.timeout = kSnapshotTimeout});
  } catch (const std::system_error& e) {
    throw SnapshotError("Failed to execute " + std::string(shell.name()) + ": " + e.what());
  }
  // Tested before the status, so a run that was cut off is reported as a timeout whatever status
  // it ended with.
  if (run.timed_out) throw SnapshotError("Snapshot command timed out for " + std::string(shell.name()));
  // The -1 is never interpreted: the condition below tests run.status first, and the message says
  // "unknown" when there is none.
  const int status = run.status.value_or(-1);
  if (!run.status || !quenlor::process::exited_normally(status) || quenlor::process::exit_code_of(status) != 0) {
    throw SnapshotError("Snapshot command exited with status " + (run.status ? status_text(status) : "unknown") + ": " +
                        quenlor::codec::lossy_utf8(run.err));
  }
  return quenlor::codec::lossy_utf8(run.out);
}

// Startup files of a login shell may print before the script does. "Welcome", a line feed and the
// marker give a text that starts at the marker, which is kept. Output without the marker is
// refused rather than saved.
std::string strip_snapshot_preamble(std::string_view output) {
  const auto at = output.find(kSnapshotMarker);
  if (at == std::string_view::npos) throw SnapshotError("Snapshot output missing marker " + std::string(kSnapshotMarker));
  return std::string(output.substr(at));
}

}  // namespace ordano
