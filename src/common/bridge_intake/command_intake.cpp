/*
 * Judges one request through a chain of early returns and turns the verdict into its reply text.
 * The result starts as Invalid, so a bare return refuses the request; only the last step sets
 * Accept and hands out the command.
 */
#include "common/bridge_intake/command_intake.h"

#include "common/bridge_intake/launch_token.h"

namespace quenlor::bridge_intake {

Judgement judge_request(std::span<const std::string> frames, std::string_view launch_token, const CommandRules& rules) {
  Judgement out;
  if (frames.empty() || frames.size() > 2) return out;
  const std::string_view command = frames.back();
  if (command.empty()) {
    out.verdict = Verdict::Empty;
    return out;
  }
  if (!rules.verifies(command)) return out;
  const bool has_token = frames.size() == 2;
  // An empty launch token authorizes nothing: without one, a well-formed command is refused if it
  // came with a token frame or moves money.
  out.authorized = has_token && !launch_token.empty() && token_matches(frames.front(), launch_token);
  if (has_token && !out.authorized) {
    out.verdict = Verdict::Unauthorized;
    return out;
  }
  if (!out.authorized && rules.moves_money(command)) {
    out.verdict = Verdict::Unauthorized;
    return out;
  }
  out.verdict = Verdict::Accept;
  out.command = command;
  return out;
}

std::string_view ack_text(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::Accept: return kAckOk;
    case Verdict::Empty: return kAckEmpty;
    case Verdict::Invalid: return kAckInvalid;
    case Verdict::Unauthorized: return kAckUnauthorized;
  }
  return kAckInvalid;
}

}  // namespace quenlor::bridge_intake
