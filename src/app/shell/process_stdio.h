#pragma once
// ProcessStdio: what the process's standard input and output are free for,
// a managed state of the App. `quenlor ipc` without --ipc-in/--ipc-out
// carries its line stream on them and says so; with the two files, or in
// the window, they are free for the UI-control server's stdio transport.
// Without the state they count as free. Tests point the descriptors at
// pipes.
//
//   app.manage(std::make_shared<ProcessStdio>(ProcessStdio{.taken_by_ipc = true}));

namespace quenlor::app {

struct ProcessStdio {
  bool taken_by_ipc = false;
  int input_fd = 0;
  int output_fd = 1;
};

}  // namespace quenlor::app
