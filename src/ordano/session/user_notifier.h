#pragma once
// UserNotifier: runs the configured `notify` program after each task that
// ended normally, with one compact JSON document as its last argument:
//
//   {"type":"agent-turn-complete","thread-id":"...","turn-id":"0","cwd":"...",
//    "input-messages":["..."],"last-assistant-message":"..." | null}
//
// The program is looked up on the search path and started directly (no
// shell), with the agent's standard streams; the agent never waits for it.
// The process kit's reaper waits for it in the background, so a finished
// notifier never stays behind as a zombie. The document travels on the
// command line, where other local users can read it (/proc/PID/cmdline).
//
// Failures only log: "failed to serialise notification payload", "failed to
// spawn notifier 'PROGRAM': ERROR" (warning).

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ordano {

struct UserNotification {
  std::string thread_id;
  std::string turn_id;
  std::string cwd;
  std::vector<std::string> input_messages;
  std::optional<std::string> last_assistant_message;

  // The compact JSON document, members in the order above after "type".
  std::string to_json() const;
};

class UserNotifier {
 public:
  UserNotifier() = default;
  explicit UserNotifier(std::optional<std::vector<std::string>> command) : command_(std::move(command)) {}

  // Starts the program and returns its pid (for tests); none when nothing
  // was started.
  std::optional<pid_t> notify(const UserNotification& notification) const;

 private:
  std::optional<std::vector<std::string>> command_;
};

}  // namespace ordano
