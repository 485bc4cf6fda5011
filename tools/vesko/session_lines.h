#pragma once
// The lines `vesko agent session` reads, each read into what it asks for,
// and a queued message's content as the user inputs of its turn.
//
//   {"send": TEXT or [UserInput..], "priority": "high"|"normal"|"low"}
//                              -> SessionSend (an array kept as its JSON text)
//   {"interrupt": true}        -> SessionInterrupt
//   {"steer": ID}              -> SessionSteer, the id trimmed
//   {"wait": NAME, "timeout_ms": N}
//                              -> SessionWait (N 60000 when left out, at most
//                                 kSessionLongestWait)
//   {"op": OP}                 -> SessionOp, read as an operation
//   a blank line               -> SessionBlank
//   anything else              -> SessionLineError with the message to show
//
// Nothing here throws.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/submission.h"
#include "ordano/records/user_input.h"
#include "vesko/agents/queue.h"

namespace vesko_tool {

inline constexpr std::chrono::milliseconds kSessionDefaultWait{60000};
inline constexpr std::chrono::milliseconds kSessionLongestWait = std::chrono::hours(24 * 365);

struct SessionSend {
  std::string content;
  vesko::MessagePriority priority = vesko::MessagePriority::Normal;
};
struct SessionInterrupt {};
struct SessionSteer {
  std::string id;
};
struct SessionWait {
  std::string name;  // "idle" or an event's name
  std::chrono::milliseconds limit = kSessionDefaultWait;
};
struct SessionOp {
  ordano::Op op;
};
struct SessionBlank {};
struct SessionLineError {
  std::string message;
};

using SessionLine =
    std::variant<SessionBlank, SessionSend, SessionInterrupt, SessionSteer, SessionWait, SessionOp, SessionLineError>;

SessionLine read_session_line(std::string_view text);

// A non-empty JSON array of user inputs, else the whole content as one
// text part.
std::vector<ordano::UserInput> session_turn_inputs(const std::string& content);

}  // namespace vesko_tool
