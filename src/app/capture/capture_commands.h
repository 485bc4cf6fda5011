#pragma once
// The screen-capture commands of the web view: start_capture_daemon_command,
// stop_capture_daemon_command, add_capture_source_command {options},
// remove_capture_source_command {sourceId}, get_frames_command {sourceId}
// and get_external_windows (capture_daemon.h).

namespace quenlor::app {

class CommandRegistry;

void install_capture_commands(CommandRegistry& commands);

}  // namespace quenlor::app
