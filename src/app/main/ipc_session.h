#pragma once
// `quenlor ipc`: the application driven by JSON lines, one object a line,
// the same objects the window's web view exchanges with it.
//
// In (one a line; a line is at most 16 MiB):
//   {"type":"invoke","id":ID,"cmd":NAME,"args":{...},"window":W}
//       a command call (window "main" unless given); ID is echoed
//   {"type":"emit","event":E,"payload":P}      the view emits E
//   {"type":"log","level":L,"message":M}      the view logs M under the
//       target "webview" (L "trace"..."error", or 1-5)
//   {"type":"wait","event":E,"match":{...},"timeoutMs":N}
//   {"type":"wait","reply":ID,"timeoutMs":N}
//       no further line is read until an event E whose payload holds every
//       member of "match" (an object payload with equal values), or the
//       answer of ID, has been written since the line before the wait was
//       read (an answer written earlier counts too); N is 60000 unless given
//   {"type":"auto_reply","event":E,"payload":P}
//       from now on, each event E whose payload is a text T is answered by
//       the view's emit of T with P (P null removes the rule)
//   {"type":"dev","op":OP,...}
//       a developer operation (AppServices::dev_ops), answered before the
//       next line is read
// Out (one writer, each line flushed):
//   {"type":"ready"}                           once start-up has finished
//   {"type":"resolve","id":ID,"value":V}  {"type":"reject","id":ID,"error":X}
//   {"type":"event","event":E,"payload":P}    every event to the views
//   {"type":"dev","value":V}  {"type":"dev","error":T}
//   {"type":"error","line":N,"error":T}        a line N (from 1) that does
//       not read, or is longer than 16 MiB; reading goes on
// Areas add line types of their own (AppServices::ipc_lines), which may
// write lines and end the session with a status.
// With `as_app` every call is the application's own (plugin commands
// without the view's grant run).
//
// A restart a call asks for (shell/restart_hook.h: an installed update)
// runs once that call's reply is written: the exit sequence, then the new
// program in place of this process, reading on from the same input.
//
// The session first raises the soft limit of open files (startup.h).
//
// The end of the input: the calls still running are waited for (at most
// 120 s; then rejected with "application is exiting"), the exit sequence
// runs (exit_sequence.h), and the session ends with 0. A wait that times
// out writes {"type":"error","line":N,"error":"timed out waiting for E"}
// ("... for reply ID"), rejects the calls still running, runs the exit
// sequence and ends with 3. A start-up failure prints its message on
// standard error and ends with 1.

#include <chrono>
#include <cstddef>
#include <memory>

#include "app/main/exit_sequence.h"
#include "app/shell/folders.h"

namespace quenlor::app {

struct AppServices;
class CommandRegistry;

struct IpcOptions {
  int in_fd = 0;
  int out_fd = 1;
  bool as_app = false;
  // The program's own set-up of the process: the application log files
  // and the environment file (tests leave them to themselves).
  bool file_logging = true;
  bool load_env_file = true;
  // The folders; resolved from the environment when empty.
  std::optional<AppFolders> folders;
  std::size_t runtime_threads = 0;
  std::chrono::milliseconds exit_grace{120000};
  std::chrono::milliseconds default_wait{60000};
  std::size_t max_line_bytes = 16u << 20;
  ExitOptions exit;
};

// Runs a session to its end; the exit status.
int run_ipc_session(const IpcOptions& options, std::shared_ptr<const AppServices> services,
                    std::shared_ptr<const CommandRegistry> commands);

}  // namespace quenlor::app
