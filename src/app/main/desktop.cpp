/*
 * Carries the main thread through one run of the windowed application, from process set-up through
 * the toolkit's loop to shutdown; a failure before the loop returns 1.
 */
#include "app/main/desktop.h"

#include <cstdio>
#include <exception>

#include "app/logs/app_logging.h"
#include "app/logs/sidecar_log.h"
#include "app/main/startup.h"
#include "app/shell/app.h"
#include "app/shell/dispatcher.h"
#include "app/shell/env_file.h"
#include "app/shell/main_thread.h"
#include "app/shell/window/desktop_toolkit.h"
#include "common/jsonrpc/line_io.h"

namespace quenlor::app {

int run_desktop(DesktopToolkit& toolkit, std::shared_ptr<const AppServices> services,
                std::shared_ptr<const CommandRegistry> commands, const DesktopOptions& options) {
  jsonrpc::ignore_broken_pipe_signal();
  raise_open_file_limit();
  init_release_file_logging();
  load_application_env_file();

  if (const auto failure = toolkit.open()) {
    std::fprintf(stderr, "error while building quenlor app: %s\n", failure->c_str());
    // Log records are written by other threads, so they need this bounded wait to reach the file
    // before the process ends.
    flush_logs(options.exit.flush_timeout);
    return 1;
  }
  App::Options app_options;
  try {
    app_options.folders = resolve_app_folders();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  app_options.main_thread = toolkit.main_thread();
  App app(std::move(app_options), std::move(services), std::move(commands));
  if (!run_setup_or_report(app, options.exit.flush_timeout)) return 1;
  app.main_thread().run();
  // Must precede the exit sequence: with the default grace of 2000 ms, a call needing 1500 ms can
  // still finish, and one needing 3000 ms is rejected.
  app.dispatcher().settle(options.exit_grace, "application is exiting");
  run_exit_sequence(app, options.exit);
  return toolkit.exit_status();
}

}  // namespace quenlor::app
