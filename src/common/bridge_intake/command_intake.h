#pragma once
// The command intake rule of the broker bridges: what a bridge's command
// socket answers to each request before anything acts on it.
//
// A request is one message of one or two frames: [command] or [token,
// command], the token being the bridge's launch token (launch_token.h). The
// answer, one frame, the first rule that applies:
//   more than two frames, or none          "ERR:INVALID_CMD"
//   an empty command frame                 "ERR:EMPTY_CMD"
//   a command that does not verify         "ERR:INVALID_CMD"
//   a token frame that is not the token    "ERR:UNAUTHORIZED" (whatever the command)
//   a command that moves money, no token   "ERR:UNAUTHORIZED"
//   the command queue is full              "ERR:BUSY"     (the caller's to say)
//   otherwise                              "OK"           (the command is queued)
// The token is compared in constant time and never logged. Which commands
// move money and how a command verifies are the bridge's own (its schema).
#include <span>
#include <string>
#include <string_view>

namespace quenlor::bridge_intake {

inline constexpr std::string_view kAckOk = "OK";
inline constexpr std::string_view kAckEmpty = "ERR:EMPTY_CMD";
inline constexpr std::string_view kAckInvalid = "ERR:INVALID_CMD";
inline constexpr std::string_view kAckUnauthorized = "ERR:UNAUTHORIZED";
inline constexpr std::string_view kAckBusy = "ERR:BUSY";

enum class Verdict : unsigned char { Accept, Empty, Invalid, Unauthorized };

// What a bridge knows of its command schema.
struct CommandRules {
  // Whether the bytes are a well-formed command.
  bool (*verifies)(std::string_view command) = nullptr;
  // Whether a verified command may move money (orders, unlocking trade).
  bool (*moves_money)(std::string_view verified_command) = nullptr;
};

struct Judgement {
  Verdict verdict = Verdict::Invalid;
  // The command frame (a view into the request's frames) when accepted.
  std::string_view command;
  // Whether the request carried the right token.
  bool authorized = false;
};

Judgement judge_request(std::span<const std::string> frames, std::string_view launch_token, const CommandRules& rules);

// "OK" for Accept, else the refusal's text.
std::string_view ack_text(Verdict verdict) noexcept;

}  // namespace quenlor::bridge_intake
